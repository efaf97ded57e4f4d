// The raw platform socket calls on every system: Windows Sockets error codes, the start count,
// and waits that a stop wakes.
#include "platform/Socket.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/unit/PlatformTestSupport.h"
#include "tests/unit/SocketTestSupport.h"

namespace {

using namespace sockettest;
using platformtest::StopEndsWait;

// Checks the return values and error codes of the platform socket layer. The SocketTest cases
// start from the fixture's listener, and Connection pairs a raw client descriptor with the socket
// accepted for it, so one end is driven by the system's own calls and the other by the layer under
// test. Both ends are recorded for TearDown to close, so a test that closes one itself must also
// clear its list. The SocketLayerTest cases have no fixture and balance their own startups and
// cleanups.
TEST_F(SocketTest, SecondListenerOnAPortFailsWithAddressInUse) {
    const SocketHandle second = SocketCreate();
    ASSERT_NE(kInvalidSocket, second);
    // The fixture's listener still holds m_nPort, so the bind itself must fail, before any listen.
    EXPECT_EQ(-1, SocketBind(second, Loopback(m_nPort)));
    EXPECT_EQ(kWsaEaddrinuse, SocketLastError());
    // A failed bind leaves the handle open, and it still has to be closed.
    EXPECT_EQ(0, SocketClose(second));
}

// The server closes first, so its end of the connection stays behind on the port (FIN_WAIT or
// TIME_WAIT) after the listener is gone; a new listener binds the port at once all the same.
TEST_F(SocketTest, RestartedListenerBindsAPortWithAClosedConnection) {
    int client = -1;
    SocketHandle accepted = kInvalidSocket;
    Connection(client, accepted);
    // The client is still open here, which makes the server the side that closes first.
    ASSERT_EQ(0, SocketClose(accepted));
    // The accepted socket is already closed; left in the list, TearDown would close its handle a
    // second time.
    m_Sockets.clear();
    ASSERT_EQ(0, SocketClose(m_Listener));
    // Kept in the fixture's member so that TearDown closes the new listener in place of the old
    // one.
    m_Listener = SocketCreate();
    ASSERT_NE(kInvalidSocket, m_Listener);
    EXPECT_EQ(0, SocketBind(m_Listener, Loopback(m_nPort)));
    EXPECT_EQ(0, SocketListen(m_Listener, 5));
}

TEST_F(SocketTest, SendAndReceive) {
    int client = -1;
    SocketHandle accepted = kInvalidSocket;
    Connection(client, accepted);
    EXPECT_EQ(5, SocketSend(accepted, "hello", 5, 0));
    char received[8] = {};
    // TCP may deliver the five bytes in pieces, for example 2 and then 3, so the loop collects
    // until all have come. The zeroed buffer of 8 leaves a terminator for the string comparison.
    for (int nReceived = 0; nReceived < 5;) {
        ASSERT_TRUE(calls::Readable(client, 5000));
        const long n = calls::ReceiveSome(client, received + nReceived, 5 - nReceived);
        ASSERT_GT(n, 0);
        nReceived += static_cast<int>(n);
    }
    EXPECT_STREQ("hello", received);
    ASSERT_EQ(3, calls::SendSome(client, "abc", 3));
    // Ends the client's sending side, so that the loop below gets a 0 after the last byte instead
    // of waiting for more.
    calls::ShutdownWrite(client);
    char buffer[8] = {};
    int nTotal = 0;
    // The count starts at 1 only to enter the loop. If "abc" comes in one piece, the receives
    // return 3 and then 0, and the total stays 3. A negative result leaves the test before it can
    // be added.
    for (int nReceived = 1; nReceived > 0 && nTotal < 8; nTotal += nReceived) {
        nReceived = SocketRecv(accepted, buffer + nTotal, 8 - nTotal, 0);
        ASSERT_GE(nReceived, 0);
    }
    EXPECT_EQ(3, nTotal);
    EXPECT_STREQ("abc", buffer);
}

TEST_F(SocketTest, SendToAResetConnectionFails) {
    int client = -1;
    SocketHandle accepted = kInvalidSocket;
    Connection(client, accepted);
    calls::CloseWithReset(client);
    // The descriptor is already closed, so TearDown must not close it again.
    m_Clients.clear();
    // The reset makes the socket readable. Waiting for that matters, because a send made before
    // the reset arrives could still succeed.
    ASSERT_TRUE(SocketWaitReadable(accepted, 5000));
    EXPECT_EQ(-1, SocketSend(accepted, "x", 1, 0));
    EXPECT_EQ(10054, SocketLastError());
}

TEST_F(SocketTest, WaitReadableTimesOutOnASilentConnection) {
    int client = -1;
    SocketHandle accepted = kInvalidSocket;
    Connection(client, accepted);
    // Nothing has been sent yet, so the short wait must run out. The same call succeeds below once
    // a byte is pending.
    EXPECT_FALSE(SocketWaitReadable(accepted, 1));
    ASSERT_EQ(1, calls::SendSome(client, "x", 1));
    EXPECT_TRUE(SocketWaitReadable(accepted, 5000));
}

TEST_F(SocketTest, StopWakesReceive) {
    int client = -1;
    SocketHandle accepted = kInvalidSocket;
    Connection(client, accepted);
    char byte = 0;
    // The second callable sends a byte, which is enough by itself to make the receive return.
    EXPECT_TRUE(StopEndsWait([&] { SocketRecv(accepted, &byte, 1, 0); },
                             [&] { calls::SendSome(client, "x", 1); }));
}

TEST_F(SocketTest, StopWakesAccept) {
    // Stays -1 unless the second callable runs and connects, hence the check before closing. This
    // descriptor is not in m_Clients, so TearDown would not close it.
    int client = -1;
    EXPECT_TRUE(StopEndsWait(
        [&] {
            SocketAddress peer{};
            SocketAccept(m_Listener, peer);
        },
        [&] { client = Connect(m_nPort); }));
    if (client >= 0) {
        testsupport::CloseSocket(client);
    }
}

TEST_F(SocketTest, WaitReadableIsWokenByAStop) {
    int client = -1;
    SocketHandle accepted = kInvalidSocket;
    Connection(client, accepted);
    // The test relies on a timeout of 0 being a real wait and not an immediate poll.
    EXPECT_TRUE(StopEndsWait([&] { SocketWaitReadable(accepted, 0); },
                             [&] { calls::SendSome(client, "x", 1); }));
}

// Two startups need two cleanups. This holds only if the count is zero when the test begins, so
// every other test must balance its own startups.
TEST(SocketLayerTest, CallsFailWithNotInitialisedAfterTheLastCleanup) {
    ASSERT_EQ(0, SocketStartup(kVersion));
    ASSERT_EQ(0, SocketStartup(kVersion));
    // Closing an invalid handle fails either way, but the error tells the state: not a socket
    // while the layer is started, not initialised once it is down.
    EXPECT_EQ(-1, SocketClose(kInvalidSocket));
    EXPECT_EQ(kWsaEnotsock, SocketLastError());
    EXPECT_EQ(0, SocketCleanup());
    EXPECT_EQ(-1, SocketClose(kInvalidSocket));
    EXPECT_EQ(kWsaEnotsock, SocketLastError());
    EXPECT_EQ(0, SocketCleanup());
    EXPECT_EQ(-1, SocketClose(kInvalidSocket));
    EXPECT_EQ(kWsaNotinitialised, SocketLastError());
    EXPECT_EQ(kInvalidSocket, SocketCreate());
    EXPECT_EQ(kWsaNotinitialised, SocketLastError());
    // With no startup left to undo, a further cleanup fails.
    EXPECT_EQ(-1, SocketCleanup());
}

TEST(SocketLayerTest, AddressConversions) {
    uint32_t address = 0;
    // The conversions in this first part run before SocketStartup, so they must work without it.
    EXPECT_TRUE(ParseDottedAddress("127.0.0.1", address));
    EXPECT_EQ(kLoopbackAddress, address);
    EXPECT_FALSE(ParseDottedAddress("999.1.1.1", address));
    // Each part is in range, yet this address is refused too.
    EXPECT_FALSE(ParseDottedAddress("255.255.255.255", address));
    // The longest dotted address has 15 characters, which with the terminator fills the array.
    char text[16];
    ASSERT_TRUE(FormatDottedAddress(NetworkAddress(192, 168, 1, 2), text));
    EXPECT_STREQ("192.168.1.2", text);
    // This round trip would also pass if neither function did anything. The next check settles the
    // byte order: 515 is 0x0203, and NetworkOrder16 lays it out as the bytes 2, 3.
    EXPECT_EQ(0x1234, NetworkToHost16(HostToNetwork16(0x1234)));
    EXPECT_EQ(NetworkOrder16(515), HostToNetwork16(515));

    ASSERT_EQ(0, SocketStartup(kVersion));
    // Cleared so that the loopback address parsed earlier cannot pass for the result of the
    // lookup.
    address = 0;
    EXPECT_TRUE(ResolveHostName("localhost", address));
    EXPECT_EQ(kLoopbackAddress, address);
    EXPECT_TRUE(ReverseLookup(kLoopbackAddress));
    EXPECT_EQ(0, SocketCleanup());
    EXPECT_FALSE(ResolveHostName("localhost", address));
    EXPECT_EQ(kWsaNotinitialised, SocketLastError());
}

// Numeric addresses read and written back in their usual text; an IPv4-mapped one is
// written as the IPv4 address it stands for.
TEST(SocketLayerTest, NumericAddressesAndTheirText) {
    struct Case {
        const char* pszText;
        uint16_t nFamily;
        const char* pszWritten;
    };
    ASSERT_EQ(0, SocketStartup(kVersion));
    for (const Case& c : {
             // The long IPv6 form shows both changes made in writing: letters become lower case
             // and the run of zeros shrinks to "::". The mapped address keeps the IPv6 family when
             // parsed, though it is written as IPv4.
             Case{"127.0.0.1", kAddressFamilyInet, "127.0.0.1"},
             Case{"::1", kAddressFamilyInet6, "::1"},
             Case{"::", kAddressFamilyInet6, "::"},
             Case{"2001:DB8:0:0:0:0:0:1", kAddressFamilyInet6, "2001:db8::1"},
             Case{"::ffff:192.168.1.2", kAddressFamilyInet6, "192.168.1.2"},
         }) {
        SCOPED_TRACE(c.pszText);
        SocketAddress address;
        ASSERT_TRUE(ParseAddress(c.pszText, address));
        EXPECT_EQ(c.nFamily, address.nFamily);
        EXPECT_EQ(0, address.nPort);
        char text[kAddressTextSize];
        ASSERT_TRUE(FormatAddress(address, text));
        EXPECT_STREQ(c.pszWritten, text);
    }
    // Host names are not looked up here. Also refused are a missing part, a part over 255, a
    // prefix length, a second "::", a group of five digits and a "%" with no scope after it.
    for (const char* pszText :
         {"", "localhost", "1.2.3", "999.1.1.1", "1.2.3.4/8", "::1::2", "12345::1", "fe80::1%"}) {
        SocketAddress address;
        EXPECT_FALSE(ParseAddress(pszText, address)) << pszText;
    }
    // A link-local address keeps its scope; the system names the interface its own way.
    SocketAddress linkLocal;
    ASSERT_TRUE(ParseAddress("fe80::1%1", linkLocal));
    EXPECT_EQ(1u, linkLocal.nScope);
    char text[kAddressTextSize];
    ASSERT_TRUE(FormatAddress(linkLocal, text));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // whatever follows the "%" is left open.
    EXPECT_EQ(0u, std::string(text).rfind("fe80::1%", 0)) << text;

    SocketAddress mapped;
    ASSERT_TRUE(ParseAddress("::ffff:127.0.0.1", mapped));
    // Set to show that Unmapped changes the family and the address but carries the port over as it
    // is.
    mapped.nPort = NetworkOrder16(515);
    const SocketAddress inet = Unmapped(mapped);
    EXPECT_EQ(kAddressFamilyInet, inet.nFamily);
    EXPECT_EQ(kLoopbackAddress, inet.nAddress);
    EXPECT_EQ(NetworkOrder16(515), inet.nPort);
    EXPECT_EQ(0, SocketCleanup());
}

}  // namespace
