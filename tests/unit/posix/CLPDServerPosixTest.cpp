// The LPD service on POSIX: an accept that finds no free descriptor pauses before the next, and
// the stop request reaches the event file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "lpd/ConnectionTable.h"
#include "spool/CLPDSpoolCleaner.h"
#include "tests/common/posix/ProcessThreads.h"
#include "tests/unit/CLPDServerTestSupport.h"

namespace {

using namespace servertest;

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

// An accept that finds no free descriptor pauses 100 ms, through the environment's stoppable
// sleep, before the next accept instead of failing again at once; the client that waited in the
// listen queue meanwhile is accepted after the pause.
TEST_F(CLPDServerTest, AcceptWithoutAFreeDescriptorPausesBeforeTheNextAccept) {
    // An old settings file: the store keeps its copy instead of opening the file at each
    // query, so no server thread holds a descriptor for a moment while the limit is measured,
    // which would let the accept take that descriptor once it is closed.
    std::filesystem::last_write_time(folder.Path("registry.reg"),
                                     std::filesystem::file_time_type::clock::now() - 1min);
    NoFreeDescriptor limit;
    pauses.onSleep = [&limit] { limit.Lift(); };
    ASSERT_EQ(server.OnInit(), 1);
    server.m_bRunning = 1;
    // Run's own thread, the threads it starts before its start line (the cleaner's and the one
    // queue's), and the accept thread that it starts after that line: only once all exist is
    // the accept thread sure to hold its descriptors.
    const size_t nThreads =
        testsupport::ProcessThreadCount() + 1 + CLPDSpoolCleaner::kThreads + 1 + 1;
    auto run = std::async(std::launch::async, [this] { server.Run(); });
    ASSERT_TRUE(spooltest::Eventually(
        [this] { return folder.LogMessages().find(StartLine()) != std::string::npos; }));
    ASSERT_TRUE(
        spooltest::Eventually([&] { return testsupport::ProcessThreadCount() >= nThreads; }));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The undefined-behaviour sanitizer checks the dynamic type of an object that a virtual call
    // reaches through a pipe the first time, and there is no descriptor for one while the limit
    // is down: this call lets the accept thread's call of Sleep find the type known.
    static_cast<platform::Environment&>(pauses).TickCount();
    // A descriptor that some part of the process holds for a moment while the limit is measured
    // (seen about once in 150 runs under the thread sanitizer on a loaded machine) is free
    // again when the client comes: the accept takes it and the new thread finds none. Such an
    // attempt, and only such, is made again with a new client.
    const std::string kNoThread =
        "CLPDConnection::ServiceConnection: ERROR Failed to create thread";
    int client = -1;
    std::vector<uint32_t> sleeps;
    for (int nAttempt = 1; nAttempt <= 3 && sleeps.empty(); ++nAttempt) {
        if (client >= 0) {
            close(client);
        }
        // Made before the limit comes down; connecting takes no new descriptor.
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0);
        limit.Lower();
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        sleeps = pauses.WaitForSleeps();
        limit.Lift();
        if (sleeps.empty()) {
            const std::string log = folder.LogMessages();
            size_t nNoThread = 0;
            for (size_t nAt = log.find(kNoThread); nAt != std::string::npos;
                 nAt = log.find(kNoThread, nAt + 1)) {
                ++nNoThread;
            }
            ASSERT_EQ(static_cast<size_t>(nAttempt), nNoThread) << "no pause, and no thread failed";
        }
    }
    EXPECT_EQ(sleeps, std::vector<uint32_t>{100});
    // The client is the next one accepted; its worker waits for a command until the stop.
    EXPECT_TRUE(spooltest::Eventually(
        [client] { return TabledPeerPort() == platformtest::LocalPort(client); }));

    CNTService::Handler(platform::kServiceControlStop);
    EXPECT_TRUE(RunReturnsWithin(run, 1000ms));
    run.wait();
    close(client);
}

TEST_F(CLPDServerTest, StopAfterStartIsReportedAsAnEvent) {
    ASSERT_EQ(server.OnInit(), 1);
    server.m_bRunning = 1;
    auto run = std::async(std::launch::async, [this] { server.Run(); });
    ASSERT_TRUE(spooltest::Eventually(
        [this] { return folder.LogMessages().find(StartLine()) != std::string::npos; }));
    CNTService::Handler(platform::kServiceControlStop);
    EXPECT_TRUE(RunReturnsWithin(run, 1000ms));
    run.wait();
    EXPECT_EQ(servicetest::EventLines(folder.Path("events.log")),
              std::vector<std::string>{"108 4 ZepLPDServer"});
}

}  // namespace
