// The lines of a settings file that cannot be used or are no text, and the store's report of a
// file that cannot be read whole, which it never writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "platform/common/RegistryFile.h"
#include "tests/common/Environment.h"
#include "tests/common/Files.h"
#include "tests/common/SettingsText.h"

namespace {

namespace fs = std::filesystem;

using platform::RegistryFile;
using Lines = std::vector<size_t>;
using namespace std::string_literals;

constexpr const char* kHeader = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n";

TEST(UnusableLinesTest, EachKindOfLine) {
    const struct {
        const char* name;
        std::string body;  // after kHeader, whose section is line 3
        Lines unusable;
        std::optional<std::string> value;  // of "v" in K
    } cases[] = {
        {"blank, comment and values", "\n; note\n  \"v\"=\"a\"\n@=dword:1\n\"w\"=-\n", {}, "a"},
        {"other root and deletion", "[HKEY_CURRENT_USER\\X]\n\"x\"=\"1\"\n[-HKLM\\Gone]\n", {}, {}},
        {"second header", "REGEDIT4\nWindows Registry Editor Version 5.00\n", {}, {}},
        {"text that is no line of the format", "\"v\"=\"a\"\nv=b\n  junk\n", {5, 6}, "a"},
        {"section without its bracket", "[HKEY_LOCAL_MACHINE\\K\n\"v\"=\"a\"\n", {4}, {}},
        {"value that does not parse", "\"v\"=dword:xyz\n\"v\"=\"a\" trailing\n", {4, 5}, {}},
        {"hex string over lines", "\"v\"=hex(2):41,00,\\\n  42,00,00,00\n", {}, "AB"},
        {"hex string without its NUL", "\"v\"=hex(2):41,00,\\\n  42,00\n", {4}, {}},
        {"hex string cut after a continued line", "\"v\"=hex(1):41,00,\\\n", {4}, {}},
        {"hex string cut inside a byte", "\"v\"=hex(2):41,00,\\\n  4", {4}, {}},
        {"empty hex string", "\"v\"=hex(2):\n", {}, ""},
        {"binary data needs no NUL", "\"v\"=hex:01,02\n", {}, {}},
        {"cut value leaves the earlier one", "\"v\"=\"a\"\n\"v\"=hex(2):41,00\n", {5}, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = kHeader + c.body;
        const RegistryFile file(bytes);
        EXPECT_EQ(file.UnusableLines(), c.unusable);
        // Unusable lines must survive a round trip, or saving an edit would drop text that the
        // parser did not understand.
        EXPECT_EQ(file.Serialize(), bytes);
        const RegistryFile::Value* pValue = file.FindValue("K", "v");
        // A missing value, a dword and binary data all become nullopt here, so an empty expected
        // value does not tell them apart.
        const bool bString = pValue && pValue->type != RegistryFile::ValueType::Other &&
                             pValue->type != RegistryFile::ValueType::Dword;
        EXPECT_EQ(bString ? std::optional(pValue->text) : std::nullopt, c.value);
    }
}

TEST(UnusableLinesTest, Regedit4StringsEndInOneNul) {
    EXPECT_EQ(RegistryFile("REGEDIT4\n[HKLM\\K]\n\"v\"=hex(2):41,42,00\n").UnusableLines(),
              Lines{});
    EXPECT_EQ(RegistryFile("REGEDIT4\n[HKLM\\K]\n\"v\"=hex(2):41,42\n").UnusableLines(), Lines{3});
}

TEST(UnusableLinesTest, Utf16LinesAreCountedLikeUtf8Ones) {
    std::string bytes = "\xFF\xFE";
    // The text is pure ASCII, so a zero byte after each character is enough to make it UTF-16LE.
    for (char c : std::string(kHeader) + "\"v\"=\"a\"\r\ngarbage\r\n") {
        bytes += c;
        bytes += '\0';
    }
    EXPECT_EQ(RegistryFile(bytes).UnusableLines(), Lines{5});
}

// An edit keeps the unusable line and counts it again where it now stands.
TEST(UnusableLinesTest, EditsRecountTheLines) {
    RegistryFile file(std::string(kHeader) + "junk\n");
    EXPECT_EQ(file.SetDword("K", "Port", 515), RegistryFile::EditResult::Changed);
    EXPECT_EQ(file.CreateKey("New"), RegistryFile::EditResult::Changed);
    EXPECT_EQ(file.UnusableLines(), Lines{5});
    EXPECT_EQ(file.Serialize(), std::string(kHeader) +
                                    "\"Port\"=dword:00000203\njunk\n\n[HKEY_LOCAL_MACHINE\\New]\n");
}

using testsupport::Utf16Le;

TEST(UndecodableLineTest, FirstLineThatIsNoTextOfTheFilesEncoding) {
    const std::string kBom = "\xFF\xFE";
    const struct {
        const char* name;
        std::string bytes;
        size_t nLine;
    } cases[] = {
        {"UTF-8", "a\n\xC3\xA9\n", 0},
        {"UTF-8 with its byte-order mark", "\xEF\xBB\xBFz\n", 0},
        {"a Latin-1 byte", "a\nb\nCaf\xE9\n\xFF\n", 3},
        {"a NUL byte: UTF-16LE without its mark", Utf16Le("ab\r\n"), 1},
        {"UTF-16BE with its mark", "\xFE\xFF\0a"s, 1},
        {"UTF-16LE", kBom + Utf16Le("a\r\nb\r\n"), 0},
        {"UTF-16LE with a lone surrogate", kBom + Utf16Le("a\r\n") + "\x00\xDC"s, 2},
        {"UTF-16LE with an odd last byte", kBom + Utf16Le("a\r\nb") + "c", 2},
        {"an odd last byte after a line end", kBom + Utf16Le("a\r\n") + "c", 2},
        {"only an odd byte after the mark", kBom + "c", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RegistryFile file(c.bytes);
        EXPECT_EQ(file.UndecodableLine(), c.nLine);
        EXPECT_EQ(file.Serialize(), c.bytes);
    }
}

// The store on a file of the test's own folder, named by ZEPLPD_REGISTRY.
class SettingsProblemTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_FALSE(m_Folder.Path().empty()); }

    // Writes a new file in one step, so that the store sees a new version of it.
    void Write(const std::string& contents) {
        testsupport::WriteFile(m_Path + ".new", contents);
        // The rename puts a different file under the name, so the store can't meet a half-written
        // one.
        fs::rename(m_Path + ".new", m_Path);
    }

    static std::optional<std::string> Problem() {
        std::string text;
        return platform::SettingsProblem(text) ? std::optional(text) : std::nullopt;
    }

    // The declaration order matters: m_Path is built from m_Folder, and m_Registry needs m_Path.
    testsupport::ScratchFolder m_Folder;
    std::string m_Path = m_Folder.Path("registry.reg");
    testsupport::ScopedEnv m_Registry{"ZEPLPD_REGISTRY", m_Path};
};

TEST_F(SettingsProblemTest, NamesTheFileAndTheReasonUntilTheFileIsMended) {
    EXPECT_EQ(Problem(), std::nullopt) << "a missing file is an empty registry";
    Write(std::string(kHeader) + "\"Port\"=dword:00000203\n");
    EXPECT_EQ(Problem(), std::nullopt);

    Write(std::string(kHeader) + "junk\n\"Port\"=dword:00000203\n");
    EXPECT_EQ(Problem(), m_Path + ": line 4 is not a key, a value or a comment");
    uint32_t nPort = 0;
    // A reported line does not stop reading: the value after junk is still found.
    EXPECT_TRUE(platform::SettingsGetDword("K", "Port", nPort));
    EXPECT_EQ(nPort, 515u);

    Write(std::string(kHeader) + "junk\n[HKLM\\K\n\"v\"=hex(2):41,00\n");
    EXPECT_EQ(Problem(),
              m_Path + ": 3 lines are not a key, a value or a comment, the first is line 4");

    // A directory under the file's name makes the read itself fail, so the system's error text
    // takes the place of a line number.
    fs::remove(m_Path);
    ASSERT_TRUE(fs::create_directory(m_Path));
    EXPECT_EQ(Problem(), m_Path + ": Is a directory");
    fs::remove(m_Path);
    EXPECT_EQ(Problem(), std::nullopt);
}

TEST_F(SettingsProblemTest, NamesTheFirstLineThatIsNoText) {
    Write(std::string(kHeader) + "\"v\"=\"caf\xE9\"\n");
    EXPECT_EQ(Problem(), m_Path +
                             ": line 4 is not UTF-8 text, and the file does not start with the "
                             "UTF-16LE byte-order mark");
    Write(testsupport::Utf16Export("[HKEY_LOCAL_MACHINE\\K]\r\n") + "x");
    EXPECT_EQ(Problem(), m_Path + ": line 2 is not UTF-16LE text");
}

// Whatever a writer asks, a file that cannot be read whole stays byte for byte, and nothing
// appears beside it.
TEST_F(SettingsProblemTest, AFileThatCannotBeReadWholeIsNeverWritten) {
    // The second text is big-endian: dropping the first byte puts each zero before its letter, and
    // the zero added at the end keeps the byte count even.
    const std::string files[] = {
        std::string(kHeader) + "junk\n",
        "\xFE\xFF" + Utf16Le("[HKEY_LOCAL_MACHINE\\K]\r\n").substr(1) + '\0',
    };
    for (const std::string& bytes : files) {
        Write(bytes);
        // This succeeds even on such a file, because the root needs no write.
        EXPECT_TRUE(platform::SettingsCreateKey("")) << "the root always exists";
        EXPECT_FALSE(platform::SettingsCreateKey("SOFTWARE\\New"));
        EXPECT_FALSE(platform::SettingsSetDword("K", "Port", 515));
        EXPECT_FALSE(platform::SettingsSetString("K", "Directory", "/x/", false));
        EXPECT_EQ(testsupport::ReadFile(m_Path), bytes);
        // The listing would also show a temporary or lock file left by a refused write.
        EXPECT_EQ(testsupport::ListFolder(m_Folder.Path()),
                  std::vector<std::string>{"registry.reg"});
    }
}

TEST_F(SettingsProblemTest, FileWithoutReadPermission) {
    // Root can read a file of mode 0, so the expected error would not occur.
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root";
    }
    Write(std::string(kHeader));
    ASSERT_EQ(chmod(m_Path.c_str(), 0), 0);
    EXPECT_EQ(Problem(), m_Path + ": Permission denied");
    // Only the permissions change here, not the contents, and the next query must notice.
    ASSERT_EQ(chmod(m_Path.c_str(), 0600), 0);
    EXPECT_EQ(Problem(), std::nullopt);
}

}  // namespace
