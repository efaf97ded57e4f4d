// What a start finds of the jobs that the previous run acknowledged: after a kill, after a
// clean stop with and without "KeepJobs", and for a queue that is no longer configured.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox/TestServer.h"

namespace blackbox {
namespace {

const std::string kStartLine = "started and waiting for connection on port";
// The status of an empty queue whose printing thread waits for a job. A queue reports itself
// stopped until its thread has begun, and paused or printing for a moment after each job.
const std::string kIdle = "The queue lp is idle\nThere are no jobs waiting\n\n";

JobFiles Job(const std::string& user, const std::string& data) {
    JobFiles job;
    job.control = "Hclient\nP" + user + "\nJreport\nldfA001client\n";
    job.data = data;
    return job;
}

std::string JobLine(int number, const std::string& user) {
    char line[128];
    std::snprintf(line, sizeof line, "%4i: %s report\n", number, user.c_str());
    return line;
}

std::string KeepJobs(int value) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n\"KeepJobs\"=dword:0000000" +
           std::to_string(value) + "\n";
}

// Starts the server again on its folder, port and settings file; waits for the start line of
// run number nRun.
bool Restart(TestServer& server, int nRun) {
    server.Launch();
    return server.WaitForLogCount(kStartLine, nRun);
}

TEST(RestartTest, KilledServerPrintsEveryAcknowledgedJobOnceAfterItsStart) {
    TestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(server.PauseQueue("lp"));
    const std::vector<std::string> data = {BinaryData(70000), "second job\n", BinaryData(3000)};
    const std::vector<std::string> users = {"alice", "bob", "carol"};
    for (size_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ("00000", SendJob(server.Port(), "lp", Job(users[i], data[i])));
    }
    const std::string waiting = "The queue lp is paused\n" + JobLine(1, "alice") +
                                JobLine(2, "bob") + JobLine(3, "carol") + "\n";
    ASSERT_EQ(waiting, server.WaitForStatus("lp", waiting));
    // A fourth job is half received when the server dies.
    Client half(server.Port());
    half.Send("\x02lp\n");
    ASSERT_EQ('0', ReadAnswer(half));
    half.Send(
        "\x03"
        "1000 dfA004client\n");
    ASSERT_EQ('0', ReadAnswer(half));
    half.Send("part");
    ASSERT_TRUE(WaitUntil(10000ms, [&] { return server.ReceivedFiles().size() == 4; }));

    server.Signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, server.WaitExit());
    half.Close();
    EXPECT_EQ(4u, server.JobRecords().size());

    ASSERT_TRUE(Restart(server, 2)) << server.Log();
    ASSERT_TRUE(server.WaitForOutputSize(data[0].size() + data[1].size() + data[2].size()));
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }))
        << testing::PrintToString(server.SpoolFiles());
    EXPECT_EQ(data[0] + data[1] + data[2], server.Output());
    const std::string log = server.Log();
    const std::string restarted = log.substr(log.find(kStartLine) + 1);
    for (const char* pszLine : {"LPDInitGlobal: Recovered job 1 for queue lp\r\n",
                                "LPDInitGlobal: Recovered job 2 for queue lp\r\n",
                                "LPDInitGlobal: Recovered job 3 for queue lp\r\n"}) {
        EXPECT_EQ(1, server.CountInLog(pszLine)) << pszLine << log;
    }
    // The unfinished job's file and record, each with a line.
    EXPECT_EQ(1, server.CountInLog("LPDInitGlobal: WARNING Removed " + server.SpoolPath() +
                                   "dfA004client."))
        << log;
    EXPECT_EQ(2, server.CountInLog(", left by an unfinished job\r\n")) << log;
    EXPECT_LT(log.find("Recovered job 3"), log.rfind(kStartLine));
    // Printed once: nothing more comes.
    EXPECT_EQ(kIdle, server.WaitForStatus("lp", kIdle));
    EXPECT_EQ(data[0] + data[1] + data[2], server.Output());
}

TEST(RestartTest, CleanStopWithoutKeepJobsDeletesTheWaitingJobs) {
    TestServer server;
    server.extraSettings = KeepJobs(0);
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(server.PauseQueue("lp"));
    ASSERT_EQ("00000", SendJob(server.Port(), "lp", Job("alice", "one")));
    ASSERT_EQ("00000", SendJob(server.Port(), "lp", Job("bob", "two")));
    EXPECT_EQ(2u, server.JobRecords().size());

    EXPECT_EQ(0, server.Stop());
    EXPECT_TRUE(server.SpoolFiles().empty()) << testing::PrintToString(server.SpoolFiles());
    ASSERT_TRUE(Restart(server, 2)) << server.Log();
    EXPECT_EQ(kIdle, server.WaitForStatus("lp", kIdle));
    EXPECT_EQ(0, server.CountInLog("Recovered job"));
    EXPECT_EQ("", server.Output());
}

// The job being printed comes back too, and is printed again from its start: after a clean
// stop with KeepJobs, and after a kill whatever the setting.
void ExpectWaitingAndPrintingJobsBack(int nKeepJobs, int nSignal) {
    TestServer server;
    const std::string fifo = server.Dir() + "/printer.fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // A reader that reads nothing until the restart: the first job's write waits meanwhile.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const size_t nPipeSize = static_cast<size_t>(fcntl(reader, F_GETPIPE_SZ));
    server.queues = {{"lp", fifo}};
    server.extraSettings = KeepJobs(nKeepJobs);
    ASSERT_TRUE(server.Start()) << server.Log();

    const std::vector<std::string> data = {BinaryData(nPipeSize * 3), "second\n", "third\n"};
    ASSERT_EQ("00000", SendJob(server.Port(), "lp", Job("alice", data[0])));
    ASSERT_TRUE(WaitUntil(10000ms, [&] {
        int nQueued = 0;
        return ioctl(reader, FIONREAD, &nQueued) == 0 &&
               static_cast<size_t>(nQueued) > nPipeSize - 1024;
    }));
    ASSERT_EQ("00000", SendJob(server.Port(), "lp", Job("bob", data[1])));
    ASSERT_EQ("00000", SendJob(server.Port(), "lp", Job("carol", data[2])));
    const std::string listed =
        "   1: alice report printing\n" + JobLine(2, "bob") + JobLine(3, "carol") + "\n";
    ASSERT_EQ(listed, server.WaitForStatus("lp", listed));

    server.Signal(nSignal);
    EXPECT_EQ(nSignal == SIGTERM ? 0 : 128 + nSignal, server.WaitExit());
    EXPECT_EQ(3u, server.JobRecords().size());
    EXPECT_EQ(3u, server.ReceivedFiles().size());

    ASSERT_TRUE(Restart(server, 2)) << server.Log();
    const std::string all = data[0] + data[1] + data[2];
    std::string drained;
    // The first run's bytes are still in the pipe; then the first job again from its start.
    EXPECT_TRUE(WaitUntil(20000ms, [&] {
        // Seen before the read: the last job's bytes were all written by then.
        const bool bPrinted = server.SpoolFiles().empty();
        char buffer[65536];
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) {
            drained.append(buffer, static_cast<size_t>(n));
        }
        return bPrinted && drained.size() >= all.size();
    })) << drained.size();
    close(reader);
    ASSERT_GE(drained.size(), all.size());
    const size_t nBefore = drained.size() - all.size();
    EXPECT_GT(nBefore, 0u);
    EXPECT_EQ(data[0].substr(0, nBefore), drained.substr(0, nBefore));
    EXPECT_TRUE(drained.compare(nBefore, all.size(), all) == 0);
    for (const char* pszLine : {"LPDInitGlobal: Recovered job 1 for queue lp\r\n",
                                "LPDInitGlobal: Recovered job 2 for queue lp\r\n",
                                "LPDInitGlobal: Recovered job 3 for queue lp\r\n"}) {
        EXPECT_EQ(1, server.CountInLog(pszLine)) << pszLine;
    }
    EXPECT_EQ(0, server.Stop());
    EXPECT_TRUE(server.SpoolFiles().empty());
}

TEST(RestartTest, CleanStopWithKeepJobsKeepsTheWaitingAndThePrintingJob) {
    ExpectWaitingAndPrintingJobsBack(1, SIGTERM);
}

TEST(RestartTest, KillKeepsTheWaitingAndThePrintingJobWithoutKeepJobs) {
    ExpectWaitingAndPrintingJobsBack(0, SIGKILL);
}

TEST(RestartTest, JobOfAQueueNoLongerConfiguredIsRemovedWithItsFiles) {
    TestServer server;
    server.queues.push_back({"old", server.Dir() + "/old.prn"});
    WriteFile(server.Dir() + "/old.prn", "");
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(server.PauseQueue("old"));
    ASSERT_EQ("00000", SendJob(server.Port(), "old", Job("alice", "for the old queue")));
    ASSERT_EQ(1u, server.JobRecords().size());
    const std::string record = server.SpoolPath() + server.JobRecords()[0];
    server.Signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, server.WaitExit());

    server.queues.pop_back();
    WriteFile(server.SettingsPath(), server.SettingsText());
    ASSERT_TRUE(Restart(server, 2)) << server.Log();
    EXPECT_TRUE(server.SpoolFiles().empty()) << testing::PrintToString(server.SpoolFiles());
    EXPECT_EQ(1, server.CountInLog("LPDInitGlobal: WARNING Job record " + record +
                                   " is for queue old, which is not configured; job removed\r\n"))
        << server.Log();
    EXPECT_EQ(kIdle, server.WaitForStatus("lp", kIdle));
    EXPECT_EQ("", ReadFile(server.Dir() + "/old.prn"));
}

// Three jobs, each sent up to the ACK that completes it, in the orders clients use: control
// file first, data file first, and a control file that names two data files sent around it.
// Their clients do not close before the server ends (by kill or by stop); the next start
// prints each exactly once.
void ExpectCompleteJobsPrintOnceAfterTheServerEnds(int nKeepJobs, int nSignal) {
    TestServer server;
    server.extraSettings = KeepJobs(nKeepJobs);
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(server.PauseQueue("lp"));
    const std::vector<std::string> data = {"first job\n", BinaryData(20000), "third, part one\n",
                                           "third, part two\n"};
    std::vector<std::unique_ptr<Client>> clients;
    for (int nJob = 0; nJob < 3; ++nJob) {
        clients.push_back(std::make_unique<Client>(server.Port()));
        Client& client = *clients.back();
        client.Send("\x02lp\n");
        ASSERT_EQ('0', ReadAnswer(client));
        switch (nJob) {
            case 0:
                ASSERT_EQ("00", SendFile(client, '\x02', "cfA001client",
                                         "Hclient\nPalice\nldfA001client\n"));
                ASSERT_EQ("00", SendFile(client, '\x03', "dfA001client", data[0]));
                break;
            case 1:
                ASSERT_EQ("00", SendFile(client, '\x03', "dfA002client", data[1]));
                ASSERT_EQ("00", SendFile(client, '\x02', "cfA002client",
                                         "Hclient\nPbob\nldfA002client\n"));
                break;
            default:
                ASSERT_EQ("00", SendFile(client, '\x03', "dfA003client", data[2]));
                ASSERT_EQ("00", SendFile(client, '\x02', "cfA003client",
                                         "Hclient\nPcarol\nldfA003client\nldfB003client\n"));
                ASSERT_EQ("00", SendFile(client, '\x03', "dfB003client", data[3]));
                break;
        }
    }
    server.Signal(nSignal);
    EXPECT_EQ(nSignal == SIGTERM ? 0 : 128 + nSignal, server.WaitExit());
    clients.clear();
    EXPECT_EQ(3u, server.JobRecords().size()) << testing::PrintToString(server.SpoolFiles());

    ASSERT_TRUE(Restart(server, 2)) << server.Log();
    if (nKeepJobs != 0) {
        // With KeepJobs the pause held across the restart too.
        ASSERT_EQ("Queue lp starting\r\n", Command(server.Port(), "\x01lp\n"));
    }
    const std::string all = data[0] + data[1] + data[2] + data[3];
    ASSERT_TRUE(server.WaitForOutputSize(all.size())) << server.Log();
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }))
        << testing::PrintToString(server.SpoolFiles());
    EXPECT_EQ(kIdle, server.WaitForStatus("lp", kIdle));
    EXPECT_EQ(all, server.Output());
    EXPECT_EQ(0, server.CountInLog("WARNING Removed")) << server.Log();
}

TEST(RestartTest, CompleteJobsWhoseClientsHaveNotClosedSurviveAKill) {
    ExpectCompleteJobsPrintOnceAfterTheServerEnds(0, SIGKILL);
}

TEST(RestartTest, CompleteJobsWhoseClientsHaveNotClosedSurviveAKillWithKeepJobs) {
    ExpectCompleteJobsPrintOnceAfterTheServerEnds(1, SIGKILL);
}

TEST(RestartTest, CompleteJobsWhoseClientsHaveNotClosedSurviveAStopWithKeepJobs) {
    ExpectCompleteJobsPrintOnceAfterTheServerEnds(1, SIGTERM);
}

// A spool folder on a small file system that fills up: each job sized to leave less and less
// room once its data file is in. A job whose completing file is acknowledged is printed after
// a kill; one that cannot be kept is answered LPD_NAK and leaves nothing behind.
TEST(RestartTest, FullDiskAfterTheCompletingFileIsAnsweredNakOrThePrintedJob) {
    TestServer server;
    server.extraSettings = KeepJobs(1);
    const std::string spool = server.SpoolPath();
    mkdir(spool.c_str(), 0700);
    if (mount("tmpfs", spool.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs for the spool folder here";
    }
    const auto unmount = std::unique_ptr<const std::string, void (*)(const std::string*)>(
        &spool, [](const std::string* pPath) { umount2(pPath->c_str(), MNT_DETACH); });
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(server.PauseQueue("lp"));
    std::string acknowledged;
    int nRefused = 0;
    for (int nStep = 0; nStep < 6; ++nStep) {
        struct statvfs info {};
        ASSERT_EQ(0, statvfs(spool.c_str(), &info));
        const size_t nFree = static_cast<size_t>(info.f_bavail) * info.f_frsize;
        if (nFree < 2 * 4096) {
            break;
        }
        // The data file takes all but a page or less of what is free.
        const std::string data =
            BinaryData(nFree - 4096 + static_cast<size_t>(nStep) * 1000 % 4096);
        Client client(server.Port());
        client.Send("\x02lp\n");
        if (ReadAnswer(client) != '0') {
            break;
        }
        const std::string control = "Hclient\nPalice\nldfA001client\n";
        std::string answers = SendFile(client, '\x02', "cfA001client", control);
        answers += SendFile(client, '\x03', "dfA001client", data);
        if (answers == "0000") {
            acknowledged += data;
        } else {
            ++nRefused;
            EXPECT_NE('0', answers.back()) << answers;
        }
        client.Close();
        if (answers != "0000") {
            break;
        }
    }
    server.Signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, server.WaitExit());
    ASSERT_TRUE(Restart(server, 2)) << server.Log();
    ASSERT_EQ("Queue lp starting\r\n", Command(server.Port(), "\x01lp\n"));
    EXPECT_TRUE(server.WaitForOutputSize(acknowledged.size()));
    EXPECT_EQ(kIdle, server.WaitForStatus("lp", kIdle));
    EXPECT_EQ(acknowledged, server.Output());
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.JobRecords().empty(); }))
        << testing::PrintToString(server.SpoolFiles());
    std::printf("acknowledged %zu bytes, %i job(s) refused\n", acknowledged.size(), nRefused);
    EXPECT_EQ(0, server.Stop());
}

}  // namespace
}  // namespace blackbox
