// IPv4 and IPv6 stream sockets with the Windows Sockets error codes. Every blocking call (accept,
// receive, send) waits without a time-out but is woken at once when the calling thread is told
// to stop (see Thread.h). Sending never raises a signal.
//
// What each implementation must provide: every failure leaves its Windows Sockets code as the
// thread's last socket error (mapped from the system's own code where the system has another);
// a listener bound to a port keeps it to itself (a second bind fails with kWsaEaddrinuse) yet
// can be bound again at once after a restart.
#pragma once

#include <cstdint>

namespace platform {

using SocketHandle = std::intptr_t;
constexpr SocketHandle kInvalidSocket = -1;

constexpr uint16_t kAddressFamilyInet = 2;
// IPv6, numbered as in Windows Sockets whatever the system's own number.
constexpr uint16_t kAddressFamilyInet6 = 23;

// Room for the text of any address, its terminator and a caller-buffer NUL.
constexpr int kAddressTextSize = 64;

// Windows Sockets error codes used by the callers.
constexpr int kWsaEintr = 10004;
constexpr int kWsaEfault = 10014;
constexpr int kWsaEinval = 10022;
constexpr int kWsaEmfile = 10024;
constexpr int kWsaEwouldblock = 10035;
constexpr int kWsaEinprogress = 10036;
constexpr int kWsaEnotsock = 10038;
constexpr int kWsaEafnosupport = 10047;
constexpr int kWsaEaddrinuse = 10048;
constexpr int kWsaEaddrnotavail = 10049;
constexpr int kWsaEnetdown = 10050;
constexpr int kWsaEnetunreach = 10051;
constexpr int kWsaEnobufs = 10055;
constexpr int kWsaEisconn = 10056;
constexpr int kWsaEtimedout = 10060;
constexpr int kWsaEconnrefused = 10061;
constexpr int kWsaNotinitialised = 10093;
constexpr int kWsaHostNotFound = 11001;

// A socket address; port and addresses in network byte order. An IPv4 address uses nAddress,
// an IPv6 one address6 and its scope (the interface of a link-local address).
struct SocketAddress {
    uint16_t nFamily = kAddressFamilyInet;
    uint16_t nPort = 0;
    uint32_t nAddress = 0;
    uint8_t address6[16] = {};
    uint32_t nScope = 0;
};

// The last socket error of the calling thread, as a Windows Sockets code.
int SocketLastError();

// Starts and stops the socket layer for the process (counted, as in Windows Sockets). Startup
// returns 0 or an error code.
int SocketStartup(uint16_t version);
int SocketCleanup();

// A stream socket of the family; an IPv6 one also takes IPv4 peers (as IPv4-mapped addresses).
SocketHandle SocketCreate(uint16_t family = kAddressFamilyInet);
int SocketBind(SocketHandle socket, const SocketAddress& address);  // 0, or -1
int SocketListen(SocketHandle socket, int backlog);                 // 0, or -1
SocketHandle SocketAccept(SocketHandle socket, SocketAddress& peer);
int SocketRecv(SocketHandle socket, void* buffer, int length, int flags);
// The receive flag that copies the waiting bytes without taking them (MSG_PEEK in both APIs).
constexpr int kSocketRecvPeek = 2;
int SocketSend(SocketHandle socket, const void* data, int length, int flags);
int SocketClose(SocketHandle socket) noexcept;  // 0, or -1 (10038, or 10093 after the last cleanup)
int SocketSetLinger(SocketHandle socket, bool bOn, uint16_t seconds);
// TCP keepalive on an accepted socket, so that a vanished peer ends its connection.
int SocketSetKeepAlive(SocketHandle socket);
// While bOn, acknowledge received bytes at once instead of delaying the acknowledgement.
void SocketSetQuickAck(SocketHandle socket, bool bOn);
// Waits for a byte until milliseconds have passed; false on time-out. 0 waits for ever.
bool SocketWaitReadable(SocketHandle socket, uint32_t milliseconds);

// Name and address conversions. Each returns false and sets the last socket error on failure.
bool ResolveHostName(const char* name, uint32_t& address);  // first IPv4 address of the name
bool ParseDottedAddress(const char* text, uint32_t& address);
bool ReverseLookup(uint32_t address);
// Writes the dotted text of address into a caller's buffer of at least 16 bytes.
bool FormatDottedAddress(uint32_t address, char* text);
// A numeric address, IPv4 in dotted form or IPv6 (with a scope after "%" for a link-local
// one), into address with port 0; false for any other text, with nothing recorded.
bool ParseAddress(const char* text, SocketAddress& address);
// Writes the usual text of address into a buffer of at least kAddressTextSize bytes: dotted
// IPv4, or IPv6 in its shortest form, except that an IPv4-mapped IPv6 address is written as
// the dotted IPv4 address it stands for (a dual-stack listener's IPv4 peers read as IPv4).
bool FormatAddress(const SocketAddress& address, char* text);
// An IPv4-mapped IPv6 address as the IPv4 address it stands for; any other address as it is.
SocketAddress Unmapped(const SocketAddress& address);
// The IPv6 part of FormatAddress, as the system writes the address; each system's own.
bool FormatAddress6(const SocketAddress& address, char* text);

uint16_t HostToNetwork16(uint16_t value);
uint16_t NetworkToHost16(uint16_t value);

}  // namespace platform
