// The POSIX service dispatcher: signals become control requests on the dispatching thread, and
// a request is handed over only while the service reports that it runs.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ServiceHost.h"
#include "tests/unit/ServiceTestSupport.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

using servicetest::kRunning;
using Strings = std::vector<std::string>;

// What the dispatcher handed to the handler, shared with the service routine.
struct Controls {
    std::mutex guard;
    std::condition_variable changed;
    std::vector<uint32_t> codes;
    bool bAllOnDispatcher = true;
    bool bRunningReported = false;
    bool bStartedBeforeRunning = false;  // a request handed over before the service ran
    pthread_t dispatcher{};
    pid_t nDispatcherTid = 0;
    platform::ServiceStatusHandle hStatus = nullptr;
    uint32_t nArgc = 0;
    std::string argv0;
};

Controls* g_pControls = nullptr;

void Report(uint32_t nState) {
    platform::ServiceStatus status{};
    status.dwCurrentState = nState;
    EXPECT_TRUE(platform::ReportServiceStatus(g_pControls->hStatus, status));
}

void RecordControl(uint32_t dwCode) {
    {
        std::lock_guard lock(g_pControls->guard);
        g_pControls->codes.push_back(dwCode);
        g_pControls->bAllOnDispatcher &= pthread_equal(pthread_self(), g_pControls->dispatcher);
        g_pControls->bStartedBeforeRunning |= !g_pControls->bRunningReported;
    }
    if (dwCode == platform::kServiceControlStop) {
        Report(platform::kServiceStopPending);
    }
    g_pControls->changed.notify_all();
}

// Waits until the handler has seen nCount requests, at most five seconds.
bool WaitForControls(size_t nCount) {
    std::unique_lock lock(g_pControls->guard);
    return g_pControls->changed.wait_for(lock, std::chrono::seconds(5),
                                         [nCount] { return g_pControls->codes.size() >= nCount; });
}

// True when the dispatching thread has no signal pending, i.e. it has taken every one sent.
bool DispatcherHasTakenItsSignals() {
    std::ifstream status("/proc/self/task/" + std::to_string(g_pControls->nDispatcherTid) +
                         "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) == 0) {
            return line.find_first_not_of("0", line.find_first_not_of(" \t", 7)) ==
                   std::string::npos;
        }
    }
    return false;
}

void Send(int nSignal) {
    pthread_kill(g_pControls->dispatcher, nSignal);
    EXPECT_TRUE(spooltest::Eventually(DispatcherHasTakenItsSignals));
}

class ServiceDispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        controls.dispatcher = pthread_self();
        controls.nDispatcherTid = static_cast<pid_t>(syscall(SYS_gettid));
        g_pControls = &controls;
    }
    // The dispatcher leaves the control signals blocked; the other tests of this process get
    // them back unblocked and with nothing pending.
    void TearDown() override {
        sigset_t signals;
        sigemptyset(&signals);
        for (int nSignal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
            sigaddset(&signals, nSignal);
        }
        const timespec now{0, 0};
        while (sigtimedwait(&signals, nullptr, &now) > 0) {
        }
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        g_pControls = nullptr;
    }

    Controls controls;
};

TEST_F(ServiceDispatcherTest, SignalsBecomeControlsWhileTheServiceRuns) {
    ASSERT_TRUE(platform::StartServiceDispatcher("TestService", [](uint32_t argc, char** argv) {
        g_pControls->nArgc = argc;
        g_pControls->argv0 = argv[0];
        g_pControls->hStatus = platform::RegisterServiceHandler("TestService", RecordControl);
        Report(platform::kServiceStartPending);
        {
            std::lock_guard lock(g_pControls->guard);
            g_pControls->bRunningReported = true;
        }
        Report(platform::kServiceRunning);
        Send(SIGHUP);
        EXPECT_TRUE(WaitForControls(1));
        Send(SIGTERM);
        EXPECT_TRUE(WaitForControls(2));
        // The service stops: a further request is dropped.
        Send(SIGINT);
        Report(platform::kServiceStopped);
    }));
    EXPECT_EQ(controls.nArgc, 1u);
    EXPECT_EQ(controls.argv0, "TestService");
    EXPECT_EQ(controls.codes, (std::vector<uint32_t>{platform::kServiceControlInterrogate,
                                                     platform::kServiceControlStop}));
    EXPECT_TRUE(controls.bAllOnDispatcher);
    EXPECT_FALSE(controls.bStartedBeforeRunning);
}

TEST_F(ServiceDispatcherTest, StopWhileStartingWaitsUntilTheServiceRuns) {
    ASSERT_TRUE(platform::StartServiceDispatcher("TestService", [](uint32_t, char**) {
        g_pControls->hStatus = platform::RegisterServiceHandler("TestService", RecordControl);
        Report(platform::kServiceStartPending);
        Send(SIGINT);
        Send(SIGHUP);
        {
            std::lock_guard lock(g_pControls->guard);
            EXPECT_TRUE(g_pControls->codes.empty());
            g_pControls->bRunningReported = true;
        }
        Report(platform::kServiceRunning);
        EXPECT_TRUE(WaitForControls(1));
        Report(platform::kServiceStopped);
    }));
    // The stop outranks the interrogation that came after it.
    EXPECT_EQ(controls.codes, std::vector<uint32_t>{platform::kServiceControlStop});
    EXPECT_FALSE(controls.bStartedBeforeRunning);
}

TEST(ServiceStatusTest, ReportGoesToAnAbstractNotifySocket) {
    servicetest::NotifySocket notify("@zeplpd-test-" + std::to_string(getpid()));
    ASSERT_TRUE(notify.Bound());
    platform::ServiceStatusHandle hStatus =
        platform::RegisterServiceHandler("TestService", [](uint32_t) {});
    ASSERT_NE(hStatus, nullptr);
    platform::ServiceStatus status{};
    status.dwCurrentState = platform::kServiceRunning;
    EXPECT_TRUE(platform::ReportServiceStatus(hStatus, status));
    EXPECT_EQ(notify.Drain(), Strings{kRunning});

    EXPECT_FALSE(platform::ReportServiceStatus(nullptr, status));
    EXPECT_EQ(platform::RegisterServiceHandler("TestService", nullptr), nullptr);
    EXPECT_TRUE(notify.Drain().empty());
}

}  // namespace
