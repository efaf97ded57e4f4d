// The raw platform socket calls: Windows Sockets error codes, the start count, waits that a
// stop wakes, and sends that raise no signal.
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tests/unit/PlatformTestSupport.h"

namespace {

using namespace platform;
using platformtest::StopEndsWait;

constexpr uint16_t kVersion = 0x0101;

SocketAddress Loopback(uint16_t port) {
    SocketAddress address;
    address.nAddress = htonl(INADDR_LOOPBACK);
    address.nPort = htons(port);
    return address;
}

uint16_t LocalPort(SocketHandle socket) {
    return static_cast<uint16_t>(platformtest::LocalPort(static_cast<int>(socket)));
}

int Connect(uint16_t port) {
    return platformtest::ConnectLoopback(port);
}

class SocketTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, SocketStartup(kVersion));
        m_Listener = SocketCreate();
        ASSERT_NE(kInvalidSocket, m_Listener);
        ASSERT_EQ(0, SocketBind(m_Listener, Loopback(0)));
        ASSERT_EQ(0, SocketListen(m_Listener, 5));
        m_nPort = LocalPort(m_Listener);
    }
    void TearDown() override {
        for (int client : m_Clients) {
            close(client);
        }
        for (SocketHandle socket : m_Sockets) {
            SocketClose(socket);
        }
        SocketClose(m_Listener);
        EXPECT_EQ(0, SocketCleanup());
    }

    // A connection to the listener: the client's raw descriptor and the accepted socket.
    void Connection(int& client, SocketHandle& accepted) {
        client = Connect(m_nPort);
        ASSERT_GE(client, 0);
        m_Clients.push_back(client);
        SocketAddress peer{};
        accepted = SocketAccept(m_Listener, peer);
        ASSERT_NE(kInvalidSocket, accepted);
        m_Sockets.push_back(accepted);
        EXPECT_EQ(htonl(INADDR_LOOPBACK), peer.nAddress);
        EXPECT_NE(0, peer.nPort);
    }

    SocketHandle m_Listener = kInvalidSocket;
    uint16_t m_nPort = 0;
    std::vector<int> m_Clients;
    std::vector<SocketHandle> m_Sockets;
};

TEST_F(SocketTest, SecondListenerOnAPortFailsWithAddressInUse) {
    const SocketHandle second = SocketCreate();
    ASSERT_NE(kInvalidSocket, second);
    EXPECT_EQ(-1, SocketBind(second, Loopback(m_nPort)));
    EXPECT_EQ(kWsaEaddrinuse, SocketLastError());
    EXPECT_EQ(0, SocketClose(second));
}

// The server closes first, so its end of the connection stays behind on the port (FIN_WAIT or
// TIME_WAIT) after the listener is gone; a new listener binds the port at once all the same.
TEST_F(SocketTest, RestartedListenerBindsAPortWithAClosedConnection) {
    int client = -1;
    SocketHandle accepted = kInvalidSocket;
    Connection(client, accepted);
    ASSERT_EQ(0, SocketClose(accepted));
    m_Sockets.clear();
    ASSERT_EQ(0, SocketClose(m_Listener));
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
    ASSERT_EQ(5, recv(client, received, 5, MSG_WAITALL));
    EXPECT_STREQ("hello", received);
    ASSERT_EQ(3, send(client, "abc", 3, 0));
    shutdown(client, SHUT_WR);
    char buffer[8] = {};
    int nTotal = 0;
    for (int nReceived = 1; nReceived > 0 && nTotal < 8; nTotal += nReceived) {
        nReceived = SocketRecv(accepted, buffer + nTotal, 8 - nTotal, 0);
        ASSERT_GE(nReceived, 0);
    }
    EXPECT_EQ(3, nTotal);
    EXPECT_STREQ("abc", buffer);
}

TEST_F(SocketTest, SendToAResetConnectionFailsWithoutASignal) {
    int client = -1;
    SocketHandle accepted = kInvalidSocket;
    Connection(client, accepted);
    const linger reset = {1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(client);
    m_Clients.clear();
    ASSERT_TRUE(SocketWaitReadable(accepted, 5000));
    // The first send reports the reset, the next one the closed connection (EPIPE, which
    // raises SIGPIPE unless the send suppresses it).
    EXPECT_EQ(-1, SocketSend(accepted, "x", 1, 0));
    EXPECT_EQ(10054, SocketLastError());
    EXPECT_EQ(-1, SocketSend(accepted, "x", 1, 0));
    EXPECT_EQ(10058, SocketLastError());
}

// A lingering close of a socket whose peer does not read: fills the peer's window so that
// data stays undelivered, then closes on a platform thread. done is set when the close returned.
class LingeringCloseTest : public SocketTest {
  protected:
    void SetUp() override {
        SocketTest::SetUp();
        Connection(m_nClient, m_Accepted);
        m_Sockets.pop_back();  // closed by the test itself
        ASSERT_EQ(0, SocketSetLinger(m_Accepted, true, 10));
        const std::string block(65536, 'x');
        for (int i = 0; i < 1000 && ::send(static_cast<int>(m_Accepted), block.data(), block.size(),
                                           MSG_DONTWAIT | MSG_NOSIGNAL) > 0;
             ++i) {
        }
    }
    void CloseOnAThread() {
        ASSERT_TRUE(m_Thread.Start([this] {
            m_Entered.Set();
            SocketClose(m_Accepted);
            m_Done.Set();
        }));
        ASSERT_TRUE(m_Entered.WaitFor());
    }

    int m_nClient = -1;
    SocketHandle m_Accepted = kInvalidSocket;
    platform::Thread m_Thread;
    platformtest::Signal m_Entered;
    platformtest::Signal m_Done;
};

TEST_F(LingeringCloseTest, EndsWhenThePeerResets) {
    CloseOnAThread();
    const linger reset = {1, 0};
    setsockopt(m_nClient, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(m_nClient);
    m_Clients.clear();
    // Well before the ten seconds of lingering.
    EXPECT_TRUE(m_Done.WaitFor(std::chrono::seconds(5)));
    m_Thread.Join();
}

TEST_F(LingeringCloseTest, StopEndsTheWait) {
    CloseOnAThread();
    m_Thread.RequestStop();
    EXPECT_TRUE(m_Done.WaitFor(std::chrono::seconds(5)));
    m_Thread.Join();
}

TEST_F(SocketTest, WaitReadableTimesOutOnASilentConnection) {
    int client = -1;
    SocketHandle accepted = kInvalidSocket;
    Connection(client, accepted);
    EXPECT_FALSE(SocketWaitReadable(accepted, 1));
    ASSERT_EQ(1, send(client, "x", 1, 0));
    EXPECT_TRUE(SocketWaitReadable(accepted, 5000));
}

TEST_F(SocketTest, StopWakesReceive) {
    int client = -1;
    SocketHandle accepted = kInvalidSocket;
    Connection(client, accepted);
    char byte = 0;
    EXPECT_TRUE(
        StopEndsWait([&] { SocketRecv(accepted, &byte, 1, 0); }, [&] { send(client, "x", 1, 0); }));
}

TEST_F(SocketTest, StopWakesAccept) {
    int client = -1;
    EXPECT_TRUE(StopEndsWait(
        [&] {
            SocketAddress peer{};
            SocketAccept(m_Listener, peer);
        },
        [&] { client = Connect(m_nPort); }));
    if (client >= 0) {
        close(client);
    }
}

TEST_F(SocketTest, WaitReadableIsWokenByAStop) {
    int client = -1;
    SocketHandle accepted = kInvalidSocket;
    Connection(client, accepted);
    EXPECT_TRUE(
        StopEndsWait([&] { SocketWaitReadable(accepted, 0); }, [&] { send(client, "x", 1, 0); }));
}

TEST(SocketLayerTest, CallsFailWithNotInitialisedAfterTheLastCleanup) {
    ASSERT_EQ(0, SocketStartup(kVersion));
    ASSERT_EQ(0, SocketStartup(kVersion));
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
    EXPECT_EQ(-1, SocketCleanup());
}

TEST(SocketLayerTest, AddressConversions) {
    uint32_t address = 0;
    EXPECT_TRUE(ParseDottedAddress("127.0.0.1", address));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), address);
    EXPECT_FALSE(ParseDottedAddress("999.1.1.1", address));
    EXPECT_FALSE(ParseDottedAddress("255.255.255.255", address));
    char text[16];
    ASSERT_TRUE(FormatDottedAddress(htonl(0xC0A80102), text));
    EXPECT_STREQ("192.168.1.2", text);
    EXPECT_EQ(0x1234, NetworkToHost16(HostToNetwork16(0x1234)));
    EXPECT_EQ(htons(515), HostToNetwork16(515));

    ASSERT_EQ(0, SocketStartup(kVersion));
    address = 0;
    EXPECT_TRUE(ResolveHostName("localhost", address));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), address);
    EXPECT_TRUE(ReverseLookup(htonl(INADDR_LOOPBACK)));
    EXPECT_EQ(0, SocketCleanup());
    EXPECT_FALSE(ResolveHostName("localhost", address));
    EXPECT_EQ(kWsaNotinitialised, SocketLastError());
}

}  // namespace
