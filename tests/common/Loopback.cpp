/*
 * Builds blocking loopback helpers and the test client on the small set of calls in SocketCalls.h,
 * so nothing here depends on the system. A client connects in its constructor and owns the socket
 * until Close or its destructor. After a failed connect the socket is -1; sends then do nothing
 * and reads report failure at once. Reads first wait for readiness, which is what bounds them by
 * the time-out.
 */
#include "tests/common/Loopback.h"

#include <cstring>

#include "tests/common/SocketCalls.h"

namespace testsupport {

int FreePort() {
    // Port 0 lets the system choose; the port is read back before the socket closes, and nothing
    // reserves it afterwards.
    const int nSocket = ListenLoopback(0, 1);
    const int port = LocalPort(nSocket);
    CloseSocket(nSocket);
    return port;
}

int ConnectTcp(const char* pszAddress, int port) {
    const int nSocket = calls::StreamSocket(std::strchr(pszAddress, ':') != nullptr);
    if (nSocket >= 0 && !calls::ConnectTo(nSocket, pszAddress, port)) {
        CloseSocket(nSocket);
        return -1;
    }
    return nSocket;
}

int ConnectLoopback(int port) {
    return ConnectTcp("127.0.0.1", port);
}

int ListenLoopback(int port, int backlog) {
    const int nSocket = calls::StreamSocket(false);
    if (nSocket >= 0 && !calls::BindAndListen(nSocket, "127.0.0.1", port, backlog)) {
        CloseSocket(nSocket);
        return -1;
    }
    return nSocket;
}

bool SendAll(int socket, const void* data, size_t length) {
    const char* pData = static_cast<const char*>(data);
    while (length > 0) {
        // A send may take only part of the bytes, so the pointer and the remaining length advance
        // by the count accepted.
        const long n = calls::SendSome(socket, pData, length);
        if (n <= 0) {
            return false;
        }
        pData += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

Client::Client(int port, std::chrono::milliseconds timeout)
    : m_nSocket(ConnectLoopback(port)), m_Timeout(timeout) {}

Client::Client(const std::string& address, int port, std::chrono::milliseconds timeout)
    : m_nSocket(ConnectTcp(address.c_str(), port)), m_Timeout(timeout) {}

Client::~Client() {
    Close();
}

bool Client::Readable(int milliseconds) const {
    return m_nSocket >= 0 && calls::Readable(m_nSocket, milliseconds);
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
    char byte;
    // The cast keeps a received 0xFF apart from the failure value: it returns 255, not -1.
    return calls::ReceiveSome(m_nSocket, &byte, 1) == 1 ? static_cast<unsigned char>(byte) : -1;
}

std::string Client::ReadAll() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + m_Timeout;
    while (std::chrono::steady_clock::now() < deadline &&
           Readable(static_cast<int>(m_Timeout.count()))) {
        char buffer[4096];
        const long n = calls::ReceiveSome(m_nSocket, buffer, sizeof buffer);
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
    // ReadByte gives -1 for both a time-out and a closed connection. Only the closed one still
    // counts as readable, so a look without waiting tells them apart. Bytes still arriving are
    // discarded on the way.
    return Readable(0);
}

int Client::ReadToEnd(std::string& received) {
    const auto deadline = std::chrono::steady_clock::now() + m_Timeout;
    while (m_nSocket >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Each wait gets only what is left until the deadline, so a server that keeps trickling
        // bytes cannot extend the total time.
        if (left.count() <= 0 || !Readable(static_cast<int>(left.count()))) {
            return -1;
        }
        char buffer[4096];
        const long n = calls::ReceiveSome(m_nSocket, buffer, sizeof buffer);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            return calls::ReceiveError();
        }
        received.append(buffer, static_cast<size_t>(n));
    }
    return -1;
}

void Client::ShutdownWrite() {
    if (m_nSocket >= 0) {
        calls::ShutdownWrite(m_nSocket);
    }
}

void Client::Close() {
    CloseSocket(m_nSocket);
    // Marks the socket as closed, so that the destructor after an explicit Close does not close a
    // descriptor number that may have been reused.
    m_nSocket = -1;
}

int Client::LocalPort() const {
    return testsupport::LocalPort(m_nSocket);
}

}  // namespace testsupport
