// What the start does with the records it finds in the spool folder: complete jobs go back to
// their queues oldest first (waiting for a place when the queue is full), what a crash left of
// the server's own is deleted with a WARNING each, and nothing that no record names, nor
// anything that is not a regular file of the server's user, is touched.
#include "spool/JobRecovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "spool/CLPDJob.h"
#include "spool/CLPDQueue.h"
#include "spool/QueueTable.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

using spooltest::Accepted;
using spooltest::FileExists;
using spooltest::ReadFile;
using spooltest::WriteFile;

// Two queues, lp and raw, paused before their printing threads exist, so that recovered jobs
// wait in them.
class JobRecoveryTest : public ::testing::Test {
  protected:
    JobRecoveryTest() {
        for (const char* pszName : {"lp", "raw"}) {
            g_Queues[g_nQueues] = new CLPDQueue(pszName, "printer", m_Env);
            g_Queues[g_nQueues]->Pause(1);
            ++g_nQueues;
        }
    }
    ~JobRecoveryTest() override { LPDTermGlobal(); }

    // Writes a record as a job leaves it, and the files it names (each holding its own name):
    // a line for each file, then for a complete job its block.
    void Put(const std::string& recordName, const CLPDJobRecord& record) {
        std::string text = LPDRecordHeader();
        for (const std::string& name : record.files) {
            text += LPDRecordFileLine("file", name);
            WriteFile(m_Folder.Path(name), name);
        }
        for (const std::string& name : record.dataFiles) {
            text += LPDRecordFileLine("file", name);
            WriteFile(m_Folder.Path(name), name);
        }
        if (record.state != LPDJobState::Receiving) {
            text += LPDRecordBlock(record);
        }
        if (record.state == LPDJobState::Printed) {
            text += LPDRecordPrintedLine();
        }
        WriteFile(m_Folder.Path(recordName), text);
    }

    // A record of format 1 for an accepted job, and its data files.
    std::string PutFormat1(const std::string& recordName, uint64_t nOrder,
                           const std::string& dataFile) {
        const std::string text = "ZepLPDServer job record 1\nstate accepted\norder " +
                                 std::to_string(nOrder) + "\nqueue lp\nhost client\nuser user" +
                                 std::to_string(nOrder) + "\nname job\nsource file.txt\ndata " +
                                 dataFile + "\nend\n";
        WriteFile(m_Folder.Path(recordName), text);
        WriteFile(m_Folder.Path(dataFile), dataFile);
        return text;
    }

    bool Logged(const std::string& line) const {
        return m_Folder.LogMessages().find(line) != std::string::npos;
    }

    // The waiting jobs of a queue: number, user and the data files' names.
    std::vector<std::string> Waiting(CLPDQueue& queue) {
        std::vector<std::string> jobs;
        platform::MutexLock lock(queue.m_csQueue);
        for (int nSlot = 0; nSlot < queue.m_nJobs; ++nSlot) {
            const CLPDJob& job = *queue.m_Jobs[nSlot];
            std::string text = std::to_string(job.m_nJobNumber) + " " + job.m_szUser;
            for (const CLPDDataFile& file : job.DataFiles()) {
                text += " " + ReadFile(file.m_Path);
            }
            jobs.push_back(text);
        }
        return jobs;
    }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        platform::FileSystem::System().ListFolder(m_Folder.Path("").c_str(), names);
        names.erase(std::remove(names.begin(), names.end(), "ZepLPDServer.log"), names.end());
        std::sort(names.begin(), names.end());
        return names;
    }

    spooltest::SpoolFolder m_Folder;
    spooltest::FakeEnvironment m_Env;
    CLPDSpoolFolder m_Spool{platform::FileSystem::System()};
};

TEST_F(JobRecoveryTest, CompleteJobsReturnOldestFirstWithNewNumbers) {
    Put("ZepLPDServer.0001.job", Accepted(7, "lp", {"dfA001client.0007", "dfB001client.0008"}));
    Put("ZepLPDServer.0002.job", Accepted(3, "LP", {"dfA001client.0003"}));
    Put("ZepLPDServer.0003.job", Accepted(5, "raw", {"dfA001client.0005"}));
    Put("ZepLPDServer.0004.job", Accepted(4, "lp", {"dfA001client.0004"}));

    LPDRecoverJobs(m_Spool);

    EXPECT_EQ((std::vector<std::string>{"1 user3 dfA001client.0003", "2 user4 dfA001client.0004",
                                        "3 user7 dfA001client.0007 dfB001client.0008"}),
              Waiting(*g_Queues[0]));
    EXPECT_EQ(std::vector<std::string>{"1 user5 dfA001client.0005"}, Waiting(*g_Queues[1]));
    EXPECT_EQ(
        "CLPDQueue::Pause: Queue lp paused\r\n"
        "CLPDQueue::Pause: Queue raw paused\r\n"
        "LPDInitGlobal: Recovered job 1 for queue lp\r\n"
        "LPDInitGlobal: Recovered job 2 for queue lp\r\n"
        "LPDInitGlobal: Recovered job 1 for queue raw\r\n"
        "LPDInitGlobal: Recovered job 3 for queue lp\r\n",
        m_Folder.LogMessages());
    // The records stay as they were.
    CLPDJobRecord record;
    ASSERT_EQ(LPDRecordText::Whole,
              LPDParseJobRecord(ReadFile(m_Folder.Path("ZepLPDServer.0002.job")), record));
    EXPECT_EQ("LP", record.queue);
    EXPECT_EQ(3u, record.nOrder);

    // A job completed now comes after every recovered one.
    auto pJob = spooltest::MakeJob(m_Folder, "new", "alice", "report", m_Spool);
    EXPECT_EQ(8u, pJob->Spool().Order());
}

TEST_F(JobRecoveryTest, RecordsThatCannotGiveAJobBackGoWithTheirFiles) {
    CLPDJobRecord receiving;
    receiving.files = {"cfA001client.0001", "dfA001client.0002"};
    Put("ZepLPDServer.0001.job", receiving);
    Put("ZepLPDServer.0002.job", Accepted(2, "gone", {"dfA002client.0003"}));
    Put("ZepLPDServer.0003.job", Accepted(3, "lp", {"dfA003client.0004", "dfB003client.0005"}));
    std::remove(m_Folder.Path("dfB003client.0005").c_str());
    // A block that a crash cut: the job was not complete.
    Put("ZepLPDServer.0004.job", Accepted(4, "lp", {"dfA004client.0007"}));
    const std::string whole = ReadFile(m_Folder.Path("ZepLPDServer.0004.job"));
    WriteFile(m_Folder.Path("ZepLPDServer.0004.job"), whole.substr(0, whole.size() - 2));

    LPDRecoverJobs(m_Spool);

    EXPECT_EQ(std::vector<std::string>{"registry.reg"}, Entries());
    EXPECT_TRUE(Waiting(*g_Queues[0]).empty());
    const std::string log = m_Folder.LogMessages();
    for (const std::string& line : {
             "LPDInitGlobal: WARNING Removed " + m_Folder.Path("cfA001client.0001") +
                 ", left by an unfinished job\r\n",
             "LPDInitGlobal: WARNING Removed " + m_Folder.Path("dfA001client.0002") +
                 ", left by an unfinished job\r\n",
             "LPDInitGlobal: WARNING Removed " + m_Folder.Path("ZepLPDServer.0001.job") +
                 ", left by an unfinished job\r\n",
             "LPDInitGlobal: WARNING Job record " + m_Folder.Path("ZepLPDServer.0002.job") +
                 " is for queue gone, which is not configured; job removed\r\n",
             "LPDInitGlobal: WARNING Job record " + m_Folder.Path("ZepLPDServer.0003.job") +
                 " names data file " + m_Folder.Path("dfB003client.0005") +
                 ", which is missing; job removed\r\n",
             "LPDInitGlobal: WARNING Removed " + m_Folder.Path("dfA004client.0007") +
                 ", left by an unfinished job\r\n",
         }) {
        EXPECT_NE(std::string::npos, log.find(line)) << line << log;
    }
}

TEST_F(JobRecoveryTest, FilesThatNoRecordNamesAreLeftAlone) {
    ASSERT_TRUE(std::filesystem::create_directory(m_Folder.Path("sub")));
    const std::vector<std::string> foreign = {
        "dfA001client.0001",          // a spool file that no record names
        "notes.txt",                  // someone else's file
        "sub/dfA001client.0002",      // outside the folder
        "ZepLPDServer.0009.job",      // a record of another format
        "ZepLPDServer.0010.job.new",  // not one of our records
        "ZepLPDServer.0011.job",      // not a record at all
    };
    for (const std::string& name : foreign) {
        WriteFile(m_Folder.Path(name), "theirs");
    }
    WriteFile(m_Folder.Path("ZepLPDServer.0009.job"), "ZepLPDServer job record 4\nwhatever\n");
    // A damaged record whose lines name files outside the folder deletes none of them.
    WriteFile(m_Folder.Path("ZepLPDServer.0012.job"),
              "ZepLPDServer job record 1\nstate receiving\nother sub%2FdfA001client.0002\n"
              "other ..%2Fregistry.reg\nother notes.txt\n");

    LPDRecoverJobs(m_Spool);

    for (const std::string& name : foreign) {
        EXPECT_TRUE(FileExists(m_Folder.Path(name))) << name;
    }
    EXPECT_FALSE(FileExists(m_Folder.Path("ZepLPDServer.0012.job")));
    EXPECT_NE(std::string::npos,
              m_Folder.LogMessages().find("LPDInitGlobal: WARNING Job record " +
                                          m_Folder.Path("ZepLPDServer.0009.job") +
                                          " is of another format, left alone\r\n"));
}

// Format 1 replaced a record by writing "<record>.new" and renaming it: a crash between the
// two left the replacement, and the record stands.
TEST_F(JobRecoveryTest, Format1ReplacementThatACrashCutIsDeletedAndItsRecordStands) {
    const std::string text = PutFormat1("ZepLPDServer.0001.job", 1, "dfA001client.0001");
    WriteFile(m_Folder.Path("ZepLPDServer.0001.job.new"), text.substr(0, 30));

    LPDRecoverJobs(m_Spool);

    EXPECT_FALSE(FileExists(m_Folder.Path("ZepLPDServer.0001.job.new")));
    EXPECT_EQ(std::vector<std::string>{"1 user1 dfA001client.0001"}, Waiting(*g_Queues[0]));
}

// Without KeepJobs format 1 wrote the accepted record under a name of its own and deleted the
// old one after it: when the server ended between the two, the accepted job comes back with
// its files, and the old receiving record goes without them.
TEST_F(JobRecoveryTest, Format1RecordBesideTheAcceptedOneLeavesTheJobsFiles) {
    PutFormat1("ZepLPDServer.0002.job", 1, "dfA001client.0001");
    WriteFile(m_Folder.Path("ZepLPDServer.0001.job"),
              "ZepLPDServer job record 1\nstate receiving\nother cfA001client.0002\n"
              "other dfA001client.0001\nend\n");
    WriteFile(m_Folder.Path("cfA001client.0002"), "control");

    LPDRecoverJobs(m_Spool);

    EXPECT_EQ(std::vector<std::string>{"1 user1 dfA001client.0001"}, Waiting(*g_Queues[0]));
    EXPECT_EQ(
        (std::vector<std::string>{"ZepLPDServer.0002.job", "dfA001client.0001", "registry.reg"}),
        Entries());
    EXPECT_TRUE(Logged("LPDInitGlobal: WARNING Removed " + m_Folder.Path("cfA001client.0002") +
                       ", left by an unfinished job\r\n"));
}

// A queue that prints takes each job as soon as it has it back, and may have printed and
// destroyed it before the line that names it is written.
TEST_F(JobRecoveryTest, JobsBackInAPrintingQueueAreLoggedWithTheirNumbers) {
    auto* pQueue = new CLPDQueue("now", "printer", m_Env);
    g_Queues[g_nQueues++] = pQueue;
    ASSERT_EQ(1, pQueue->Start());
    for (const char* pszTick : {"0001", "0002", "0003"}) {
        Put(std::string("ZepLPDServer.") + pszTick + ".job",
            Accepted(std::stoull(pszTick), "now", {std::string("dfA001client.") + pszTick}));
    }

    LPDRecoverJobs(m_Spool);

    EXPECT_TRUE(spooltest::Eventually([this] {
        return Entries() == std::vector<std::string>{"registry.reg"};
    })) << testing::PrintToString(Entries());
    EXPECT_EQ("dfA001client.0001dfA001client.0002dfA001client.0003", m_Env.Received());
    const std::string log = m_Folder.LogMessages();
    for (const char* pszLine : {"LPDInitGlobal: Recovered job 1 for queue now\r\n",
                                "LPDInitGlobal: Recovered job 2 for queue now\r\n",
                                "LPDInitGlobal: Recovered job 3 for queue now\r\n"}) {
        EXPECT_NE(std::string::npos, log.find(pszLine)) << pszLine << log;
    }
}

// Jobs beyond what a queue holds wait for a place, and join in their order as soon as one
// frees, before any new job.
TEST_F(JobRecoveryTest, JobsBeyondWhatAQueueHoldsWaitForAPlace) {
    for (int nJob = 1; nJob <= LPD_MAX_JOBS + 2; ++nJob) {
        char szName[32];
        std::snprintf(szName, sizeof szName, "dfA001client.%04i", nJob);
        char szRecord[32];
        std::snprintf(szRecord, sizeof szRecord, "ZepLPDServer.%04i.job", nJob);
        Put(szRecord, Accepted(static_cast<uint64_t>(nJob), "lp", {szName}));
    }

    LPDRecoverJobs(m_Spool);

    CLPDQueue& queue = *g_Queues[0];
    std::vector<std::string> waiting = Waiting(queue);
    ASSERT_EQ(static_cast<size_t>(LPD_MAX_JOBS), waiting.size());
    EXPECT_EQ("16 user16 dfA001client.0016", waiting.back());
    for (const char* pszLeft : {"0017", "0018"}) {
        EXPECT_TRUE(FileExists(m_Folder.Path(std::string("dfA001client.") + pszLeft)));
        EXPECT_TRUE(Logged(std::string("LPDInitGlobal: WARNING Queue lp has no place for the job "
                                       "of record ") +
                           m_Folder.Path(std::string("ZepLPDServer.") + pszLeft + ".job") +
                           "; it waits for one\r\n"));
    }
    // No new job overtakes them.
    EXPECT_EQ(0, queue.AddJob(nullptr));
    ASSERT_EQ(1, queue.DeleteJob(1, "root"));
    EXPECT_EQ("17 user17 dfA001client.0017", Waiting(queue).back());
    EXPECT_TRUE(
        Logged("CLPDQueue::PrintLoop: Job 1 cancelled: queue lp, user user1, host client, "
               "1 file, 0 bytes\r\n"));
    EXPECT_EQ(0, queue.AddJob(nullptr));
    // A removal by list frees the place too.
    EXPECT_EQ(
        std::vector<int>{2},
        queue.DeleteJobs([](const CLPDJob& job) { return job.m_nJobNumber == 2; }, "root", ""));
    EXPECT_EQ("18 user18 dfA001client.0018", Waiting(queue).back());
    EXPECT_TRUE(Logged("LPDInitGlobal: Recovered job 18 for queue lp\r\n"));
    ASSERT_EQ(1, queue.DeleteJob(3, "root"));
    EXPECT_EQ(1, queue.AddJob(nullptr));
    queue.ReleasePlace();
}

}  // namespace
