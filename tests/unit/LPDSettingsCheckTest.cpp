// The check of the server's key at start: a value that is no setting, or of the wrong type,
// warns by name with the type expected, and the getter gives the default.
#include "support/LPDSettingsCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "support/LPDSettings.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

using spooltest::SpoolFolder;

const std::string kValue = "LPDCheckSettings: WARNING Value \"";
const std::string kOfKey = "\" of SOFTWARE\\Zep\\ZepLPDServer ";

TEST(LPDSettingsCheckTest, RightTypesAndKnownNamesAreNotMentioned) {
    SpoolFolder folder;
    folder.WriteSettings(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\r\n"
        "\"port\"=dword:00006021\r\n"
        "\"ListenAddress\"=\"127.0.0.1\"\r\n"
        "\"KeepJobs\"=dword:00000001\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer\\Queue]\r\n"
        "\"lp\"=\"\"\r\n");
    EXPECT_EQ(LPDCheckSettings(), 1);
    EXPECT_EQ(folder.LogMessages(), "");
    EXPECT_EQ(LPDSettingPort(), 24609u);
}

// In the order of their names, which is the registry's own under Wine.
TEST(LPDSettingsCheckTest, WrongTypeAndUnknownNameWarnAndTheDefaultsStand) {
    SpoolFolder folder;
    folder.WriteSettings(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\r\n"
        "\"ListenAddress\"=dword:00000001\r\n"
        "\"Port\"=\"24609\"\r\n"
        "\"Prot\"=dword:00006021\r\n");
    EXPECT_EQ(LPDCheckSettings(), 1);
    EXPECT_EQ(folder.LogMessages(),
              kValue + "ListenAddress" + kOfKey +
                  "is not a string (REG_SZ or REG_EXPAND_SZ); its default is used\r\n" + kValue +
                  "Port" + kOfKey + "is not a dword (REG_DWORD); its default is used\r\n" + kValue +
                  "Prot" + kOfKey + "is no setting of this server; it is ignored\r\n");
    EXPECT_EQ(LPDSettingPort(), 515u);
    EXPECT_EQ(LPDSettingListenAddress(), "");
}

}  // namespace
