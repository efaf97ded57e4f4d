// The print queue: its waiting jobs, its state, and the printing thread that takes the jobs
// oldest first and has each copy itself to the output device.
//
// Stop and the destruction end the printing thread at once, also in the middle of a device
// write or a retry pause (the stop wakes the wait, which unwinds the thread), and then destroy
// the job it was printing, which deletes its data file: a stopped server leaves no spool file
// of a half-printed job behind.
#include "spool/CLPDQueue.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "net/CTCPSocket.h"
#include "spool/PauseMarker.h"
#include "support/LPDLog.h"
#include "support/LPDSettings.h"

namespace {

// Copies a text into a fixed field, cut silently to the field's size.
void CopyCut(char* pszField, size_t nFieldSize, const char* pszText) {
    std::snprintf(pszField, nFieldSize, "%s", pszText);
}

// The accounting line of a job that has been at the device: how it ended, and what it was.
void LogJobEnd(const char* pszQueue, const CLPDJob& job, size_t nFiles) {
    const char* pszEnd = job.m_bCancel ? "cancelled" : job.Printed() ? "printed" : "abandoned";
    const std::string bytes = std::to_string(job.BytesPrinted());
    LPDLog("CLPDQueue::PrintLoop: Job %i %s: queue %s, user %s, host %s, %i file%s, %s byte%s\r\n",
           job.m_nJobNumber, pszEnd, pszQueue, job.m_szUser, job.m_szHost, static_cast<int>(nFiles),
           nFiles == 1 ? "" : "s", bytes.c_str(), job.BytesPrinted() == 1 ? "" : "s");
}

// Who may remove a job: its own user, or root; the agent "-all" (a host's administrator) the
// jobs that came from the asking host's address.
bool MayRemove(const CLPDJob& job, const char* pszAgent, const char* pszAddress) {
    if (std::strcmp(pszAgent, "-all") == 0) {
        return !job.m_PeerAddress.empty() && job.m_PeerAddress == pszAddress;
    }
    return std::strcmp(pszAgent, job.m_szUser) == 0 || std::strcmp(pszAgent, "root") == 0;
}

}  // namespace

CLPDQueue::CLPDQueue(const char* pszName, const char* pszOutput, platform::Environment& env)
    : m_szName(),
      m_szOutput(),
      m_Jobs(),
      m_nJobs(0),
      m_pActiveJob(nullptr),
      m_nNextJob(1),
      m_nState(QS_STOPPED),
      m_nReserved(0),
      m_Env(env) {
    CopyCut(m_szName, sizeof m_szName, pszName);
    CopyCut(m_szOutput, sizeof m_szOutput, pszOutput);
}

// Runs when no other thread uses the queue any more, so it needs no lock.
CLPDQueue::~CLPDQueue() {
    if (m_hThread) {
        m_hThread->Stop();
        m_hThread.reset();
    }
    DestroyActiveJob(m_bKeepJobs);
    m_hQueueActive.reset();
    m_hJobAvailable.reset();
    while (m_nJobs > 0) {
        --m_nJobs;
        if (m_bKeepJobs) {
            m_Jobs[m_nJobs]->KeepFiles();
        }
        delete m_Jobs[m_nJobs];
        m_Jobs[m_nJobs] = nullptr;
    }
    // Recovered jobs still waiting for a place go as the waiting jobs do.
    while (m_pRecovered != nullptr) {
        CLPDJob* pJob = m_pRecovered;
        m_pRecovered = pJob->m_pNextRecovered;
        if (m_bKeepJobs) {
            pJob->KeepFiles();
        }
        delete pJob;
    }
}

int CLPDQueue::Start() {
    {
        platform::MutexLock lock(m_csStart);
        m_bHeld = false;
        if (!StartLocked()) {
            return 0;
        }
    }
    // Jobs given to the queue while it was held (recovered at start-up) wake the new thread;
    // later jobs set the event themselves.
    bool bWaiting = false;
    {
        platform::MutexLock lock(m_csQueue);
        bWaiting = m_nJobs > 0;
    }
    if (bWaiting) {
        m_hJobAvailable->Set();
    }
    return 1;
}

// The state stays QS_STOPPED until the new thread begins its loop; the thread's existence is
// what keeps a second caller from making another one meanwhile.
int CLPDQueue::StartLocked() {
    if (m_nState != QS_STOPPED || m_hThread) {
        return 0;
    }
    if (!m_szName[0]) {
        LPDLog("CLPDQueue::Start: Name missing\r\n");
        return 0;
    }
    if (!m_hQueueActive) {
        m_hQueueActive.reset(new (std::nothrow) platform::ManualResetEvent);
        if (!m_hQueueActive) {
            LPDLog("CLPDQueue::Start: Queue %s failed to create queue active event object\r\n",
                   m_szName);
            return 0;
        }
    }
    if (!m_hJobAvailable) {
        m_hJobAvailable.reset(new (std::nothrow) platform::ManualResetEvent);
        if (!m_hJobAvailable) {
            LPDLog("CLPDQueue::Start: Queue %s failed to create job available event object\r\n",
                   m_szName);
            return 0;
        }
    }
    std::unique_ptr<platform::Thread> thread(new (std::nothrow) platform::Thread);
    if (!thread || !thread->Start([this] { QueueThread(this); })) {
        LPDLog("CLPDQueue::Start: Queue %s failed to create printing thread\r\n", m_szName);
        return 0;
    }
    m_hThread = std::move(thread);
    if (!m_bStartPaused) {
        m_hQueueActive->Set();
    }
    return 1;
}

void CLPDQueue::HoldUntilStart() {
    m_bHeld = true;
}

int CLPDQueue::StartForJob() {
    platform::MutexLock lock(m_csStart);
    return m_hThread ? 1 : StartLocked();
}

void CLPDQueue::Stop() {
    if (m_nState == QS_STOPPED) {
        return;
    }
    std::unique_ptr<platform::Thread> thread;
    {
        platform::MutexLock lock(m_csStart);
        if (m_hQueueActive) {
            m_hQueueActive->Reset();
        }
        thread = std::move(m_hThread);
    }
    if (thread) {
        thread->Stop();
    }
    m_nState = QS_STOPPED;
    platform::MutexLock lock(m_csQueue);
    DestroyActiveJob(m_bKeepJobs);
}

void CLPDQueue::KeepJobsAtStop() {
    m_bKeepJobs = true;
}

int CLPDQueue::Pause(int bPause) {
    {
        platform::MutexLock lock(m_csStart);
        m_bStartPaused = false;
        if (bPause) {
            m_nState = QS_PAUSED;
            if (m_hQueueActive) {
                m_hQueueActive->Reset();
            }
        } else {
            if (m_hQueueActive) {
                m_hQueueActive->Set();
            }
            m_nState = QS_IDLE;
        }
    }
    if (bPause) {
        LPDLog("CLPDQueue::Pause: Queue %s paused\r\n", m_szName);
        if (LPDSettingKeepJobs()) {
            LPDKeepPause(m_szName);
        }
    } else {
        LPDLog("CLPDQueue::Pause: Queue %s continued\r\n", m_szName);
        LPDForgetPause(m_szName);
    }
    return 1;
}

void CLPDQueue::RestorePause() {
    if (!LPDSettingKeepJobs()) {
        LPDForgetPause(m_szName);
        return;
    }
    if (LPDPauseKept(m_szName)) {
        {
            platform::MutexLock lock(m_csStart);
            m_bStartPaused = true;
        }
        LPDLog("CLPDQueue::RestorePause: Queue %s stays paused, as it was before the restart\r\n",
               m_szName);
    }
}

int CLPDQueue::AddJob(CLPDJob* pJob, int* pnJobNumber) {
    if (m_nState == QS_STOPPED && !m_bHeld && !StartForJob()) {
        LPDLog(
            "CLPDQueue::AddJob: Queue %s, failed to add job because queue could not be "
            "started\r\n",
            m_szName);
        return 0;
    }
    return Insert(pJob, pnJobNumber);
}

int CLPDQueue::AddRecoveredJob(CLPDJob* pJob) {
    bool bWaits = false;
    {
        platform::MutexLock lock(m_csQueue);
        pJob->m_pNextRecovered = nullptr;
        CLPDJob** ppLast = &m_pRecovered;
        while (*ppLast != nullptr) {
            ppLast = &(*ppLast)->m_pNextRecovered;
        }
        *ppLast = pJob;
        AdmitRecovered();
        bWaits = m_pRecovered != nullptr;
    }
    if (m_hJobAvailable) {
        m_hJobAvailable->Set();
    }
    return bWaits ? 0 : 1;
}

bool CLPDQueue::HasPlace() const {
    return m_nJobs < LPD_MAX_JOBS && m_nJobs + m_nReserved < LPD_QUEUE_SLOTS;
}

void CLPDQueue::AdmitRecovered() {
    while (m_pRecovered != nullptr && HasPlace()) {
        CLPDJob* pJob = m_pRecovered;
        m_pRecovered = pJob->m_pNextRecovered;
        pJob->m_pNextRecovered = nullptr;
        pJob->m_nJobNumber = m_nNextJob++;
        m_Jobs[m_nJobs++] = pJob;
        LPDLog("LPDInitGlobal: Recovered job %i for queue %s\r\n", pJob->m_nJobNumber, m_szName);
    }
}

int CLPDQueue::Insert(CLPDJob* pJob, int* pnJobNumber) {
    int bAnswer = 0;
    {
        platform::MutexLock lock(m_csQueue);
        AdmitRecovered();
        if (!pJob) {
            m_bProbedWhilePaused =
                m_bProbedWhilePaused || (m_hQueueActive && !m_hQueueActive->IsSet());
            // Recovered jobs that wait for a place come before new ones.
            if (m_pRecovered == nullptr && HasPlace()) {
                ++m_nReserved;
                bAnswer = 1;
            }
        } else if (TakeReservation() || HasPlace()) {
            // A reserved place is always free: reservations are counted against the slots.
            pJob->m_nJobNumber = m_nNextJob++;
            if (pnJobNumber) {
                *pnJobNumber = pJob->m_nJobNumber;
            }
            m_Jobs[m_nJobs++] = pJob;
            bAnswer = 1;
        }
    }
    // A queue whose start failed before its events were made but which a client has paused
    // or resumed since has no events; its jobs wait until it is destroyed.
    if (m_hJobAvailable) {
        m_hJobAvailable->Set();
    }
    return bAnswer;
}

void CLPDQueue::ReleasePlace() noexcept {
    TakeReservation();
}

bool CLPDQueue::TakeReservation() noexcept {
    int nReserved = m_nReserved.load();
    while (nReserved > 0 && !m_nReserved.compare_exchange_weak(nReserved, nReserved - 1)) {
    }
    return nReserved > 0;
}

int CLPDQueue::DeleteJob(int nJobNumber, const char* pszAgent, const char* pszAddress) {
    if (!pszAgent) {
        return 0;
    }
    platform::MutexLock lock(m_csQueue);
    if (m_pActiveJob && (nJobNumber == -1 || nJobNumber == m_pActiveJob->m_nJobNumber)) {
        if (!MayRemove(*m_pActiveJob, pszAgent, pszAddress)) {
            return 0;
        }
        m_pActiveJob->m_bCancel = 1;
        return 1;
    }
    for (int nSlot = 0; nSlot < m_nJobs; ++nSlot) {
        if (m_Jobs[nSlot]->m_nJobNumber == nJobNumber) {
            if (!MayRemove(*m_Jobs[nSlot], pszAgent, pszAddress)) {
                return 0;
            }
            RemoveWaitingJob(nSlot);
            return 1;
        }
    }
    return 0;
}

std::vector<int> CLPDQueue::DeleteJobs(const JobPicker& picked, const char* pszAgent,
                                       const char* pszAddress) {
    std::vector<int> removed;
    if (!pszAgent) {
        return removed;
    }
    auto removable = [&](const CLPDJob& job) {
        return picked(job) && MayRemove(job, pszAgent, pszAddress);
    };
    platform::MutexLock lock(m_csQueue);
    if (m_pActiveJob && removable(*m_pActiveJob)) {
        m_pActiveJob->m_bCancel = 1;
        removed.push_back(m_pActiveJob->m_nJobNumber);
    }
    for (int nSlot = 0; nSlot < m_nJobs;) {
        if (removable(*m_Jobs[nSlot])) {
            removed.push_back(m_Jobs[nSlot]->m_nJobNumber);
            RemoveWaitingJob(nSlot);
        } else {
            ++nSlot;
        }
    }
    return removed;
}

int CLPDQueue::ReportStatus(CTCPSocket* pSocket, const JobPicker& listed) {
    {
        platform::MutexLock lock(m_csQueue);
        switch (m_nState) {
            case QS_STOPPED:
                pSocket->printf("The queue %s is stopped\n", m_szName);
                break;
            case QS_IDLE:
                pSocket->printf("The queue %s is idle\n", m_szName);
                break;
            case QS_PRINTING:
                if (m_pActiveJob) {
                    m_pActiveJob->ReportStatus(pSocket);
                }
                break;
            case QS_PAUSED:
                pSocket->printf("The queue %s is paused\n", m_szName);
                break;
        }
        int nReported = 0;
        for (int nSlot = 0; nSlot < m_nJobs; ++nSlot) {
            if (!listed || listed(*m_Jobs[nSlot])) {
                pSocket->printf("%4i: %s %s\n", m_Jobs[nSlot]->m_nJobNumber,
                                m_Jobs[nSlot]->m_szUser, m_Jobs[nSlot]->m_szJobName);
                ++nReported;
            }
        }
        if (nReported == 0) {
            pSocket->printf("There are no jobs waiting\n");
        }
    }
    pSocket->printf("\n");
    return 1;
}

// The waits throw ThreadStopped when the queue is stopped; the stop then destroys the active
// job, since this thread may have left Print or the lock at any point.
void CLPDQueue::PrintLoop() {
    for (;;) {
        m_nState = QS_PAUSED;
        m_hQueueActive->Wait();
        m_nState = QS_IDLE;
        m_hJobAvailable->Wait();

        CLPDJob* pJob;
        bool bJobsWait = false;
        {
            platform::MutexLock lock(m_csQueue);
            m_pActiveJob = m_nJobs > 0 && !m_bProbedWhilePaused ? RemoveWaiting(0) : nullptr;
            m_bProbedWhilePaused = false;
            AdmitRecovered();
            if (m_nJobs > 0) {
                m_hJobAvailable->Set();
            } else {
                m_hJobAvailable->Reset();
            }
            pJob = m_pActiveJob;
            bJobsWait = m_nJobs > 0;
        }
        m_nState = QS_PRINTING;

        // Only this thread destroys the active job, so it stays valid outside the lock.
        if (pJob) {
            const size_t nFiles = pJob->DataFiles().size();
            // With jobs waiting, or for a job made with KeepJobs, whose synced files wait for
            // the disk as they go, the printed job's files go on the spool folder's cleaner
            // while this thread prints the next; else here, without waking another thread.
            pJob->Print(LPDSettingQueueDevice(m_szOutput).c_str(), m_Env,
                        bJobsWait || pJob->m_bKeepJobs);
            LogJobEnd(m_szName, *pJob, nFiles);
            platform::MutexLock lock(m_csQueue);
            DestroyActiveJob();
        }
    }
}

CLPDJob* CLPDQueue::RemoveWaiting(int nSlot) {
    CLPDJob* pJob = m_Jobs[nSlot];
    for (int nNext = nSlot + 1; nNext < m_nJobs; ++nNext) {
        m_Jobs[nNext - 1] = m_Jobs[nNext];
    }
    --m_nJobs;
    m_Jobs[m_nJobs] = nullptr;
    return pJob;
}

// A removed waiting job ends cancelled, with its accounting line, and its place goes to a
// recovered job that waits for one.
void CLPDQueue::RemoveWaitingJob(int nSlot) {
    CLPDJob* pJob = RemoveWaiting(nSlot);
    pJob->m_bCancel = 1;
    LogJobEnd(m_szName, *pJob, pJob->DataFiles().size());
    delete pJob;
    AdmitRecovered();
}

void CLPDQueue::DestroyActiveJob(bool bKeepFiles) {
    if (bKeepFiles && m_pActiveJob) {
        m_pActiveJob->KeepFiles();
    }
    delete m_pActiveJob;
    m_pActiveJob = nullptr;
}

void QueueThread(CLPDQueue* pQueue) {
    platform::Thread::SetCurrentPriority(platform::ThreadPriority::Normal);
    pQueue->PrintLoop();
}
