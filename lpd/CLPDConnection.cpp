#include "lpd/CLPDConnection.h"

#include <algorithm>
#include <iterator>

#include "lpd/ConnectionTable.h"
#include "lpd/ConnectionWorkers.h"
#include "net/CTCPSocket.h"
#include "support/LPDLog.h"

namespace {

// The handler of each command code; any other code has none.
struct Command {
    int nCode;
    void (*pHandler)(CLPDConnection& connection);
};

constexpr Command kCommands[] = {
    {0x01, [](CLPDConnection& connection) { connection.PauseQueue(false); }},
    {0x02, [](CLPDConnection& connection) { connection.PrintJob(); }},
    {0x03, [](CLPDConnection& connection) { connection.QueueStatus(false); }},
    {0x04, [](CLPDConnection& connection) { connection.QueueStatus(true); }},
    {0x05, [](CLPDConnection& connection) { connection.RemoveJob(); }},
    {'@', [](CLPDConnection& connection) { connection.PauseQueue(true); }},
    {'A', [](CLPDConnection& connection) { connection.PauseQueue(false); }},
};

}  // namespace

CLPDConnection::CLPDConnection() : m_Socket(nullptr), m_Operands{}, m_nOperands(0), m_szLine{} {}

CLPDConnection::~CLPDConnection() {
    if (m_pWorker && !m_pWorker->m_Thread.IsCurrent()) {
        m_pWorker->m_Thread.Stop();
    }
    m_pWorker.reset();
    if (m_Socket != nullptr) {
        m_Socket->Close();
        delete m_Socket;
    }
}

bool CLPDConnection::ServiceConnection(CTCPSocket* pSocket) {
    std::unique_ptr<CTCPSocket> pAccepted(pSocket);
    {
        // The listing of another worker reads m_Socket under this lock.
        platform::MutexLock lock(g_csConnections);
        m_Socket = pAccepted.release();
    }
    if (LPDStartWorker(this)) {
        return true;
    }
    {
        platform::MutexLock lock(g_csConnections);
        pAccepted.reset(m_Socket);
        m_Socket = nullptr;
    }
    pAccepted->Close();
    pAccepted.reset();
    LPDLog("CLPDConnection::ServiceConnection: ERROR Failed to create thread\r\n");
    return false;
}

void CLPDConnection::Run() {
    // Here rather than in the accept loop, which has to keep up with new clients; the result
    // is ignored.
    m_Socket->SetKeepAlive();
    if (m_Socket->gets(m_szLine, LPD_MAX_LINE) == nullptr) {
        LPDLog("CLPDConnection::Run: ERROR m_Socket->gets failed\r\n");
    } else {
        const int nCode = LPDParseLine(m_Operands, &m_nOperands, LPD_MAX_OPERANDS, m_szLine);
        const Command* pCommand =
            std::find_if(std::begin(kCommands), std::end(kCommands),
                         [nCode](const Command& command) { return command.nCode == nCode; });
        if (pCommand != std::end(kCommands)) {
            pCommand->pHandler(*this);
        } else {
            char szAddress[256] = "";
            m_Socket->GetPeerAddress(szAddress, sizeof szAddress - 1, nullptr);
            LPDLog("Unrecognised command %X from host %s\r\n", static_cast<unsigned>(nCode),
                   szAddress);
        }
    }
    // The place in the table is free before the client sees the close, so that a client that
    // connects again once it has seen it finds the place free. (A print job has left the
    // table already.)
    if (!m_bLeftTable) {
        LPDLeaveConnectionTable(this);
    }
    // With lingering on, the close waits up to 10 seconds for unsent data to go out. A print
    // job has closed its socket already, as soon as its client was done.
    if (m_Socket->Handle() != platform::kInvalidSocket) {
        m_Socket->Close();
    }
    // Out of the table, the socket is no listing's to read.
    delete m_Socket;
    m_Socket = nullptr;
    // This releases the record: nothing of it may be touched afterwards.
    LPDCloseConnection(this);
}

void CLPDConnection::ReportConnection(CTCPSocket* pSocket) {
    if (m_Socket == nullptr) {
        pSocket->printf("Connection not connected\n");
        return;
    }
    char szAddress[256] = "";
    int nPort = 0;
    m_Socket->GetPeerAddress(szAddress, sizeof szAddress - 1, &nPort);
    pSocket->printf("Connection connected to %s on port %i\n", szAddress, nPort);
}
