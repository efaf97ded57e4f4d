// The settings file's text codec: UTF-8 to UTF-16LE and back, with U+FFFD for what cannot be
// decoded, so that any file reads and any text writes.
#include "platform/common/Utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// The texts are std::string, not char pointers, so that they carry their length and can hold NUL
// bytes.
struct RoundTrip {
    const char* pszWhat;
    std::string utf8;
    std::string utf16le;
};

TEST(Utf16Test, ValidTextConvertsBothWays) {
    // Literals with NULs need the s suffix to keep their full length, and "1" stands apart because
    // \0 followed by 1 would read as one octal escape. The surrogate pair is U+1F5A8: less 0x10000
    // it is 0xF5A8, whose upper bits 0x3D give D83D and whose low ten bits 0x1A8 give DDA8, stored
    // low byte first as 3D D8 A8 DD.
    const RoundTrip cases[] = {
        {"empty", "", ""},
        {"ASCII", "LPT1",
         "L\0P\0T\0"
         "1\0"s},
        {"two bytes", "\xC3\xA9", "\xE9\0"s},
        {"three bytes", "\xE2\x82\xAC", "\xAC\x20"s},
        {"the last of the basic plane", "\xEF\xBF\xBF", "\xFF\xFF"s},
        {"a surrogate pair", "\xF0\x9F\x96\xA8", "\x3D\xD8\xA8\xDD"s},
        {"the last code point", "\xF4\x8F\xBF\xBF", "\xFF\xDB\xFF\xDF"s},
        {"a NUL inside", "a\0b"s, "a\0\0\0b\0"s},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(platform::Utf8ToUtf16Le(c.utf8), c.utf16le);
        // With false a NUL does not end the text, which the case with a NUL inside needs.
        EXPECT_EQ(platform::Utf16LeToUtf8(c.utf16le, false), c.utf8);
    }
}

// Each byte that cannot be decoded yields one U+FFFD, not each sequence: the cut E2 82 gives two
// and F4 90 80 80 gives four. Decoding resumes at the very next byte, so the A after a lone C3
// survives.
TEST(Utf16Test, InvalidUtf8BecomesTheReplacementCharacter) {
    // U+FFFD as one UTF-16LE unit, low byte first.
    const std::string kReplacement = "\xFD\xFF";
    const struct {
        const char* pszWhat;
        std::string utf8;
        std::string utf16le;
    } cases[] = {
        {"a lone continuation byte", "\x80", kReplacement},
        {"a lead byte without its continuation",
         "\xC3"
         "A",
         kReplacement + "A\0"s},
        {"a cut sequence at the end", "\xE2\x82", kReplacement + kReplacement},
        {"an overlong form", "\xC0\xAF", kReplacement + kReplacement},
        {"an encoded surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"above the last code point", "\xF4\x90\x80\x80",
         kReplacement + kReplacement + kReplacement + kReplacement},
        {"a byte that leads nothing", "\xFF", kReplacement},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(platform::Utf8ToUtf16Le(c.utf8), c.utf16le);
    }
}

// A surrogate without its partner costs one U+FFFD and the unit after it is still decoded. A
// single byte left over at the end is dropped without a replacement.
TEST(Utf16Test, InvalidUtf16BecomesTheReplacementCharacterAndNulCanEndTheText) {
    // The same U+FFFD, here as its three UTF-8 bytes.
    const std::string kReplacement = "\xEF\xBF\xBD";
    const struct {
        const char* pszWhat;
        std::string utf16le;
        bool bStopAtNul;
        std::string utf8;
    } cases[] = {
        {"a lone high surrogate",
         "\x3D\xD8"
         "A\0"s,
         false, kReplacement + "A"},
        {"a high surrogate at the end", "A\0\x3D\xD8"s, false, "A" + kReplacement},
        {"a lone low surrogate", "\xA8\xDD"s, false, kReplacement},
        {"an odd last byte", "A\0B"s, false, "A"},
        {"text up to its NUL", "A\0\0\0B\0"s, true, "A"},
        {"a NUL kept", "A\0\0\0B\0"s, false, "A\0B"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(platform::Utf16LeToUtf8(c.utf16le, c.bStopAtNul), c.utf8);
    }
}

// What a settings file may hold as text: no bad sequence and no NUL.
TEST(Utf16Test, TextIsValidOnlyWithoutBadSequencesAndNul) {
    // The same bytes are judged under both encodings, and most that are broken as UTF-8 still form
    // ordinary 16-bit units: E2 82 is the unit 82E2. The surrogate case ends in an extra 41 to
    // make the byte count even, since an odd count alone fails as UTF-16LE.
    const struct {
        const char* pszWhat;
        std::string bytes;
        bool bUtf8;     // valid as UTF-8 text
        bool bUtf16Le;  // valid as UTF-16LE text
    } cases[] = {
        {"empty", "", true, true},
        {"ASCII pairs", "LPT1", true, true},
        {"U+FFFD itself", "\xEF\xBF\xBD", true, false},
        {"a UTF-8 surrogate pair's code point", "\xF0\x9F\x96\xA8", true, true},
        {"a UTF-16LE surrogate pair", "\x3D\xD8\xA8\xDD"s, false, true},
        {"NUL units", "\0\0"s, false, false},
        {"a lone continuation byte", "a\x80", false, true},
        {"a cut sequence", "\xE2\x82", false, true},
        {"an overlong slash", "\xC0\xAF", false, true},
        {"an encoded surrogate", "\xED\xA0\x80\x41", false, true},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, true},
        {"the UTF-16BE byte-order mark", "\xFE\xFF", false, true},
        {"a lone high surrogate",
         "\x3D\xD8"
         "A\0"s,
         false, false},
        {"a lone low surrogate", "\xA8\xDD"s, false, false},
        {"an odd byte count", "A\0B"s, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(platform::IsUtf8Text(c.bytes), c.bUtf8);
        EXPECT_EQ(platform::IsUtf16LeText(c.bytes), c.bUtf16Le);
    }
}

TEST(Utf16Test, UnitsAreLittleEndian) {
    EXPECT_EQ(platform::Utf16LeUnit("\x41\x00\xAC\x20"s, 0), U'A');
    // The index counts units, not bytes: unit 1 is bytes 2 and 3, AC 20, which read as 0x20AC.
    EXPECT_EQ(platform::Utf16LeUnit("\x41\x00\xAC\x20"s, 1), U'\x20AC');
}

}  // namespace
