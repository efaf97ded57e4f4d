// What the log tells administrators: its mode, the line of each job that ends, and its errors
// and warnings on standard error, which a reader that never reads cannot hold up.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "blackbox/TestServer.h"

namespace blackbox {
namespace {

const std::string kIdleEmpty = "The queue lp is idle\nThere are no jobs waiting\n\n";

// The group (lp, with the packaged unit) may read the log.
TEST(LogFileTest, IsCreatedReadableByTheGroup) {
    TestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    const mode_t mask = umask(0);
    umask(mask);
    struct stat status {};
    ASSERT_EQ(0, stat(server.LogPath().c_str(), &status));
    EXPECT_EQ(0640 & ~mask, status.st_mode & 07777);
}

// A log rotated by moving it away: the next line goes to a new log at the path, made as the
// first one was, and nothing more to the moved one.
TEST(LogFileTest, MovedAwayIsFollowedByANewLog) {
    TestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::string moved = server.LogPath() + ".1";
    ASSERT_EQ(0, rename(server.LogPath().c_str(), moved.c_str()));
    const std::string before = ReadFile(moved);
    EXPECT_EQ("00000", SendJob(server.Port(), "lp", {"Hclient\nPalice\nldfA001client\n", "x"}));
    EXPECT_TRUE(server.WaitForLog("Job 1 printed")) << server.Log();
    EXPECT_EQ(before, ReadFile(moved));
    const std::string log = server.Log();
    EXPECT_NE(std::string::npos, log.find("Print command received from 127.0.0.1\r\n")) << log;
    EXPECT_EQ(std::string::npos, log.find("started and waiting")) << log;
    const mode_t mask = umask(0);
    umask(mask);
    struct stat status {};
    ASSERT_EQ(0, stat(server.LogPath().c_str(), &status));
    EXPECT_EQ(0640 & ~mask, status.st_mode & 07777);
}

TEST(LogFileTest, APrintedJobHasItsLine) {
    TestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_EQ("00000", SendJob(server.Port(), "lp",
                               {"Hclient\nPalice\nJreport\nldfA001client\n", "printed"}));
    EXPECT_TRUE(server.WaitForLog(
        "CLPDQueue::PrintLoop: Job 1 printed: queue lp, user alice, host client, 1 file, 7 "
        "bytes\r\n"))
        << server.Log();
    EXPECT_EQ("printed", server.Output());
}

// A pipe that is full and that nobody reads as the server's standard error: every line for it
// is dropped, and the server starts, serves and stops as ever.
TEST(StandardErrorTest, AFullPipeNeverHoldsTheServerUp) {
    int pipeEnds[2];
    ASSERT_EQ(0, pipe2(pipeEnds, O_CLOEXEC));
    // Filled without waiting, then made blocking again, as a shell's pipe is.
    ASSERT_EQ(0, fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK));
    const std::string chunk(4096, 'x');
    while (write(pipeEnds[1], chunk.data(), chunk.size()) > 0) {
    }
    ASSERT_EQ(0, fcntl(pipeEnds[1], F_SETFL, 0));

    TestServer server;
    server.stderrDescriptor = pipeEnds[1];
    server.extraSettings = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n\"Unknown\"=\"x\"\n";
    const bool bStarted = server.Start();
    close(pipeEnds[1]);
    ASSERT_TRUE(bStarted) << server.Log();
    EXPECT_EQ(1, server.CountInLog("WARNING Value \"Unknown\""));
    // Each connection closed before its command line is an ERROR line.
    constexpr int kLines = 5;
    for (int n = 0; n < kLines; ++n) {
        Client client(server.Port());
    }
    EXPECT_TRUE(server.WaitForLogCount("ERROR", kLines)) << server.Log();
    EXPECT_EQ(kIdleEmpty, server.Status("lp"));
    EXPECT_EQ(0, server.Stop());
    close(pipeEnds[0]);
}

}  // namespace
}  // namespace blackbox
