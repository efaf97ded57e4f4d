// The program's one case-insensitive comparison: ASCII letters fold, every other byte is
// itself, so that "lp" finds "LP" and a name in another script is compared byte for byte.
#include "platform/AsciiCase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AsciiCaseTest, EqualIgnoresTheCaseOfAsciiLettersOnly) {
    const struct {
        const char* pszLeft;
        const char* pszRight;
        bool bEqual;
    } cases[] = {
        {"lp", "LP", true},
        {"Lpt1", "lPT1", true},
        {"", "", true},
        {"lp", "lp2", false},
        {"lp2", "lp", false},
        {"@", "`", false},  // the bytes just outside A..Z and a..z
        {"[", "{", false},
        {"\xC3\xA9", "\xC3\x89", false},  // other scripts are compared as they are
        {"queue", "queuE", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszLeft) + " ~ " + c.pszRight);
        EXPECT_EQ(platform::EqualNoCase(c.pszLeft, c.pszRight), c.bEqual);
    }
}

TEST(AsciiCaseTest, PrefixesAndFoldedKeys) {
    EXPECT_TRUE(platform::StartsWithNoCase("LPT3", "lpt"));
    EXPECT_TRUE(platform::StartsWithNoCase("dword:00000203", "DWORD:"));
    EXPECT_FALSE(platform::StartsWithNoCase("LP", "lpt"));
    EXPECT_TRUE(platform::StartsWithNoCase("anything", ""));
    EXPECT_EQ(platform::FoldedAscii("SOFTWARE\\Zep\\\xC3\x89"), "software\\zep\\\xC3\x89");
    static_assert(platform::EqualNoCase("HKLM", "hklm"), "usable when the program is compiled");
}

}  // namespace
