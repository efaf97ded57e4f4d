// The check at start on POSIX, where the settings are a file: one that cannot be read whole
// fails the check with Win32's ERROR_BADDB and names the file and the line; a missing one
// passes.
#include "support/LPDSettingsCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/System.h"
#include "tests/common/Files.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

TEST(LPDSettingsCheckPosixTest, AFileThatCannotBeReadWholeFailsTheCheck) {
    spooltest::SpoolFolder folder;
    const std::string text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n\"Directory\"=\"" +
                             folder.Path("") + "\"\njunk\n";
    folder.WriteSettingsText(text);
    platform::SetLastError(0);
    EXPECT_EQ(LPDCheckSettings(), 0);
    EXPECT_EQ(platform::LastError(), LPD_ERROR_BADDB);
    EXPECT_EQ(folder.LogMessages(), "LPDCheckSettings: ERROR Cannot read settings file " +
                                        folder.Path("registry.reg") +
                                        ": line 3 is not a key, a value or a comment\r\n");
    EXPECT_EQ(testsupport::ReadFile(folder.Path("registry.reg")), text);
}

// A missing file is an empty registry: nothing to warn of, and the check creates no file.
TEST(LPDSettingsCheckPosixTest, AMissingFilePassesTheCheck) {
    spooltest::SpoolFolder folder;
    ASSERT_EQ(std::remove(folder.Path("registry.reg").c_str()), 0);
    EXPECT_EQ(LPDCheckSettings(), 1);
    EXPECT_FALSE(testsupport::FileExists(folder.Path("registry.reg")));
}

}  // namespace
