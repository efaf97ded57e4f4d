// The table of print queues: built from the settings store's Queue key at start-up, torn down
// together with the open connections at stop.
#include "spool/QueueTable.h"

#include <new>
#include <string>
#include <vector>

#include "lpd/ConnectionTable.h"
#include "platform/AsciiCase.h"
#include "platform/Settings.h"
#include "spool/CLPDSpoolFolder.h"
#include "spool/JobRecovery.h"
#include "support/LPDLog.h"
#include "support/LPDSettings.h"

CLPDQueue* g_Queues[LPD_MAX_QUEUES];
int g_nQueues;

namespace {

// A value name is read into 255 characters with its terminator; a longer one ends the
// enumeration.
constexpr size_t LPD_MAX_VALUENAME = 254;

}  // namespace

// g_csConnections is a global lock that exists for the whole run, so it needs no set-up here
// and no deletion in LPDTermGlobal.
int LPDInitGlobal() {
    g_nQueues = 0;
    std::vector<std::string> names;
    if (platform::SettingsValueNames(LPD_QUEUE_KEY, names)) {
        for (const std::string& name : names) {
            if (name.size() > LPD_MAX_VALUENAME) {
                break;
            }
            if (g_nQueues == LPD_MAX_QUEUES) {
                LPDLog("LPDInitGlobal: WARNING Number of queues exceeds the limit of %i\r\n",
                       LPD_MAX_QUEUES);
                break;
            }
            g_Queues[g_nQueues] = new (std::nothrow) CLPDQueue(name.c_str(), name.c_str());
            if (!g_Queues[g_nQueues]) {
                LPDLog("LPDInitGlobal: ERROR Failed to allocate queue %i: %s\r\n", g_nQueues,
                       name.c_str());
                return 0;
            }
            ++g_nQueues;
        }
    }
    if (g_nQueues == 0) {
        LPDLog("LPDInitGlobal: WARNING Using default queue LPT1\r\n");
        g_Queues[0] = new (std::nothrow) CLPDQueue("LPT1", "LPT1");
        if (!g_Queues[0]) {
            LPDLog("LPDInitGlobal: ERROR Failed to allocate queue 0: LPT1\r\n");
            return 0;
        }
        g_nQueues = 1;
    }
    // The recovered jobs wait in their queues: no queue prints before LPDStartQueues.
    for (int nQueue = 0; nQueue < g_nQueues; ++nQueue) {
        g_Queues[nQueue]->HoldUntilStart();
        g_Queues[nQueue]->RestorePause();
    }
    LPDRecoverJobs(CLPDSpoolFolder::System());
    return 1;
}

// The second half of the table's start: its log line goes by LPDInitGlobal's name.
void LPDStartQueues() {
    CLPDSpoolFolder::System().Cleaner().Start();
    for (int nQueue = 0; nQueue < g_nQueues; ++nQueue) {
        if (g_Queues[nQueue]->Start()) {
            LPDLog("LPDInitGlobal: Started queue %s\r\n", g_Queues[nQueue]->m_szName);
        }
    }
}

// Connections go first, so that no thread but the queues' own uses a queue when it is
// stopped. Destroying a connection ends its worker before its socket is released.
void LPDTermGlobal(bool bKeepEveryJob) {
    LPDDestroyConnections();
    const bool bKeepJobs = bKeepEveryJob || LPDSettingKeepJobs();
    while (g_nQueues > 0) {
        --g_nQueues;
        CLPDQueue* pQueue = g_Queues[g_nQueues];
        g_Queues[g_nQueues] = nullptr;
        if (bKeepJobs) {
            pQueue->KeepJobsAtStop();
        }
        pQueue->Stop();
        delete pQueue;
    }
    // No queue prints any more: what the printed jobs left is deleted now, and no job takes a
    // free record.
    CLPDSpoolFolder::System().Cleaner().Stop();
    CLPDSpoolFolder::System().FreeRecords().RemoveAll();
}

CLPDQueue* LPDFindQueue(const char* pszName) {
    for (int nQueue = 0; nQueue < g_nQueues; ++nQueue) {
        if (platform::EqualNoCase(pszName, g_Queues[nQueue]->m_szName)) {
            return g_Queues[nQueue];
        }
    }
    return nullptr;
}
