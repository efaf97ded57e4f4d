// The log file, the spool directory and the system's error text, on real files in a folder of
// the test's own, with a settings file of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Settings.h"
#include "platform/System.h"
#include "support/LPDLog.h"
#include "support/LPDSettings.h"
#include "tests/common/Files.h"
#include "tests/common/SettingsText.h"
#include "tests/unit/PlatformTestSupport.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

namespace fs = std::filesystem;

using spooltest::ReadFile;
using spooltest::ScopedEnv;

// Rebuilds the start of a log line, day before month: 5 March 2024 at 09:07:03 gives "05/03/2024
// 09:07:03 : ". That is 10 characters of date, a space, 8 of time and 3 of " : ", the 22 that the
// tests below cut off or skip.
std::string Stamp(const platform::LocalTime& t) {
    char szStamp[64];
    std::snprintf(szStamp, sizeof szStamp, "%02i/%02i/%04i %02i:%02i:%02i : ", t.nDay, t.nMonth,
                  t.nYear, t.nHour, t.nMinute, t.nSecond);
    return szStamp;
}

// A folder of the test's own with its settings file; TMPDIR names its subfolder "tmp".
class LPDLogTest : public ::testing::Test {
  protected:
    LPDLogTest()
        : m_Folder(m_Scratch.Path()),
          m_Settings(m_Folder + "registry.reg"),
          m_TempDir(testsupport::TempFolderVariable(), m_Folder + "tmp") {
        EXPECT_FALSE(m_Folder.empty()) << "no test folder";
        fs::create_directory(m_Folder + "tmp");
    }

    // Writes the settings file, with no "Directory" value when none is given.
    void WriteSettings(const std::optional<std::string>& directory) {
        testsupport::SettingsText text;
        text.Key(testsupport::kServerKey);
        // Without a value the key is still written, so a missing "Directory" and an empty one are
        // two different inputs.
        if (directory) {
            text.String("Directory", *directory);
        }
        m_Settings.Write(text.Text());
    }

    // The members are built in this order and each of the next ones takes its path from those
    // above it, so m_Scratch has to stay first and m_Folder second. Destruction runs the other
    // way, and the scratch folder goes last.
    platformtest::ScratchFolder m_Scratch;
    std::string m_Folder;  // ends in a separator
    testsupport::ScopedSettingsStore m_Settings;
    ScopedEnv m_TempDir;
};

TEST_F(LPDLogTest, LineIsStampFollowedByMessageBytesUnchanged) {
    WriteSettings(m_Folder);
    // The second may change while the lines are written, so the clock is read on both sides and
    // the first line's stamp may match either reading.
    const platform::LocalTime before = platform::CurrentLocalTime();
    LPDLog("CTest::Run: value %i %s\r\n", 42, "text");
    LPDLog("lone line feed\n");
    const platform::LocalTime after = platform::CurrentLocalTime();

    const std::string log = ReadFile(m_Folder + "ZepLPDServer.log");
    const std::regex shape(
        "\\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}:\\d{2} : CTest::Run: value 42 text\r\n"
        "\\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}:\\d{2} : lone line feed\n");
    EXPECT_TRUE(std::regex_match(log, shape)) << log;
    const std::string stamp = log.substr(0, 22);
    EXPECT_TRUE(stamp == Stamp(before) || stamp == Stamp(after)) << stamp;
}

TEST_F(LPDLogTest, LongMessageIsCutToTheLineBuffer) {
    WriteSettings(m_Folder);
    LPDLog("%s\r\n", std::string(2000, 'x').c_str());
    const std::string log = ReadFile(m_Folder + "ZepLPDServer.log");
    // The limit counts the stamp: 22 + 1001 = 1023. Of the 2000 characters 999 are lost, and the
    // line end with them, so a cut line runs into the next one.
    EXPECT_EQ(log.size(), 1023u);
    EXPECT_EQ(log.substr(22), std::string(1001, 'x'));
}

TEST_F(LPDLogTest, DirectoryGetsOneSeparator) {
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    // The other system's separator is a plain character here.
    const std::string sep(1, platform::PathSeparator());
    const std::string other = sep == "/" ? "\\" : "/";
    const std::string tmp = m_Folder + "tmp" + sep;
    // 1 + 257 + 1 = 259 characters, the longest value that is accepted. One more, in the last
    // case, and the value counts as missing, not as a shortened path.
    const std::string longest = sep + std::string(257, 'd') + sep;
    const std::vector<Case> cases = {
        {"/var/spool/lpd", "/var/spool/lpd" + sep},
        {"/var/spool/lpd" + sep, "/var/spool/lpd" + sep},
        {"C:" + other + "spool" + other, "C:" + other + "spool" + other + sep},
        {"", tmp},
        {std::nullopt, tmp},
        {longest, longest},
        {longest + "x", tmp},
    };
    // The settings change between calls in one process, so the directory has to be read anew each
    // time; a remembered value would fail from the third case on.
    for (const Case& c : cases) {
        WriteSettings(c.value);
        EXPECT_EQ(LPDGetDirectory(), c.expected) << c.value.value_or("(missing)");
    }
}

TEST_F(LPDLogTest, WithoutDirectoryTheTempFolderIsUsedAndTheKeyCreated) {
    m_Settings.Write("");
    // Makes sure that the key found after the call was created by LPDLog and was not there before.
    ASSERT_FALSE(platform::SettingsKeyExists(LPD_SERVER_KEY));
    LPDLog("first line\r\n");
    EXPECT_TRUE(platform::SettingsKeyExists(LPD_SERVER_KEY));
    EXPECT_TRUE(std::regex_match(
        ReadFile(m_Folder + "tmp" + platform::PathSeparator() + "ZepLPDServer.log"),
        std::regex(".{22}first line\r\n")));
}

TEST_F(LPDLogTest, MissingDirectoryLosesTheLine) {
    // Falling back to the temp folder is for a value that is missing, empty or too long. A usable
    // value that names no existing folder is kept: nothing is created, and the line goes nowhere.
    const std::string missing = m_Folder + "missing";
    WriteSettings(missing);
    LPDLog("lost\r\n");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(m_Folder + "tmp" + platform::PathSeparator() + "ZepLPDServer.log"));
}

TEST_F(LPDLogTest, PlantedLinkIsNotFollowed) {
    WriteSettings(m_Folder);
    const std::string target = m_Folder + "target";
    testsupport::WriteFile(target, "original");
    std::error_code error;
    // The overload with an error code does not throw, so a system that refuses links to this user
    // skips the test instead of failing it.
    fs::create_symlink(target, m_Folder + "ZepLPDServer.log", error);
    if (error) {
        GTEST_SKIP() << "no symbolic link can be made here: " << error.message();
    }
    LPDLog("redirected?\r\n");
    EXPECT_EQ(ReadFile(target), "original");
    // The link must also still be there: deleting it and starting a new log in its place would
    // pass the check above.
    EXPECT_TRUE(fs::is_symlink(m_Folder + "ZepLPDServer.log"));
}

TEST_F(LPDLogTest, KeepsTheCallersLastError) {
    // The missing folder makes the write fail inside LPDLog, which is when the caller's error code
    // is most easily overwritten.
    WriteSettings(m_Folder + "missing");
    platform::SetLastError(EACCES);
    LPDLog("line\r\n");
    EXPECT_EQ(platform::LastError(), EACCES);
}

TEST_F(LPDLogTest, ConcurrentLinesStayWhole) {
    WriteSettings(m_Folder);
    constexpr int kThreads = 8;
    constexpr int kLines = 50;
    const std::string padding(600, 'p');
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // The number is captured by value because t changes while the threads run; padding may be
        // a reference because the threads are joined before it goes.
        writers.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i) {
                LPDLog("writer %i line %i %s\r\n", t, i, padding.c_str());
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }

    std::istringstream log(ReadFile(m_Folder + "ZepLPDServer.log"));
    // std::getline takes the line feed off, so the pattern ends in the carriage return. The writer
    // is a single digit, which holds for up to ten threads.
    const std::regex shape(".{22}writer (\\d) line (\\d+) " + padding + "\r");
    std::set<std::pair<int, int>> seen;
    std::string line;
    while (std::getline(log, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        seen.emplace(std::stoi(match[1]), std::stoi(match[2]));
    }
    // The set keeps each pair once, so 8 * 50 = 400 entries mean that no line of any writer was
    // lost.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(LPDErrorTextTest, KnownCodeGivesTheSystemTextWithItsLineEnd) {
    platform::SetLastError(ENOENT);
    const std::string text = LPDErrorText();
    // Has to stop the test when it fails: for a text shorter than two characters, size() - 2 below
    // would wrap around and substr would throw.
    ASSERT_GE(text.size(), 3u);
    EXPECT_NE(text, "<unknown error>");
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_LE(text.size(), 510u);
}

TEST(LPDErrorTextTest, CodeWithoutTextGivesTheDefault) {
    platform::SetLastError(98765);
    // The default comes without a line end, unlike a system text, so a caller cannot count on one.
    EXPECT_EQ(LPDErrorText(), "<unknown error>");
}

}  // namespace
