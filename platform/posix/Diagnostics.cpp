// Errors and warnings on standard error.
//
// Standard error is shared with other processes (the journal's socket, a terminal, a pipe of
// the shell that started the server), so its file status flags are left alone: setting
// O_NONBLOCK on it would change it for all of them. A socket is written with MSG_DONTWAIT,
// which makes only this call non-blocking; anything else is written only when poll, with no
// time-out, says that it takes data now. A pipe that poll calls writable has room for a whole
// page, more than a log line, so the write does not wait; a full one gets nothing. SIGPIPE is
// ignored by the process (IgnoreFatalSignals), so a reader that has gone costs the line only.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Diagnostics.h"

namespace platform {

void EchoDiagnostic(const char* line, size_t length) noexcept {
    const int nSavedErrno = errno;
    if (send(STDERR_FILENO, line, length, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == ENOTSOCK) {
        pollfd target{STDERR_FILENO, POLLOUT, 0};
        if (poll(&target, 1, 0) == 1 && target.revents == POLLOUT) {
            const ssize_t nWritten = write(STDERR_FILENO, line, length);
            static_cast<void>(nWritten);
        }
    }
    errno = nSavedErrno;
}

}  // namespace platform
