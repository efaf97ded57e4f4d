// The commands that act on a queue without sending a job: its short and long state, the
// removal of jobs, and pausing and resuming. Each runs on the connection's worker thread and
// takes no lock of its own; the queue and the connection table lock what they read.
#include <string>

#include "lpd/CLPDConnection.h"
#include "lpd/ConnectionTable.h"
#include "lpd/LPDParse.h"
#include "net/CTCPSocket.h"
#include "spool/CLPDQueue.h"
#include "spool/QueueTable.h"
#include "support/LPDLog.h"

namespace {

// The client's dotted address.
std::string PeerOf(CTCPSocket& socket) {
    char szAddress[256] = "";
    socket.GetPeerAddress(szAddress, sizeof szAddress - 1, nullptr);
    return szAddress;
}

// The queue that the command's first operand names, or null once the client has been told
// that the name is missing or unknown.
CLPDQueue* NamedQueue(CLPDConnection& connection) {
    if (connection.m_nOperands < 1) {
        connection.m_Socket->puts("Queue name missing\n");
        LPDLog("Queue name missing\r\n");
        return nullptr;
    }
    CLPDQueue* pQueue = LPDFindQueue(connection.m_Operands[0]);
    if (pQueue == nullptr) {
        connection.m_Socket->printf("Queue %s unknown\n", connection.m_Operands[0]);
        LPDLog("Queue %s unknown\r\n", connection.m_Operands[0]);
    }
    return pQueue;
}

}  // namespace

void CLPDConnection::QueueStatus(bool bLong) {
    LPDLog("Queue Status command received from %s\r\n", PeerOf(*m_Socket).c_str());
    CLPDQueue* pQueue = NamedQueue(*this);
    if (pQueue == nullptr) {
        return;
    }
    LPDLog("Queue %s status reported\r\n", pQueue->m_szName);
    pQueue->ReportStatus(m_Socket);
    // Only once the queue's answer is complete and its lock released, so that the two locks
    // are never held together.
    if (bLong) {
        LPDListConnections(m_Socket);
    }
}

void CLPDConnection::RemoveJob() {
    LPDLog("Remove Job command received from %s\r\n", PeerOf(*m_Socket).c_str());
    CLPDQueue* pQueue = NamedQueue(*this);
    if (pQueue == nullptr) {
        return;
    }
    LPDLog("Queue %s delete accepted\r\n", pQueue->m_szName);
    const char* pszQueue = m_Operands[0];
    // The queue removes a job only for its own user or root.
    const char* pszAgent = m_nOperands >= 2 ? m_Operands[1] : nullptr;

    if (m_nOperands <= 2) {
        if (pQueue->DeleteJob(-1, pszAgent)) {
            m_Socket->printf("Queue %s: active job deleted\n", pszQueue);
            LPDLog("Queue %s: active job deleted\r\n", pszQueue);
        } else {
            m_Socket->printf("Queue %s: Cannot delete active job\n", pszQueue);
            LPDLog("Queue %s: Cannot delete active job\r\n", pszQueue);
        }
        return;
    }
    for (int i = 2; i < m_nOperands; ++i) {
        int nJob = 0;
        if (!LPDParseNumber(m_Operands[i], &nJob)) {
            m_Socket->printf("Queue %s: invalid job number %s\n", pszQueue, m_Operands[i]);
            LPDLog("Queue %s: invalid job number %s\r\n", pszQueue, m_Operands[i]);
        } else if (pQueue->DeleteJob(nJob, pszAgent)) {
            m_Socket->printf("Queue %s: job %i deleted\n", pszQueue, nJob);
            LPDLog("Queue %s: job %i deleted\r\n", pszQueue, nJob);
        } else {
            m_Socket->printf("Queue %s: Cannot delete job %i\n", pszQueue, nJob);
            LPDLog("Queue %s: Cannot delete job %i\r\n", pszQueue, nJob);
        }
    }
}

void CLPDConnection::PauseQueue(bool bPause) {
    LPDLog("Queue %s command received from %s\r\n", bPause ? "pause" : "resume",
           PeerOf(*m_Socket).c_str());
    CLPDQueue* pQueue = NamedQueue(*this);
    if (pQueue == nullptr) {
        return;
    }
    pQueue->Pause(bPause ? 1 : 0);
    m_Socket->printf("Queue %s %s\r\n", m_Operands[0], bPause ? "pausing" : "starting");
}
