// The output device as the running server meets it: one writer per device, a device that is
// busy or missing and is waited for, and a device that stops taking data. The hour-long rules
// run on a sped-up print clock (ZEPLPD_PRINT_CLOCK_SCALE), so a minute's pause lasts
// milliseconds.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "blackbox/TestServer.h"

namespace blackbox {
namespace {

// Sends a whole job with one data file, as SendJob does, for user on queue.
std::string Send(const TestServer& server, const std::string& queue, const std::string& user,
                 const std::string& data) {
    return SendJob(server.Port(), queue, {"P" + user + "\nJ" + user + "\n", data});
}

// A FIFO in the server's folder, and the test's reader of it.
class Fifo {
  public:
    explicit Fifo(std::string path) : m_Path(std::move(path)) {
        EXPECT_EQ(0, mkfifo(m_Path.c_str(), 0600));
    }
    ~Fifo() { CloseReader(); }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    const std::string& Path() const { return m_Path; }
    // Opens the reading end; from then on the server can open the device. Holds one page.
    bool OpenReader() {
        m_nReader = open(m_Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_nReader >= 0) {
            fcntl(m_nReader, F_SETPIPE_SZ, 4096);
        }
        return m_nReader >= 0;
    }
    void CloseReader() {
        if (m_nReader >= 0) {
            close(m_nReader);
            m_nReader = -1;
        }
    }
    // Reads until done(what was read) holds, at most ten seconds; everything read so far.
    template <typename Done>
    const std::string& ReadUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buffer[65536];
        while (!done(m_Read) && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{m_nReader, POLLIN, 0};
            if (poll(&ready, 1, 10) > 0) {
                const ssize_t n = read(m_nReader, buffer, sizeof buffer);
                m_Read.append(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
            }
        }
        return m_Read;
    }
    const std::string& Read(size_t nCount) {
        return ReadUntil([&](const std::string& read) { return read.size() >= nCount; });
    }

  private:
    std::string m_Path;
    int m_nReader = -1;
    std::string m_Read;
};

constexpr char kCannotOpen[] = "CLPDJob::Print: Cannot open output device";

// Two queues of the server on one device, a text queue and a raw one, each with a large job:
// the device gets one whole job, then the other.
TEST(OutputDeviceTest, TwoQueuesOnOneDeviceNeverInterleave) {
    TestServer server;
    server.queues = {{"text", server.OutputPath()}, {"raw", server.OutputPath()}};
    WriteFile(server.OutputPath(), "");
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(server.PauseQueue("text"));
    ASSERT_TRUE(server.PauseQueue("raw"));
    const std::string text(4 << 20, 't');
    const std::string raw(4 << 20, 'r');
    EXPECT_EQ("00000", Send(server, "text", "alice", text));
    EXPECT_EQ("00000", Send(server, "raw", "bob", raw));

    EXPECT_EQ("Queue text starting\r\n", Command(server.Port(), "\x41text\n"));
    EXPECT_EQ("Queue raw starting\r\n", Command(server.Port(), "\x41raw\n"));
    ASSERT_TRUE(server.WaitForOutputSize(text.size() + raw.size(), 30000ms));
    const std::string output = server.Output();
    EXPECT_TRUE(output == text + raw || output == raw + text)
        << "the jobs are interleaved: 't' at " << output.find('t') << ", 'r' at "
        << output.find('r');
    EXPECT_EQ(0, server.CountInLog(kCannotOpen));
}

// A device that another process holds locked is one that cannot be opened: the job waits and
// prints once the lock is gone.
TEST(OutputDeviceTest, DeviceLockedByAnotherProcessIsWaitedFor) {
    TestServer server;
    server.extraEnvironment = {"ZEPLPD_PRINT_CLOCK_SCALE=100"};
    WriteFile(server.OutputPath(), "");
    const int holder = open(server.OutputPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, flock(holder, LOCK_EX));
    ASSERT_TRUE(server.Start()) << server.Log();

    EXPECT_EQ("00000", Send(server, "lp", "alice", "locked out"));
    EXPECT_TRUE(server.WaitForLog(std::string(kCannotOpen) + " \"lp\": Device or resource busy"));
    EXPECT_EQ("", server.Output());
    close(holder);

    ASSERT_TRUE(server.WaitForOutputSize(10));
    EXPECT_EQ("locked out", server.Output());
    EXPECT_EQ(0, server.CountInLog("Abandoning job"));
}

// A FIFO whose reader is not there yet (a printer switched off): the job waits for it, then
// prints whole, once.
TEST(OutputDeviceTest, DeviceThatCannotBeOpenedIsTriedAgain) {
    TestServer server;
    server.extraEnvironment = {"ZEPLPD_PRINT_CLOCK_SCALE=100"};
    Fifo fifo(server.Dir() + "/printer.fifo");
    server.queues = {{"lp", fifo.Path()}};
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::string data = BinaryData(20000);

    EXPECT_EQ("00000", Send(server, "lp", "alice", data));
    EXPECT_TRUE(server.WaitForLog(kCannotOpen));
    ASSERT_TRUE(fifo.OpenReader());

    EXPECT_EQ(data, fifo.Read(data.size()));
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }));
    EXPECT_EQ(0, server.CountInLog("Abandoning job"));
}

// With the clock 10000 times faster the hour lasts 360 ms: the job is given up, its files go.
TEST(OutputDeviceTest, DeviceThatStaysUnopenableForAnHourAbandonsTheJob) {
    TestServer server;
    server.extraEnvironment = {"ZEPLPD_PRINT_CLOCK_SCALE=10000"};
    server.queues = {{"lp", server.Dir() + "/missing.prn"}};
    ASSERT_TRUE(server.Start()) << server.Log();

    EXPECT_EQ("00000", Send(server, "lp", "alice", "never printed"));
    EXPECT_TRUE(server.WaitForLog("CLPDJob::Print: Abandoning job\r\n"));
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }));
    // Each attempt is logged; 60 pauses fit into the hour, and a late wake-up on the fast
    // clock leaves out some (the exact pacing is a unit test's, on a fake clock).
    const int attempts = server.CountInLog(kCannotOpen);
    EXPECT_GE(attempts, 2);
    EXPECT_LE(attempts, 61);
    EXPECT_FALSE(FileExists(server.Dir() + "/missing.prn"));
}

// A printer that stops taking data mid-job: a removal takes effect after the stalled write
// and its pause, and the queue goes on with the next job once the printer reads again.
TEST(OutputDeviceTest, RemovalOfAJobStuckOnAStalledDeviceTakesEffect) {
    TestServer server;
    server.extraEnvironment = {"ZEPLPD_PRINT_CLOCK_SCALE=100"};
    Fifo fifo(server.Dir() + "/printer.fifo");
    server.queues = {{"lp", fifo.Path()}};
    ASSERT_TRUE(fifo.OpenReader());
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(server.PauseQueue("lp"));
    EXPECT_EQ("00000", Send(server, "lp", "alice", std::string(200000, 's')));
    EXPECT_EQ("00000", Send(server, "lp", "bob", "next job"));
    EXPECT_EQ("Queue lp starting\r\n", Command(server.Port(), "\x41lp\n"));

    // The reader holds still: the device takes one page, then nothing.
    EXPECT_TRUE(server.WaitForLog("CLPDJob::Print: Failed to write to printer \"lp\""));
    EXPECT_EQ("Queue lp: job 1 deleted\n", Command(server.Port(), "\x05lp alice 1\n"));
    EXPECT_TRUE(server.WaitForLog("CLPDJob::Print: Job cancelled\r\n"));
    EXPECT_TRUE(server.WaitForLog("CLPDJob::Print: Abandoning job\r\n"));

    // What reached the device stays; then comes the next job, whole.
    const std::string& read = fifo.ReadUntil([](const std::string& text) {
        return text.size() >= 8 && text.compare(text.size() - 8, 8, "next job") == 0;
    });
    ASSERT_GE(read.size(), 8u);
    EXPECT_EQ("next job", read.substr(read.size() - 8));
    EXPECT_EQ(std::string(read.size() - 8, 's'), read.substr(0, read.size() - 8));
    EXPECT_LT(read.size(), 200000u + 8);
    const std::string idle = "The queue lp is idle\nThere are no jobs waiting\n\n";
    EXPECT_EQ(idle, server.WaitForStatus("lp", idle));
}

}  // namespace
}  // namespace blackbox
