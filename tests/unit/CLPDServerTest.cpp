// The LPD service's start-up and stop, and how the two exclude each other.
#include "service/CLPDServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "lpd/ConnectionTable.h"
#include "tests/common/SettingsText.h"
#include "tests/unit/ServiceTestSupport.h"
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

// The accept loop's pauses, recorded and told instead of waited: each Sleep first runs onSleep
// (set it before the server runs).
class PauseRecorder : public platform::Environment {
  public:
    std::function<void()> onSleep = [] {};

    void Sleep(uint32_t nMilliseconds) override {
        onSleep();
        std::lock_guard lock(m_Guard);
        m_Sleeps.push_back(nMilliseconds);
        m_Slept.notify_all();
    }
    // The pauses so far, once there is at least one (or after five seconds).
    std::vector<uint32_t> WaitForSleeps() {
        std::unique_lock lock(m_Guard);
        m_Slept.wait_for(lock, 5s, [this] { return !m_Sleeps.empty(); });
        return m_Sleeps;
    }

  private:
    std::mutex m_Guard;
    std::condition_variable m_Slept;
    std::vector<uint32_t> m_Sleeps;
};

// Lowers the process's descriptor limit to its lowest free descriptor, so that no new
// descriptor can be made until Lift (or the end of the object's life).
class NoFreeDescriptor {
  public:
    NoFreeDescriptor() { getrlimit(RLIMIT_NOFILE, &m_Saved); }
    ~NoFreeDescriptor() { Lift(); }
    NoFreeDescriptor(const NoFreeDescriptor&) = delete;
    NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;

    void Lower() const {
        const int nLowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(nLowestFree, 0);
        close(nLowestFree);
        rlimit lowered = m_Saved;
        lowered.rlim_cur = static_cast<rlim_t>(nLowestFree);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    void Lift() const { setrlimit(RLIMIT_NOFILE, &m_Saved); }

  private:
    rlimit m_Saved{};
};

// The peer port of the one connection in the table; 0 while the table holds another number.
int TabledPeerPort() {
    platform::MutexLock lock(g_csConnections);
    if (g_nConnections != 1 || g_Connections[0]->m_Socket == nullptr) {
        return 0;
    }
    char szAddress[256];
    int nPeerPort = 0;
    g_Connections[0]->m_Socket->GetPeerAddress(szAddress, sizeof szAddress - 1, &nPeerPort);
    return nPeerPort;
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
    PauseRecorder pauses;
    CLPDServer server{pauses};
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

// An accept that finds no free descriptor pauses 100 ms, through the environment's stoppable
// sleep, before the next accept instead of failing again at once; the client that waited in the
// listen queue meanwhile is accepted after the pause.
TEST_F(CLPDServerTest, AcceptWithoutAFreeDescriptorPausesBeforeTheNextAccept) {
    NoFreeDescriptor limit;
    pauses.onSleep = [&limit] { limit.Lift(); };
    ASSERT_EQ(server.OnInit(), 1);
    server.m_bRunning = 1;
    auto run = std::async(std::launch::async, [this] { server.Run(); });
    ASSERT_TRUE(spooltest::Eventually(
        [this] { return folder.LogMessages().find(StartLine()) != std::string::npos; }));

    // Made before the limit comes down; connecting takes no new descriptor.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The undefined-behaviour sanitizer checks the dynamic type of an object that a virtual call
    // reaches through a pipe the first time, and there is no descriptor for one while the limit
    // is down: this call lets the accept thread's call of Sleep find the type known.
    static_cast<platform::Environment&>(pauses).TickCount();
    limit.Lower();
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    EXPECT_EQ(pauses.WaitForSleeps(), std::vector<uint32_t>{100});
    limit.Lift();
    // The client is the next one accepted; its worker waits for a command until the stop.
    EXPECT_TRUE(spooltest::Eventually(
        [client] { return TabledPeerPort() == platformtest::LocalPort(client); }));

    CNTService::Handler(platform::kServiceControlStop);
    EXPECT_TRUE(RunReturnsWithin(run, 1000ms));
    run.wait();
    close(client);
}

}  // namespace
