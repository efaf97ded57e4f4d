// The queue table built from settings of the test's own, the search by name, and the teardown
// together with the connection table. The tests of the order of the queues are POSIX's
// (tests/unit/posix/): under Wine the registry lists values sorted by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lpd/ConnectionTable.h"
#include "spool/QueueTable.h"
#include "tests/unit/QueueTableTestSupport.h"

namespace {

using namespace queuetabletest;

TEST_F(QueueTableTest, WithoutQueuesTheDefaultQueueIsMadeAndFoundInAnyCase) {
    for (const std::string& settings : {std::string(), kQueueKey}) {
        Init(settings);
        EXPECT_EQ(m_Folder.LogMessages(), kDefaultQueue);
        ASSERT_EQ(g_nQueues, 1);
        EXPECT_STREQ(g_Queues[0]->m_szOutput, "LPT1");
        EXPECT_EQ(LPDFindQueue("lpt1"), g_Queues[0]);
        EXPECT_EQ(LPDFindQueue("LpT1"), g_Queues[0]);
        EXPECT_EQ(LPDFindQueue("LPT2"), nullptr);
        EXPECT_TRUE(spooltest::Eventually([] { return g_Queues[0]->m_nState == QS_IDLE; }));
        LPDTermGlobal();
        EXPECT_EQ(g_nQueues, 0);
        std::filesystem::remove(m_Folder.Path("ZepLPDServer.log"));
    }
}

TEST_F(QueueTableTest, EightValuesMakeEightQueuesInTheirOrder) {
    const std::vector<std::string> names = {"lp1", "lp2", "lp3", "lp4", "lp5", "lp6", "lp7", "lp8"};
    Init(QueueKey(names));
    EXPECT_EQ(Names(), names);
    std::string log;
    for (const std::string& name : names) {
        log += Started(name);
    }
    EXPECT_EQ(m_Folder.LogMessages(), log);
    // The queue keeps its value's name, which looks up its device at each print.
    EXPECT_STREQ(g_Queues[1]->m_szOutput, "lp2");
}

TEST_F(QueueTableTest, LongNameIsCutForTheQueueButNotForTheDevice) {
    const std::string name(70, 'q');
    Init(QueueKey({name}));
    ASSERT_EQ(g_nQueues, 1);
    EXPECT_EQ(g_Queues[0]->m_szName, name.substr(0, 64));
    EXPECT_EQ(g_Queues[0]->m_szOutput, name);
    EXPECT_EQ(LPDFindQueue(name.substr(0, 64).c_str()), g_Queues[0]);
    EXPECT_EQ(LPDFindQueue(name.c_str()), nullptr);
}

TEST_F(QueueTableTest, NamesSharingTheirFirst64CharactersFindTheFirst) {
    const std::string stem(64, 'd');
    Init(QueueKey({stem + "one", stem + "two"}));
    ASSERT_EQ(g_nQueues, 2);
    EXPECT_EQ(Names(), (std::vector<std::string>{stem, stem}));
    EXPECT_EQ(g_Queues[1]->m_szOutput, stem + "two");
    EXPECT_EQ(LPDFindQueue(stem.c_str()), g_Queues[0]);
}

// Building the table starts no queue, and a job given to a queue then waits: the queues print
// only once they are started, when the service runs.
TEST_F(QueueTableTest, QueuesPrintOnlyOnceStarted) {
    m_Folder.WriteSettings(QueueKey({"lp1", "lp2"}));
    ASSERT_EQ(LPDInitGlobal(), 1);
    auto pJob = spooltest::MakeJob(m_Folder, "data", "alice", "report");
    const std::string dataFile = pJob->DataFiles()[0].m_Path;
    ASSERT_EQ(g_Queues[0]->AddJob(pJob.get()), 1);
    pJob.release();
    for (int nQueue = 0; nQueue < g_nQueues; ++nQueue) {
        EXPECT_EQ(g_Queues[nQueue]->m_nState, QS_STOPPED);
    }
    EXPECT_EQ(m_Folder.LogMessages(), "");

    LPDStartQueues();
    for (const char* pszName : {"lp1", "lp2"}) {
        EXPECT_NE(m_Folder.LogMessages().find(Started(pszName)), std::string::npos) << pszName;
    }
    // Its device cannot be opened: the job is taken and waits for it.
    EXPECT_TRUE(spooltest::Eventually([] { return g_Queues[0]->m_nState == QS_PRINTING; }));
    EXPECT_TRUE(spooltest::Eventually([] { return g_Queues[1]->m_nState == QS_IDLE; }));
    EXPECT_TRUE(spooltest::FileExists(dataFile));
}

// A start that failed keeps every job for the next start, also without "KeepJobs".
TEST_F(QueueTableTest, TeardownOfAFailedStartKeepsTheJobs) {
    m_Folder.WriteSettings(QueueKey({"lp1"}));
    ASSERT_EQ(LPDInitGlobal(), 1);
    auto pJob = spooltest::MakeJob(m_Folder, "data", "alice", "report");
    const std::string dataFile = pJob->DataFiles()[0].m_Path;
    ASSERT_EQ(g_Queues[0]->AddJob(pJob.get()), 1);
    pJob.release();
    LPDTermGlobal(true);
    EXPECT_EQ(g_nQueues, 0);
    EXPECT_TRUE(spooltest::FileExists(dataFile));
}

TEST_F(QueueTableTest, TeardownEndsTheConnectionsThenTheQueues) {
    Init(QueueKey({"lp1", "lp2"}));
    ASSERT_NE(LPDNewConnection(), nullptr);
    ASSERT_NE(LPDNewConnection(), nullptr);
    LPDTermGlobal();
    {
        platform::MutexLock lock(g_csConnections);
        EXPECT_EQ(g_nConnections, 0);
    }
    EXPECT_EQ(g_nQueues, 0);
}

}  // namespace
