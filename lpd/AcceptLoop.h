// The accept loop of the accept thread.
#pragma once

#include <atomic>
#include <cstdint>

class CTCPSocket;
namespace platform {
class Environment;
}

// Takes each client from the listening socket while bRunning is set, closes it at once
// without a word when "AllowedHosts" (read as the loop begins) does not allow its address,
// and otherwise gives it its socket
// options (an idle limit of nIdleTimeoutMs, 0 for none) and hands it to a new connection in
// the table. An accept that finds no free descriptor is followed by a pause in env's Sleep.
// Returns when bRunning is cleared after an accept; a stop of the thread unwinds it from the
// wait in Accept or in the pause.
void LPDAcceptLoop(CTCPSocket& listener, const std::atomic<int>& bRunning, uint32_t nIdleTimeoutMs,
                   platform::Environment& env);
