// Windows printers ("printer:NAME") on POSIX: there is no spooler, so such a device cannot be
// opened, whatever the DOS device names map, and the error's text says why.
#include <gtest/gtest.h>

#include <string>

#include "platform/Device.h"
#include "platform/System.h"
#include "support/LPDLog.h"
#include "tests/common/Environment.h"
#include "tests/common/Files.h"
#include "tests/common/SettingsText.h"

namespace {

constexpr uint32_t kStallMs = 10000;
const std::string kWhy = "Windows printers (printer:NAME) can be used only on Windows\r\n";

TEST(PrinterDevicePosixTest, APrinterCannotBeOpenedAndTheErrorSaysWhy) {
    testsupport::ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    // A file that a DOS device name of the same spelling maps to stays untouched.
    const std::string file = folder.Path("printer.out");
    testsupport::WriteFile(file, "");
    testsupport::WriteFile(folder.Path("registry.reg"), testsupport::SettingsText()
                                                            .Key(testsupport::kDosDevicesKey)
                                                            .String("printer:HP", file)
                                                            .Text());
    testsupport::ScopedEnv registry("ZEPLPD_REGISTRY", folder.Path("registry.reg"));
    for (const char* name : {"printer:HP", "PRINTER:HP LaserJet 4000", "Printer:", "printer:/x"}) {
        platform::SetLastError(0);
        EXPECT_EQ(platform::OpenOutputDevice(name, kStallMs, "report"), nullptr) << name;
        EXPECT_EQ(LPDErrorText(), kWhy) << name;
    }
    EXPECT_EQ(testsupport::ReadFile(file), "");
}

// Only the prefix makes a printer: a path that holds "printer:" further on is a path.
TEST(PrinterDevicePosixTest, APathWithPrinterInsideIsAPath) {
    testsupport::ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string file = folder.Path("printer:HP");
    testsupport::WriteFile(file, "");
    const auto pDevice = platform::OpenOutputDevice(file.c_str(), kStallMs, "report");
    ASSERT_NE(pDevice, nullptr);
    const unsigned char data[] = {'o', 'k'};
    EXPECT_EQ(pDevice->Write(data, 2), 2);
    EXPECT_TRUE(pDevice->Finish());
    EXPECT_EQ(testsupport::ReadFile(file), "ok");
}

}  // namespace
