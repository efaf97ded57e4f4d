// UTF-8 and UTF-16LE, as the settings file needs them: reg export writes UTF-16LE (strings in
// the file and in hex(1)/hex(2) data) while the program's texts are UTF-8. Invalid input never
// stops a conversion: what cannot be decoded becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The UTF-16LE bytes of a UTF-8 text; a byte that starts no valid sequence becomes U+FFFD.
std::string Utf8ToUtf16Le(std::string_view text);

// The UTF-8 text of UTF-16LE bytes (an odd last byte ignored), up to the first NUL unit when
// bStopAtNul. A lone surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes, bool bStopAtNul);

// True when text is valid UTF-8 without a NUL byte: no byte that starts no valid sequence, no
// overlong form, no surrogate, nothing above U+10FFFF.
bool IsUtf8Text(std::string_view text);

// True when bytes are whole UTF-16LE units (an even count) without a NUL unit or a lone
// surrogate.
bool IsUtf16LeText(std::string_view bytes);

// UTF-16LE unit nIndex of bytes, which hold at least 2 * (nIndex + 1) bytes.
char32_t Utf16LeUnit(std::string_view bytes, size_t nIndex);

}  // namespace platform
