// A queue's pause across a restart: with KeepJobs it holds, the job it holds stays unprinted
// until a resume, and the marker that keeps it goes with the resume; without, a restart forgets
// the pause and leaves no marker.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox/TestServer.h"

namespace blackbox {
namespace {

const std::string kStartLine = "started and waiting for connection on port";
const std::vector<std::string> kMarker = {"ZepLPDServer.6c70.paused"};

std::string KeepJobs(int value) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n\"KeepJobs\"=dword:0000000" +
           std::to_string(value) + "\n";
}

struct PauseCase {
    const char* pszName;
    int nKeepJobsAtPause;    // the setting while the queue is paused and the server stopped
    int nKeepJobsAtRestart;  // the setting of the next run
    bool bPausedAfterRestart;
};

TEST(PauseRestartTest, PauseHoldsAcrossARestartOnlyWithKeepJobs) {
    const PauseCase cases[] = {
        {"kept with KeepJobs 1", 1, 1, true},
        {"forgotten with KeepJobs 0", 0, 0, false},
        {"kept, then forgotten by a start with KeepJobs 0", 1, 0, false},
    };
    for (const PauseCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        TestServer server;
        server.extraSettings = KeepJobs(c.nKeepJobsAtPause);
        ASSERT_TRUE(server.Start()) << server.Log();
        ASSERT_TRUE(server.PauseQueue("lp"));
        EXPECT_EQ(c.nKeepJobsAtPause == 1 ? kMarker : std::vector<std::string>(),
                  server.PauseMarkers());
        JobFiles job;
        job.control = "Hclient\nPalice\nJreport\nldfA001client\n";
        job.data = "held job\n";
        ASSERT_EQ("00000", SendJob(server.Port(), "lp", job));
        ASSERT_EQ(0, server.Stop());

        server.extraSettings = KeepJobs(c.nKeepJobsAtRestart);
        WriteFile(server.SettingsPath(), server.SettingsText());
        server.Launch();
        ASSERT_TRUE(server.WaitForLogCount(kStartLine, 2)) << server.Log();
        // A job kept at the stop comes back as job 1.
        const std::string kept = c.nKeepJobsAtPause == 1 ? "   1: alice report\n" : "";
        if (c.bPausedAfterRestart) {
            const std::string paused = "The queue lp is paused\n" + kept + "\n";
            ASSERT_EQ(paused, server.WaitForStatus("lp", paused));
            EXPECT_EQ("", server.Output());
            EXPECT_EQ(kMarker, server.PauseMarkers());
            EXPECT_EQ("Queue lp starting\r\n", Command(server.Port(), "\x41lp\n"));
        }
        if (!kept.empty()) {
            ASSERT_TRUE(server.WaitForOutputSize(job.data.size())) << server.Log();
            EXPECT_EQ(job.data, server.Output());
        }
        const std::string idle = "The queue lp is idle\nThere are no jobs waiting\n\n";
        EXPECT_EQ(idle, server.WaitForStatus("lp", idle));
        // With KeepJobs the printed job's files go on the cleaner's threads, after the job.
        EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }))
            << testing::PrintToString(server.SpoolFiles());
        EXPECT_EQ(0, server.Stop());
    }
}

}  // namespace
}  // namespace blackbox
