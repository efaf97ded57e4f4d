// The socket calls of the loopback helpers on Windows Sockets. Each socket made here holds one
// start of Windows Sockets until it is closed, so that once the test's own sockets are closed
// the process's count of starts is the code under test's alone. A SOCKET is held as int: the
// values Windows hands out fit.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <cstdint>

#include "tests/common/Loopback.h"
#include "tests/common/NumericAddress.h"
#include "tests/common/SocketCalls.h"

namespace testsupport {

namespace {

SOCKET Native(int socket) {
    return static_cast<SOCKET>(socket);
}

bool Start() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

int Size(size_t length) {
    return length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
}

}  // namespace

int LocalPort(int socket) {
    sockaddr_in address{};
    int length = sizeof address;
    getsockname(Native(socket), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void CloseSocket(int socket) {
    if (socket >= 0) {
        closesocket(Native(socket));
        WSACleanup();
    }
}

namespace calls {

int StreamSocket(bool bInet6) {
    if (!Start()) {
        return -1;
    }
    const SOCKET socket = WSASocketW(bInet6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr,
                                     0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        WSACleanup();
        return -1;
    }
    return static_cast<int>(socket);
}

bool ConnectTo(int socket, const char* pszAddress, int port) {
    int nLength = 0;
    const sockaddr_storage address = NumericAddress(pszAddress, port, &nLength);
    return connect(Native(socket), reinterpret_cast<const sockaddr*>(&address), nLength) == 0;
}

// On Windows, SO_REUSEADDR would let a second socket take a port that is in use; the listener
// asks for its port to itself instead, so that a port in use is refused as on POSIX.
bool BindAndListen(int socket, const char* pszAddress, int port, int backlog) {
    const BOOL on = TRUE;
    setsockopt(Native(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
    int nLength = 0;
    const sockaddr_storage address = NumericAddress(pszAddress, port, &nLength);
    return bind(Native(socket), reinterpret_cast<const sockaddr*>(&address), nLength) == 0 &&
           listen(Native(socket), backlog) == 0;
}

long SendSome(int socket, const char* pData, size_t length) {
    return ::send(Native(socket), pData, Size(length), 0);
}

long ReceiveSome(int socket, char* pBuffer, size_t length) {
    return ::recv(Native(socket), pBuffer, Size(length), 0);
}

int ReceiveError() {
    const int nError = WSAGetLastError();
    return nError == WSAECONNRESET ? ECONNRESET : nError;
}

bool Readable(int socket, int milliseconds) {
    WSAPOLLFD entry{Native(socket), POLLRDNORM, 0};
    return WSAPoll(&entry, 1, milliseconds) == 1;
}

void ShutdownWrite(int socket) {
    shutdown(Native(socket), SD_SEND);
}

void CloseWithReset(int socket) {
    const linger reset = {1, 0};
    setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
               sizeof reset);
    CloseSocket(socket);
}

bool GetLinger(int socket, int& nOn, int& nSeconds) {
    linger value{};
    int length = sizeof value;
    if (getsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&value),
                   &length) != 0) {
        return false;
    }
    nOn = value.l_onoff;
    nSeconds = value.l_linger;
    return true;
}

bool GetKeepAlive(int socket, bool& bOn) {
    DWORD nValue = 0;
    int length = sizeof nValue;
    if (getsockopt(Native(socket), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&nValue),
                   &length) != 0) {
        return false;
    }
    bOn = nValue != 0;
    return true;
}

}  // namespace calls

}  // namespace testsupport
