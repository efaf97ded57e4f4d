// The calling thread's last socket error, as a Windows Sockets code mapped from POSIX errors.
#pragma once

namespace platform {

void SetSocketLastError(int code);
// Records the Windows Sockets code for errno; returns -1 for the caller's failure result.
int RecordSocketErrno();
// Records the Windows Sockets code for a getaddrinfo or getnameinfo result.
void RecordLookupError(int result);

}  // namespace platform
