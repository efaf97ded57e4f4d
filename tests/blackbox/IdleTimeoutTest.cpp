// Connections whose client goes silent: the "IdleTimeout" setting closes them as if the client
// had closed them, and TCP keepalive watches every accepted connection.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "blackbox/TestServer.h"

namespace blackbox {
namespace {

const std::string kGetsFailed = "CLPDConnection::Run: ERROR m_Socket->gets failed\r\n";
const std::string kIdleEmpty = "The queue lp is idle\nThere are no jobs waiting\n\n";

// One second, the shortest time-out the setting can give.
const std::string kIdleTimeoutSetting =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n\"IdleTimeout\"=dword:00000001\n";

std::string ConnectionEntry(const Client& client) {
    return "Connection connected to 127.0.0.1 on port " + std::to_string(client.LocalPort()) + "\n";
}

class IdleTimeoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.extraSettings = kIdleTimeoutSetting;
        ASSERT_TRUE(server.Start()) << server.Log();
    }

    std::string Listing() const { return Command(server.Port(), "\x04lp\n"); }

    TestServer server;
};

TEST_F(IdleTimeoutTest, SilentClientIsClosedAndItsSlotFreed) {
    Client idle(server.Port());
    ASSERT_TRUE(idle.Connected());
    const auto connected = std::chrono::steady_clock::now();
    // The listing's own connection is accepted after this one, so the listing names it.
    EXPECT_NE(std::string::npos, Listing().find(ConnectionEntry(idle)));

    EXPECT_TRUE(idle.WaitClosed());
    EXPECT_GE(std::chrono::steady_clock::now() - connected, 900ms);
    EXPECT_TRUE(server.WaitForLog(kGetsFailed));
    // The record leaves the table once its worker has closed the socket: then the listing
    // shows its own connection only.
    std::string listing;
    EXPECT_TRUE(WaitUntil(5000ms, [&] {
        listing = Listing();
        return listing.starts_with(kIdleEmpty + "1 active connection\r\n");
    })) << listing;
}

TEST_F(IdleTimeoutTest, ClientStallingInADataFileLosesThatFileAndTheJob) {
    Client client(server.Port());
    client.Send("\x02lp\n");
    ASSERT_EQ('0', ReadAnswer(client));
    client.Send(
        "\x03"
        "1000 dfA001client\n");
    ASSERT_EQ('0', ReadAnswer(client));
    client.Send(std::string(400, 'x'));
    // The partial file is refused after one silent second, the connection after another.
    EXPECT_EQ('1', ReadAnswer(client));
    EXPECT_TRUE(client.WaitClosed());

    EXPECT_TRUE(server.WaitForLog("Datafile missing\r\n"));
    EXPECT_EQ(1, server.CountInLog("Failed to read all the data file data " + server.SpoolPath() +
                                   "dfA001client."));
    EXPECT_TRUE(server.SpoolFiles().empty());
    EXPECT_EQ(kIdleEmpty, server.WaitForStatus("lp", kIdleEmpty));
    EXPECT_EQ("", server.Output());
}

TEST_F(IdleTimeoutTest, ClientThatKeepsSendingIsNotCut) {
    const std::string data = BinaryData(1200);
    const auto started = std::chrono::steady_clock::now();
    Client client(server.Port());
    client.Send("\x02lp\n");
    ASSERT_EQ('0', ReadAnswer(client));
    client.Send("\x03" + std::to_string(data.size()) + " dfA001client\n");
    ASSERT_EQ('0', ReadAnswer(client));
    // A slow client: a piece every quarter of the time-out, six pieces in all.
    for (size_t at = 0; at < data.size(); at += 200) {
        std::this_thread::sleep_for(250ms);
        client.Send(data.substr(at, 200));
    }
    client.Send(std::string(1, '\0'));
    EXPECT_EQ('0', ReadAnswer(client));
    client.ShutdownWrite();
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_GT(std::chrono::steady_clock::now() - started, 1000ms);

    ASSERT_TRUE(server.WaitForOutputSize(data.size()));
    EXPECT_EQ(data, server.Output());
    EXPECT_EQ(0, server.CountInLog("Failed to read all"));
    EXPECT_EQ(0, server.CountInLog(kGetsFailed));
}

TEST(IdleTimeoutDefaultTest, SilentClientIsServedLater) {
    TestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    // Half as long again as the shortest time-out would have allowed.
    std::this_thread::sleep_for(1500ms);
    client.Send("\x03lp\n");
    EXPECT_EQ(kIdleEmpty, client.ReadAll());
    EXPECT_EQ(0, server.CountInLog(kGetsFailed));
}

// The timer column ("tr") of the server's side of the connection in /proc/net/tcp: 2 while a
// keepalive timer runs. Empty when the connection is not listed.
std::string ServerSideTimer(int serverPort, int clientPort) {
    char local[32];
    char remote[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", serverPort);
    std::snprintf(remote, sizeof remote, "0100007F:%04X", clientPort);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localField, remoteField, state, queues, timer;
        fields >> slot >> localField >> remoteField >> state >> queues >> timer;
        if (localField == local && remoteField == remote && state == "01") {
            return timer.substr(0, timer.find(':'));
        }
    }
    return "";
}

TEST(KeepAliveTest, AcceptedConnectionHasAKeepaliveTimer) {
    if (!std::ifstream("/proc/net/tcp")) {
        GTEST_SKIP() << "no /proc/net/tcp";
    }
    TestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    std::string timer;
    // The socket is listed from the handshake on; the timer starts once it is accepted.
    EXPECT_TRUE(WaitUntil(5000ms,
                          [&] {
                              timer = ServerSideTimer(server.Port(), client.LocalPort());
                              return timer == "02";
                          }))
        << "timer " << timer;
    // The client's own side has none.
    EXPECT_EQ("00", ServerSideTimer(client.LocalPort(), server.Port()));
}

}  // namespace
}  // namespace blackbox
