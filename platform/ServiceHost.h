// The service control manager and the event log as this system provides them.
//
// On POSIX the process is its own service control manager: the dispatcher runs the service's
// main routine on a service thread of its own and turns signals into control codes on the
// calling (main) thread: SIGTERM and SIGINT stop (1), SIGHUP interrogates (4). Status reports
// go to systemd's notification socket when NOTIFY_SOCKET is set. Events go to syslog, or to the
// file named by ZEPLPD_EVENTLOG.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;

constexpr uint32_t kServiceControlStop = 1;
constexpr uint32_t kServiceControlPause = 2;
constexpr uint32_t kServiceControlContinue = 3;
constexpr uint32_t kServiceControlInterrogate = 4;
constexpr uint32_t kServiceControlShutdown = 5;
// Codes from here up are the service's own.
constexpr uint32_t kServiceControlUserFirst = 128;

constexpr uint32_t kServiceWin32OwnProcess = 0x10;
constexpr uint32_t kServiceAcceptStop = 1;

constexpr uint16_t kEventError = 1;
constexpr uint16_t kEventInformation = 4;

struct ServiceStatus {
    uint32_t dwServiceType;
    uint32_t dwCurrentState;
    uint32_t dwControlsAccepted;
    uint32_t dwWin32ExitCode;
    uint32_t dwServiceSpecificExitCode;
    uint32_t dwCheckPoint;
    uint32_t dwWaitHint;
};

using ServiceStatusHandle = void*;
using EventSourceHandle = void*;
using ServiceMainRoutine = void (*)(uint32_t argc, char** argv);
using ServiceHandlerRoutine = void (*)(uint32_t control);

// Runs serviceMain on a service thread and dispatches control requests to the handler that it
// registers, on the calling thread, until serviceMain has returned. False when the dispatcher
// cannot run. Call it before the process has started any thread: the control signals stay
// blocked in every thread but this one's wait. As a service control manager does, it hands a
// request to the handler only while the service reports that it runs: one that comes while the
// service is starting waits until then, one that comes while it stops is dropped.
bool StartServiceDispatcher(const char* name, ServiceMainRoutine serviceMain);
// Registers the control handler; null on failure.
ServiceStatusHandle RegisterServiceHandler(const char* name, ServiceHandlerRoutine handler);
// Reports a status; false on failure. With NOTIFY_SOCKET set (a path, or an abstract name
// starting with '@') the state is also sent there as one datagram.
bool ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

// An event source; null on failure. Events go to syslog under the name, or to the file named
// by ZEPLPD_EVENTLOG, which the registration opens for appending.
EventSourceHandle RegisterEventSource(const char* name);
bool ReportEvent(EventSourceHandle source, uint16_t type, uint32_t id, int nStrings,
                 const char* const* strings);
void DeregisterEventSource(EventSourceHandle source);

// Installation: a service is installed when its unit file <name>.service exists in
// ZEPLPD_SERVICE_DIR, else /etc/systemd/system. Each operation returns false on failure with the
// system's error as last error. The unit starts commandLine as a notify service and has no
// [Install] section: it starts only when somebody starts it.
bool ServiceIsInstalled(const char* name);
bool InstallServiceUnit(const char* name, const std::string& commandLine);
bool RemoveServiceUnit(const char* name);

}  // namespace platform
