// The queue commands: short and long state, removal of jobs, pause and resume.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox/TestServer.h"

namespace blackbox {
namespace {

const std::string kIdle = "The queue lp is idle\nThere are no jobs waiting\n\n";

std::string JobLine(int number, const std::string& user, const std::string& rest) {
    char line[512];
    std::snprintf(line, sizeof line, "%4i: %s %s\n", number, user.c_str(), rest.c_str());
    return line;
}

std::string ConnectionLine(int port) {
    return "Connection connected to 127.0.0.1 on port " + std::to_string(port) + "\n";
}

// A command line and the server's whole answer to it.
struct Exchange {
    std::string line;
    std::string answer;
};

// Sends each command in turn on a connection of its own and checks its answer.
void RunExchanges(int port, const std::vector<Exchange>& exchanges) {
    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE(exchange.line);
        EXPECT_EQ(exchange.answer, Command(port, exchange.line));
    }
}

class QueueCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Log();
        ASSERT_EQ(kIdle, server.WaitForStatus("lp", kIdle));
    }

    // Sends a job for user with no job name and waits until the paused queue lists it.
    void Queue(const std::string& user) {
        EXPECT_EQ("00000", SendJob(server.Port(), "lp", {"P" + user + "\n", user}));
        m_Waiting += JobLine(++m_nJobs, user, "");
        EXPECT_EQ(Paused(), server.WaitForStatus("lp", Paused()));
    }
    std::string Paused() const { return "The queue lp is paused\n" + m_Waiting + "\n"; }

    TestServer server;
    std::string m_Waiting;
    int m_nJobs = 0;
};

TEST_F(QueueCommandsTest, ShortStatusOfAnIdleQueue) {
    const std::string received = "Queue Status command received from 127.0.0.1\r\n";
    const std::string reported = "Queue lp status reported\r\n";
    const int answered = server.CountInLog(reported);
    // The queue answers under its configured name; operands after the name are ignored.
    EXPECT_EQ(kIdle, Command(server.Port(), "\x03LP\n"));
    EXPECT_EQ(kIdle, Command(server.Port(), "\x03lp root 1\n"));
    EXPECT_EQ(answered + 2, server.CountInLog(received));
    EXPECT_EQ(answered + 2, server.CountInLog(reported));
}

TEST_F(QueueCommandsTest, LongStatusListsTheConnectionsAfterTheQueue) {
    // Connections of earlier commands leave the table a moment after they close, so each
    // listing is asked for until it shows only the connections of this test.
    std::string answer;
    std::string expected;
    auto listing = [&](const std::string& before) {
        return WaitUntil(10000ms, [&] {
            Client asking(server.Port());
            asking.Send("\x04lp\n");
            answer = asking.ReadAll();
            expected = kIdle + before + ConnectionLine(asking.LocalPort());
            return answer == expected;
        });
    };
    EXPECT_TRUE(listing("1 active connection\r\n")) << answer;
    EXPECT_EQ(expected, answer);

    // A client that has connected and sent nothing yet is listed first, as the older one.
    Client waiting(server.Port());
    EXPECT_TRUE(listing("2 active connections\r\n" + ConnectionLine(waiting.LocalPort())))
        << answer;
    EXPECT_EQ(expected, answer);
}

TEST_F(QueueCommandsTest, RequestsWithoutAKnownQueue) {
    struct Case {
        std::string line;
        std::string answer;
        std::string logged;
        std::string received;
    };
    const std::string status = "Queue Status command received from 127.0.0.1\r\n";
    const std::string remove = "Remove Job command received from 127.0.0.1\r\n";
    const std::string pause = "Queue pause command received from 127.0.0.1\r\n";
    const std::string resume = "Queue resume command received from 127.0.0.1\r\n";
    const std::string missing = "Queue name missing\n";
    const std::vector<Case> cases = {
        {"\x03\n", missing, "Queue name missing\r\n", status},
        {"\x04\n", missing, "Queue name missing\r\n", status},
        // A client that ends its lines with CR LF names a queue whose name ends in CR.
        {"\x03lp\r\n", "Queue lp\r unknown\n", "Queue lp\r unknown\r\n", status},
        {"\x04nosuch\n", "Queue nosuch unknown\n", "Queue nosuch unknown\r\n", status},
        {"\x05\n", missing, "Queue name missing\r\n", remove},
        {"\x05nosuch root 1\n", "Queue nosuch unknown\n", "Queue nosuch unknown\r\n", remove},
        {"\x40\n", missing, "Queue name missing\r\n", pause},
        {"\x40nosuch\n", "Queue nosuch unknown\n", "Queue nosuch unknown\r\n", pause},
        {"\x41nosuch\n", "Queue nosuch unknown\n", "Queue nosuch unknown\r\n", resume},
        {"\x01\n", missing, "Queue name missing\r\n", resume},
    };
    // Only the status requests of the set-up found the queue.
    const int reported = server.CountInLog("status reported");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const int logged = server.CountInLog(c.logged);
        const int received = server.CountInLog(c.received);
        EXPECT_EQ(c.answer, Command(server.Port(), c.line));
        EXPECT_EQ(logged + 1, server.CountInLog(c.logged));
        EXPECT_EQ(received + 1, server.CountInLog(c.received));
    }
    EXPECT_EQ(reported, server.CountInLog("status reported"));
    EXPECT_EQ(0, server.CountInLog("delete accepted"));
    EXPECT_EQ(0, server.CountInLog("CLPDQueue::Pause"));
}

TEST_F(QueueCommandsTest, RemovalChecksTheRequestingAgent) {
    ASSERT_TRUE(server.PauseQueue("lp"));
    for (const char* user : {"alice", "bob", "alice", "carol", "bob", "dave"}) {
        Queue(user);
    }
    // The long form lists the same jobs before the connections.
    const std::string longAnswer = Command(server.Port(), "\x04lp\n");
    EXPECT_EQ(0u, longAnswer.rfind(Paused(), 0)) << longAnswer;
    EXPECT_NE(std::string::npos, longAnswer.find(" active connection", Paused().size()));

    RunExchanges(
        server.Port(),
        {
            {"\x05lp bob 1\n", "Queue lp: Cannot delete job 1\n"},
            {"\x05lp alice 1\n", "Queue lp: job 1 deleted\n"},
            {"\x05lp root 2\n", "Queue lp: job 2 deleted\n"},
            {"\x05lp root 3 3x 9\n",
             "Queue lp: job 3 deleted\nQueue lp: invalid job number 3x\nQueue lp: Cannot delete "
             "job 9\n"},
            {"\x05LP carol +4\n", "Queue LP: job 4 deleted\n"},
            {"\x05lp bob 005 6\n", "Queue lp: job 5 deleted\nQueue lp: Cannot delete job 6\n"},
            {"\x05lp alice 1\n", "Queue lp: Cannot delete job 1\n"},
            // A user with no jobs: nothing removed, nothing to say.
            {"\x05lp root erin\n", ""},
            // -1 and a request without numbers concern the active job only; none is printing.
            {"\x05lp root -1\n", "Queue lp: Cannot delete job -1\n"},
            {"\x05lp root\n", "Queue lp: Cannot delete active job\n"},
            {"\x05lp\n", "Queue lp: Cannot delete active job\n"},
        });
    const std::string left = "The queue lp is paused\n" + JobLine(6, "dave", "") + "\n";
    EXPECT_EQ(left, server.WaitForStatus("lp", left));
    // The removed jobs took their spool files with them.
    EXPECT_EQ(1u, server.ReceivedFiles().size());
    EXPECT_EQ(1u, server.JobRecords().size());

    const std::string log = server.Log();
    EXPECT_EQ(11, server.CountInLog("Remove Job command received from 127.0.0.1\r\n"));
    EXPECT_EQ(11, server.CountInLog("Queue lp delete accepted\r\n"));
    for (const char* line :
         {"Queue lp: Cannot delete job 1\r\n", "Queue lp: job 3 deleted\r\n",
          "Queue lp: invalid job number 3x\r\n", "Queue LP: job 4 deleted\r\n",
          "Queue lp: Cannot delete job -1\r\n", "Queue lp: Cannot delete active job\r\n"}) {
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    }

    EXPECT_EQ("Queue lp starting\r\n", Command(server.Port(), "\x41lp\n"));
    ASSERT_TRUE(server.WaitForOutputSize(4));
    EXPECT_EQ("dave", server.Output());
    EXPECT_EQ(kIdle, server.WaitForStatus("lp", kIdle));
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }));
}

TEST_F(QueueCommandsTest, ListsNameUsersAndNumbers) {
    ASSERT_TRUE(server.PauseQueue("lp"));
    for (const char* user : {"alice", "bob", "alice", "carol", "bob", "root", "dave"}) {
        Queue(user);
    }
    const std::string paused = "The queue lp is paused\n";
    RunExchanges(server.Port(),
                 {
                     // Status lists pick jobs by user or number; the state line stays.
                     {"\x03lp bob 3\n", paused + JobLine(2, "bob", "") + JobLine(3, "alice", "") +
                                            JobLine(5, "bob", "") + "\n"},
                     {"\x03lp erin 99\n", paused + "There are no jobs waiting\n\n"},
                     // A user name removes that user's jobs, where the agent may remove them.
                     {"\x05lp alice bob\n", ""},
                     {"\x05lp root bob\n", "Queue lp: job 2 deleted\nQueue lp: job 5 deleted\n"},
                     // "all" is every job the agent may remove.
                     {"\x05lp alice all\n", "Queue lp: job 1 deleted\nQueue lp: job 3 deleted\n"},
                     // Names and numbers mix.
                     {"\x05lp root root 4\n", "Queue lp: job 6 deleted\nQueue lp: job 4 deleted\n"},
                 });
    std::string answer = Command(server.Port(), "\x04lp dave\n");
    EXPECT_EQ(0u, answer.rfind(paused + JobLine(7, "dave", "") + "\n", 0)) << answer;
    // "-all" removes what the asking host sent.
    EXPECT_EQ("Queue lp: job 7 deleted\n", Command(server.Port(), "\x05lp -all\n"));
    EXPECT_EQ(paused + "There are no jobs waiting\n\n", server.Status("lp"));
    // "all" for root: every job.
    m_Waiting.clear();
    Queue("erin");
    Queue("frank");
    EXPECT_EQ("Queue lp: job 8 deleted\nQueue lp: job 9 deleted\n",
              Command(server.Port(), "\x05lp root all\n"));
    EXPECT_EQ(9, server.CountInLog("Queue lp: job"));
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }));
    EXPECT_EQ("", server.Output());
}

TEST_F(QueueCommandsTest, PauseAndResumeAnswerWhateverTheState) {
    const std::string paused = "The queue lp is paused\nThere are no jobs waiting\n\n";
    RunExchanges(server.Port(), {
                                    {"\x40lp\n", "Queue lp pausing\r\n"},
                                    {"\x40lp\n", "Queue lp pausing\r\n"},
                                    {"\x40LP extra\n", "Queue LP pausing\r\n"},
                                    {"\x03lp\n", paused},
                                    {"\x41lp\n", "Queue lp starting\r\n"},
                                    {"\x03lp\n", kIdle},
                                    {"\x01lp\n", "Queue lp starting\r\n"},
                                    {"\x41Lp\n", "Queue Lp starting\r\n"},
                                    {"\x03lp\n", kIdle},
                                });
    EXPECT_EQ(3, server.CountInLog("Queue pause command received from 127.0.0.1\r\n"));
    EXPECT_EQ(3, server.CountInLog("CLPDQueue::Pause: Queue lp paused\r\n"));
    EXPECT_EQ(3, server.CountInLog("Queue resume command received from 127.0.0.1\r\n"));
    EXPECT_EQ(3, server.CountInLog("CLPDQueue::Pause: Queue lp continued\r\n"));
}

TEST_F(QueueCommandsTest, PausedQueuePrintsItsJobsOldestFirstOnResume) {
    ASSERT_TRUE(server.PauseQueue("lp"));
    Queue("one");
    Queue("two");
    EXPECT_EQ("", server.Output());
    EXPECT_EQ("Queue lp starting\r\n", Command(server.Port(), "\x41lp\n"));
    ASSERT_TRUE(server.WaitForOutputSize(6));
    EXPECT_EQ("onetwo", server.Output());
    EXPECT_EQ(kIdle, server.WaitForStatus("lp", kIdle));
}

// A FIFO as output device whose reader holds still: once its buffer is full, the job being
// printed stays active until the test drains it.
class HeldDevice {
  public:
    explicit HeldDevice(const std::string& path) {
        mkfifo(path.c_str(), 0600);
        m_nFd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    }
    ~HeldDevice() { close(m_nFd); }
    HeldDevice(const HeldDevice&) = delete;
    HeldDevice& operator=(const HeldDevice&) = delete;

    bool Open() const { return m_nFd >= 0; }
    // One read of what the device holds, at most 64 KiB, so that a job printing meanwhile
    // is not drained to its end; empty when it holds nothing.
    std::string ReadSome() {
        char buffer[65536];
        const ssize_t n = read(m_nFd, buffer, sizeof buffer);
        return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    }
    // Waits until the device holds all that it can, so that the job printing to it waits in
    // its write. Each read takes all that the device holds, so the writer's chunks fill it to
    // its capacity exactly.
    bool WaitUntilFull() const {
        const int nCapacity = fcntl(m_nFd, F_GETPIPE_SZ);
        return WaitUntil(10000ms, [&] {
            int nHeld = 0;
            return ioctl(m_nFd, FIONREAD, &nHeld) == 0 && nHeld >= nCapacity;
        });
    }

  private:
    int m_nFd = -1;
};

TEST(QueueCommandsPrintingTest, ActiveJobIsReportedAndCancelledOnlyForItsOwner) {
    TestServer server;
    HeldDevice device(server.Dir() + "/printer");
    ASSERT_TRUE(device.Open());
    server.queues = {{"lp", server.Dir() + "/printer"}};
    ASSERT_TRUE(server.Start()) << server.Log();
    // Each job is far larger than the FIFO's buffer.
    const std::string alice(400000, 'a');
    const std::string bob(400000, 'b');
    std::string printed;
    // Drains the device until the log holds count cancellations.
    auto drainUntilCancelled = [&](int count) {
        return WaitUntil(10000ms, [&] {
            printed += device.ReadSome();
            return server.CountInLog("CLPDJob::Print: Job cancelled\r\n") >= count;
        });
    };

    EXPECT_EQ("00000", SendJob(server.Port(), "lp", {"Palice\nJreport\n", alice}));
    const std::string alicePrinting = JobLine(1, "alice", "report printing");
    std::string expected = alicePrinting + "There are no jobs waiting\n\n";
    EXPECT_EQ(expected, server.WaitForStatus("lp", expected));
    EXPECT_EQ("00000", SendJob(server.Port(), "lp", {"Pbob\nJmemo\n", bob}));
    expected = alicePrinting + JobLine(2, "bob", "memo") + "\n";
    EXPECT_EQ(expected, server.WaitForStatus("lp", expected));
    ASSERT_TRUE(device.WaitUntilFull());

    // Only the job's own user (or root) cancels it; a request without an agent cancels nothing.
    RunExchanges(server.Port(), {
                                    {"\x05lp bob\n", "Queue lp: Cannot delete active job\n"},
                                    {"\x05lp\n", "Queue lp: Cannot delete active job\n"},
                                    {"\x05lp bob 1\n", "Queue lp: Cannot delete job 1\n"},
                                    {"\x05lp alice\n", "Queue lp: active job deleted\n"},
                                    {"\x03lp\n", JobLine(1, "alice", "report cancelled") +
                                                     JobLine(2, "bob", "memo") + "\n"},
                                });
    // Once the device takes data again the cancelled job stops and the next one prints.
    ASSERT_TRUE(drainUntilCancelled(1));
    expected = JobLine(2, "bob", "memo printing") + "There are no jobs waiting\n\n";
    EXPECT_EQ(expected, server.WaitForStatus("lp", expected));
    ASSERT_TRUE(device.WaitUntilFull());
    EXPECT_EQ("Queue lp: job -1 deleted\n", Command(server.Port(), "\x05lp root -1\n"));
    EXPECT_EQ(JobLine(2, "bob", "memo cancelled") + "There are no jobs waiting\n\n",
              server.Status("lp"));
    ASSERT_TRUE(drainUntilCancelled(2));
    EXPECT_EQ(kIdle, server.WaitForStatus("lp", kIdle));
    EXPECT_EQ("Queue lp: Cannot delete job -1\n", Command(server.Port(), "\x05lp root -1\n"));
    for (std::string bytes = device.ReadSome(); !bytes.empty(); bytes = device.ReadSome()) {
        printed += bytes;
    }

    // Each job reached the device in part, the first before the second.
    const size_t aliceBytes = printed.find_first_not_of('a');
    ASSERT_NE(std::string::npos, aliceBytes);
    EXPECT_GT(aliceBytes, 0u);
    EXPECT_LT(aliceBytes, alice.size());
    EXPECT_EQ(std::string::npos, printed.find_first_not_of('b', aliceBytes));
    EXPECT_LT(printed.size() - aliceBytes, bob.size());
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }));
    EXPECT_EQ(1, server.CountInLog("Queue lp: active job deleted\r\n"));
    EXPECT_EQ(1, server.CountInLog("Queue lp: job -1 deleted\r\n"));
}

}  // namespace
}  // namespace blackbox
