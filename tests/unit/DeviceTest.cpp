// Output devices on every system: opening never creates a device, a regular file is written at
// its end, and an open that waits for the device's other writer is woken by a stop.
#include "platform/Device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/System.h"
#include "tests/common/Files.h"
#include "tests/common/SystemErrors.h"
#include "tests/unit/PlatformTestSupport.h"

namespace {

using platformtest::StopEndsWait;
using testsupport::ReadFile;

// The stall time of the product, for writes that must not stall here.
constexpr uint32_t kLongStallMs = 10000;

class DeviceTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(m_Folder.Path().empty()); }
    std::string PathOf(const char* name) const { return m_Folder.Path() + name; }

    testsupport::ScratchFolder m_Folder;
};

TEST_F(DeviceTest, OpenRefusesAMissingPathAndCreatesNothing) {
    const std::string path = PathOf("missing");
    EXPECT_EQ(nullptr, platform::OpenOutputDevice(path.c_str(), kLongStallMs));
    EXPECT_EQ(testsupport::kErrorFileNotFound, platform::LastError());
    EXPECT_FALSE(testsupport::FileExists(path));
}

TEST_F(DeviceTest, RegularFileIsWrittenAtItsEnd) {
    const std::string path = PathOf("out.prn");
    testsupport::WriteFile(path, "first job|");
    for (const char* pJob : {"second job|", "third job"}) {
        const auto pDevice = platform::OpenOutputDevice(path.c_str(), kLongStallMs);
        ASSERT_NE(nullptr, pDevice);
        const int nLength = static_cast<int>(std::char_traits<char>::length(pJob));
        EXPECT_EQ(nLength, pDevice->Write(reinterpret_cast<const unsigned char*>(pJob), nLength));
    }
    EXPECT_EQ("first job|second job|third job", ReadFile(path));
}

TEST_F(DeviceTest, StopWakesAnOpenThatWaitsForTheDevice) {
    const std::string path = PathOf("out.prn");
    testsupport::WriteFile(path, "");
    auto pFirst = platform::OpenOutputDevice(path.c_str(), kLongStallMs);
    ASSERT_NE(nullptr, pFirst);
    EXPECT_TRUE(StopEndsWait([&] { platform::OpenOutputDevice(path.c_str(), kLongStallMs); },
                             [&] { pFirst.reset(); }));
}

}  // namespace
