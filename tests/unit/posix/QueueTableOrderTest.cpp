// The queue table on POSIX, whose settings file lists the values in the order written: the
// queues follow that order, the ninth is ignored, an unnamed value is a queue in its place, and
// a name that is too long ends the list there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spool/QueueTable.h"
#include "tests/unit/QueueTableTestSupport.h"

namespace {

using namespace queuetabletest;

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

}  // namespace
