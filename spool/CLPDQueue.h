// One named print queue bound to one output device, with its own printing thread.
//
// Threads: the printing thread (PrintLoop); connection threads (AddJob, ReleasePlace,
// DeleteJob, ReportStatus, Pause); the service thread (Start at start-up); the stopping thread
// (Stop and destruction). m_csQueue is held only for short steps and never together with
// another lock but the log's; m_csStart is never held together with m_csQueue.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Environment.h"
#include "platform/Thread.h"
#include "spool/CLPDJob.h"
#include "support/LPDProtocol.h"

class CTCPSocket;

// Selects jobs of a queue, called under the queue's lock.
using JobPicker = std::function<bool(const CLPDJob&)>;

// The waiting list's slots: the 16 waiting jobs that a probe allows, and a place for each
// reception in progress, which a probe keeps for its job even when the queue fills meanwhile.
constexpr int LPD_QUEUE_SLOTS = LPD_MAX_JOBS + LPD_MAX_CONNECTIONS;

constexpr int QS_STOPPED = 1;
constexpr int QS_IDLE = 2;
constexpr int QS_PRINTING = 3;
constexpr int QS_PAUSED = 4;

class CLPDQueue {
  public:
    CLPDQueue(const char* pszName, const char* pszOutput,
              platform::Environment& env = platform::Environment::System());
    // Ends the printing thread, destroys the job it was printing, then the waiting jobs,
    // newest first.
    ~CLPDQueue();
    CLPDQueue(const CLPDQueue&) = delete;
    CLPDQueue& operator=(const CLPDQueue&) = delete;

    // Starts the printing thread; 0 when the queue is not stopped or already has a thread.
    int Start();
    // Until the next Start, AddJob leaves the stopped queue stopped and its jobs wait: the
    // start-up gives recovered jobs back before the service runs, and prints them only then.
    void HoldUntilStart();
    // Ends the printing thread at once; the job it was printing is destroyed with its data
    // file (kept for the next start after KeepJobsAtStop). The waiting jobs stay.
    void Stop();
    // From now on Stop and the destruction leave the files and records of the printing and
    // the waiting jobs for the next start.
    void KeepJobsAtStop();
    // Pauses (nonzero) or resumes the queue. With KeepJobs a pause is kept in the spool folder
    // for the next start, and a resume forgets a kept one.
    int Pause(int bPause);
    // Called once the queue is built, before Start: with KeepJobs a pause kept from the last
    // run holds, and Start leaves the printing thread paused; without, a kept pause is
    // forgotten.
    void RestorePause();
    // With a job: accepts the job when it has a place; an accepted job uses up the place its
    // probe reserved. With null (a probe): starts a stopped queue and reserves a place when
    // fewer than 16 jobs wait, a slot is free and no recovered job waits for one; receptions
    // in progress do not count as waiting jobs. pnJobNumber, when given, receives the number of
    // the job accepted: the printing thread may have printed and destroyed the job itself by the
    // time AddJob returns.
    int AddJob(CLPDJob* pJob, int* pnJobNumber = nullptr);
    // Takes a job that the previous run left complete: it joins the waiting jobs now when
    // there is a place, or else as soon as one frees, before any new job and in the order
    // given. The queue owns it either way. 1 when it joined at once, 0 when it waits.
    int AddRecoveredJob(CLPDJob* pJob);
    // Gives back the place a successful probe reserved, when the reception ends without its
    // job being accepted. Takes no lock, so it may run while a stop unwinds the thread.
    void ReleasePlace() noexcept;
    // Cancels the active job or removes a waiting one, only for the job's own user or "root",
    // or for the agent "-all" when the job came from pszAddress; a null agent removes nothing.
    int DeleteJob(int nJobNumber, const char* pszAgent, const char* pszAddress = "");
    // Cancels the active job and removes the waiting jobs that picked selects and the agent
    // may remove (as DeleteJob); the numbers of those jobs, the active one first.
    std::vector<int> DeleteJobs(const JobPicker& picked, const char* pszAgent,
                                const char* pszAddress);
    // The state line, then the waiting jobs; only those that listed selects when it is given.
    int ReportStatus(CTCPSocket* pSocket, const JobPicker& listed = nullptr);

    // The printing thread's loop.
    void PrintLoop();

    char m_szName[LPD_MAX_QUEUENAME + 1];
    // The name of the queue's value in the Queue key, which names its device at each print
    // (LPDSettingQueueDevice).
    char m_szOutput[LPD_MAX_PATH + 1];
    // Serialises Start, Pause and Stop, so that one printing thread at most is made and the
    // events are made only while the queue is stopped. The event pointers are written only
    // under it, before any printing thread exists; once a thread runs or the state has left
    // QS_STOPPED they do not change until the destruction, and are read without it.
    platform::Mutex m_csStart;
    std::unique_ptr<platform::Thread> m_hThread GUARDED_BY(m_csStart);
    // RestorePause found a kept pause: Start does not give the printing thread leave to print.
    bool m_bStartPaused GUARDED_BY(m_csStart) = false;
    std::unique_ptr<platform::ManualResetEvent> m_hQueueActive;
    std::unique_ptr<platform::ManualResetEvent> m_hJobAvailable;
    // Guards the waiting list, m_nJobs, m_pActiveJob and m_nNextJob.
    platform::Mutex m_csQueue;
    CLPDJob* m_Jobs[LPD_QUEUE_SLOTS] GUARDED_BY(m_csQueue);
    int m_nJobs GUARDED_BY(m_csQueue);
    CLPDJob* m_pActiveJob GUARDED_BY(m_csQueue);
    int m_nNextJob GUARDED_BY(m_csQueue);
    // Recovered jobs waiting for a place, oldest first, linked by CLPDJob::m_pNextRecovered.
    CLPDJob* m_pRecovered GUARDED_BY(m_csQueue) = nullptr;
    // A probe came while the queue was paused: the printing thread takes no job at its next
    // take step but goes back to the pause, however late it wakes.
    bool m_bProbedWhilePaused GUARDED_BY(m_csQueue) = false;
    std::atomic<int> m_nState;
    // Places reserved by probes whose jobs are still being received. Raised only under
    // m_csQueue, where m_nJobs + m_nReserved never exceeds LPD_QUEUE_SLOTS; lowered anywhere.
    std::atomic<int> m_nReserved;
    std::atomic<bool> m_bKeepJobs{false};
    // Set by HoldUntilStart, cleared by Start.
    std::atomic<bool> m_bHeld{false};

  private:
    int StartLocked() REQUIRES(m_csStart);
    // Start for AddJob: also true when another caller has just made the printing thread.
    int StartForJob();
    // A new job, or a recovered one, may join: fewer than 16 wait and a slot is free.
    bool HasPlace() const REQUIRES(m_csQueue);
    // Moves recovered jobs into the places that are free.
    void AdmitRecovered() REQUIRES(m_csQueue);
    // Lowers m_nReserved when it is above 0; true when it did.
    bool TakeReservation() noexcept;
    // Takes the job in slot nSlot out of the waiting list, closing the gap.
    CLPDJob* RemoveWaiting(int nSlot) REQUIRES(m_csQueue);
    // Removes the waiting job in nSlot for a remove command and destroys it.
    void RemoveWaitingJob(int nSlot) REQUIRES(m_csQueue);
    // AddJob's room test and insertion, and a probe.
    int Insert(CLPDJob* pJob, int* pnJobNumber);
    // With bKeepFiles the job's files and record stay for the next start.
    void DestroyActiveJob(bool bKeepFiles = false) REQUIRES(m_csQueue);

    platform::Environment& m_Env;
};

// The printing thread's routine.
void QueueThread(CLPDQueue* pQueue);
