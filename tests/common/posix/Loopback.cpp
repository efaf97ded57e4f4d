#include "tests/common/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace testsupport {

namespace {

sockaddr_in Address(const char* pszAddress, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, pszAddress, &address.sin_addr);
    return address;
}

}  // namespace

int FreePort() {
    const int nSocket = ListenLoopback(0, 1);
    const int port = LocalPort(nSocket);
    CloseSocket(nSocket);
    return port;
}

int LocalPort(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int ConnectTcp(const char* pszAddress, int port) {
    const int nSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Address(pszAddress, port);
    if (nSocket >= 0 &&
        connect(nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(nSocket);
        return -1;
    }
    return nSocket;
}

int ConnectLoopback(int port) {
    return ConnectTcp("127.0.0.1", port);
}

int ListenLoopback(int port, int backlog) {
    const int nSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nSocket < 0) {
        return -1;
    }
    const int on = 1;
    setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = Address("127.0.0.1", port);
    if (bind(nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(nSocket, backlog) != 0) {
        close(nSocket);
        return -1;
    }
    return nSocket;
}

bool SendAll(int socket, const void* data, size_t length) {
    const char* pData = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::send(socket, pData, length, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        pData += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void CloseSocket(int socket) {
    if (socket >= 0) {
        close(socket);
    }
}

Client::Client(int port, std::chrono::milliseconds timeout)
    : m_nSocket(ConnectLoopback(port)), m_Timeout(timeout) {}

Client::~Client() {
    Close();
}

bool Client::Readable(int milliseconds) const {
    pollfd entry{m_nSocket, POLLIN, 0};
    return m_nSocket >= 0 && poll(&entry, 1, milliseconds) == 1;
}

void Client::Send(const std::string& bytes) {
    if (m_nSocket >= 0) {
        SendAll(m_nSocket, bytes.data(), bytes.size());
    }
}

int Client::ReadByte() {
    if (!Readable(static_cast<int>(m_Timeout.count()))) {
        return -1;
    }
    unsigned char byte;
    return ::recv(m_nSocket, &byte, 1, 0) == 1 ? byte : -1;
}

std::string Client::ReadAll() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + m_Timeout;
    while (std::chrono::steady_clock::now() < deadline &&
           Readable(static_cast<int>(m_Timeout.count()))) {
        char buffer[4096];
        const ssize_t n = ::recv(m_nSocket, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

bool Client::WaitClosed() {
    while (ReadByte() >= 0) {
    }
    return Readable(0);
}

int Client::ReadToEnd(std::string& received) {
    const auto deadline = std::chrono::steady_clock::now() + m_Timeout;
    while (m_nSocket >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !Readable(static_cast<int>(left.count()))) {
            return -1;
        }
        char buffer[4096];
        const ssize_t n = ::recv(m_nSocket, buffer, sizeof buffer, 0);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            return errno;
        }
        received.append(buffer, static_cast<size_t>(n));
    }
    return -1;
}

void Client::ShutdownWrite() {
    if (m_nSocket >= 0) {
        shutdown(m_nSocket, SHUT_WR);
    }
}

void Client::Close() {
    CloseSocket(m_nSocket);
    m_nSocket = -1;
}

int Client::LocalPort() const {
    return testsupport::LocalPort(m_nSocket);
}

}  // namespace testsupport
