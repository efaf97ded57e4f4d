// The accept thread: takes each client from the listener and hands it to a connection.
#include <cstdint>
#include <memory>

#include "lpd/ConnectionTable.h"
#include "service/CLPDServer.h"
#include "support/LPDLog.h"

namespace {

// The options that every accepted socket gets before it is served; results are ignored. The
// keepalive is set by the connection's own thread (CLPDConnection::Run): this thread makes
// every connection's worker, and each of its system calls delays all the clients behind it in
// the listen queue, which holds only LPD_BACKLOG of them.
void ConfigureAcceptedSocket(CTCPSocket& socket, uint32_t nIdleTimeoutMs) {
    socket.SetLinger(1, LPD_LINGER_SECONDS);
    socket.SetIdleTimeout(nIdleTimeoutMs);
}

}  // namespace

void MainThread(CLPDServer* pServer) {
    platform::Thread::SetCurrentPriority(platform::ThreadPriority::AboveNormal);
    pServer->LPD();
}

void CLPDServer::LPD() {
    while (m_bRunning) {
        char szAddress[256];
        // Held here until a connection owns it, so that a stop in between releases it.
        std::unique_ptr<CTCPSocket> pSocket(m_pListener->Accept(szAddress, sizeof szAddress - 1));
        if (!pSocket) {
            char szError[256];
            LPDLog("CLPDServer::LPD: Error accepting connection: %s\r\n",
                   m_pListener->ErrorText(szError, sizeof szError - 1));
            continue;
        }
        ConfigureAcceptedSocket(*pSocket, m_nIdleTimeoutMs);
        CLPDConnection* pConnection = LPDNewConnection();
        if (pConnection == nullptr) {
            pSocket->Close();
            continue;
        }
        if (!pConnection->ServiceConnection(pSocket.release())) {
            LPDCloseConnection(pConnection);
        }
    }
}
