// IPv4 and IPv6 stream sockets on Windows Sockets. Every socket is non-blocking; a call that cannot
// go on now waits for the socket's network event (WSAEventSelect on the calling thread's socket
// event) together with the thread's stop event, so that a stop ends it at once.
#include "platform/Socket.h"

// winsock2.h comes before windows.h, which would include the older winsock.h.
#include <winsock2.h>

#include <mstcpip.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/Thread.h"
#include "platform/common/SocketNative.h"
#include "platform/win32/StopWait.h"

namespace platform {

namespace {

// A wait for a network event looks at the socket again after this long even when no event
// came, so that a wake-up the socket layer fails to signal costs a delay, not a hang.
constexpr DWORD kRecheckMs = 1000;

// TCP keepalive: a peer silent for 60 s is probed every 10 s.
constexpr ULONG kKeepAliveIdleMs = 60000;
constexpr ULONG kKeepAliveIntervalMs = 10000;

SOCKET Native(SocketHandle socket) {
    return static_cast<SOCKET>(socket);
}

// Non-blocking, and not inherited by processes that the server might start.
bool Prepare(SOCKET socket) {
    u_long nNonBlocking = 1;
    if (ioctlsocket(socket, FIONBIO, &nNonBlocking) != 0) {
        return false;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    return true;
}

// Selects the socket's network events on the calling thread's socket event for one wait, and
// takes the selection back afterwards: an event left selected would be signalled for this
// socket after its thread has gone and its handle has been reused.
class SocketWait {
  public:
    SocketWait(SOCKET socket, long events) : m_Socket(socket), m_hEvent(CurrentSocketEvent()) {
        if (m_hEvent != nullptr) {
            ResetEvent(m_hEvent);
            m_bSelected = WSAEventSelect(m_Socket, m_hEvent, events) == 0;
        }
    }
    ~SocketWait() {
        if (m_bSelected) {
            const int nError = WSAGetLastError();
            WSAEventSelect(m_Socket, nullptr, 0);
            WSASetLastError(nError);
        }
    }
    SocketWait(const SocketWait&) = delete;
    SocketWait& operator=(const SocketWait&) = delete;

    // False (the last socket error tells why) when the events could not be selected.
    bool Selected() const {
        if (!m_bSelected && m_hEvent == nullptr) {
            WSASetLastError(WSAENOBUFS);
        }
        return m_bSelected;
    }

    // Waits until an event is recorded or milliseconds have passed.
    void Wait(DWORD milliseconds) {
        WaitUnlessStopped(m_hEvent, milliseconds);
        WSANETWORKEVENTS events{};
        WSAEnumNetworkEvents(m_Socket, m_hEvent, &events);
    }

  private:
    const SOCKET m_Socket;
    const HANDLE m_hEvent;
    bool m_bSelected = false;
};

// Repeats attempt (a call that fails with SOCKET_ERROR, or INVALID_SOCKET) until it succeeds or
// fails for another reason than a lack of data or room, waiting for events on the socket in
// between.
template <typename Attempt>
auto WithWaits(SOCKET socket, long events, Attempt attempt) -> decltype(attempt()) {
    ThrowIfStopRequested();
    auto nResult = attempt();
    if (nResult != static_cast<decltype(nResult)>(SOCKET_ERROR) ||
        WSAGetLastError() != WSAEWOULDBLOCK) {
        return nResult;
    }
    SocketWait wait(socket, events);
    if (!wait.Selected()) {
        return nResult;
    }
    for (;;) {
        wait.Wait(kRecheckMs);
        nResult = attempt();
        if (nResult != static_cast<decltype(nResult)>(SOCKET_ERROR) ||
            WSAGetLastError() != WSAEWOULDBLOCK) {
            return nResult;
        }
    }
}

}  // namespace

int SocketLastError() {
    return WSAGetLastError();
}

int SocketStartup(uint16_t version) {
    WSADATA data{};
    return WSAStartup(version, &data);
}

int SocketCleanup() {
    return WSACleanup();
}

SocketHandle SocketCreate(uint16_t family) {
    const bool bInet6 = family == kAddressFamilyInet6;
    const SOCKET nSocket = socket(bInet6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (nSocket == INVALID_SOCKET) {
        return kInvalidSocket;
    }
    // Dual stack: Windows makes IPv6 sockets IPv6-only unless told.
    DWORD nV6Only = 0;
    if ((bInet6 && setsockopt(nSocket, IPPROTO_IPV6, IPV6_V6ONLY,
                              reinterpret_cast<const char*>(&nV6Only), sizeof nV6Only) != 0) ||
        !Prepare(nSocket)) {
        const int nError = WSAGetLastError();
        closesocket(nSocket);
        WSASetLastError(nError);
        return kInvalidSocket;
    }
    return static_cast<SocketHandle>(nSocket);
}

// No SO_REUSEADDR: on Windows it would let a second listener share the port.
int SocketBind(SocketHandle socket, const SocketAddress& address) {
    int nLength = 0;
    const sockaddr_storage native = ToNative(address, &nLength);
    return bind(Native(socket), reinterpret_cast<const sockaddr*>(&native), nLength) == 0 ? 0 : -1;
}

int SocketListen(SocketHandle socket, int backlog) {
    return listen(Native(socket), backlog) == 0 ? 0 : -1;
}

SocketHandle SocketAccept(SocketHandle socket, SocketAddress& peer) {
    sockaddr_storage native{};
    const SOCKET nAccepted = WithWaits(Native(socket), FD_ACCEPT, [&] {
        int nLength = sizeof native;
        return accept(Native(socket), reinterpret_cast<sockaddr*>(&native), &nLength);
    });
    if (nAccepted == INVALID_SOCKET) {
        return kInvalidSocket;
    }
    // The accepted socket inherits the listener's event selection, which is not its own.
    WSAEventSelect(nAccepted, nullptr, 0);
    if (!Prepare(nAccepted)) {
        const int nError = WSAGetLastError();
        closesocket(nAccepted);
        WSASetLastError(nError);
        return kInvalidSocket;
    }
    peer = FromNative(native);
    return static_cast<SocketHandle>(nAccepted);
}

static_assert(kSocketRecvPeek == MSG_PEEK);

int SocketRecv(SocketHandle socket, void* buffer, int length, int flags) {
    return WithWaits(Native(socket), FD_READ | FD_CLOSE, [&] {
        return recv(Native(socket), static_cast<char*>(buffer), length, flags);
    });
}

// Like a blocking send, this returns once every byte is taken, or with the count taken before a
// failure.
int SocketSend(SocketHandle socket, const void* data, int length, int flags) {
    const char* pData = static_cast<const char*>(data);
    int nSent = 0;
    do {
        const int nTaken = WithWaits(Native(socket), FD_WRITE | FD_CLOSE, [&] {
            return send(Native(socket), pData + nSent, length - nSent, flags);
        });
        if (nTaken == SOCKET_ERROR) {
            return nSent > 0 ? nSent : -1;
        }
        nSent += nTaken;
    } while (nSent < length);
    return nSent;
}

// A lingering close of a non-blocking socket fails on Windows (WSAEWOULDBLOCK), and a blocking
// one could not be woken by a stop. Lingering is therefore turned off before the close: the
// close returns at once and the system still delivers the unsent data in the background.
int SocketClose(SocketHandle socket) noexcept {
    linger value{};
    int nLength = sizeof value;
    if (getsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&value),
                   &nLength) == 0 &&
        value.l_onoff != 0) {
        const linger off = {0, 0};
        setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off),
                   sizeof off);
    }
    return closesocket(Native(socket)) == 0 ? 0 : -1;
}

int SocketSetLinger(SocketHandle socket, bool bOn, uint16_t seconds) {
    if (bOn) {
        const linger value = {1, seconds};
        return setsockopt(Native(socket), SOL_SOCKET, SO_LINGER,
                          reinterpret_cast<const char*>(&value), sizeof value) == 0
                   ? 0
                   : -1;
    }
    const BOOL bDontLinger = TRUE;
    return setsockopt(Native(socket), SOL_SOCKET, SO_DONTLINGER,
                      reinterpret_cast<const char*>(&bDontLinger), sizeof bDontLinger) == 0
               ? 0
               : -1;
}

int SocketSetKeepAlive(SocketHandle socket) {
    tcp_keepalive settings{};
    settings.onoff = 1;
    settings.keepalivetime = kKeepAliveIdleMs;
    settings.keepaliveinterval = kKeepAliveIntervalMs;
    DWORD nReturned = 0;
    return WSAIoctl(Native(socket), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0,
                    &nReturned, nullptr, nullptr) == 0
               ? 0
               : -1;
}

// Windows acknowledges as it sees fit; the hint has no counterpart here.
void SocketSetQuickAck(SocketHandle /*socket*/, bool /*bOn*/) {}

// Only a time-out gives false: after a failure the receive that follows reports it.
bool SocketWaitReadable(SocketHandle socket, uint32_t milliseconds) {
    ThrowIfStopRequested();
    const DWORD nStart = GetTickCount();
    std::unique_ptr<SocketWait> pWait;
    for (;;) {
        char byte = 0;
        if (recv(Native(socket), &byte, 1, MSG_PEEK) != SOCKET_ERROR ||
            WSAGetLastError() != WSAEWOULDBLOCK) {
            return true;
        }
        DWORD nLeft = INFINITE;
        if (milliseconds != 0) {
            const DWORD nPassed = GetTickCount() - nStart;
            if (nPassed >= milliseconds) {
                return false;
            }
            nLeft = milliseconds - nPassed;
        }
        if (!pWait) {
            pWait = std::make_unique<SocketWait>(Native(socket), FD_READ | FD_CLOSE);
            if (!pWait->Selected()) {
                return true;
            }
        }
        pWait->Wait(nLeft < kRecheckMs ? nLeft : kRecheckMs);
    }
}

bool ResolveHostName(const char* name, uint32_t& address) {
    const hostent* pHost = gethostbyname(name);
    if (pHost == nullptr || pHost->h_addrtype != AF_INET || pHost->h_addr_list[0] == nullptr) {
        if (pHost != nullptr) {
            WSASetLastError(WSAHOST_NOT_FOUND);
        }
        return false;
    }
    std::memcpy(&address, pHost->h_addr_list[0], sizeof address);
    return true;
}

// Text that is no dotted address leaves the last error as the name lookup before it set it.
bool ParseDottedAddress(const char* text, uint32_t& address) {
    const unsigned long nAddress = inet_addr(text);
    if (nAddress == INADDR_NONE) {
        return false;
    }
    address = static_cast<uint32_t>(nAddress);
    return true;
}

bool ReverseLookup(uint32_t address) {
    return gethostbyaddr(reinterpret_cast<const char*>(&address), sizeof address, AF_INET) !=
           nullptr;
}

bool FormatDottedAddress(uint32_t address, char* text) {
    in_addr native{};
    native.s_addr = address;
    const char* pText = inet_ntoa(native);
    if (pText == nullptr) {
        return false;
    }
    std::strcpy(text, pText);
    return true;
}

// inet_pton, with a numeric scope after "%" for IPv6 (Windows names interfaces by number).
bool ParseAddress(const char* text, SocketAddress& address) {
    SocketAddress parsed;
    if (inet_pton(AF_INET, text, &parsed.nAddress) == 1) {
        address = parsed;
        return true;
    }
    const std::string whole(text);
    const size_t nPercent = whole.find('%');
    const std::string host = whole.substr(0, nPercent);
    if (nPercent != std::string::npos) {
        const std::string scope = whole.substr(nPercent + 1);
        if (scope.empty() || scope.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        parsed.nScope = static_cast<uint32_t>(std::strtoul(scope.c_str(), nullptr, 10));
    }
    if (inet_pton(AF_INET6, host.c_str(), parsed.address6) != 1) {
        return false;
    }
    parsed.nFamily = kAddressFamilyInet6;
    address = parsed;
    return true;
}

bool FormatAddress6(const SocketAddress& address, char* text) {
    char szText[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, address.address6, szText, sizeof szText) == nullptr) {
        return false;
    }
    if (address.nScope != 0) {
        std::snprintf(text, kAddressTextSize, "%s%%%lu", szText,
                      static_cast<unsigned long>(address.nScope));
    } else {
        std::snprintf(text, kAddressTextSize, "%s", szText);
    }
    return true;
}

uint16_t HostToNetwork16(uint16_t value) {
    return htons(value);
}

uint16_t NetworkToHost16(uint16_t value) {
    return ntohs(value);
}

}  // namespace platform
