// The LPD service's start-up and stop, and how the two exclude each other.
#include "service/CLPDServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "spool/QueueTable.h"
#include "tests/common/Loopback.h"
#include "tests/unit/CLPDServerTestSupport.h"

namespace {

using namespace servertest;

// OnInit listens, so that the start fails where the port cannot be had; the queues print and
// connections are accepted only from Run, once the service runs. A client that connects
// before waits in the listen queue and is served then.
TEST_F(CLPDServerTest, OnInitListensAndRunStartsTheQueuesAndTheAcceptThread) {
    ASSERT_EQ(server.OnInit(), 1);
    ASSERT_NE(server.m_pListener, nullptr);
    testsupport::Client early(nPort);
    EXPECT_TRUE(early.Connected());
    ASSERT_EQ(g_nQueues, 1);
    EXPECT_EQ(g_Queues[0]->m_nState, QS_STOPPED);
    EXPECT_EQ(folder.LogMessages(), "");

    server.m_bRunning = 1;
    auto run = std::async(std::launch::async, [this] { server.Run(); });
    ASSERT_TRUE(spooltest::Eventually(
        [this] { return folder.LogMessages().find(StartLine()) != std::string::npos; }));
    EXPECT_EQ(folder.LogMessages(), "LPDInitGlobal: Started queue lp\r\n" + StartLine());
    EXPECT_TRUE(spooltest::Eventually([] { return g_Queues[0]->m_nState == QS_IDLE; }));
    // The early client is accepted now: the queue's status answers it.
    early.Send("\x03lp\n");
    EXPECT_EQ(early.ReadAll(), "The queue lp is idle\nThere are no jobs waiting\n\n");

    CNTService::Handler(platform::kServiceControlStop);
    EXPECT_TRUE(RunReturnsWithin(run, 1000ms));
    run.wait();
}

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
}

}  // namespace
