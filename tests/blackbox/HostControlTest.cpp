// "AllowedHosts": a connection from an address the list does not allow is closed at once,
// without an answer, logged, and never takes one of the sixteen connection places.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox/TestServer.h"
#include "tests/common/SocketCalls.h"

namespace blackbox {
namespace {

namespace calls = testsupport::calls;

std::string AllowedHosts(const std::string& list) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n\"AllowedHosts\"=\"" + list + "\"\n";
}

const std::string kIdle = "The queue lp is idle\nThere are no jobs waiting\n\n";

// Sends line to port on 127.0.0.1 from the loopback address source, and returns all that
// comes back until the server closes the connection; "<no connection>" when it cannot
// connect, "<timeout>" when the server does not close.
std::string CommandFrom(const char* source, int port, const std::string& line) {
    const int nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    if (nSocket < 0 || bind(nSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        !calls::ConnectTo(nSocket, "127.0.0.1", port)) {
        if (nSocket >= 0) {
            close(nSocket);
        }
        return "<no connection>";
    }
    calls::SendSome(nSocket, line.data(), line.size());
    std::string received;
    char chunk[512];
    for (;;) {
        if (!calls::Readable(nSocket, 10000)) {
            received += "<timeout>";
            break;
        }
        const long n = calls::ReceiveSome(nSocket, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        received.append(chunk, static_cast<size_t>(n));
    }
    close(nSocket);
    return received;
}

TEST(HostControlTest, OnlyListedHostsAreServedAndOthersNeverTakeAPlace) {
    TestServer server;
    server.extraSettings = AllowedHosts("127.0.0.1, 10.0.0.0/8");
    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_EQ(kIdle, CommandFrom("127.0.0.1", server.Port(), "\x03lp\n"));
    EXPECT_EQ("", CommandFrom("127.0.0.2", server.Port(), "\x03lp\n"));
    EXPECT_TRUE(server.WaitForLog("LPDNewConnection: Connection from 127.0.0.2 refused\r\n"));
    EXPECT_EQ(1, server.CountInLog("Queue Status command received from"));

    // With all sixteen places taken, a host that is not allowed is still refused as such. The
    // server takes connections in the order they came, so the sixteen hold their places when
    // the seventeenth is looked at; first the connections before have left the table.
    EXPECT_TRUE(WaitUntil(10000ms, [&] {
        return Command(server.Port(), "\x04lp\n").find("\n1 active connection\r\n") !=
               std::string::npos;
    }));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Client>(server.Port()));
        ASSERT_TRUE(clients.back()->Connected());
    }
    EXPECT_EQ("", CommandFrom("127.0.0.3", server.Port(), "\x03lp\n"));
    EXPECT_TRUE(server.WaitForLog("LPDNewConnection: Connection from 127.0.0.3 refused\r\n"));
    EXPECT_EQ(0, server.CountInLog("Limit of 16 connections exceeded"));
    clients.clear();
    EXPECT_EQ(kIdle, server.WaitForStatus("lp", kIdle));
}

TEST(HostControlTest, AListWithoutAValidEntryRefusesEveryHost) {
    TestServer server;
    server.extraSettings = AllowedHosts("printserver.example 127.0.0.1/40");
    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_TRUE(
        server.WaitForLog("CLPDAllowedHosts::Read: WARNING AllowedHosts entry "
                          "printserver.example is no address or prefix, ignored\r\n"));
    EXPECT_TRUE(
        server.WaitForLog("CLPDAllowedHosts::Read: WARNING AllowedHosts entry "
                          "127.0.0.1/40 is no address or prefix, ignored\r\n"));
    EXPECT_TRUE(
        server.WaitForLog("CLPDAllowedHosts::Read: WARNING AllowedHosts has no valid "
                          "entry, every connection is refused\r\n"));
    EXPECT_EQ("", Command(server.Port(), "\x03lp\n"));
    EXPECT_TRUE(server.WaitForLog("LPDNewConnection: Connection from 127.0.0.1 refused\r\n"));
    EXPECT_EQ(0, server.CountInLog("Queue Status command received from"));
}

TEST(HostControlTest, IPv4PeersOfADualStackListenerAreComparedAsIPv4) {
    SKIP_WITHOUT_IPV6();
    TestServer server;
    server.listenAddress = "::";
    server.extraSettings = AllowedHosts("127.0.0.2");
    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_EQ(kIdle, CommandFrom("127.0.0.2", server.Port(), "\x03lp\n"));
    EXPECT_EQ("", Command(server.Port(), "\x03lp\n"));
    EXPECT_TRUE(server.WaitForLog("LPDNewConnection: Connection from 127.0.0.1 refused\r\n"))
        << server.Log();
}

}  // namespace
}  // namespace blackbox
