/*
 * Binds a Unix datagram socket at the given path and reads from it one datagram per call. The
 * constructor leaves the socket unbound when it cannot be created or the path does not fit, which
 * Bound() tells. Drain repeats Next with no wait until it gives an empty string.
 */
#include "tests/common/posix/NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace testsupport {

NotifySocket::NotifySocket(const std::string& path)
    : m_Path(path),
      m_Env("NOTIFY_SOCKET", path),
      m_nSocket(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    if (m_nSocket < 0 || path.size() >= sizeof address.sun_path) {
        return;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (address.sun_path[0] == '@') {
        address.sun_path[0] = '\0';
    }
    // The length ends with the path's last byte, since every byte it covers is part of an abstract
    // name, trailing zeros too.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    m_bBound = bind(m_nSocket, reinterpret_cast<sockaddr*>(&address), length) == 0;
}

NotifySocket::~NotifySocket() {
    if (m_nSocket >= 0) {
        close(m_nSocket);
    }
}

std::string NotifySocket::Next(int nTimeoutMs) {
    pollfd entry{m_nSocket, POLLIN, 0};
    if (m_nSocket < 0 || poll(&entry, 1, nTimeoutMs) != 1) {
        return "";
    }
    char buffer[512];
    const ssize_t n = recv(m_nSocket, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

std::vector<std::string> NotifySocket::Drain() {
    std::vector<std::string> messages;
    for (std::string message; !(message = Next(0)).empty();) {
        messages.push_back(message);
    }
    return messages;
}

}  // namespace testsupport
