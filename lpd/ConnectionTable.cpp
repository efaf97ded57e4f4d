#include "lpd/ConnectionTable.h"

#include <cstdint>
#include <new>

#include "lpd/ConnectionWorkers.h"
#include "net/CTCPSocket.h"
#include "support/LPDLog.h"

platform::Mutex g_csConnections;
CLPDConnection* g_Connections[LPD_MAX_CONNECTIONS];
int g_nConnections = 0;
CLPDConnection* g_pFinishing = nullptr;

namespace {

// Takes the connection out of the table; false when it is not there.
bool TakeFromTable(CLPDConnection* pConnection) REQUIRES(g_csConnections) {
    int i = 0;
    while (i < g_nConnections && g_Connections[i] != pConnection) {
        ++i;
    }
    if (i == g_nConnections) {
        return false;
    }
    --g_nConnections;
    for (; i < g_nConnections; ++i) {
        g_Connections[i] = g_Connections[i + 1];
    }
    g_Connections[g_nConnections] = nullptr;
    return true;
}

// Takes the connection out of the finishing ones; false when it is not there.
bool TakeFromFinishing(CLPDConnection* pConnection) REQUIRES(g_csConnections) {
    for (CLPDConnection** ppNext = &g_pFinishing; *ppNext != nullptr;
         ppNext = &(*ppNext)->m_pNextFinishing) {
        if (*ppNext == pConnection) {
            *ppNext = pConnection->m_pNextFinishing;
            pConnection->m_pNextFinishing = nullptr;
            return true;
        }
    }
    return false;
}

// Moves a connection from the table to the finishing ones; false when it is not in the table.
bool MoveToFinishing(CLPDConnection* pConnection) REQUIRES(g_csConnections) {
    if (!TakeFromTable(pConnection)) {
        return false;
    }
    pConnection->m_pNextFinishing = g_pFinishing;
    g_pFinishing = pConnection;
    return true;
}

// A full table gives the place of its oldest connection that waits only for its client's close
// (its job complete and acknowledged) to a new client: a client that closes after its final
// acknowledgement and connects again at once is not turned away by its own old connection.
// That connection finishes among the finishing ones, of which at most as many as the table's
// places may be still open this way.
bool MoveOutOneThatOnlyCloses() REQUIRES(g_csConnections) {
    int nFinishing = 0;
    for (CLPDConnection* pNext = g_pFinishing; pNext != nullptr; pNext = pNext->m_pNextFinishing) {
        ++nFinishing;
    }
    for (int i = 0; i < g_nConnections && nFinishing < LPD_MAX_CONNECTIONS; ++i) {
        if (g_Connections[i]->m_bOnlyClosing) {
            return MoveToFinishing(g_Connections[i]);
        }
    }
    return false;
}

}  // namespace

CLPDConnection* LPDNewConnection() {
    platform::MutexLock lock(g_csConnections);
    if (g_nConnections >= LPD_MAX_CONNECTIONS && !MoveOutOneThatOnlyCloses()) {
        LPDLog("LPDNewConnection: Limit of %i connections exceeded\r\n", LPD_MAX_CONNECTIONS);
        return nullptr;
    }
    CLPDConnection* pConnection = new (std::nothrow) CLPDConnection;
    if (pConnection == nullptr) {
        LPDLog("LPDNewConnection: Failed to allocate CLPDConnection: %s", LPDErrorText().c_str());
        return nullptr;
    }
    g_Connections[g_nConnections++] = pConnection;
    return pConnection;
}

bool LPDCloseConnection(CLPDConnection* pConnection) {
    {
        platform::MutexLock lock(g_csConnections);
        if (!TakeFromTable(pConnection) && !TakeFromFinishing(pConnection)) {
            // Where addresses are wider than 32 bits, the low 32 bits of the address are shown.
            LPDLog("LPDCloseConnection: Connection %08X not found in list\r\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(pConnection)));
            return false;
        }
        // A worker that closes its own connection may wait for the next one.
        if (pConnection->m_pWorker && pConnection->m_pWorker->m_Thread.IsCurrent()) {
            LPDKeepWorker(pConnection->m_pWorker);
        }
    }
    // Outside the lock: ending another thread's worker waits until it has unwound.
    delete pConnection;
    return true;
}

bool LPDLeaveConnectionTable(CLPDConnection* pConnection) {
    platform::MutexLock lock(g_csConnections);
    return MoveToFinishing(pConnection);
}

void LPDListConnections(CTCPSocket* pSocket) {
    platform::MutexLock lock(g_csConnections);
    if (g_nConnections == 1) {
        pSocket->printf("1 active connection\r\n");
    } else {
        pSocket->printf("%i active connections\r\n", g_nConnections);
    }
    for (int i = 0; i < g_nConnections; ++i) {
        g_Connections[i]->ReportConnection(pSocket);
    }
}

void LPDDestroyConnections() {
    {
        platform::MutexLock lock(g_csConnections);
        while (g_nConnections > 0) {
            --g_nConnections;
            CLPDConnection* pConnection = g_Connections[g_nConnections];
            g_Connections[g_nConnections] = nullptr;
            delete pConnection;
        }
        CLPDConnection* pNext = g_pFinishing;
        g_pFinishing = nullptr;
        while (pNext != nullptr) {
            CLPDConnection* pConnection = pNext;
            pNext = pConnection->m_pNextFinishing;
            delete pConnection;
        }
    }
    LPDEndWaitingWorkers();
}

void LPDStopConnections() {
    platform::MutexLock lock(g_csConnections);
    for (int i = 0; i < g_nConnections; ++i) {
        if (g_Connections[i]->m_pWorker) {
            g_Connections[i]->m_pWorker->m_Thread.RequestStop();
        }
    }
    for (CLPDConnection* pConnection = g_pFinishing; pConnection != nullptr;
         pConnection = pConnection->m_pNextFinishing) {
        if (pConnection->m_pWorker) {
            pConnection->m_pWorker->m_Thread.RequestStop();
        }
    }
    LPDStopWaitingWorkers();
}
