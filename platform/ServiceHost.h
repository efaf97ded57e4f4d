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
constexpr uint32_t kServiceControlInterrogate = 4;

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
// cannot run.
bool StartServiceDispatcher(const char* name, ServiceMainRoutine serviceMain);
// Registers the control handler; null on failure.
ServiceStatusHandle RegisterServiceHandler(const char* name, ServiceHandlerRoutine handler);
// Reports a status; false on failure.
bool ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

EventSourceHandle RegisterEventSource(const char* name);
bool ReportEvent(EventSourceHandle source, uint16_t type, uint32_t id, int nStrings,
                 const char* const* strings);
void DeregisterEventSource(EventSourceHandle source);

// Installation: a service is installed when its unit file exists. Each operation returns false
// on failure with the system's error as last error.
bool ServiceIsInstalled(const char* name);
bool InstallServiceUnit(const char* name, const std::string& commandLine);
bool RemoveServiceUnit(const char* name);

}  // namespace platform
