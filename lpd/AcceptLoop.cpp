// The accept loop: takes each client from the listener and hands it to a connection.
#include "lpd/AcceptLoop.h"

#include <cstdint>
#include <memory>

#include "lpd/AllowedHosts.h"
#include "lpd/ConnectionTable.h"
#include "net/CTCPSocket.h"
#include "platform/Environment.h"
#include "support/LPDLog.h"
#include "support/LPDSettings.h"

namespace {

// The pause after an accept that found no free descriptor. Accepting again at once would fail
// the same way at full speed; a connection that ends frees one.
constexpr uint32_t LPD_ACCEPT_PAUSE_MS = 100;

// The options that every accepted socket gets before it is served; results are ignored. The
// keepalive is set by the connection's own thread (CLPDConnection::Run): this thread makes
// every connection's worker, and each of its system calls delays all the clients behind it in
// the listen queue, which holds only LPD_BACKLOG of them.
void ConfigureAcceptedSocket(CTCPSocket& socket, uint32_t nIdleTimeoutMs) {
    socket.SetLinger(1, LPD_LINGER_SECONDS);
    socket.SetIdleTimeout(nIdleTimeoutMs);
}

}  // namespace

void LPDAcceptLoop(CTCPSocket& listener, const std::atomic<int>& bRunning, uint32_t nIdleTimeoutMs,
                   platform::Environment& env) {
    CLPDAllowedHosts allowed;
    allowed.Read(LPDSettingAllowedHosts());
    while (bRunning) {
        char szAddress[256];
        // Held here until a connection owns it, so that a stop in between releases it.
        std::unique_ptr<CTCPSocket> pSocket(listener.Accept(szAddress, sizeof szAddress - 1));
        if (!pSocket) {
            char szError[256];
            LPDLog("CLPDServer::LPD: Error accepting connection: %s\r\n",
                   listener.ErrorText(szError, sizeof szError - 1));
            if (listener.m_nLastError == platform::kWsaEmfile) {
                env.Sleep(LPD_ACCEPT_PAUSE_MS);
            }
            continue;
        }
        // Before the connection takes a place in the table: a refused host never fills it.
        if (!allowed.Allows(pSocket->PeerSocketAddress())) {
            LPDLog("LPDNewConnection: Connection from %s refused\r\n", szAddress);
            pSocket->Close();
            continue;
        }
        ConfigureAcceptedSocket(*pSocket, nIdleTimeoutMs);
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
