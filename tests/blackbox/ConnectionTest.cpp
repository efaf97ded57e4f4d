// The listener and the connections: one command line per connection, the unrecognised codes,
// the table limit and a stop with every connection busy.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "blackbox/TestServer.h"

namespace {

using namespace blackbox;

const std::string kLimitLine = "LPDNewConnection: Limit of 16 connections exceeded\r\n";
const std::string kGetsFailed = "CLPDConnection::Run: ERROR m_Socket->gets failed\r\n";

std::string Unrecognised(const std::string& code) {
    return "Unrecognised command " + code + " from host 127.0.0.1\r\n";
}

// The server's sockets: the listener and one for each connection that it has accepted and not
// yet closed. A connection leaves the table before its socket is closed.
int SocketCount(const TestServer& server) {
    const std::string folder = "/proc/" + std::to_string(server.Pid()) + "/fd/";
    int nSockets = 0;
    for (const std::string& name : ListFolder(folder)) {
        std::error_code error;
        nSockets +=
            std::filesystem::read_symlink(folder + name, error).string().starts_with("socket:") ? 1
                                                                                                : 0;
    }
    return nSockets;
}

// Opens count connections that send nothing. Each waits until the server has accepted it, so
// that at most one connection waits to be accepted and the server takes them in order.
std::vector<std::unique_ptr<Client>> OpenIdle(const TestServer& server, int count) {
    std::vector<std::unique_ptr<Client>> clients;
    const int nBase = SocketCount(server);
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<Client>(server.Port()));
        EXPECT_TRUE(clients.back()->Connected());
        EXPECT_TRUE(WaitUntil(10000ms, [&] { return SocketCount(server) > nBase + i; }));
    }
    return clients;
}

// A connection beyond the sixteen open ones: refused without a reply.
void ExpectRefused(const TestServer& server) {
    Client refused(server.Port());
    ASSERT_TRUE(refused.Connected());
    std::string received;
    EXPECT_EQ(0, refused.ReadToEnd(received));
    EXPECT_EQ("", received);
}

struct LineCase {
    const char* name;
    std::string bytes;
    bool bShutdown;  // the client ends its side after the bytes
    std::string code;
    int nEnd;  // how the server ends the connection: 0 (orderly) or ECONNRESET (bytes unread)
};

TEST(ConnectionTest, UnrecognisedLinesAreLoggedAndClosedWithoutReply) {
    TestServer s;
    ASSERT_TRUE(s.Start());
    const LineCase cases[] = {
        {"empty line", "\n", false, "0", 0},
        {"high first byte", "\xC1lp\n", false, "FFFFFFC1", 0},
        {"partial last line", "\x07lp", true, "7", 0},
        {"255 bytes with the line feed", "\x09" + std::string(253, 'a') + "\n", false, "9", 0},
        {"line over 255 bytes", "\x09" + std::string(300, 'a') + "\n", false, "9", ECONNRESET},
    };
    std::map<std::string, int> expected;
    for (const LineCase& test : cases) {
        SCOPED_TRACE(test.name);
        Client c(s.Port());
        ASSERT_TRUE(c.Connected());
        c.Send(test.bytes);
        if (test.bShutdown) {
            c.ShutdownWrite();
        }
        std::string received;
        EXPECT_EQ(test.nEnd, c.ReadToEnd(received));
        EXPECT_EQ("", received);
        const std::string line = Unrecognised(test.code);
        EXPECT_TRUE(s.WaitForLogCount(line, ++expected[test.code]));
        EXPECT_EQ(expected[test.code], s.CountInLog(line));
    }
    EXPECT_EQ(0, s.CountInLog("Unrecognised command 61 "));
    EXPECT_EQ(0, s.CountInLog(kGetsFailed));
}

TEST(ConnectionTest, ClientClosingWithoutAByteLogsGetsFailure) {
    TestServer s;
    ASSERT_TRUE(s.Start());
    Client c(s.Port());
    ASSERT_TRUE(c.Connected());
    c.Close();
    EXPECT_TRUE(s.WaitForLog(kGetsFailed));
    EXPECT_EQ(0, s.CountInLog("Unrecognised command"));
}

TEST(ConnectionTest, SeventeenthConnectionIsRefusedUntilOneCloses) {
    TestServer s;
    ASSERT_TRUE(s.Start());
    auto clients = OpenIdle(s, 16);
    ExpectRefused(s);
    EXPECT_TRUE(s.WaitForLog(kLimitLine));
    const int nBusy = SocketCount(s);

    clients.front()->Close();
    ASSERT_TRUE(s.WaitForLog(kGetsFailed));
    ASSERT_TRUE(WaitUntil(10000ms, [&] { return SocketCount(s) == nBusy - 1; }));

    Client served(s.Port());
    ASSERT_TRUE(served.Connected());
    served.Send("\x08\n");
    std::string received;
    EXPECT_EQ(0, served.ReadToEnd(received));
    EXPECT_EQ("", received);
    EXPECT_TRUE(s.WaitForLog(Unrecognised("8")));
    EXPECT_EQ(1, s.CountInLog(kLimitLine));
    for (size_t i = 1; i < clients.size(); ++i) {
        clients[i]->Send("\x08\n");
    }
    EXPECT_TRUE(s.WaitForLogCount(Unrecognised("8"), 16));
}

TEST(ConnectionTest, StopEndsPromptlyWithEveryConnectionWaiting) {
    TestServer s;
    ASSERT_TRUE(s.Start());
    auto clients = OpenIdle(s, 16);
    ExpectRefused(s);
    ASSERT_TRUE(s.WaitForLog(kLimitLine));

    s.Signal(SIGTERM);
    EXPECT_EQ(0, s.WaitExit(1000ms));
    for (auto& client : clients) {
        std::string received;
        EXPECT_NE(-1, client->ReadToEnd(received));
        EXPECT_EQ("", received);
    }
    EXPECT_EQ(1, s.CountInLog("ZepLPDServer stopped\r\n"));
}

}  // namespace
