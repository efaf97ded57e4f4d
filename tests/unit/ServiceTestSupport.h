// Fixtures for the service tests: a notification socket of the test's own that receives the
// status reports, and the event file's lines.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "SpoolTestSupport.h"

namespace servicetest {

inline const std::string kStartPending = "STATUS=SERVICE_START_PENDING";
inline const std::string kRunning = "STATUS=SERVICE_RUNNING\nREADY=1";
inline const std::string kStopPending = "STATUS=SERVICE_STOP_PENDING\nSTOPPING=1";
inline const std::string kStopped = "STATUS=SERVICE_STOPPED";

// A datagram socket bound at path (or, for a name starting with '@', in the abstract
// namespace) and named in NOTIFY_SOCKET while it lives.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& path) : m_Env("NOTIFY_SOCKET", path) {
        m_nFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (address.sun_path[0] == '@') {
            address.sun_path[0] = '\0';
        }
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
        EXPECT_EQ(bind(m_nFd, reinterpret_cast<sockaddr*>(&address), length), 0)
            << std::strerror(errno);
    }
    ~NotifySocket() { close(m_nFd); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // The next datagram, waiting at most five seconds; empty after that.
    std::string Next() {
        pollfd entry{m_nFd, POLLIN, 0};
        if (poll(&entry, 1, 5000) != 1) {
            return "";
        }
        return Receive();
    }
    // Every datagram already received, without waiting.
    std::vector<std::string> Drain() {
        std::vector<std::string> messages;
        for (std::string message; !(message = Receive()).empty();) {
            messages.push_back(message);
        }
        return messages;
    }

  private:
    std::string Receive() {
        char buffer[512];
        const ssize_t n = recv(m_nFd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }

    spooltest::ScopedEnv m_Env;
    int m_nFd = -1;
};

// The lines of the event file.
inline std::vector<std::string> EventLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(spooltest::ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace servicetest
