// The socket calls of the loopback helpers on POSIX.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "tests/common/Loopback.h"
#include "tests/common/NumericAddress.h"
#include "tests/common/SocketCalls.h"

namespace testsupport {

// The address starts zeroed, so a failed getsockname gives port 0.
int LocalPort(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void CloseSocket(int socket) {
    if (socket >= 0) {
        close(socket);
    }
}

namespace calls {

int StreamSocket(bool bInet6) {
    // SOCK_CLOEXEC closes the descriptor on exec; otherwise a started server would inherit it and
    // could hold a connection or port open.
    return ::socket(bInet6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

bool ConnectTo(int socket, const char* pszAddress, int port) {
    socklen_t nLength = 0;
    const sockaddr_storage address = NumericAddress(pszAddress, port, &nLength);
    return connect(socket, reinterpret_cast<const sockaddr*>(&address), nLength) == 0;
}

bool BindAndListen(int socket, const char* pszAddress, int port, int backlog) {
    const int on = 1;
    // Must be set before bind, so that a port with connections still in TIME_WAIT can be bound
    // again.
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t nLength = 0;
    const sockaddr_storage address = NumericAddress(pszAddress, port, &nLength);
    return bind(socket, reinterpret_cast<const sockaddr*>(&address), nLength) == 0 &&
           listen(socket, backlog) == 0;
}

long SendSome(int socket, const char* pData, size_t length) {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the test process.
    return ::send(socket, pData, length, MSG_NOSIGNAL);
}

long ReceiveSome(int socket, char* pBuffer, size_t length) {
    return ::recv(socket, pBuffer, length, 0);
}

int ReceiveError() {
    // Valid only directly after the failed receive, since a later call may overwrite errno.
    return errno;
}

bool Readable(int socket, int milliseconds) {
    pollfd entry{socket, POLLIN, 0};
    // poll also returns 1 for a hang-up or an error, so the following receive reports the end at
    // once instead of waiting out the time. A negative time would wait without limit.
    return poll(&entry, 1, milliseconds) == 1;
}

void ShutdownWrite(int socket) {
    // Ends only the sending direction: the peer reads end of stream while its answers can still be
    // received.
    shutdown(socket, SHUT_WR);
}

void CloseWithReset(int socket) {
    // Linger switched on with zero seconds makes close drop unsent data and reset the connection,
    // so the option has to be set before the close.
    const linger reset = {1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    CloseSocket(socket);
}

bool GetLinger(int socket, int& nOn, int& nSeconds) {
    linger value{};
    socklen_t length = sizeof value;
    // On failure the output arguments keep their earlier values.
    if (getsockopt(socket, SOL_SOCKET, SO_LINGER, &value, &length) != 0) {
        return false;
    }
    nOn = value.l_onoff;
    nSeconds = value.l_linger;
    return true;
}

bool GetKeepAlive(int socket, bool& bOn) {
    int nValue = 0;
    socklen_t length = sizeof nValue;
    if (getsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &nValue, &length) != 0) {
        return false;
    }
    bOn = nValue != 0;
    return true;
}

}  // namespace calls

}  // namespace testsupport
