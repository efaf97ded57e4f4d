/*
 * Deletes each printed job's files and then its record, either on a pool of threads or on the
 * thread that hands the job over. Delete queues a job in m_Waiting and may wake one thread; Run
 * takes jobs from the front and passes them to DeleteNow, which goes on to RemoveRecord only when
 * no file is left. m_csWaiting covers the backlog and the idle bookkeeping, and is released before
 * a file is touched.
 */
#include "spool/CLPDSpoolCleaner.h"

#include <memory>
#include <new>
#include <utility>

#include "support/LPDLog.h"

CLPDSpoolCleaner::CLPDSpoolCleaner(platform::FileSystem& files, CLPDFreeRecords* pFreeRecords,
                                   size_t nMaxWaiting, size_t nThreads)
    : m_Files(files),
      m_pFreeRecords(pFreeRecords),
      m_nMaxWaiting(nMaxWaiting),
      m_nThreads(nThreads) {
    for (size_t i = 0; i < m_nThreads; ++i) {
        m_Wake.push_back(std::make_unique<platform::ManualResetEvent>());
    }
}

CLPDSpoolCleaner::~CLPDSpoolCleaner() {
    Stop();
}

bool CLPDSpoolCleaner::Start() {
    if (!m_Threads.empty()) {
        return true;
    }
    {
        platform::MutexLock lock(m_csWaiting);
        m_bRunning = true;
        m_Idle.clear();
        m_nAwake = 0;
    }
    while (m_Threads.size() < m_nThreads) {
        const size_t nThread = m_Threads.size();
        {
            platform::MutexLock lock(m_csWaiting);
            // Counted before the thread exists, because Run lowers m_nAwake as soon as it finds
            // the backlog empty; counted later, the unsigned value could wrap below 0.
            ++m_nAwake;
        }
        std::unique_ptr<platform::Thread> thread(new (std::nothrow) platform::Thread);
        if (!thread || !thread->Start([this, nThread] { Run(nThread); })) {
            {
                platform::MutexLock lock(m_csWaiting);
                // The thread never ran, so its count is taken back; otherwise m_nAwake could not
                // reach 0 and Delete would wake no one for an unsynced job.
                --m_nAwake;
            }
            LPDLog(
                "CLPDSpoolCleaner::Start: ERROR Cannot start a thread that deletes printed "
                "jobs: %s",
                LPDErrorText().c_str());
            // Threads already started carry on alone; Start fails only when there are none.
            break;
        }
        m_Threads.push_back(std::move(thread));
    }
    if (m_Threads.empty()) {
        platform::MutexLock lock(m_csWaiting);
        m_bRunning = false;
        return false;
    }
    return true;
}

void CLPDSpoolCleaner::Stop() {
    {
        platform::MutexLock lock(m_csWaiting);
        // Cleared before the threads end, so that a job handed over from here on is deleted by its
        // caller and the backlog can only shrink.
        m_bRunning = false;
    }
    for (std::unique_ptr<platform::Thread>& thread : m_Threads) {
        thread->RequestStop();
    }
    // Joined in a second loop, so that the threads finish their jobs in hand side by side.
    for (std::unique_ptr<platform::Thread>& thread : m_Threads) {
        thread->Join();
    }
    m_Threads.clear();
    // Nothing is handed over any more: what waits is deleted here.
    std::deque<CLPDPrintedFiles> waiting;
    {
        platform::MutexLock lock(m_csWaiting);
        waiting.swap(m_Waiting);
        m_Idle.clear();
        m_nAwake = 0;
    }
    for (const CLPDPrintedFiles& printed : waiting) {
        DeleteNow(printed);
    }
}

void CLPDSpoolCleaner::Delete(CLPDPrintedFiles&& printed) noexcept {
    {
        platform::MutexLock lock(m_csWaiting);
        if (m_bRunning && m_Waiting.size() < m_nMaxWaiting) {
            const bool bSynced = printed.bSynced;
            m_Waiting.push_back(std::move(printed));
            // With four idle threads, a first unsynced job wakes one (m_nAwake becomes 1), a
            // second wakes none, and a synced one then wakes another (2).
            if (!m_Idle.empty() && (bSynced || m_nAwake == 0)) {
                m_Wake[m_Idle.back()]->Set();
                m_Idle.pop_back();
                // Raised here and not by the woken thread, so that the next Delete already sees it
                // as awake.
                ++m_nAwake;
            }
            return;
        }
    }
    DeleteNow(printed);
}

// A stop ends each thread at its next job: a job taken from the backlog is deleted whole first,
// since nothing in DeleteNow waits, and Stop deletes the rest. A thread woken for a job that
// another took meanwhile waits again.
void CLPDSpoolCleaner::Run(size_t nThread) {
    platform::ManualResetEvent& wake = *m_Wake[nThread];
    for (;;) {
        platform::ThrowIfStopRequested();
        CLPDPrintedFiles printed;
        bool bTaken = false;
        {
            platform::MutexLock lock(m_csWaiting);
            if (m_Waiting.empty()) {
                m_Idle.push_back(nThread);
                --m_nAwake;
                // Reset under the lock that lists the thread as idle: Delete can set the event
                // only afterwards, so a wake that comes before Wait is not lost.
                wake.Reset();
            } else {
                printed = std::move(m_Waiting.front());
                m_Waiting.pop_front();
                bTaken = true;
            }
        }
        if (bTaken) {
            DeleteNow(printed);
        } else {
            wake.Wait();
        }
    }
}

void CLPDSpoolCleaner::DeleteNow(const CLPDPrintedFiles& printed) noexcept {
    bool bAllGone = true;
    for (const std::string& name : printed.names) {
        const std::string path = printed.directory + name;
        // A failure does not end the loop; the remaining files are still tried.
        if (!m_Files.Remove(path.c_str())) {
            LPDLog("CLPDSpoolJob::Printed: ERROR Cannot delete %s: %s", path.c_str(),
                   LPDErrorText().c_str());
            bAllGone = false;
        }
    }
    // A record that says printed stays while a file it names does, for the next start to
    // delete without printing the job again.
    if (!bAllGone) {
        LPDLog("CLPDSpoolJob::Printed: ERROR Job record %s is kept for the next start\r\n",
               printed.recordPath.c_str());
        return;
    }
    RemoveRecord(printed);
}

void CLPDSpoolCleaner::RemoveRecord(const CLPDPrintedFiles& printed) noexcept {
    // When Keep declines the record, it is deleted below like one of unknown length.
    if (m_pFreeRecords != nullptr && printed.nRecordLength > 0 &&
        m_pFreeRecords->Keep(printed.directory, printed.recordPath, printed.nRecordLength)) {
        return;
    }
    if (!m_Files.Remove(printed.recordPath.c_str())) {
        LPDLog("CLPDSpoolJob::Printed: ERROR Cannot delete job record %s: %s",
               printed.recordPath.c_str(), LPDErrorText().c_str());
    }
}
