// POSIX errors mapped to the Windows Sockets codes that the socket's error texts are keyed by.
#include "platform/posix/SocketError.h"

#include <netdb.h>

#include <cerrno>

#include "platform/Socket.h"

namespace platform {

namespace {

// Windows Sockets codes without a constant of their own in Socket.h.
constexpr int kWsaEdestaddrreq = 10039;
constexpr int kWsaEmsgsize = 10040;
constexpr int kWsaEprototype = 10041;
constexpr int kWsaEnoprotoopt = 10042;
constexpr int kWsaEprotonosupport = 10043;
constexpr int kWsaEopnotsupp = 10045;
constexpr int kWsaEconnaborted = 10053;
constexpr int kWsaEconnreset = 10054;
constexpr int kWsaEnotconn = 10057;
constexpr int kWsaEshutdown = 10058;
constexpr int kWsaEhostdown = 10064;
constexpr int kWsaEhostunreach = 10065;
constexpr int kWsaTryAgain = 11002;
constexpr int kWsaNoRecovery = 11003;
constexpr int kWsaNoData = 11004;

struct ErrorMapping {
    int nPosix;
    int nWindows;
};

constexpr ErrorMapping kErrnoMappings[] = {
    {EINTR, kWsaEintr},
    {EBADF, kWsaEnotsock},
    {ENOTSOCK, kWsaEnotsock},
    {EFAULT, kWsaEfault},
    {ENAMETOOLONG, kWsaEfault},  // gethostname into a buffer too small for the name
    {EINVAL, kWsaEinval},
    {EMFILE, kWsaEmfile},
    {ENFILE, kWsaEmfile},
    {EAGAIN, kWsaEwouldblock},
    {EWOULDBLOCK, kWsaEwouldblock},
    {EINPROGRESS, kWsaEinprogress},
    {EALREADY, kWsaEinprogress},
    {EDESTADDRREQ, kWsaEdestaddrreq},
    {EMSGSIZE, kWsaEmsgsize},
    {EPROTOTYPE, kWsaEprototype},
    {ENOPROTOOPT, kWsaEnoprotoopt},
    {EPROTONOSUPPORT, kWsaEprotonosupport},
    {EOPNOTSUPP, kWsaEopnotsupp},
    {EAFNOSUPPORT, kWsaEafnosupport},
    {EADDRINUSE, kWsaEaddrinuse},
    {EADDRNOTAVAIL, kWsaEaddrnotavail},
    {ENETDOWN, kWsaEnetdown},
    {ENETUNREACH, kWsaEnetunreach},
    {ENOBUFS, kWsaEnobufs},
    {ENOMEM, kWsaEnobufs},
    {EISCONN, kWsaEisconn},
    {ETIMEDOUT, kWsaEtimedout},
    {ECONNREFUSED, kWsaEconnrefused},
    {ECONNABORTED, kWsaEconnaborted},
    {ECONNRESET, kWsaEconnreset},
    {ENOTCONN, kWsaEnotconn},
    {EPIPE, kWsaEshutdown},
    {EHOSTDOWN, kWsaEhostdown},
    {EHOSTUNREACH, kWsaEhostunreach},
};

// Any other error gives 10000 + errno: the classic errors up to 34 have the same numbers in
// both systems (EACCES 13 is WSAEACCES 10013); the socket errors above them differ and are
// mapped one by one.
constexpr int kWsaBase = 10000;

thread_local int t_nLastError = 0;

}  // namespace

int SocketLastError() {
    return t_nLastError;
}

void SetSocketLastError(int code) {
    t_nLastError = code;
}

int RecordSocketErrno() {
    const int nError = errno;
    int nCode = kWsaBase + nError;
    for (const ErrorMapping& mapping : kErrnoMappings) {
        if (mapping.nPosix == nError) {
            nCode = mapping.nWindows;
            break;
        }
    }
    t_nLastError = nCode;
    return -1;
}

void RecordLookupError(int result) {
    switch (result) {
        case EAI_SYSTEM:
            RecordSocketErrno();
            return;
        case EAI_AGAIN:
            t_nLastError = kWsaTryAgain;
            return;
        case EAI_FAIL:
            t_nLastError = kWsaNoRecovery;
            return;
        case EAI_NODATA:
            t_nLastError = kWsaNoData;
            return;
        case EAI_MEMORY:
            t_nLastError = kWsaEnobufs;
            return;
        default:
            t_nLastError = kWsaHostNotFound;
            return;
    }
}

}  // namespace platform
