// The service frame on POSIX: the status reports (through the notification socket) and the
// events (through the event file) from start to stop, for each control code, and the event
// source.
#include "service/CNTService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/System.h"
#include "tests/unit/RecordingService.h"
#include "tests/unit/ServiceTestSupport.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

using servicetest::kRunning;
using servicetest::kStartPending;
using servicetest::kStopped;
using servicetest::kStopPending;
using Strings = std::vector<std::string>;

using servicetest::RecordingService;

// Gives each test its own folder with an event file and a notification socket in it. The folder is
// declared first because the other two members take their paths from it, and it is destroyed last.
class CNTServiceTest : public ::testing::Test {
  protected:
    spooltest::SpoolFolder folder;
    spooltest::ScopedEnv eventLog{"ZEPLPD_EVENTLOG", folder.Path("events.log")};
    servicetest::NotifySocket notify{folder.Path("notify.sock")};

    // Checked here because a fatal assertion cannot be used in a constructor; without the socket,
    // every check of the reports would fail for the wrong reason.
    void SetUp() override { ASSERT_TRUE(notify.Bound()); }

    Strings Events() const { return servicetest::EventLines(folder.Path("events.log")); }

    // Puts the service in the state that Initialize leaves after a successful start.
    void MakeRunning(CNTService& service) {
        service.m_hStatusHandle =
            platform::RegisterServiceHandler(service.m_szSvcName, CNTService::Handler);
        service.m_bRunning = 1;
        service.SetStatus(platform::kServiceRunning);
        // Discards the report of the running state just set, so a test sees only what its own
        // steps cause.
        notify.Drain();
    }
};

// A new service is the one the control handler reaches; it reports itself stopped and not
// running until it starts, and goes by its name cut to 63 characters, with version 1.0.
TEST_F(CNTServiceTest, ANewServiceIsStoppedAndGoesByItsCutName) {
    const std::string longName(70, 'n');
    const std::string cutName = longName.substr(0, 63);
    CNTService service(longName.c_str());
    // Registered by hand since ServiceMain is not called, which leaves the status as the
    // constructor made it.
    service.m_hStatusHandle =
        platform::RegisterServiceHandler(service.m_szSvcName, CNTService::Handler);
    ASSERT_NE(service.m_hStatusHandle, nullptr);
    CNTService::Handler(platform::kServiceControlInterrogate);
    EXPECT_EQ(notify.Drain(), Strings{kStopped});
    // Not running: the default run, which lasts while the service runs, ends at once.
    auto run = std::async(std::launch::async, [&service] { service.Run(); });
    EXPECT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);

    // Writable arrays, because argv takes pointers to non-const char.
    char szProgram[] = "ZepLPDServer";
    char szOption[] = "-v";
    char* argv[] = {szProgram, szOption};
    testing::internal::CaptureStdout();
    EXPECT_EQ(service.ParseArguments(2, argv), 1);
    // Only the first line is compared; what else the option prints is left open.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.substr(0, printed.find('\n')), cutName + " Version 1.0");

    // The cut name is also the event source's name.
    service.ReportServiceEvent(platform::kEventInformation, EV_INSTALLED, service.m_szSvcName);
    // An event line holds the event number, the type (4 for information, 1 for error) and then the
    // strings.
    EXPECT_EQ(Events(), Strings{"100 4 " + cutName});
}

// A stop shows state 3 with the running flag still 1 inside OnStop, so the pending state is set
// before the hook and the flag falls after it. Shutdown calls its own hook first, still in state
// 4, and then takes the same path as a stop.
TEST_F(CNTServiceTest, HandlerCarriesOutEachControlCodeAndReportsTheStatus) {
    struct Case {
        uint32_t dwCode;
        // What the service's OnUserControl returns; 0 means not handled and leads to event 106.
        int nUserResult;
        Strings calls;
        Strings events;
        Strings reports;
        int bRunningAfter;
    };
    // Codes 0, 6 and 127 reach no hook and log event 106, while 128 and the largest 32-bit value
    // go to OnUserControl, which covers both ends of the user range. Unknown codes still report
    // the current status.
    const Case cases[] = {
        {1,
         1,
         {"OnStop running=1 state=3"},
         {"108 4 TestService"},
         {kStopPending, kStopPending},
         0},
        {2, 1, {"OnPause running=1 state=4"}, {}, {kRunning}, 1},
        {3, 1, {"OnContinue running=1 state=4"}, {}, {kRunning}, 1},
        {4, 1, {"OnInterrogate running=1 state=4"}, {}, {kRunning}, 1},
        {5,
         1,
         {"OnShutdown running=1 state=4", "OnStop running=1 state=3"},
         {"108 4 TestService"},
         {kStopPending, kStopPending},
         0},
        {0, 1, {}, {"106 1"}, {kRunning}, 1},
        {6, 1, {}, {"106 1"}, {kRunning}, 1},
        {127, 1, {}, {"106 1"}, {kRunning}, 1},
        {128, 1, {"OnUserControl(128) running=1 state=4"}, {}, {kRunning}, 1},
        {0xFFFFFFFF, 0, {"OnUserControl(4294967295) running=1 state=4"}, {"106 1"}, {kRunning}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("control code " + std::to_string(c.dwCode));
        // Emptied for each case, so that the events read below belong to this code alone.
        spooltest::WriteFile(folder.Path("events.log"), "");
        RecordingService service;
        service.nUserResult = c.nUserResult;
        MakeRunning(service);

        // Captured to show that handling a control code prints nothing to standard output.
        testing::internal::CaptureStdout();
        CNTService::Handler(c.dwCode);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        EXPECT_EQ(service.Calls(), c.calls);
        EXPECT_EQ(Events(), c.events);
        EXPECT_EQ(notify.Drain(), c.reports);
        EXPECT_EQ(service.m_bRunning, c.bRunningAfter);
    }
}

TEST_F(CNTServiceTest, DefaultUserControlIsNotHandled) {
    CNTService service("TestService");
    // Asked directly first, then through Handler with the same code: the base class answers 0, so
    // the handler logs the code as unhandled, reports the status and leaves the service running.
    EXPECT_EQ(service.OnUserControl(200), 0);
    MakeRunning(service);
    CNTService::Handler(200);
    EXPECT_EQ(Events(), Strings{"106 1"});
    EXPECT_EQ(notify.Drain(), Strings{kRunning});
    EXPECT_EQ(service.m_bRunning, 1);
}

TEST_F(CNTServiceTest, StartAndEndOfRunReportInOrder) {
    RecordingService service;
    service.nInitError = 2;  // left over by a successful OnInit: not the exit code
    // Runs on the test's own thread and returns without a stop request, because the recording Run
    // ends by itself. That is why no stop event and no stop-pending report appear below.
    CNTService::ServiceMain(0, nullptr);
    // The flag and the state change between the two hooks: OnInit sees a service still starting,
    // Run sees one that is running.
    EXPECT_EQ(service.Calls(), (Strings{"OnInit running=0 state=2", "Run running=1 state=4"}));
    EXPECT_EQ(Events(), Strings{"105 4 TestService"});
    EXPECT_EQ(notify.Drain(), (Strings{kStartPending, kRunning, kStopped}));
    EXPECT_EQ(service.m_ServiceStatus.dwWin32ExitCode, 0u);
}

TEST_F(CNTServiceTest, FailedInitReportsStoppedTwiceWithTheLastError) {
    RecordingService service;
    service.nInitResult = 0;
    service.nInitError = 13;
    CNTService::ServiceMain(0, nullptr);
    // Run is missing from the calls: a failed OnInit ends the start there, and the error it left,
    // 13, becomes the exit code.
    EXPECT_EQ(service.Calls(), Strings{"OnInit running=0 state=2"});
    EXPECT_EQ(Events(), Strings{"104 1"});
    EXPECT_EQ(notify.Drain(), (Strings{kStartPending, kStopped, kStopped}));
    EXPECT_EQ(service.m_ServiceStatus.dwWin32ExitCode, 13u);
    EXPECT_EQ(service.m_bRunning, 0);
}

TEST_F(CNTServiceTest, StopRequestEndsTheDefaultRunAtOnce) {
    RecordingService service;
    // Makes Run use the default loop, which lasts until the running flag falls, so ServiceMain
    // needs a thread of its own.
    service.bBaseRun = true;
    auto serviceThread =
        std::async(std::launch::async, [] { CNTService::ServiceMain(0, nullptr); });
    EXPECT_EQ(notify.Next(), kStartPending);
    ASSERT_EQ(notify.Next(), kRunning);
    // The two calls are OnInit and Run. The running report alone comes before Run is entered, so
    // this wait makes the stop arrive once Run has been called.
    ASSERT_TRUE(spooltest::Eventually([&] { return service.Calls().size() == 2; }));

    const auto start = std::chrono::steady_clock::now();
    CNTService::Handler(platform::kServiceControlStop);
    // Waits longer than the one second allowed below, so a run that ends late can be told from one
    // that does not end.
    const bool bEnded =
        serviceThread.wait_for(std::chrono::seconds(6)) == std::future_status::ready;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(bEnded);
    EXPECT_LT(elapsed, std::chrono::seconds(1));

    // The start-pending and running reports were already taken by Next, so what is left begins
    // with the stop.
    EXPECT_EQ(notify.Drain(), (Strings{kStopPending, kStopPending, kStopped}));
    EXPECT_EQ(Events(), (Strings{"105 4 TestService", "108 4 TestService"}));
    EXPECT_EQ(service.m_ServiceStatus.dwWin32ExitCode, 0u);
}

TEST_F(CNTServiceTest, EventSourceThatCannotBeRegisteredIsTriedAgain) {
    // The folder does not exist yet, so the event file inside it cannot be created.
    const std::string folderPath = folder.Path("events");
    spooltest::ScopedEnv unwritable("ZEPLPD_EVENTLOG", folderPath + "/events.log");
    RecordingService service;
    CNTService::ServiceMain(0, nullptr);
    EXPECT_EQ(notify.Drain(), (Strings{kStartPending, kRunning, kStopped}));
    // The failed registration leaves no handle, yet the status reports above went out in full:
    // events and status do not depend on each other.
    EXPECT_EQ(service.m_hEventLog, nullptr);
    EXPECT_FALSE(spooltest::FileExists(folderPath + "/events.log"));

    ASSERT_TRUE(std::filesystem::create_directory(folderPath));
    // With the folder in place, this report registers the source again and is written. The start
    // event from before is not made up for, so the file begins with this line.
    service.ReportServiceEvent(platform::kEventError, EV_REMOVE_FAILED, "a", "b", "c");
    service.ReportServiceEvent(platform::kEventInformation, EV_REMOVED, "a", "b");
    EXPECT_EQ(servicetest::EventLines(folderPath + "/events.log"),
              (Strings{"102 1 a b c", "101 4 a b"}));
}

}  // namespace
