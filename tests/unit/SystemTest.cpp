// System information on every system: error texts, the last error, the temporary folder, the
// clock, the host name and the program's path.
#include "platform/System.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/Socket.h"
#include "tests/common/Files.h"
#include "tests/common/SystemErrors.h"

namespace {

// Checks the system functions by properties that hold on any machine, such as ranges, line ends
// and files that exist, because the exact results differ between systems. The tests do not build
// on each other.
TEST(SystemTest, ErrorTextEndsInCrLfAndUnknownCodesHaveNone) {
    std::string text;
    ASSERT_TRUE(platform::SystemErrorText(testsupport::kErrorFileNotFound, text));
    // Requires some text before the line end, and keeps size() - 2 below from wrapping around.
    ASSERT_GT(text.size(), 2u);
    EXPECT_EQ("\r\n", text.substr(text.size() - 2));
    EXPECT_EQ(std::string::npos, text.substr(0, text.size() - 2).find_first_of("\r\n")) << text;
    text = "unchanged";
    // A failed call must leave the caller's string as it was.
    EXPECT_FALSE(platform::SystemErrorText(98765, text));
    EXPECT_EQ("unchanged", text);
}

TEST(SystemTest, LastErrorIsTheCallingThreadsOwn) {
    platform::SetLastError(testsupport::kErrorFileExists);
    EXPECT_EQ(testsupport::kErrorFileExists, platform::LastError());
    int nInherited = 0;
    int nSet = 0;
    std::thread other([&] {
        // Read before the thread sets anything, so a last error shared between threads would show
        // up here as the code set above.
        nInherited = platform::LastError();
        platform::SetLastError(testsupport::kErrorFileNotFound);
        nSet = platform::LastError();
    });
    other.join();
    EXPECT_NE(testsupport::kErrorFileExists, nInherited);
    EXPECT_EQ(testsupport::kErrorFileNotFound, nSet);
    // Only inequality is checked, since starting and joining a thread may itself change this
    // thread's last error.
    EXPECT_NE(testsupport::kErrorFileNotFound, platform::LastError());
}

TEST(SystemTest, TempDirectoryIsAFolderEndingInASeparator) {
    const std::string directory = platform::TempDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(platform::PathSeparator(), directory.back());
    // The name is appended directly, which works only because the folder ends in a separator.
    // Writing the file shows that the folder can be used.
    const std::string probe = directory + "zeplpd-probe";
    testsupport::WriteFile(probe, "x");
    EXPECT_EQ("x", testsupport::ReadFile(probe));
    std::remove(probe.c_str());
}

TEST(SystemTest, TickCountFollowsTheMonotonicClock) {
    const auto start = std::chrono::steady_clock::now();
    const uint32_t nStart = platform::TickCount();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(40)) {
        std::this_thread::yield();
    }
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x18 gives 40.
    // The lower bound is the 40 ms waited less one 16 ms step.
    const uint32_t nElapsed = platform::TickCount() - nStart;
    // The tick count may move in steps of the system's timer (about 16 ms on Windows).
    EXPECT_GE(nElapsed, 24u);
    // Leaves room for a busy machine but still catches a wrong unit: 40 ms counted in microseconds
    // would be 40000.
    EXPECT_LT(nElapsed, 2000u);
}

TEST(SystemTest, LocalTimeFieldsAreCalendarValues) {
    const platform::LocalTime now = platform::CurrentLocalTime();
    // Catches a year counted from 1900, as struct tm holds it.
    EXPECT_GE(now.nYear, 2024);
    EXPECT_GE(now.nMonth, 1);
    EXPECT_LE(now.nMonth, 12);
    EXPECT_GE(now.nDay, 1);
    EXPECT_LE(now.nDay, 31);
    EXPECT_LE(now.nHour, 23);
}

TEST(SystemTest, HostNameAndModulePath) {
    char name[256] = {};
    // The size passed is one short of the zeroed array, so its last byte stays a terminator.
    ASSERT_TRUE(platform::HostName(name, sizeof name - 1));
    EXPECT_NE('\0', name[0]);
    // One byte cannot hold a name and its terminator. The failure is reported through the socket
    // error, not LastError.
    char tiny[1];
    EXPECT_FALSE(platform::HostName(tiny, 1));
    EXPECT_EQ(platform::kWsaEfault, platform::SocketLastError());

    const std::string path = platform::ModulePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(testsupport::FileExists(path)) << path;
}

}  // namespace
