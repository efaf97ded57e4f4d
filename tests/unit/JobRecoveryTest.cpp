// What the start does with the records it finds in the spool folder: accepted jobs go back to
// their queues oldest first, the rest is deleted with the files it names, and nothing that no
// record names is touched.
#include "spool/JobRecovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "spool/CLPDJob.h"
#include "spool/CLPDQueue.h"
#include "spool/QueueTable.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

using spooltest::FileExists;
using spooltest::ReadFile;
using spooltest::WriteFile;

CLPDJobRecord Accepted(uint64_t nOrder, const std::string& queue,
                       const std::vector<std::string>& dataFiles) {
    CLPDJobRecord record;
    record.bAccepted = true;
    record.nOrder = nOrder;
    record.queue = queue;
    record.host = "client";
    record.user = "user" + std::to_string(nOrder);
    record.jobName = "job" + std::to_string(nOrder);
    record.fileName = "file.txt";
    record.dataFiles = dataFiles;
    return record;
}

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

    // Writes a record and the data files it names (each holding its own name).
    void Put(const std::string& recordName, const CLPDJobRecord& record) {
        WriteFile(m_Folder.Path(recordName), LPDFormatJobRecord(record));
        for (const std::string& name : record.dataFiles) {
            WriteFile(m_Folder.Path(name), name);
        }
        for (const std::string& name : record.otherFiles) {
            WriteFile(m_Folder.Path(name), name);
        }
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

TEST_F(JobRecoveryTest, AcceptedJobsReturnOldestFirstWithNewNumbers) {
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

    // A job accepted now comes after every recovered one.
    auto pJob = spooltest::MakeJob(m_Folder, "new", "alice", "report", m_Spool);
    ASSERT_EQ(1, pJob->WriteAcceptedRecord("lp", false));
    EXPECT_EQ(8u, pJob->Spool().Order());
}

TEST_F(JobRecoveryTest, RecordsThatCannotGiveAJobBackGoWithTheirFiles) {
    CLPDJobRecord receiving;
    receiving.otherFiles = {"cfA001client.0001", "dfA001client.0002"};
    Put("ZepLPDServer.0001.job", receiving);
    Put("ZepLPDServer.0002.job", Accepted(2, "gone", {"dfA002client.0003"}));
    CLPDJobRecord missing = Accepted(3, "lp", {"dfA003client.0004", "dfB003client.0005"});
    missing.otherFiles = {"cfA003client.0006"};
    Put("ZepLPDServer.0003.job", missing);
    std::remove(m_Folder.Path("dfB003client.0005").c_str());
    const std::string whole = LPDFormatJobRecord(Accepted(4, "lp", {"dfA004client.0007"}));
    WriteFile(m_Folder.Path("dfA004client.0007"), "cut job");
    WriteFile(m_Folder.Path("ZepLPDServer.0004.job"), whole.substr(0, whole.size() - 2));

    LPDRecoverJobs(m_Spool);

    EXPECT_EQ(std::vector<std::string>{"registry.reg"}, Entries());
    EXPECT_TRUE(Waiting(*g_Queues[0]).empty());
    const std::string log = m_Folder.LogMessages();
    for (const std::string& line : {
             "LPDInitGlobal: Removed unfinished job files " + m_Folder.Path("cfA001client.0001") +
                 " " + m_Folder.Path("dfA001client.0002") + "\r\n",
             "LPDInitGlobal: WARNING Job record " + m_Folder.Path("ZepLPDServer.0002.job") +
                 " is for queue gone, which is not configured; job removed\r\n",
             "LPDInitGlobal: WARNING Job record " + m_Folder.Path("ZepLPDServer.0003.job") +
                 " names data file " + m_Folder.Path("dfB003client.0005") +
                 ", which is missing; job removed\r\n",
             "LPDInitGlobal: WARNING Job record " + m_Folder.Path("ZepLPDServer.0004.job") +
                 " is damaged, removed with its files\r\n",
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
    WriteFile(m_Folder.Path("ZepLPDServer.0009.job"), "ZepLPDServer job record 2\nwhatever\n");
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

TEST_F(JobRecoveryTest, ReplacementThatACrashCutIsDeletedAndItsRecordStands) {
    Put("ZepLPDServer.0001.job", Accepted(1, "lp", {"dfA001client.0001"}));
    WriteFile(m_Folder.Path("ZepLPDServer.0001.job.new"),
              LPDFormatJobRecord(Accepted(1, "lp", {"dfA001client.0001"})).substr(0, 30));

    LPDRecoverJobs(m_Spool);

    EXPECT_FALSE(FileExists(m_Folder.Path("ZepLPDServer.0001.job.new")));
    EXPECT_EQ(std::vector<std::string>{"1 user1 dfA001client.0001"}, Waiting(*g_Queues[0]));
}

// A record written anew beside its old version, when the server ended between the two: the
// accepted job comes back with its files, and the old receiving record goes without them.
TEST_F(JobRecoveryTest, OldRecordBesideTheAcceptedOneLeavesTheJobsFiles) {
    Put("ZepLPDServer.0002.job", Accepted(1, "lp", {"dfA001client.0001"}));
    CLPDJobRecord receiving;
    receiving.otherFiles = {"cfA001client.0002", "dfA001client.0001"};
    Put("ZepLPDServer.0001.job", receiving);

    LPDRecoverJobs(m_Spool);

    EXPECT_EQ(std::vector<std::string>{"1 user1 dfA001client.0001"}, Waiting(*g_Queues[0]));
    EXPECT_EQ(
        (std::vector<std::string>{"ZepLPDServer.0002.job", "dfA001client.0001", "registry.reg"}),
        Entries());
    EXPECT_NE(std::string::npos,
              m_Folder.LogMessages().find("LPDInitGlobal: Removed unfinished job files " +
                                          m_Folder.Path("cfA001client.0002") + "\r\n"));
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

TEST_F(JobRecoveryTest, JobsBeyondWhatAQueueHoldsWaitForTheNextStart) {
    for (int nJob = 1; nJob <= LPD_MAX_JOBS + 2; ++nJob) {
        char szName[32];
        std::snprintf(szName, sizeof szName, "dfA001client.%04i", nJob);
        char szRecord[32];
        std::snprintf(szRecord, sizeof szRecord, "ZepLPDServer.%04i.job", nJob);
        Put(szRecord, Accepted(static_cast<uint64_t>(nJob), "lp", {szName}));
    }

    LPDRecoverJobs(m_Spool);

    const std::vector<std::string> waiting = Waiting(*g_Queues[0]);
    ASSERT_EQ(static_cast<size_t>(LPD_MAX_JOBS), waiting.size());
    EXPECT_EQ("16 user16 dfA001client.0016", waiting.back());
    for (const char* pszLeft : {"0017", "0018"}) {
        EXPECT_TRUE(FileExists(m_Folder.Path(std::string("dfA001client.") + pszLeft)));
        EXPECT_TRUE(FileExists(m_Folder.Path(std::string("ZepLPDServer.") + pszLeft + ".job")));
        EXPECT_NE(std::string::npos,
                  m_Folder.LogMessages().find(
                      std::string("LPDInitGlobal: WARNING Queue lp has no place for the job of "
                                  "record ") +
                      m_Folder.Path(std::string("ZepLPDServer.") + pszLeft + ".job") +
                      "; it is left for the next start\r\n"));
    }
}

}  // namespace
