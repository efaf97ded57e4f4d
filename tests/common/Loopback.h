// TCP on the loopback address for the tests and tools: free ports, raw connects, and a client
// whose every read is bounded by its time-out. Sockets are the system's descriptors.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace testsupport {

// A loopback port that nothing listens on at the moment.
int FreePort();
// The local port of a socket.
int LocalPort(int socket);
// A client connected to the numeric IPv4 or IPv6 address and port; -1 when it cannot connect.
int ConnectTcp(const char* pszAddress, int port);
// A client connected to port on 127.0.0.1; -1 when it cannot connect.
int ConnectLoopback(int port);
// A socket listening on port of 127.0.0.1 (0: any free one); -1 when it cannot listen.
int ListenLoopback(int port, int backlog);
// Sends every byte; false when the connection fails first. Never raises SIGPIPE.
bool SendAll(int socket, const void* data, size_t length);
void CloseSocket(int socket);

// A raw TCP client, on 127.0.0.1 unless told another address. Every read waits at most the
// client's time-out.
class Client {
  public:
    explicit Client(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    Client(const std::string& address, int port,
           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return m_nSocket >= 0; }
    void Send(const std::string& bytes);
    // One byte, or -1 when the connection ended or the time-out passed.
    int ReadByte();
    // Everything until the server closes the connection (bounded by the time-out).
    std::string ReadAll();
    // True when the server has closed the connection (read returns end of stream).
    bool WaitClosed();
    // Reads until the server ends the connection, appending what it sends to received. 0 for
    // an orderly close, ECONNRESET for a reset (a close with bytes left unread sends one), -1
    // after the time-out.
    int ReadToEnd(std::string& received);
    void ShutdownWrite();
    void Close();
    int LocalPort() const;
    int Socket() const { return m_nSocket; }

  private:
    // Waits until a read would not block; false after milliseconds.
    bool Readable(int milliseconds) const;

    int m_nSocket = -1;
    std::chrono::milliseconds m_Timeout;
};

}  // namespace testsupport
