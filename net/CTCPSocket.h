// The blocking TCP stream socket, IPv4 or IPv6, that the listener and every connection use.
//
// One thread uses a record at a time, except that the connection listing reads other
// connections' peer addresses; the addresses are therefore read and written whole, under
// m_csAddresses.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Socket.h"
#include "platform/Thread.h"

class CTCPSocket {
  public:
    CTCPSocket();
    ~CTCPSocket();
    CTCPSocket(const CTCPSocket&) = delete;
    CTCPSocket& operator=(const CTCPSocket&) = delete;

    int Startup();
    int Cleanup();
    // A socket of the family (IPv4 unless told), unless one is held.
    int Create(uint16_t nFamily = platform::kAddressFamilyInet);
    int Bind(const char* pszHost, int nPort);
    int Listen(const char* pszHost, int nPort);
    CTCPSocket* Accept(char* pszAddress, int maxLength);
    int SetLinger(int bOn, uint16_t nSeconds);
    // TCP keepalive, so that a client host that vanished ends its connection.
    int SetKeepAlive();
    char* gets(char* pszBuffer, int nCount);
    int puts(const char* pszText);
    int printf(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    char getc();
    int read(unsigned char* pBuffer, int nSize, int nCount);
    int recv(void* pBuffer, int nLength, int nFlags);
    int send(const char* pData, int nLength, int nFlags);
    int write(const char* pData, int nLength, int nFlags);
    int Close() noexcept;
    void GetPeerAddress(char* pszAddress, int maxLength, int* pnPort);
    void GetLocalAddress(char* pszAddress, int maxLength, int* pnPort);
    // The peer's address as GetPeerAddress writes it, whole.
    std::string PeerAddress();
    char* ErrorText(char* pszBuffer, int maxLength);

    // Closes the connection as if the peer had closed it when no byte arrives for this many
    // milliseconds; 0 waits for ever.
    void SetIdleTimeout(uint32_t nMilliseconds) { m_nIdleTimeout = nMilliseconds; }
    platform::SocketHandle Handle() const { return m_hSocket; }

    // The addresses, read and written whole.
    platform::SocketAddress LocalSocketAddress() const;
    platform::SocketAddress PeerSocketAddress() const;

    platform::SocketHandle m_hSocket;
    int m_bBound;
    int m_nLastError;

  private:
    // 1 when a platform call returned 0; otherwise records the socket error and gives 0.
    int Succeeded(int nResult);
    // The dotted text and host-order port of address, by the caller-buffer rule.
    void ReportAddress(const platform::SocketAddress& address, char* pszAddress, int maxLength,
                       int* pnPort);

    void SetAddresses(const platform::SocketAddress& local, const platform::SocketAddress& peer);

    uint32_t m_nIdleTimeout = 0;
    // Held only to copy an address: the last lock taken.
    mutable platform::LeafMutex m_csAddresses;
    platform::SocketAddress m_LocalAddress GUARDED_BY(m_csAddresses);
    platform::SocketAddress m_PeerAddress GUARDED_BY(m_csAddresses);
};
