// IPv4 and IPv6 stream sockets on POSIX sockets. Blocking calls wait in poll() on the socket and on
// the calling thread's wake descriptor, so that a stop ends them at once; the calls themselves
// never block (the listener is non-blocking, receives and sends use MSG_DONTWAIT).
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/Thread.h"
#include "platform/common/SocketNative.h"
#include "platform/posix/SocketError.h"
#include "platform/posix/StopWait.h"

namespace platform {

namespace {

// How often a lingering close looks whether its data has been delivered.
constexpr int kLingerStepMs = 1;

// Successful SocketStartup calls not yet matched by a SocketCleanup.
std::atomic<int> g_nStartups{0};

// TCP keepalive: a peer silent for 60 s is probed every 10 s and given up after 6 probes.
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 6;

// False, with WSANOTINITIALISED recorded, while the socket layer is not started.
bool LayerStarted() {
    if (g_nStartups.load() > 0) {
        return true;
    }
    SetSocketLastError(kWsaNotinitialised);
    return false;
}

int Descriptor(SocketHandle socket) {
    return static_cast<int>(socket);
}

int SetIntOption(SocketHandle socket, int level, int name, int value) {
    if (setsockopt(Descriptor(socket), level, name, &value, sizeof value) != 0) {
        return RecordSocketErrno();
    }
    return 0;
}

// Repeats attempt (a call that fails with -1 and errno) until it succeeds or fails for another
// reason than a lack of data or room, waiting for events on the socket in between.
template <typename Attempt>
ssize_t WithWaits(SocketHandle socket, short events, Attempt attempt) {
    ThrowIfStopRequested();
    for (;;) {
        const ssize_t nResult = attempt();
        if (nResult >= 0) {
            return nResult;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return RecordSocketErrno();
        }
        if (WaitForDescriptor(Descriptor(socket), events, -1) < 0) {
            return RecordSocketErrno();
        }
    }
}

// A socket that lingers makes close wait, up to its linger time, for data not yet delivered,
// and nothing can wake a thread inside close. The wait is therefore made here, in short steps
// that a stop of the calling thread ends, and close itself no longer blocks; the system goes on
// delivering what is left. As in the system's own lingering close, the end of the stream is
// sent before the wait: the peer sees it at once, and its own close (a hang-up here) ends the
// wait. It never throws: sockets are also closed by destructors.
void LingerBeforeClose(int descriptor) {
    linger value{};
    socklen_t length = sizeof value;
    if (getsockopt(descriptor, SOL_SOCKET, SO_LINGER, &value, &length) != 0 || value.l_onoff == 0 ||
        value.l_linger <= 0) {
        return;
    }
    const linger off = {0, 0};
    setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(value.l_linger);
    int unsent = 0;
    if (ioctl(descriptor, SIOCOUTQ, &unsent) != 0 || unsent <= 0) {
        return;
    }
    shutdown(descriptor, SHUT_WR);
    // A reset connection keeps its undelivered count, so a hang-up or error also ends the wait.
    pollfd entries[2] = {{descriptor, 0, 0}, {CurrentWakeDescriptor(), POLLIN, 0}};
    while (ioctl(descriptor, SIOCOUTQ, &unsent) == 0 && unsent > 0 &&
           std::chrono::steady_clock::now() < deadline && !StopRequested()) {
        if (poll(entries, entries[1].fd >= 0 ? 2 : 1, kLingerStepMs) > 0 &&
            (entries[0].revents & (POLLHUP | POLLERR)) != 0) {
            return;
        }
    }
}

}  // namespace

// The POSIX socket layer has one version and needs no start; the count only decides whether
// calls are refused as they are before a start and after the last cleanup.
int SocketStartup(uint16_t /*version*/) {
    g_nStartups.fetch_add(1);
    return 0;
}

int SocketCleanup() {
    int nStartups = g_nStartups.load();
    do {
        if (nStartups == 0) {
            SetSocketLastError(kWsaNotinitialised);
            return -1;
        }
    } while (!g_nStartups.compare_exchange_weak(nStartups, nStartups - 1));
    return 0;
}

SocketHandle SocketCreate(uint16_t family) {
    if (!LayerStarted()) {
        return kInvalidSocket;
    }
    const bool bInet6 = family == kAddressFamilyInet6;
    const int nSocket = socket(bInet6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nSocket < 0) {
        RecordSocketErrno();
        return kInvalidSocket;
    }
    // Dual stack whatever the system's default (net.ipv6.bindv6only).
    if (bInet6 && SetIntOption(nSocket, IPPROTO_IPV6, IPV6_V6ONLY, 0) != 0) {
        const int nError = errno;
        close(nSocket);
        errno = nError;
        RecordSocketErrno();
        return kInvalidSocket;
    }
    return nSocket;
}

int SocketBind(SocketHandle socket, const SocketAddress& address) {
    if (!LayerStarted()) {
        return -1;
    }
    // A restarted server binds its port at once, while connections of the previous run are
    // still in TIME_WAIT; a second listener on the port is still refused.
    if (SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1) != 0) {
        return -1;
    }
    socklen_t nLength = 0;
    const sockaddr_storage native = ToNative(address, &nLength);
    if (bind(Descriptor(socket), reinterpret_cast<const sockaddr*>(&native), nLength) != 0) {
        return RecordSocketErrno();
    }
    return 0;
}

int SocketListen(SocketHandle socket, int backlog) {
    if (!LayerStarted()) {
        return -1;
    }
    // Non-blocking, so that a connection that vanishes between the wait and the accept call
    // sends Accept back to its wait instead of blocking it.
    if (listen(Descriptor(socket), backlog) != 0) {
        return RecordSocketErrno();
    }
    const int nFlags = fcntl(Descriptor(socket), F_GETFL);
    if (nFlags < 0 || fcntl(Descriptor(socket), F_SETFL, nFlags | O_NONBLOCK) != 0) {
        return RecordSocketErrno();
    }
    return 0;
}

SocketHandle SocketAccept(SocketHandle socket, SocketAddress& peer) {
    ThrowIfStopRequested();
    if (!LayerStarted()) {
        return kInvalidSocket;
    }
    sockaddr_storage native{};
    const ssize_t nAccepted = WithWaits(socket, POLLIN, [&] {
        socklen_t nLength = sizeof native;
        return accept4(Descriptor(socket), reinterpret_cast<sockaddr*>(&native), &nLength,
                       SOCK_CLOEXEC);
    });
    if (nAccepted < 0) {
        return kInvalidSocket;
    }
    peer = FromNative(native);
    return nAccepted;
}

static_assert(kSocketRecvPeek == MSG_PEEK);

int SocketRecv(SocketHandle socket, void* buffer, int length, int flags) {
    // A thread told to stop leaves here, before the end of the socket layer can fail the call.
    ThrowIfStopRequested();
    if (!LayerStarted()) {
        return -1;
    }
    return static_cast<int>(WithWaits(socket, POLLIN, [&] {
        return recv(Descriptor(socket), buffer, static_cast<size_t>(length), flags | MSG_DONTWAIT);
    }));
}

// Like a blocking send, this returns once every byte is taken, or with the count taken before a
// failure.
int SocketSend(SocketHandle socket, const void* data, int length, int flags) {
    ThrowIfStopRequested();
    if (!LayerStarted()) {
        return -1;
    }
    const char* pData = static_cast<const char*>(data);
    int nSent = 0;
    do {
        const ssize_t nTaken = WithWaits(socket, POLLOUT, [&] {
            return send(Descriptor(socket), pData + nSent, static_cast<size_t>(length - nSent),
                        flags | MSG_NOSIGNAL | MSG_DONTWAIT);
        });
        if (nTaken < 0) {
            return nSent > 0 ? nSent : -1;
        }
        nSent += static_cast<int>(nTaken);
    } while (nSent < length);
    return nSent;
}

int SocketClose(SocketHandle socket) noexcept {
    if (!LayerStarted()) {
        return -1;
    }
    LingerBeforeClose(Descriptor(socket));
    // Linux releases the descriptor even when close is interrupted.
    if (close(Descriptor(socket)) != 0 && errno != EINTR) {
        return RecordSocketErrno();
    }
    return 0;
}

int SocketSetLinger(SocketHandle socket, bool bOn, uint16_t seconds) {
    if (!LayerStarted()) {
        return -1;
    }
    const linger value = {bOn ? 1 : 0, bOn ? seconds : 0};
    if (setsockopt(Descriptor(socket), SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) {
        return RecordSocketErrno();
    }
    return 0;
}

int SocketSetKeepAlive(SocketHandle socket) {
    if (!LayerStarted() || SetIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1) != 0 ||
        SetIntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds) != 0 ||
        SetIntOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds) != 0 ||
        SetIntOption(socket, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes) != 0) {
        return -1;
    }
    return 0;
}

// A hint to the stack: a failure changes nothing and is not recorded.
void SocketSetQuickAck(SocketHandle socket, bool bOn) {
    const int nValue = bOn ? 1 : 0;
    setsockopt(Descriptor(socket), IPPROTO_TCP, TCP_QUICKACK, &nValue, sizeof nValue);
}

// Only a time-out gives false: after a failure the receive that follows reports it.
bool SocketWaitReadable(SocketHandle socket, uint32_t milliseconds) {
    if (!LayerStarted()) {
        return true;
    }
    const int nTimeout =
        milliseconds == 0 ? -1 : static_cast<int>(std::min<uint32_t>(milliseconds, INT_MAX));
    return WaitForDescriptor(Descriptor(socket), POLLIN, nTimeout) != 0;
}

bool ResolveHostName(const char* name, uint32_t& address) {
    if (!LayerStarted()) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pResult = nullptr;
    const int nResult = getaddrinfo(name, nullptr, &hints, &pResult);
    if (nResult != 0) {
        RecordLookupError(nResult);
        return false;
    }
    address = reinterpret_cast<const sockaddr_in*>(pResult->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(pResult);
    return true;
}

// Text that is no dotted address leaves the last error as the name lookup before it set it.
bool ParseDottedAddress(const char* text, uint32_t& address) {
    const in_addr_t nAddress = inet_addr(text);
    if (nAddress == INADDR_NONE) {
        return false;
    }
    address = nAddress;
    return true;
}

bool ReverseLookup(uint32_t address) {
    if (!LayerStarted()) {
        return false;
    }
    SocketAddress socketAddress;
    socketAddress.nAddress = address;
    socklen_t nLength = 0;
    const sockaddr_storage native = ToNative(socketAddress, &nLength);
    char host[NI_MAXHOST];
    const int nResult = getnameinfo(reinterpret_cast<const sockaddr*>(&native), nLength, host,
                                    sizeof host, nullptr, 0, NI_NAMEREQD);
    if (nResult != 0) {
        RecordLookupError(nResult);
        return false;
    }
    return true;
}

bool FormatDottedAddress(uint32_t address, char* text) {
    in_addr native{};
    native.s_addr = address;
    if (inet_ntop(AF_INET, &native, text, INET_ADDRSTRLEN) == nullptr) {
        RecordSocketErrno();
        return false;
    }
    return true;
}

bool ParseAddress(const char* text, SocketAddress& address) {
    SocketAddress parsed;
    if (inet_pton(AF_INET, text, &parsed.nAddress) == 1) {
        address = parsed;
        return true;
    }
    // A numeric look-up, which also takes the scope of a link-local address.
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &pResult) != 0) {
        return false;
    }
    sockaddr_storage native{};
    std::memcpy(&native, pResult->ai_addr, std::min<size_t>(pResult->ai_addrlen, sizeof native));
    freeaddrinfo(pResult);
    address = FromNative(native);
    return true;
}

bool FormatAddress6(const SocketAddress& address, char* text) {
    socklen_t nLength = 0;
    const sockaddr_storage native = ToNative(address, &nLength);
    const int nResult = getnameinfo(reinterpret_cast<const sockaddr*>(&native), nLength, text,
                                    kAddressTextSize, nullptr, 0, NI_NUMERICHOST);
    if (nResult != 0) {
        RecordLookupError(nResult);
        return false;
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
