// System information on POSIX: the C library's texts, the last error of a failed call, TMPDIR,
// the clock to the millisecond, the host name, the program's path and the signals that must
// not end the process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "platform/System.h"
#include "tests/common/Environment.h"

namespace {

TEST(SystemPosixTest, ErrorTextIsTheCLibrarysText) {
    std::string text;
    ASSERT_TRUE(platform::SystemErrorText(ENOENT, text));
    EXPECT_EQ("No such file or directory\r\n", text);
}

// A caller reads why the platform call it made failed, and can put that reason back after
// further calls (the log does, so that a caller's own look at the error still sees it).
TEST(SystemPosixTest, LastErrorNamesTheFailureAndCanBePutBack) {
    ASSERT_FALSE(platform::AppendToFile("/nonexistent-zeplpd-folder/file", "x", 1));
    const int nMissing = platform::LastError();
    std::string text;
    ASSERT_TRUE(platform::SystemErrorText(nMissing, text));
    EXPECT_EQ("No such file or directory\r\n", text);

    ASSERT_FALSE(platform::AppendToFile("/", "x", 1));
    EXPECT_NE(nMissing, platform::LastError()) << "a later failure has its own reason";
    platform::SetLastError(nMissing);
    EXPECT_EQ(nMissing, platform::LastError());
}

TEST(SystemPosixTest, TempDirectoryEndsInASeparator) {
    struct Case {
        const char* pValue;  // null: TMPDIR unset
        const char* pExpected;
    };
    const Case cases[] = {
        {"/var/tmp", "/var/tmp/"}, {"/var/tmp/", "/var/tmp/"}, {"", "/tmp/"}, {nullptr, "/tmp/"}};
    for (const Case& c : cases) {
        const testsupport::ScopedEnv tmpdir(
            "TMPDIR", c.pValue != nullptr ? std::optional<std::string>(c.pValue) : std::nullopt);
        EXPECT_EQ(c.pExpected, platform::TempDirectory()) << (c.pValue ? c.pValue : "(unset)");
    }
}

TEST(SystemPosixTest, TickCountFollowsTheMonotonicClockToTheMillisecond) {
    const auto start = std::chrono::steady_clock::now();
    const uint32_t nStart = platform::TickCount();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20)) {
        std::this_thread::yield();
    }
    const uint32_t nElapsed = platform::TickCount() - nStart;
    EXPECT_GE(nElapsed, 19u);
    EXPECT_LT(nElapsed, 2000u);
}

TEST(SystemPosixTest, HostNameIsTheSystemsAndModulePathTheRunningProgram) {
    char name[256] = {};
    ASSERT_TRUE(platform::HostName(name, sizeof name - 1));
    char expected[256] = {};
    gethostname(expected, sizeof expected - 1);
    EXPECT_STREQ(expected, name);

    const std::string path = platform::ModulePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ('/', path.front());
    EXPECT_EQ(0, access(path.c_str(), X_OK));
}

TEST(SystemPosixTest, WritingToAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
    platform::IgnoreFatalSignals();
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    close(pipeEnds[0]);
    EXPECT_EQ(-1, write(pipeEnds[1], "x", 1));
    EXPECT_EQ(EPIPE, errno);
    close(pipeEnds[1]);
}

}  // namespace
