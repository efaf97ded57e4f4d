// The service frame on every system: what each control code does to the service (the
// operation called, the running flag and the state). How the reports and events reach the
// system's service manager and event log is each system's own (tests/unit/posix/).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/ServiceHost.h"
#include "platform/Thread.h"
#include "service/CNTService.h"
#include "tests/common/Wait.h"
#include "tests/unit/RecordingService.h"

namespace {

using servicetest::RecordingService;
using servicetest::Strings;

// Puts the service in the state that Initialize leaves after a successful start.
void MakeRunning(CNTService& service) {
    service.m_bRunning = 1;
    service.SetStatus(platform::kServiceRunning);
}

// A new service is the one the control handler reaches; it is not running until it starts (the
// default run, which lasts while the service runs, ends at once) and goes by its name cut to 63
// characters, with version 1.0.
TEST(CNTServiceFrameTest, ANewServiceIsNotRunningAndGoesByItsCutName) {
    const std::string longName(70, 'n');
    CNTService service(longName.c_str());
    EXPECT_EQ(g_pService, &service);
    testsupport::Signal ended;
    platform::Thread runner;
    ASSERT_TRUE(runner.Start([&] {
        service.Run();
        ended.Set();
    }));
    EXPECT_TRUE(ended.WaitFor());
    runner.Join();

    char szProgram[] = "ZepLPDServer";
    char szOption[] = "-v";
    char* argv[] = {szProgram, szOption};
    testing::internal::CaptureStdout();
    EXPECT_EQ(service.ParseArguments(2, argv), 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.substr(0, printed.find('\n')), longName.substr(0, 63) + " Version 1.0");
}

TEST(CNTServiceFrameTest, HandlerCarriesOutEachControlCode) {
    struct Case {
        uint32_t dwCode;
        int nUserResult;
        Strings calls;
        int bRunningAfter;
        uint32_t dwStateAfter;
    };
    const uint32_t kRunning = platform::kServiceRunning;
    const Case cases[] = {
        {1, 1, {"OnStop running=1 state=3"}, 0, platform::kServiceStopPending},
        {2, 1, {"OnPause running=1 state=4"}, 1, kRunning},
        {3, 1, {"OnContinue running=1 state=4"}, 1, kRunning},
        {4, 1, {"OnInterrogate running=1 state=4"}, 1, kRunning},
        {5,
         1,
         {"OnShutdown running=1 state=4", "OnStop running=1 state=3"},
         0,
         platform::kServiceStopPending},
        {0, 1, {}, 1, kRunning},
        {6, 1, {}, 1, kRunning},
        {127, 1, {}, 1, kRunning},
        {128, 1, {"OnUserControl(128) running=1 state=4"}, 1, kRunning},
        {0xFFFFFFFF, 0, {"OnUserControl(4294967295) running=1 state=4"}, 1, kRunning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("control code " + std::to_string(c.dwCode));
        RecordingService service;
        service.nUserResult = c.nUserResult;
        MakeRunning(service);

        testing::internal::CaptureStdout();
        CNTService::Handler(c.dwCode);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        EXPECT_EQ(service.Calls(), c.calls);
        EXPECT_EQ(service.m_bRunning, c.bRunningAfter);
        EXPECT_EQ(service.m_ServiceStatus.dwCurrentState, c.dwStateAfter);
    }
}

// A start that succeeded reports that it runs with exit code 0, whatever error OnInit's calls
// left behind; a failed one keeps that error as its exit code.
TEST(CNTServiceFrameTest, RunningIsReportedWithExitCodeZero) {
    for (const int nInitResult : {1, 0}) {
        SCOPED_TRACE("OnInit returns " + std::to_string(nInitResult));
        RecordingService service;
        service.nInitResult = nInitResult;
        service.nInitError = 18;
        EXPECT_EQ(service.Initialize(), nInitResult);
        EXPECT_EQ(service.m_ServiceStatus.dwCurrentState,
                  nInitResult ? platform::kServiceRunning : platform::kServiceStopped);
        EXPECT_EQ(service.m_ServiceStatus.dwWin32ExitCode, nInitResult ? 0u : 18u);
    }
}

// The system's shutdown notice is accepted along with the stop request.
TEST(CNTServiceFrameTest, StopAndShutdownAreAccepted) {
    CNTService service("TestService");
    EXPECT_EQ(service.m_ServiceStatus.dwControlsAccepted,
              platform::kServiceAcceptStop | platform::kServiceAcceptShutdown);
}

TEST(CNTServiceFrameTest, DefaultUserControlIsNotHandled) {
    CNTService service("TestService");
    EXPECT_EQ(service.OnUserControl(200), 0);
    MakeRunning(service);
    CNTService::Handler(200);
    EXPECT_EQ(service.m_bRunning, 1);
    EXPECT_EQ(service.m_ServiceStatus.dwCurrentState, platform::kServiceRunning);
}

// A stop request wakes the default Run's wait at once instead of after its five-second step.
TEST(CNTServiceFrameTest, StopRequestEndsTheDefaultRunsWait) {
    RecordingService service;
    service.bBaseRun = true;
    MakeRunning(service);
    platform::Thread runner;
    testsupport::Signal ended;
    ASSERT_TRUE(runner.Start([&] {
        service.Run();
        ended.Set();
    }));
    // Run has recorded its call (reading the status) and waits.
    ASSERT_TRUE(testsupport::WaitUntil(std::chrono::seconds(5),
                                       [&] { return service.Calls().size() == 1; }));
    CNTService::Handler(platform::kServiceControlStop);
    EXPECT_TRUE(ended.WaitFor(std::chrono::milliseconds(1000)));
    runner.Join();
    EXPECT_EQ(service.m_bRunning, 0);
}

}  // namespace
