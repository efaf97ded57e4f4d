// The service manager's side of the status notifications on POSIX: a datagram socket that a
// service under test reports to, named in NOTIFY_SOCKET while it lives (tests/common/posix/).
#pragma once

#include <string>
#include <vector>

#include "tests/common/Environment.h"

namespace testsupport {

// The reports of a service's life, as the datagrams carry them.
inline const std::string kStartPending = "STATUS=SERVICE_START_PENDING";
inline const std::string kRunning = "STATUS=SERVICE_RUNNING\nREADY=1";
inline const std::string kStopPending = "STATUS=SERVICE_STOP_PENDING\nSTOPPING=1";
inline const std::string kStopped = "STATUS=SERVICE_STOPPED";

class NotifySocket {
  public:
    // Bound at path, or in the abstract namespace for a name that starts with '@'.
    explicit NotifySocket(const std::string& path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // Whether the socket could be bound.
    bool Bound() const { return m_bBound; }
    // "NOTIFY_SOCKET=path", for the environment of a process the test starts.
    std::string Environment() const { return "NOTIFY_SOCKET=" + m_Path; }
    // The next datagram, waiting at most nTimeoutMs; empty after that.
    std::string Next(int nTimeoutMs = 5000);
    // Every datagram already received, without waiting.
    std::vector<std::string> Drain();

  private:
    std::string m_Path;
    ScopedEnv m_Env;
    int m_nSocket = -1;
    bool m_bBound = false;
};

}  // namespace testsupport
