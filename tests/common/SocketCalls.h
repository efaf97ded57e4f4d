// The few socket calls the loopback helpers need, one implementation per system
// (tests/common/posix/, tests/common/win32/). Sockets are the system's descriptors as int.
#pragma once

#include <cstddef>

namespace testsupport::calls {

// A new TCP socket, IPv4 or IPv6, not inherited by processes the test starts; -1 on failure.
int StreamSocket(bool bInet6 = false);
bool ConnectTo(int socket, const char* pszAddress, int port);
// Binds to the address and port (0: any) with the address reusable at once, and listens.
bool BindAndListen(int socket, const char* pszAddress, int port, int backlog);
// The count sent, or -1; a peer that has gone never raises a signal.
long SendSome(int socket, const char* pData, size_t length);
// The count received, 0 at the end of the stream, or -1.
long ReceiveSome(int socket, char* pBuffer, size_t length);
// After a failed receive: ECONNRESET's value for a reset connection, else the system's code.
int ReceiveError();
// Whether a receive would not wait, waiting at most milliseconds.
bool Readable(int socket, int milliseconds);
void ShutdownWrite(int socket);
// Closes with a reset (a linger time of 0) instead of an orderly end.
void CloseWithReset(int socket);
// The socket's linger and keepalive options; false when they cannot be read.
bool GetLinger(int socket, int& nOn, int& nSeconds);
bool GetKeepAlive(int socket, bool& bOn);

}  // namespace testsupport::calls
