// The server's settings: what each getter gives for a value that is set, missing or of the
// wrong type, and that the manual page describes every setting the server reads.
#include "support/LPDSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/unit/SpoolTestSupport.h"

namespace {

using spooltest::SpoolFolder;

// The settings file holds only the server key's "Directory" and these lines.
class LPDSettingsTest : public ::testing::Test {
  protected:
    void Settings(const std::string& values) {
        m_Folder.WriteSettings("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\r\n" + values);
    }

    SpoolFolder m_Folder;
};

TEST_F(LPDSettingsTest, MissingValuesGiveTheDefaults) {
    Settings("");
    EXPECT_EQ(LPDSettingPort(), 515u);
    EXPECT_EQ(LPDSettingIdleTimeout(), 0u);
    EXPECT_EQ(LPDSettingListenAddress(), "");
    EXPECT_FALSE(LPDSettingKeepJobs());
}

TEST_F(LPDSettingsTest, SetValuesAreRead) {
    Settings(
        "\"Port\"=dword:00002913\r\n"
        "\"IdleTimeout\"=dword:0000003c\r\n"
        "\"KeepJobs\"=dword:00000001\r\n"
        "\"ListenAddress\"=\"127.0.0.1\"\r\n");
    EXPECT_EQ(LPDSettingPort(), 10515u);
    EXPECT_EQ(LPDSettingIdleTimeout(), 60u);
    EXPECT_TRUE(LPDSettingKeepJobs());
    EXPECT_EQ(LPDSettingListenAddress(), "127.0.0.1");
    EXPECT_EQ(LPDSettingDirectory(), m_Folder.Path(""));
}

// A value of the other type is not the setting: the default stands in for it.
TEST_F(LPDSettingsTest, AValueOfTheWrongTypeGivesTheDefault) {
    Settings(
        "\"Port\"=\"10515\"\r\n"
        "\"IdleTimeout\"=\"60\"\r\n"
        "\"KeepJobs\"=\"1\"\r\n"
        "\"ListenAddress\"=dword:00000001\r\n");
    EXPECT_FALSE(LPDSettingKeepJobs());
    EXPECT_EQ(LPDSettingPort(), 515u);
    EXPECT_EQ(LPDSettingIdleTimeout(), 0u);
    EXPECT_EQ(LPDSettingListenAddress(), "");
}

// The directory is read into 260 bytes: 259 characters fit, 260 do not.
TEST_F(LPDSettingsTest, ADirectoryTooLongToReadIsNotSet) {
    const std::string fits = "/" + std::string(257, 'd') + "/";
    m_Folder.WriteSettings("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\r\n\"Directory\"=\"" +
                           fits + "\"\r\n");
    EXPECT_EQ(LPDSettingDirectory(), fits);
    m_Folder.WriteSettings("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\r\n\"Directory\"=\"" +
                           fits + "x\"\r\n");
    EXPECT_EQ(LPDSettingDirectory(), std::nullopt);
}

TEST(LPDPortInRangeTest, OnlyPortsFromOneTo65535) {
    const struct {
        uint32_t dwPort;
        bool bInRange;
    } cases[] = {{0, false},    {1, true},      {515, true},
                 {65535, true}, {65536, false}, {0xFFFFFFFF, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(LPDPortInRange(c.dwPort), c.bInRange) << c.dwPort;
    }
}

// Every row names its value, with its type and a dword's default, in the manual page
// subsection it points to.
TEST(LPDSettingsTableTest, EverySettingIsDescribedInItsManualSection) {
    const std::string manual = spooltest::ReadFile(ZEPLPD_SOURCE_DIR "/man/ZepLPDServer.reg.5");
    ASSERT_FALSE(manual.empty());
    for (const LPDSetting& setting : LPDSettings()) {
        std::string heading = ".SS \"";
        for (const char* p = setting.pszManualSection; *p; ++p) {
            heading += *p == '\\' ? std::string("\\e") : std::string(1, *p);
        }
        heading += "\"\n";
        const size_t nStart = manual.find(heading);
        ASSERT_NE(nStart, std::string::npos) << setting.pszManualSection;
        const size_t nEnd = manual.find("\n.S", nStart + heading.size());
        const std::string section = manual.substr(nStart, nEnd - nStart);
        const std::string entry = std::string(".BR \"\"\"") + setting.pszName + "\"\"\" \" (" +
                                  (setting.type == LPDSettingType::Dword ? "dword" : "string") +
                                  ")\"";
        const size_t nEntry = section.find(entry);
        ASSERT_NE(nEntry, std::string::npos) << entry;
        if (setting.type == LPDSettingType::Dword) {
            const std::string paragraph =
                section.substr(nEntry, section.find("\n.TP", nEntry) - nEntry);
            EXPECT_NE(paragraph.find("Default: " + std::to_string(setting.dwDefault)),
                      std::string::npos)
                << paragraph;
        }
    }
}

// A queue's device: its value's data when that is a non-empty string, else the value's name.
TEST_F(LPDSettingsTest, TheQueueValuesDataNamesTheQueuesDevice) {
    m_Folder.WriteSettings(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer\\Queue]\r\n"
        "\"hp\"=\"printer:HP LaserJet 4000\"\r\n"
        "\"lp\"=\"/dev/usb/lp0\"\r\n"
        "\"LPT2\"=\"\"\r\n"
        "\"COM1\"=dword:00000001\r\n");
    EXPECT_EQ(LPDSettingQueueDevice("hp"), "printer:HP LaserJet 4000");
    EXPECT_EQ(LPDSettingQueueDevice("LP"), "/dev/usb/lp0");
    EXPECT_EQ(LPDSettingQueueDevice("LPT2"), "LPT2");
    EXPECT_EQ(LPDSettingQueueDevice("COM1"), "COM1");
    EXPECT_EQ(LPDSettingQueueDevice("LPT1"), "LPT1");
}

}  // namespace
