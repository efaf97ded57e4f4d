// Command 02: receives one print job and hands it to its queue. Runs on the connection's
// worker thread.
#include <cstdio>
#include <memory>
#include <new>

#include "lpd/CLPDConnection.h"
#include "lpd/ConnectionTable.h"
#include "net/CTCPSocket.h"
#include "spool/CLPDJob.h"
#include "spool/CLPDQueue.h"
#include "spool/QueueTable.h"
#include "support/LPDLog.h"

namespace {

// Gives back the place that a successful probe reserved in its queue.
struct PlaceRelease {
    void operator()(CLPDQueue* pQueue) const { pQueue->ReleasePlace(); }
};

// With KeepJobs, a complete job that a stop interrupts before its queue has it stays for the
// next start: its client has heard that it was taken.
struct KeepCompleteJob {
    void operator()(CLPDJob* pJob) const noexcept {
        if (pJob->IsComplete()) {
            pJob->KeepFiles();
        }
    }
};

}  // namespace

int CLPDConnection::PrintJob() {
    char szAddress[256] = "";
    m_Socket->GetPeerAddress(szAddress, sizeof szAddress - 1, nullptr);
    LPDLog("Print command received from %s\r\n", szAddress);

    if (m_nOperands < 1) {
        LPDLog("Rejecting command, queue name missing\r\n");
        m_Socket->send(&LPD_NAK, 1, 0);
        return 0;
    }
    CLPDQueue* pQueue = LPDFindQueue(m_Operands[0]);
    if (pQueue == nullptr) {
        LPDLog("Rejecting command, queue name %s unknown\r\n", m_Operands[0]);
        m_Socket->send(&LPD_NAK, 1, 0);
        return 0;
    }
    if (!pQueue->AddJob(nullptr)) {
        LPDLog("Rejecting command, queue %s full\r\n", pQueue->m_szName);
        m_Socket->send(&LPD_NAK, 1, 0);
        return 0;
    }
    // The probe reserved a place, so a job received now is not refused for want of room. The
    // place is given back on every way out, a stop's unwinding included, unless the queue
    // takes the job.
    std::unique_ptr<CLPDQueue, PlaceRelease> place(pQueue);
    LPDLog("Queue %s, job accepted\r\n", pQueue->m_szName);
    m_Socket->send(&LPD_ACK, 1, 0);

    // Until the queue accepts it, the job is ours; destroying it deletes its spool files.
    std::unique_ptr<CLPDJob> pJob(new (std::nothrow) CLPDJob(m_Socket));
    if (!pJob) {
        LPDLog("CLPDConnection::PrintJob: ERROR Failed to allocate LPDJob\r\n");
        return 0;
    }
    std::snprintf(pJob->m_szQueue, sizeof pJob->m_szQueue, "%s", pQueue->m_szName);
    pJob->m_pOnlyClosing = &m_bOnlyClosing;
    std::unique_ptr<CLPDJob, KeepCompleteJob> keep(pJob->m_bKeepJobs ? pJob.get() : nullptr);
    const int bReceived = pJob->Receive();
    pJob->m_pOnlyClosing = nullptr;
    // The client has closed: what is left to do holds no connection place.
    LPDLeaveConnectionTable(this);
    m_bLeftTable = true;
    // A job that its client ended without completing it (no control file, or one that names
    // a file never sent) is queued too, once its record has the block.
    if (bReceived && (pJob->IsComplete() || pJob->Complete("", pJob->m_bKeepJobs))) {
        if (pQueue->AddJob(pJob.get())) {
            // The queue owns the job now, and the job has taken the reserved place.
            static_cast<void>(keep.release());
            static_cast<void>(pJob.release());
            static_cast<void>(place.release());
        } else {
            LPDLog(
                "CLPDConnection::PrintJob: WARNING Queue %s cannot take a complete job; it is "
                "left for the next start\r\n",
                pQueue->m_szName);
            pJob->KeepFiles();
        }
    }
    static_cast<void>(keep.release());
    m_Socket->Close();
    return 1;
}
