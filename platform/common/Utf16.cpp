// UTF-8 and UTF-16LE (see Utf16.h).
#include "platform/common/Utf16.h"

namespace platform {

namespace {

// Converts between UTF-8 and UTF-16LE and checks whether bytes are valid text in either. UTF-8
// input is read one code point at a time by NextUtf8, which both the conversion and the check use,
// so they agree on what is malformed. UTF-16LE input is read unit by unit through Utf16LeUnit,
// with surrogate pairs joined in the loops. The converters put U+FFFD in place of what they cannot
// decode and carry on, whereas the checks return false at the first fault.
constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point at nPos, which moves past it; a byte that starts no valid sequence is U+FFFD.
char32_t NextUtf8(std::string_view text, size_t& nPos) {
    const unsigned char lead = static_cast<unsigned char>(text[nPos++]);
    if (lead < 0x80) {
        return lead;
    }
    // The number of continuation bytes follows from the lead byte's high bits.
    const size_t nMore = (lead & 0xE0) == 0xC0   ? 1
                         : (lead & 0xF0) == 0xE0 ? 2
                         : (lead & 0xF8) == 0xF0 ? 3
                                                 : 0;
    if (nMore == 0) {
        return kReplacement;
    }
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // Keeps the lead's payload bits: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3 continuation
    // bytes. E2 82 AC gives 2, then 0x82, then 0x20AC.
    char32_t c = lead & (0x3F >> nMore);
    if (text.size() - nPos < nMore) {
        return kReplacement;
    }
    for (size_t i = 0; i < nMore; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[nPos + i]);
        if ((next & 0xC0) != 0x80) {
            return kReplacement;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // Well-formed bits can still be an invalid code point: C0 80 decodes to 0, below the 0x80 that
    // two bytes must reach, so it is refused as overlong.
    if (c < kLeast[nMore] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return kReplacement;
    }
    nPos += nMore;
    return c;
}

}  // namespace

std::string Utf8ToUtf16Le(std::string_view text) {
    std::string out;
    const auto unit = [&out](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    size_t nPos = 0;
    while (nPos < text.size()) {
        const char32_t c = NextUtf8(text, nPos);
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give D83D and its low ten,
            // 0x200, give DE00.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

bool IsUtf8Text(std::string_view text) {
    size_t nPos = 0;
    while (nPos < text.size()) {
        const size_t nStart = nPos;
        const char32_t c = NextUtf8(text, nPos);
        // A U+FFFD of the text itself takes three bytes; one that stands for bad bytes, one.
        if (c == 0 || (c == kReplacement && nPos - nStart != 3)) {
            return false;
        }
    }
    return true;
}

bool IsUtf16LeText(std::string_view bytes) {
    if (bytes.size() % 2 != 0) {
        return false;
    }
    const size_t nUnits = bytes.size() / 2;
    for (size_t i = 0; i < nUnits; ++i) {
        const char32_t c = Utf16LeUnit(bytes, i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < nUnits) {
            const char32_t low = Utf16LeUnit(bytes, i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Steps over the low half, which the test below would otherwise take for a lone
                // surrogate.
                ++i;
                continue;
            }
        }
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
    }
    return true;
}

char32_t Utf16LeUnit(std::string_view bytes, size_t nIndex) {
    return static_cast<unsigned char>(bytes[2 * nIndex]) |
           static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * nIndex + 1])) << 8;
}

std::string Utf16LeToUtf8(std::string_view bytes, bool bStopAtNul) {
    std::string out;
    const size_t nUnits = bytes.size() / 2;
    for (size_t i = 0; i < nUnits; ++i) {
        char32_t c = Utf16LeUnit(bytes, i);
        if (c == 0 && bStopAtNul) {
            break;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < nUnits) {
            const char32_t low = Utf16LeUnit(bytes, i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Reverses the split in Utf8ToUtf16Le: D83D DE00 gives 0x10000 + 0xF400 + 0x200,
                // which is U+1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // A joined pair is above 0xFFFF by now, so a value still in the surrogate range had no
        // partner.
        AppendUtf8(out, c >= 0xD800 && c <= 0xDFFF ? kReplacement : c);
    }
    return out;
}

}  // namespace platform
