// What a start finds in the spool folder of its own, and what it leaves alone: records left
// empty or cut by a crash, FIFOs and records of another user named like its own, a record that
// names a file outside the folder, names that end in a full stop, a record of format 1, a free
// record and one that holds a job after an earlier one, and what a printed job left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "spool/CLPDJobRecord.h"
#include "spool/CLPDQueue.h"
#include "spool/JobRecovery.h"
#include "spool/QueueTable.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

using spooltest::Accepted;
using spooltest::WriteFile;

// What a start finds of its own, and what it leaves alone: each case in a folder of its own.
TEST(JobRecoveryStartTest, StartUpCases) {
    struct Case {
        const char* what;
        // Makes the folder's files; false when the case cannot be made here (it is skipped).
        std::function<bool(spooltest::SpoolFolder&)> make;
        std::vector<std::string> left;  // the folder's entries afterwards
        std::string line;               // a line of the log, its paths relative to the folder
        int nRecovered;                 // jobs given back to the queue
    };
    const auto put = [](spooltest::SpoolFolder& folder, const std::string& name,
                        const std::string& text) {
        WriteFile(folder.Path(name), text);
        return true;
    };
    const std::string complete = LPDRecordHeader() + "file cfA.0001\nfile dfA..0002\n" +
                                 "gone cfA.0001\n" +
                                 LPDRecordBlock(Accepted(1, "lp", {"dfA..0002"}));
    const std::vector<Case> cases = {
        {"empty record",
         [&](spooltest::SpoolFolder& f) { return put(f, "ZepLPDServer.0001.job", ""); },
         {},
         "WARNING Job record @ZepLPDServer.0001.job is damaged, removed with its files\r\n",
         0},
        {"empty replacement",
         [&](spooltest::SpoolFolder& f) { return put(f, "ZepLPDServer.0001.job.new", ""); },
         {},
         "WARNING Job record @ZepLPDServer.0001.job.new is damaged, removed with its files\r\n",
         0},
        {"FIFO named like a record",
         [](spooltest::SpoolFolder& f) {
             return mkfifo(f.Path("ZepLPDServer.0001.job").c_str(), 0600) == 0;
         },
         {"ZepLPDServer.0001.job"},
         "WARNING Job record @ZepLPDServer.0001.job is not a regular file of the server's user, "
         "left alone\r\n",
         0},
        {"record of another user",
         [&](spooltest::SpoolFolder& f) {
             put(f, "ZepLPDServer.0001.job", LPDRecordHeader() + "file notes.0001\n");
             put(f, "notes.0001", "theirs");
             return geteuid() == 0 && chown(f.Path("ZepLPDServer.0001.job").c_str(), 1, 1) == 0;
         },
         {"ZepLPDServer.0001.job", "notes.0001"},
         "WARNING Job record @ZepLPDServer.0001.job is not a regular file of the server's user, "
         "left alone\r\n",
         0},
        {"record naming a file outside the folder",
         [&](spooltest::SpoolFolder& f) {
             std::filesystem::create_directory(f.Path("sub"));
             put(f, "sub/dfA.0001", "theirs");
             return put(f, "ZepLPDServer.0001.job", LPDRecordHeader() + "file sub%2FdfA.0001\n");
         },
         {"sub"},
         "WARNING Job record @ZepLPDServer.0001.job is damaged, removed with its files\r\n",
         0},
        {"data file whose name ends in a full stop",
         [&](spooltest::SpoolFolder& f) {
             put(f, "cfA.0001", "left by a crash");
             put(f, "dfA..0002", "data");
             return put(f, "ZepLPDServer.0001.job", complete);
         },
         {},
         "WARNING Removed @cfA.0001, left by a job that gave it up\r\n",
         1},
        {"format 1 record",
         [&](spooltest::SpoolFolder& f) {
             put(f, "dfA.0002", "data");
             return put(f, "ZepLPDServer.0001.job",
                        "ZepLPDServer job record 1\nstate accepted\norder 5\nqueue lp\n"
                        "host h\nuser u\nname n\nsource s\ndata dfA.0002\nend\n");
         },
         {},
         "LPDInitGlobal: Recovered job 1 for queue lp\r\n",
         1},
        {"printed job whose files could not all go",
         [&](spooltest::SpoolFolder& f) {
             put(f, "dfA..0002", "data");
             return put(f, "ZepLPDServer.0001.job", complete + LPDRecordPrintedLine());
         },
         {},
         "WARNING Removed @dfA..0002, left by a printed job\r\n",
         0},
        // A FIFO at a data file's name does not hold the start.
        {"FIFO in place of a data file",
         [&](spooltest::SpoolFolder& f) {
             put(f, "ZepLPDServer.0001.job", complete);
             return mkfifo(f.Path("dfA..0002").c_str(), 0600) == 0;
         },
         {},
         "WARNING Job record @ZepLPDServer.0001.job names data file @dfA..0002, which is "
         "missing; job removed\r\n",
         0},
        // A kill leaves the records kept free for new jobs: they go.
        {"free record",
         [&](spooltest::SpoolFolder& f) {
             return put(f, "ZepLPDServer.0001.job",
                        complete + LPDRecordPrintedLine() + LPDRecordDoneLine());
         },
         {},
         "WARNING Removed @ZepLPDServer.0001.job, left by a record kept for the next job\r\n",
         0},
        // The job after "done" is the record's, as if the record were its own.
        {"complete job in a record used before",
         [&](spooltest::SpoolFolder& f) {
             put(f, "dfA..0002", "data");
             return put(f, "ZepLPDServer.0001.job",
                        complete + LPDRecordPrintedLine() + LPDRecordDoneLine() +
                            complete.substr(LPDRecordHeader().size()));
         },
         {},
         "LPDInitGlobal: Recovered job 1 for queue lp\r\n",
         1},
        // A crash between the deletion of the data file and the record's: no warning that the
        // data file is missing, as the job did print.
        {"printed job whose record is left",
         [&](spooltest::SpoolFolder& f) {
             return put(f, "ZepLPDServer.0001.job", complete + LPDRecordPrintedLine());
         },
         {},
         "WARNING Removed @ZepLPDServer.0001.job, left by a printed job\r\n",
         0},
    };
    for (const Case& c : cases) {
        spooltest::SpoolFolder folder;
        spooltest::FakeEnvironment env;
        if (!c.make(folder)) {
            std::printf("[  SKIPPED ] %s: cannot be made here\n", c.what);
            continue;
        }
        // A queue that does not print, so that a recovered job stays in it.
        g_Queues[0] = new CLPDQueue("lp", "printer", env);
        g_Queues[0]->Pause(1);
        g_nQueues = 1;
        CLPDSpoolFolder spool(platform::FileSystem::System());
        LPDRecoverJobs(spool);
        {
            platform::MutexLock lock(g_Queues[0]->m_csQueue);
            EXPECT_EQ(c.nRecovered, g_Queues[0]->m_nJobs) << c.what;
        }
        // Without KeepJobs the stop drops a recovered job with its files.
        LPDTermGlobal();
        EXPECT_EQ(c.left, spooltest::FolderEntries(folder)) << c.what;
        std::string line = c.line;
        for (size_t nAt = line.find('@'); nAt != std::string::npos; nAt = line.find('@')) {
            line.replace(nAt, 1, folder.Path(""));
        }
        EXPECT_NE(std::string::npos, folder.LogMessages().find(line)) << c.what << "\n"
                                                                      << folder.LogMessages();
        if (c.what == std::string("FIFO named like a record") ||
            c.what == std::string("record of another user")) {
            std::remove(folder.Path("ZepLPDServer.0001.job").c_str());
            std::remove(folder.Path("notes.0001").c_str());
        }
        std::filesystem::remove_all(folder.Path("sub"));
    }
}

}  // namespace
