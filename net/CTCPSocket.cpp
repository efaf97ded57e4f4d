// The blocking TCP stream socket, IPv4 or IPv6, that the listener and every connection use.
#include "net/CTCPSocket.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "support/LPDProtocol.h"

namespace {

constexpr uint16_t kSocketVersion = 0x0101;
// Bounds how often puts offers the rest of a text that the socket takes in pieces.
constexpr int kMaxPutsWrites = 6;
constexpr int kPrintfBufferSize = 512;
constexpr int kErrorTextBufferSize = 256;

struct ErrorTextEntry {
    int nCode;
    const char* pszText;
};

// ErrorText searches this from the top and takes the first entry whose code matches, so the order
// carries no meaning. A code without an entry gets a generic text there.
constexpr ErrorTextEntry kErrorTexts[] = {
    {0, "No error"},
    {platform::kWsaEintr, "The (blocking) call was canceled using WSACancelBlockingCall."},
    {platform::kWsaEfault, "The namelen argument is incorrect."},
    {platform::kWsaEinval, "The socket is not already bound to an address."},
    {platform::kWsaEmfile, "No more file descriptors are available."},
    {platform::kWsaEwouldblock,
     "The socket is marked as nonblocking and the connection cannot be completed immediately. "
     "It is possible to select the socket while it is connecting by selecting it for writing."},
    {platform::kWsaEinprogress, "A blocking Windows Sockets call is in progress."},
    {platform::kWsaEnotsock, "The descriptor is not a socket."},
    {platform::kWsaEafnosupport,
     "Addresses in the specified family cannot be used with this socket."},
    {platform::kWsaEaddrinuse, "The specified address is already in use."},
    {platform::kWsaEaddrnotavail,
     "The specified address is not available from the local computer."},
    {platform::kWsaEnetdown,
     "The Windows Sockets implementation has detected that the network subsystem has failed."},
    {platform::kWsaEnetunreach, "The network can't be reached from this host at this time."},
    {platform::kWsaEnobufs, "No buffer space is available. The socket cannot be connected."},
    {platform::kWsaEisconn, "The socket is already connected."},
    {platform::kWsaEtimedout, "Attempt to connect timed out without establishing a connection."},
    {platform::kWsaEconnrefused, "The attempt to connect was forcefully rejected."},
    {platform::kWsaNotinitialised,
     "A successful WSAStartup must occur before using this function."},
    {platform::kWsaHostNotFound, "The host cannot be found."},
};

// Copies at most maxLength - 1 characters of text with a NUL after them, and also stores a NUL
// at index maxLength: callers pass their buffer's size less one.
void CopyToCallerBuffer(char* pszBuffer, int maxLength, const char* pszText) {
    // The buffer must hold maxLength + 1 bytes. With a 16-byte buffer passed as 15, at most 14
    // characters are copied, and NULs go after them and at index 15. A maxLength of 0 stores just
    // a NUL at index 0; a negative one leaves the buffer untouched.
    if (maxLength < 0) {
        return;
    }
    const size_t nCopied =
        std::min(std::strlen(pszText), static_cast<size_t>(std::max(maxLength - 1, 0)));
    std::memcpy(pszBuffer, pszText, nCopied);
    pszBuffer[nCopied] = '\0';
    pszBuffer[maxLength] = '\0';
}

}  // namespace

CTCPSocket::CTCPSocket() : m_hSocket(platform::kInvalidSocket), m_bBound(0), m_nLastError(0) {}

// A record still holding a socket closes it here, which also covers a client dropped inside Accept
// and a Close that failed.
CTCPSocket::~CTCPSocket() {
    if (m_hSocket != platform::kInvalidSocket) {
        platform::SocketClose(m_hSocket);
    }
}

// Call this directly on the platform call's result, before anything else can replace the system's
// last error. Success leaves m_nLastError as it was, so that field may still hold an older error.
int CTCPSocket::Succeeded(int nResult) {
    if (nResult != 0) {
        m_nLastError = platform::SocketLastError();
        return 0;
    }
    return 1;
}

int CTCPSocket::Startup() {
    // The startup call returns its error code as its result, so the code is stored from there and
    // not fetched with SocketLastError.
    m_nLastError = platform::SocketStartup(kSocketVersion);
    return m_nLastError == 0 ? 1 : 0;
}

int CTCPSocket::Cleanup() {
    return platform::SocketCleanup();
}

// Does nothing when a socket is held, so Bind and the option setters can call it freely. nFamily
// counts only when a new socket is made.
int CTCPSocket::Create(uint16_t nFamily) {
    if (m_hSocket != platform::kInvalidSocket) {
        return 1;
    }
    m_hSocket = platform::SocketCreate(nFamily);
    if (m_hSocket == platform::kInvalidSocket) {
        m_nLastError = platform::SocketLastError();
        return 0;
    }
    return 1;
}

int CTCPSocket::Bind(const char* pszHost, int nPort) {
    // Listen tells "already bound" apart from a failure by this 0.
    m_nLastError = 0;
    if (m_bBound == 1) {
        return 0;
    }
    // Starts from the recorded address, so that a null host or a port of 0 or less keeps what is
    // there.
    platform::SocketAddress address = LocalSocketAddress();
    // An IPv6 literal is taken as it is and needs a socket of its family; any other name is
    // an IPv4 host name or dotted address.
    platform::SocketAddress literal;
    const bool bInet6 = pszHost != nullptr && platform::ParseAddress(pszHost, literal) &&
                        literal.nFamily == platform::kAddressFamilyInet6;
    if (!Create(bInet6 ? platform::kAddressFamilyInet6 : platform::kAddressFamilyInet)) {
        return 0;
    }
    if (bInet6) {
        address = literal;
    } else if (pszHost != nullptr) {
        uint32_t nAddress = 0;
        // The name is resolved first. Text that does not resolve is accepted as a dotted address
        // only if a reverse lookup of it also succeeds; otherwise the bind fails before any
        // address is recorded.
        if (!platform::ResolveHostName(pszHost, nAddress) &&
            (!platform::ParseDottedAddress(pszHost, nAddress) ||
             !platform::ReverseLookup(nAddress))) {
            m_nLastError = platform::SocketLastError();
            return 0;
        }
        address.nAddress = nAddress;
    }
    if (nPort > 0) {
        address.nPort = platform::HostToNetwork16(static_cast<uint16_t>(nPort));
    }
    // The peer is read and written back unchanged because SetAddresses replaces both. Its lock is
    // released before SetAddresses takes the same mutex, as arguments are evaluated before the
    // call.
    SetAddresses(address, PeerSocketAddress());
    if (!Succeeded(platform::SocketBind(m_hSocket, address))) {
        return 0;
    }
    m_bBound = 1;
    return 1;
}

int CTCPSocket::Listen(const char* pszHost, int nPort) {
    // Bind returns 0 both for a failure and for a socket bound earlier. Only the failure leaves a
    // nonzero m_nLastError, so a bound socket goes on to listen.
    if (!Bind(pszHost, nPort) && m_nLastError != 0) {
        return 0;
    }
    return Succeeded(platform::SocketListen(m_hSocket, LPD_BACKLOG));
}

// Waits for a connection and returns a new record that the caller must delete, or null with
// m_nLastError set on this listener. The idle timeout is not carried over: the client starts with
// 0, which waits for ever, until SetIdleTimeout is called on it.
CTCPSocket* CTCPSocket::Accept(char* pszAddress, int maxLength) {
    // Owned here until returned, so that a stop during the wait frees it.
    std::unique_ptr<CTCPSocket> pClient(new (std::nothrow) CTCPSocket);
    if (!pClient) {
        m_nLastError = platform::SocketLastError();
        return nullptr;
    }
    platform::SocketAddress peer;
    const platform::SocketHandle hClient = platform::SocketAccept(m_hSocket, peer);
    if (hClient == platform::kInvalidSocket) {
        m_nLastError = platform::SocketLastError();
        return nullptr;
    }
    // From here the record owns the handle, so its destructor closes the connection.
    pClient->m_hSocket = hClient;
    // The local address is a copy of the listener's recorded one. Together with m_bBound = 1, it
    // makes the record look bound, so a later Bind on it returns 0 without touching the socket.
    pClient->SetAddresses(LocalSocketAddress(), peer);
    pClient->m_bBound = 1;
    if (pszAddress != nullptr) {
        char szText[platform::kAddressTextSize];
        CopyToCallerBuffer(pszAddress, maxLength,
                           platform::FormatAddress(peer, szText) ? szText : "");
    }
    return pClient.release();
}

int CTCPSocket::SetLinger(int bOn, uint16_t nSeconds) {
    if (!Create()) {
        return 0;
    }
    return Succeeded(platform::SocketSetLinger(m_hSocket, bOn != 0, nSeconds));
}

int CTCPSocket::SetKeepAlive() {
    if (!Create()) {
        return 0;
    }
    return Succeeded(platform::SocketSetKeepAlive(m_hSocket));
}

// Reads one line without its '\n'; a '\r' before it stays. pszBuffer needs nCount + 1 bytes, since
// the NUL may land at index nCount. A longer line comes back in pieces over several calls. Null
// means that nothing arrived before the close, error or idle timeout, while an empty line gives an
// empty string. Bytes received before such an end are returned as an unfinished line.
char* CTCPSocket::gets(char* pszBuffer, int nCount) {
    if (nCount <= 0) {
        pszBuffer[0] = '\0';
        return pszBuffer;
    }
    // The waiting bytes are looked at first and only the line's own are taken, so that the
    // bytes after the line stay in the socket: a receive or two per line, not one per byte.
    int nFilled = 0;
    while (nFilled < nCount) {
        // Going through recv applies the idle timeout to each wait, not to the line as a whole.
        const int nPeeked = recv(pszBuffer + nFilled, nCount - nFilled, platform::kSocketRecvPeek);
        if (nPeeked <= 0) {
            break;
        }
        const char* const pStart = pszBuffer + nFilled;
        const char* const pEnd = std::find(pStart, pStart + nPeeked, '\n');
        // With "ab\ncd" waiting, the peek gives 5 and pEnd is at index 2, so nLine is 3: "ab\n" is
        // taken and "cd" stays for the next call. Without a '\n', all peeked bytes are taken and
        // the loop goes on.
        const int nLine = static_cast<int>(pEnd - pStart) + (pEnd != pStart + nPeeked ? 1 : 0);
        // These bytes were just seen waiting, so the socket is read directly, without another idle
        // wait. Taking fewer than nLine is fine: the last byte is then no '\n' and the loop peeks
        // again.
        const int nTaken = platform::SocketRecv(m_hSocket, pszBuffer + nFilled, nLine, 0);
        if (nTaken <= 0) {
            if (nTaken == -1) {
                m_nLastError = platform::SocketLastError();
            }
            break;
        }
        nFilled += nTaken;
        if (pszBuffer[nFilled - 1] == '\n') {
            pszBuffer[nFilled - 1] = '\0';
            return pszBuffer;
        }
    }
    pszBuffer[nFilled] = '\0';
    return nFilled == 0 ? nullptr : pszBuffer;
}

// Gives 1 only when the whole text was taken. If the first write takes 4 of 10 bytes, the next
// offers the 6 from offset 4.
int CTCPSocket::puts(const char* pszText) {
    const int nLength = static_cast<int>(std::strlen(pszText));
    if (nLength == 0) {
        return 1;
    }
    int nSent = 0;
    for (int nCalls = 0; nCalls < kMaxPutsWrites; ++nCalls) {
        const int nResult = write(pszText + nSent, nLength - nSent, 0);
        if (nResult <= 0) {
            return 0;
        }
        nSent += nResult;
        if (nSent == nLength) {
            return 1;
        }
    }
    // Running out of writes is no socket error, so the code is cleared to tell this from a failed
    // write.
    m_nLastError = 0;
    return 0;
}

int CTCPSocket::printf(const char* pszFormat, ...) {
    char szText[kPrintfBufferSize];
    va_list args;
    va_start(args, pszFormat);
    const int nFormatted = std::vsnprintf(szText, sizeof szText, pszFormat, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, or a negative value on failure. A
    // 600-character result is therefore sent as its first 511 characters, and a failure as 0
    // bytes. There is one write, without the repeats of puts, so the result may be less than the
    // text's length.
    return write(szText, std::clamp(nFormatted, 0, kPrintfBufferSize - 1), 0);
}

char CTCPSocket::getc() {
    char c = 0;
    // A 0 stands for a received NUL byte as well as for a close, an error or an idle timeout.
    return recv(&c, 1, 0) == 1 ? c : 0;
}

int CTCPSocket::read(unsigned char* pBuffer, int nSize, int nCount) {
    // The result counts bytes, not items of nSize as fread does, and may be less than asked for.
    return recv(pBuffer, nSize * nCount, 0);
}

int CTCPSocket::recv(void* pBuffer, int nLength, int nFlags) {
    // An idle client is treated as one that closed the connection.
    if (m_nIdleTimeout > 0 && !platform::SocketWaitReadable(m_hSocket, m_nIdleTimeout)) {
        return 0;
    }
    const int nResult = platform::SocketRecv(m_hSocket, pBuffer, nLength, nFlags);
    if (nResult == -1) {
        m_nLastError = platform::SocketLastError();
    }
    return nResult;
}

int CTCPSocket::send(const char* pData, int nLength, int nFlags) {
    // Unlike write, this does not record a failure in m_nLastError.
    return platform::SocketSend(m_hSocket, pData, nLength, nFlags);
}

int CTCPSocket::write(const char* pData, int nLength, int nFlags) {
    const int nResult = platform::SocketSend(m_hSocket, pData, nLength, nFlags);
    if (nResult == -1) {
        m_nLastError = platform::SocketLastError();
    }
    return nResult;
}

int CTCPSocket::Close() noexcept {
    // Closing a record that holds no socket fails, so a second Close changes nothing.
    if (!Succeeded(platform::SocketClose(m_hSocket))) {
        return 0;
    }
    // Reached only after a successful close; a failed one keeps the handle and the addresses.
    // Clearing the handle and m_bBound lets Create and Bind start afresh on this record, while the
    // idle timeout stays set.
    m_hSocket = platform::kInvalidSocket;
    SetAddresses(platform::SocketAddress{}, platform::SocketAddress{});
    m_bBound = 0;
    return 1;
}

// Either output may be null to skip it. If the address cannot be formatted, neither output is
// written, the port included.
void CTCPSocket::ReportAddress(const platform::SocketAddress& address, char* pszAddress,
                               int maxLength, int* pnPort) {
    if (pszAddress != nullptr) {
        char szText[platform::kAddressTextSize];
        if (!platform::FormatAddress(address, szText)) {
            m_nLastError = platform::SocketLastError();
            return;
        }
        CopyToCallerBuffer(pszAddress, maxLength, szText);
    }
    if (pnPort != nullptr) {
        *pnPort = platform::NetworkToHost16(address.nPort);
    }
}

platform::SocketAddress CTCPSocket::LocalSocketAddress() const {
    platform::MutexLock lock(m_csAddresses);
    return m_LocalAddress;
}

platform::SocketAddress CTCPSocket::PeerSocketAddress() const {
    platform::MutexLock lock(m_csAddresses);
    return m_PeerAddress;
}

void CTCPSocket::SetAddresses(const platform::SocketAddress& local,
                              const platform::SocketAddress& peer) {
    // One lock covers both stores, but the getters lock separately for each address, so two getter
    // calls may see values from different updates.
    platform::MutexLock lock(m_csAddresses);
    m_LocalAddress = local;
    m_PeerAddress = peer;
}

void CTCPSocket::GetPeerAddress(char* pszAddress, int maxLength, int* pnPort) {
    ReportAddress(PeerSocketAddress(), pszAddress, maxLength, pnPort);
}

std::string CTCPSocket::PeerAddress() {
    // Starts empty so that an address that cannot be formatted gives an empty string.
    char szAddress[platform::kAddressTextSize] = "";
    GetPeerAddress(szAddress, sizeof szAddress - 1, nullptr);
    return szAddress;
}

void CTCPSocket::GetLocalAddress(char* pszAddress, int maxLength, int* pnPort) {
    ReportAddress(LocalSocketAddress(), pszAddress, maxLength, pnPort);
}

char* CTCPSocket::ErrorText(char* pszBuffer, int maxLength) {
    const auto* pEntry =
        std::find_if(std::begin(kErrorTexts), std::end(kErrorTexts),
                     [this](const ErrorTextEntry& entry) { return entry.nCode == m_nLastError; });
    if (pEntry != std::end(kErrorTexts)) {
        CopyToCallerBuffer(pszBuffer, maxLength, pEntry->pszText);
    } else {
        char szScratch[kErrorTextBufferSize];
        // Code 5 without an entry would read "Unidentified error: 5 - 00000005".
        std::snprintf(szScratch, sizeof szScratch, "Unidentified error: %i - %08X", m_nLastError,
                      static_cast<unsigned int>(m_nLastError));
        CopyToCallerBuffer(pszBuffer, maxLength, szScratch);
    }
    return pszBuffer;
}
