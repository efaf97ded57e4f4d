// The queue table built from settings files of the test's own, the search by name, and the
// teardown together with the connection table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lpd/ConnectionTable.h"
#include "spool/QueueTable.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

const std::string kQueueKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer\\Queue]\r\n";
const std::string kDefaultQueue =
    "LPDInitGlobal: WARNING Using default queue LPT1\r\nLPDInitGlobal: Started queue LPT1\r\n";

std::string Started(const std::string& name) {
    return "LPDInitGlobal: Started queue " + name + "\r\n";
}

// The Queue key with one value per name ("" is the unnamed default value).
std::string QueueKey(const std::vector<std::string>& names) {
    std::string text = kQueueKey;
    for (const std::string& name : names) {
        text += (name.empty() ? "@" : "\"" + name + "\"") + "=\"other\"\r\n";
    }
    return text;
}

class QueueTableTest : public ::testing::Test {
  protected:
    ~QueueTableTest() override { LPDTermGlobal(); }

    // Builds the table from the settings given.
    void Init(const std::string& settings) {
        m_Folder.WriteSettings(settings);
        ASSERT_EQ(LPDInitGlobal(), 1);
    }

    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (int i = 0; i < g_nQueues; ++i) {
            names.push_back(g_Queues[i]->m_szName);
        }
        return names;
    }

    spooltest::SpoolFolder m_Folder;
};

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
    // The value's name is the device; its data is not read.
    EXPECT_STREQ(g_Queues[1]->m_szOutput, "lp2");
}

TEST_F(QueueTableTest, NinthValueIsIgnoredWithOneWarning) {
    const std::vector<std::string> names = {"z9",  "a1",  "lp3", "lp4", "lp5",
                                            "lp6", "lp7", "lp8", "lp9"};
    Init(QueueKey(names));
    const std::vector<std::string> queues(names.begin(), names.begin() + 8);
    EXPECT_EQ(Names(), queues);
    std::string log = "LPDInitGlobal: WARNING Number of queues exceeds the limit of 8\r\n";
    for (const std::string& name : queues) {
        log += Started(name);
    }
    EXPECT_EQ(m_Folder.LogMessages(), log);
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

TEST_F(QueueTableTest, UnnamedValueMakesAQueueThatCannotStart) {
    Init(QueueKey({"lp1", "", "lp2"}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"lp1", "", "lp2"}));
    EXPECT_EQ(m_Folder.LogMessages(),
              Started("lp1") + "CLPDQueue::Start: Name missing\r\n" + Started("lp2"));
    EXPECT_EQ(g_Queues[1]->m_nState, QS_STOPPED);
    EXPECT_EQ(LPDFindQueue(""), g_Queues[1]);
}

TEST_F(QueueTableTest, NameLongerThan254CharactersEndsTheEnumeration) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> queues;
    };
    for (const Case& c : {
             Case{{"lp1", std::string(254, 'n'), "lp3"}, {"lp1", std::string(64, 'n'), "lp3"}},
             Case{{"lp1", std::string(255, 'n'), "lp3"}, {"lp1"}},
             Case{{std::string(255, 'n'), "lp2"}, {"LPT1"}},
         }) {
        Init(QueueKey(c.names));
        EXPECT_EQ(Names(), c.queues);
        LPDTermGlobal();
    }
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
