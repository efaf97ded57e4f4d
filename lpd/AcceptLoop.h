// The accept loop of the accept thread.
#pragma once

#include <atomic>
#include <cstdint>

class CTCPSocket;

// Takes each client from the listening socket while bRunning is set, gives it its socket
// options (an idle limit of nIdleTimeoutMs, 0 for none) and hands it to a new connection in
// the table. Returns when bRunning is cleared after an accept; a stop of the thread unwinds it
// from the wait in Accept.
void LPDAcceptLoop(CTCPSocket& listener, const std::atomic<int>& bRunning, uint32_t nIdleTimeoutMs);
