// The server on IPv6: a listener on ::1 serves every command there, and one on :: serves IPv4
// and IPv6 clients both, with each peer's address in its usual text form.
#include <string>

#include <gtest/gtest.h>

#include "blackbox/TestServer.h"

namespace blackbox {
namespace {

const std::string kPaused = "The queue lp is paused\n";

// Walks pause, print, both status forms, removal and restart over ::1, so that a command handling
// only IPv4 peers would show up here.
TEST(Ipv6Test, EveryCommandWorksOnAnIpv6Listener) {
    SKIP_WITHOUT_IPV6();
    TestServer server;
    server.listenAddress = "::1";
    ASSERT_TRUE(server.Start()) << server.Log();
    const int port = server.Port();
    EXPECT_TRUE(
        server.WaitForLog("ZepLPDServer on ::1 started and waiting for connection on port " +
                          std::to_string(port) + "\r\n"))
        << server.Log();

    // The queue is paused first so that both jobs stay waiting to be listed and removed, and
    // neither prints early.
    EXPECT_EQ("Queue lp pausing\r\n", Command(port, "\x40lp\n", "::1"));
    // Five acknowledgements: one for the print command, then two each for the control file and the
    // data file.
    EXPECT_EQ("00000", SendJob(port, "lp", {"Palice\nJone\n", "first"}, "::1"));
    EXPECT_EQ("00000", SendJob(port, "lp", {"Pbob\nJtwo\n", "second"}, "::1"));
    const std::string waiting = kPaused + "   1: alice one\n   2: bob two\n\n";
    std::string answer;
    // Polled, because a job is listed only after its client has ended the connection, which can be
    // later than the last acknowledgement.
    EXPECT_TRUE(WaitUntil(10000ms, [&] {
        answer = Command(port, "\x03lp\n", "::1");
        return answer == waiting;
    })) << answer;
    answer = Command(port, "\x04lp bob\n", "::1");
    // rfind with position 0 matches only at the very start, so the result is 0 exactly when the
    // answer begins with this text; bob's job keeps number 2 although job 1 is filtered out.
    EXPECT_EQ(0u, answer.rfind(kPaused + "   2: bob two\n\n1 active connection\r\n", 0)) << answer;
    EXPECT_NE(std::string::npos, answer.find("Connection connected to ::1 on port ")) << answer;
    EXPECT_EQ("Queue lp: job 2 deleted\n", Command(port, "\x05lp -all 2\n", "::1"));
    EXPECT_EQ("Queue lp starting\r\n", Command(port, "\x41lp\n", "::1"));
    // Only job 1 is left to print, and "first" is five bytes long.
    ASSERT_TRUE(server.WaitForOutputSize(5));
    EXPECT_EQ("first", server.Output());

    for (const char* line :
         {"Print command received from ::1\r\n", "Queue Status command received from ::1\r\n",
          "Remove Job command received from ::1\r\n",
          "Queue pause command received from ::1\r\n"}) {
        EXPECT_NE(std::string::npos, server.Log().find(line)) << line;
    }
    // Only IPv6: nothing listens on the IPv4 loopback address.
    EXPECT_FALSE(Client(port).Connected());
}

TEST(Ipv6Test, AnyAddressListensOnIpv4AndIpv6AndShowsIpv4PeersAsIpv4) {
    SKIP_WITHOUT_IPV6();
    TestServer server;
    server.listenAddress = "::";
    ASSERT_TRUE(server.Start()) << server.Log();
    const int port = server.Port();
    EXPECT_TRUE(server.WaitForLog("ZepLPDServer on :: started")) << server.Log();
    ASSERT_TRUE(server.PauseQueue("lp"));

    // Both jobs name the user alice, so only the peer address can tell them apart in the removals
    // below.
    EXPECT_EQ("00000", SendJob(port, "lp", {"Palice\n", "four"}, "127.0.0.1"));
    EXPECT_EQ("00000", SendJob(port, "lp", {"Palice\n", "six"}, "::1"));
    // Without a J or N line the job name is empty, which leaves the space after the user.
    const std::string waiting = kPaused + "   1: alice \n   2: alice \n\n";
    EXPECT_EQ(waiting, server.WaitForStatus("lp", waiting));
    const std::string longAnswer = Command(port, "\x04lp\n", "127.0.0.1");
    EXPECT_NE(std::string::npos, longAnswer.find("Connection connected to 127.0.0.1 on port "))
        << longAnswer;
    // -all removes what the asking host sent: the IPv4 peer's job, not the IPv6 one's.
    EXPECT_EQ("Queue lp: job 1 deleted\n", Command(port, "\x05lp -all\n", "127.0.0.1"));
    EXPECT_EQ("Queue lp: job 2 deleted\n", Command(port, "\x05lp -all\n", "::1"));
    EXPECT_NE(std::string::npos, server.Log().find("Print command received from 127.0.0.1\r\n"));
    EXPECT_NE(std::string::npos, server.Log().find("Print command received from ::1\r\n"));
    EXPECT_EQ(std::string::npos, server.Log().find("::ffff:")) << server.Log();
}

}  // namespace
}  // namespace blackbox
