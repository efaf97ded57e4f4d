// The fixture of the platform socket tests: a listener on a free loopback port, and
// connections to it whose client ends are raw sockets of the system's own interface.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/Socket.h"
#include "tests/common/Loopback.h"
#include "tests/common/SocketCalls.h"

namespace sockettest {

using namespace platform;
namespace calls = testsupport::calls;

constexpr uint16_t kVersion = 0x0101;

// An IPv4 address in network byte order, from its four parts.
inline uint32_t NetworkAddress(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    const unsigned char bytes[4] = {a, b, c, d};
    uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// A 16-bit value in network byte order.
inline uint16_t NetworkOrder16(uint16_t value) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value & 0xFF)};
    uint16_t result = 0;
    std::memcpy(&result, bytes, sizeof result);
    return result;
}

inline const uint32_t kLoopbackAddress = NetworkAddress(127, 0, 0, 1);

inline SocketAddress Loopback(uint16_t port) {
    SocketAddress address;
    address.nAddress = kLoopbackAddress;
    address.nPort = HostToNetwork16(port);
    return address;
}

inline uint16_t LocalPort(SocketHandle socket) {
    return static_cast<uint16_t>(testsupport::LocalPort(static_cast<int>(socket)));
}

inline int Connect(uint16_t port) {
    return testsupport::ConnectLoopback(port);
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
            testsupport::CloseSocket(client);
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
        EXPECT_EQ(kLoopbackAddress, peer.nAddress);
        EXPECT_NE(0, peer.nPort);
    }

    SocketHandle m_Listener = kInvalidSocket;
    uint16_t m_nPort = 0;
    std::vector<int> m_Clients;
    std::vector<SocketHandle> m_Sockets;
};

}  // namespace sockettest
