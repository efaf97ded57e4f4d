// The connections' worker threads and the ones that wait for the next connection.
#include "lpd/ConnectionWorkers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

constexpr size_t kMaxWaiting = LPD_MAX_CONNECTIONS;
// How long a worker waits for its next connection before it ends: long enough for clients that
// send job after job, short enough that an idle server holds no more threads than it needs.
constexpr uint32_t kWaitMs = 1000;

// The workers that wait for a connection, most recent last.
std::vector<std::shared_ptr<CLPDWorker>> g_Waiting GUARDED_BY(g_csConnections);
// Set from a stop until its workers have ended: a finished worker then ends too.
bool g_bEnding GUARDED_BY(g_csConnections) = false;

void WorkerRoutine(CLPDWorker* pWorker) {
    platform::Thread::SetCurrentPriority(platform::ThreadPriority::Normal);
    // The thread's own hold on its worker while it runs, taken with its first connection: the
    // connection that holds the worker too is destroyed by this thread, and the waiting ones
    // may be released by a stop while this thread still ends.
    std::shared_ptr<CLPDWorker> pSelf;
    for (;;) {
        const bool bAssigned = pWorker->m_Assigned.WaitFor(kWaitMs);
        CLPDConnection* pConnection = nullptr;
        {
            platform::MutexLock lock(g_csConnections);
            if (pWorker->m_pConnection == nullptr) {
                if (bAssigned) {
                    // Set for a connection that the worker took when its wait had timed out.
                    pWorker->m_Assigned.Reset();
                    continue;
                }
                // Not handed one since the wait ended either.
                std::erase(g_Waiting, pSelf);
                return;
            }
            pConnection = pWorker->m_pConnection;
            pWorker->m_pConnection = nullptr;
            pWorker->m_Assigned.Reset();
            pSelf = pConnection->m_pWorker;
        }
        // Ends by destroying the connection, which keeps this worker or not.
        pConnection->Run();
        platform::MutexLock lock(g_csConnections);
        if (!pWorker->m_bKept) {
            // The lock goes before pSelf, which may be the last hold.
            return;
        }
        pWorker->m_bKept = false;
    }
}

}  // namespace

bool LPDStartWorker(CLPDConnection* pConnection) {
    std::shared_ptr<CLPDWorker> pWorker;
    {
        platform::MutexLock lock(g_csConnections);
        if (!g_Waiting.empty()) {
            pWorker = std::move(g_Waiting.back());
            g_Waiting.pop_back();
            pWorker->m_pConnection = pConnection;
            pConnection->m_pWorker = pWorker;
        }
    }
    // Set outside the lock, which the woken worker takes first thing. This holds the worker
    // while it is set: the connection may have run and released it meanwhile.
    if (pWorker) {
        pWorker->m_Assigned.Set();
        return true;
    }
    pWorker = std::make_shared<CLPDWorker>();
    {
        platform::MutexLock lock(g_csConnections);
        pWorker->m_pConnection = pConnection;
        pConnection->m_pWorker = pWorker;
    }
    pWorker->m_Assigned.Set();
    if (pWorker->m_Thread.Start([pRoutine = pWorker.get()] { WorkerRoutine(pRoutine); })) {
        return true;
    }
    platform::MutexLock lock(g_csConnections);
    pConnection->m_pWorker.reset();
    return false;
}

void LPDKeepWorker(const std::shared_ptr<CLPDWorker>& pWorker) {
    if (g_bEnding || g_Waiting.size() >= kMaxWaiting) {
        return;
    }
    pWorker->m_bKept = true;
    g_Waiting.push_back(pWorker);
}

void LPDStopWaitingWorkers() {
    g_bEnding = true;
    for (const std::shared_ptr<CLPDWorker>& pWorker : g_Waiting) {
        pWorker->m_Thread.RequestStop();
    }
}

void LPDEndWaitingWorkers() {
    std::vector<std::shared_ptr<CLPDWorker>> ended;
    {
        platform::MutexLock lock(g_csConnections);
        ended.swap(g_Waiting);
    }
    for (const std::shared_ptr<CLPDWorker>& pWorker : ended) {
        pWorker->m_Thread.Stop();
    }
    ended.clear();
    platform::MutexLock lock(g_csConnections);
    g_bEnding = false;
}
