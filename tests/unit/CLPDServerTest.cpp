// The LPD service's start-up and stop, and how the two exclude each other.
#include "service/CLPDServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "tests/unit/ServiceTestSupport.h"
#include "tests/common/SettingsText.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

using namespace std::chrono_literals;

using platformtest::FreePort;

bool Connects(int nPort) {
    const int fd = platformtest::ConnectLoopback(nPort);
    if (fd >= 0) {
        close(fd);
    }
    return fd >= 0;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class CLPDServerTest : public ::testing::Test {
  protected:
    CLPDServerTest() {
        spooltest::WriteFile(folder.Path("out.prn"), "");
        spooltest::WriteFile(folder.Path("registry.reg"),
                             testsupport::SettingsText()
                                 .Key(testsupport::kServerKey)
                                 .String("Directory", folder.Path(""))
                                 .String("ListenAddress", "127.0.0.1")
                                 .Dword("Port", static_cast<uint32_t>(nPort))
                                 .Dword("IdleTimeout", 3)
                                 .Key(testsupport::kQueueKey)
                                 .String("lp", "")
                                 .Key(testsupport::kDosDevicesKey)
                                 .String("lp", folder.Path("out.prn"))
                                 .Text());
    }

    std::string StartLine() const {
        return "ZepLPDServer on 127.0.0.1 started and waiting for connection on port " +
               std::to_string(nPort) + "\r\n";
    }

    // Runs Run on a thread of its own; true when it returned within the time given. A Run that
    // keeps waiting is let go by clearing the flag, so that the test still ends.
    bool RunReturnsWithin(std::future<void>& run, std::chrono::milliseconds timeout) {
        if (run.wait_for(timeout) == std::future_status::ready) {
            return true;
        }
        server.m_bRunning = 0;
        return false;
    }

    spooltest::SpoolFolder folder;
    spooltest::ScopedEnv eventLog{"ZEPLPD_EVENTLOG", folder.Path("events.log")};
    int nPort = FreePort();
    CLPDServer server;
};

TEST_F(CLPDServerTest, StopBeforeRunLeavesNothingListening) {
    ASSERT_EQ(server.OnInit(), 1);
    server.m_bRunning = 1;
    server.OnStop();
    // The flag is still set, as between OnStop and its clearing: Run returns all the same.
    auto run = std::async(std::launch::async, [this] { server.Run(); });
    EXPECT_TRUE(RunReturnsWithin(run, 1000ms));
    run.wait();

    EXPECT_FALSE(Connects(nPort));
    EXPECT_EQ(server.m_hMainThread, nullptr);
    EXPECT_EQ(server.m_pListener, nullptr);
    const std::string log = folder.LogMessages();
    EXPECT_EQ(log.find("started and waiting"), std::string::npos) << log;
    EXPECT_TRUE(EndsWith(log, "ZepLPDServer stopped\r\n")) << log;
}

TEST_F(CLPDServerTest, StopAfterStartEndsTheAcceptThreadAndRun) {
    ASSERT_EQ(server.OnInit(), 1);
    server.m_bRunning = 1;
    auto run = std::async(std::launch::async, [this] { server.Run(); });
    ASSERT_TRUE(spooltest::Eventually(
        [this] { return folder.LogMessages().find(StartLine()) != std::string::npos; }));
    EXPECT_EQ(server.m_nIdleTimeoutMs, 3000u);
    EXPECT_TRUE(Connects(nPort));

    const auto start = std::chrono::steady_clock::now();
    CNTService::Handler(platform::kServiceControlStop);
    EXPECT_TRUE(RunReturnsWithin(run, 1000ms));
    run.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    EXPECT_EQ(server.m_hMainThread, nullptr);
    EXPECT_EQ(server.m_pListener, nullptr);
    EXPECT_FALSE(Connects(nPort));
    EXPECT_TRUE(EndsWith(folder.LogMessages(), "ZepLPDServer stopped\r\n"));
    EXPECT_EQ(servicetest::EventLines(folder.Path("events.log")),
              std::vector<std::string>{"108 4"});
}

}  // namespace
