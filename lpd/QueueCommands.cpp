// The commands that act on a queue without sending a job: its short and long state, the
// removal of jobs, and pausing and resuming. Each runs on the connection's worker thread and
// takes no lock of its own; the queue and the connection table lock what they read.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "lpd/CLPDConnection.h"
#include "lpd/ConnectionTable.h"
#include "lpd/LPDParse.h"
#include "net/CTCPSocket.h"
#include "spool/CLPDQueue.h"
#include "spool/QueueTable.h"
#include "support/LPDLog.h"

namespace {

// The list item that stands for every job.
constexpr const char* kEveryJob = "all";

// A list item that is no job number but begins like one (a digit or a sign) is a mistyped
// number rather than a user name.
bool LooksLikeNumber(const char* pszItem) {
    return std::isdigit(static_cast<unsigned char>(pszItem[0])) || pszItem[0] == '+' ||
           pszItem[0] == '-';
}

// The jobs that a status list names: by their user or by their number.
JobPicker ListedJobs(char* const* items, int nItems) {
    return [items, nItems](const CLPDJob& job) {
        for (int i = 0; i < nItems; ++i) {
            int nJob = 0;
            if (std::strcmp(items[i], job.m_szUser) == 0 ||
                (LPDParseNumber(items[i], &nJob) && nJob == job.m_nJobNumber)) {
                return true;
            }
        }
        return false;
    };
}

// The jobs that a removal item that is no number names: those of the user, or every job.
JobPicker JobsOfUser(const char* pszItem) {
    if (std::strcmp(pszItem, kEveryJob) == 0) {
        return [](const CLPDJob&) { return true; };
    }
    return [pszItem](const CLPDJob& job) { return std::strcmp(pszItem, job.m_szUser) == 0; };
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
    LPDLog("Queue Status command received from %s\r\n", m_Socket->PeerAddress().c_str());
    CLPDQueue* pQueue = NamedQueue(*this);
    if (pQueue == nullptr) {
        return;
    }
    LPDLog("Queue %s status reported\r\n", pQueue->m_szName);
    // Operands after the queue name list the users and job numbers to report.
    pQueue->ReportStatus(
        m_Socket, m_nOperands > 1 ? ListedJobs(m_Operands + 1, m_nOperands - 1) : JobPicker());
    // Only once the queue's answer is complete and its lock released, so that the two locks
    // are never held together.
    if (bLong) {
        LPDListConnections(m_Socket);
    }
}

void CLPDConnection::RemoveJob() {
    const std::string address = m_Socket->PeerAddress();
    LPDLog("Remove Job command received from %s\r\n", address.c_str());
    CLPDQueue* pQueue = NamedQueue(*this);
    if (pQueue == nullptr) {
        return;
    }
    LPDLog("Queue %s delete accepted\r\n", pQueue->m_szName);
    const char* pszQueue = m_Operands[0];
    // The queue removes a job only for its own user or root, and for "-all" the jobs that came
    // from the asking host.
    const char* pszAgent = m_nOperands >= 2 ? m_Operands[1] : nullptr;
    auto reportRemoved = [&](const std::vector<int>& removed) {
        for (const int nJob : removed) {
            m_Socket->printf("Queue %s: job %i deleted\n", pszQueue, nJob);
            LPDLog("Queue %s: job %i deleted\r\n", pszQueue, nJob);
        }
    };

    if (m_nOperands <= 2) {
        if (pszAgent != nullptr && std::strcmp(pszAgent, "-all") == 0) {
            reportRemoved(pQueue->DeleteJobs(JobsOfUser(kEveryJob), pszAgent, address.c_str()));
        } else if (pQueue->DeleteJob(-1, pszAgent)) {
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
        if (LPDParseNumber(m_Operands[i], &nJob)) {
            if (pQueue->DeleteJob(nJob, pszAgent, address.c_str())) {
                reportRemoved({nJob});
            } else {
                m_Socket->printf("Queue %s: Cannot delete job %i\n", pszQueue, nJob);
                LPDLog("Queue %s: Cannot delete job %i\r\n", pszQueue, nJob);
            }
        } else if (LooksLikeNumber(m_Operands[i])) {
            m_Socket->printf("Queue %s: invalid job number %s\n", pszQueue, m_Operands[i]);
            LPDLog("Queue %s: invalid job number %s\r\n", pszQueue, m_Operands[i]);
        } else {
            reportRemoved(pQueue->DeleteJobs(JobsOfUser(m_Operands[i]), pszAgent, address.c_str()));
        }
    }
}

void CLPDConnection::PauseQueue(bool bPause) {
    LPDLog("Queue %s command received from %s\r\n", bPause ? "pause" : "resume",
           m_Socket->PeerAddress().c_str());
    CLPDQueue* pQueue = NamedQueue(*this);
    if (pQueue == nullptr) {
        return;
    }
    pQueue->Pause(bPause ? 1 : 0);
    m_Socket->printf("Queue %s %s\r\n", m_Operands[0], bPause ? "pausing" : "starting");
}
