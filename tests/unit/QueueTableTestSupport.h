// The fixture of the queue table tests: the table built from settings of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spool/QueueTable.h"
#include "tests/unit/SpoolTestSupport.h"

namespace queuetabletest {

inline const std::string kQueueKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer\\Queue]\r\n";
inline const std::string kDefaultQueue =
    "LPDInitGlobal: WARNING Using default queue LPT1\r\nLPDInitGlobal: Started queue LPT1\r\n";

inline std::string Started(const std::string& name) {
    return "LPDInitGlobal: Started queue " + name + "\r\n";
}

// The Queue key with one value per name ("" is the unnamed default value).
inline std::string QueueKey(const std::vector<std::string>& names) {
    std::string text = kQueueKey;
    for (const std::string& name : names) {
        text += (name.empty() ? "@" : "\"" + name + "\"") + "=\"other\"\r\n";
    }
    return text;
}

class QueueTableTest : public ::testing::Test {
  protected:
    ~QueueTableTest() override { LPDTermGlobal(); }

    // Builds the table from the settings given and starts its queues.
    void Init(const std::string& settings) {
        m_Folder.WriteSettings(settings);
        ASSERT_EQ(LPDInitGlobal(), 1);
        LPDStartQueues();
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

}  // namespace queuetabletest
