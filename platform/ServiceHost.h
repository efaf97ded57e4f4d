// The service control manager and the event log as this system provides them.
//
// What each implementation must provide: a dispatcher that runs the service's main routine on a
// service thread and hands the control requests of the system's service manager to the
// registered handler on the dispatching thread; status reports that the service manager
// shows; an event log that keeps each event's type, id and strings where an administrator reads
// the system's events; and installation as a service that starts only when somebody starts it.
// Where each of these lives on a system is stated in that system's implementation.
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
// The system's shutdown notice; where the system also offers an earlier notice before its
// shutdown (Windows' preshutdown), the dispatcher asks for that one too and hands it over as
// kServiceControlShutdown.
constexpr uint32_t kServiceAcceptShutdown = 4;

// Win32 exit codes of a start that failed, as the service status and the log give them (a
// socket error is the other kind, 10000 and up).
constexpr uint32_t kExitInvalidParameter = 87;  // ERROR_INVALID_PARAMETER: a setting out of range
constexpr uint32_t kExitCannotMake = 82;        // ERROR_CANNOT_MAKE: the spool folder is unusable
constexpr uint32_t kExitBadSettings = 1009;     // ERROR_BADDB: the settings cannot be read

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
// cannot run. Call it before the process has started any thread of its own. It hands a
// request to the handler only while the service reports that it runs: one that comes while the
// service is starting waits until then, one that comes while it stops is dropped.
bool StartServiceDispatcher(const char* name, ServiceMainRoutine serviceMain);
// Registers the control handler; null on failure.
ServiceStatusHandle RegisterServiceHandler(const char* name, ServiceHandlerRoutine handler);
// Reports a status to the service manager; false on failure.
bool ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

// An event source of the system's event log under name; null on failure.
EventSourceHandle RegisterEventLogSource(const char* name);
// Records one event of type (kEventError, kEventInformation) with its id and strings; false on
// failure.
bool ReportEventLogEntry(EventSourceHandle source, uint16_t type, uint32_t id, int nStrings,
                         const char* const* strings);
void DeregisterEventLogSource(EventSourceHandle source);

// The process's exit status after the service ended with win32ExitCode in its status. Windows
// keeps the code itself; POSIX gives a status of sysexits.h, which its tools read rightly.
int ServiceExitStatus(uint32_t win32ExitCode);

// Where the system's event log keeps the events of source, in words for the usage text.
std::string EventLogLocation(const char* source);

// What installation registers: the service's name, the name and the sentence that the service
// manager shows for it, and the program's quoted path.
struct ServiceEntry {
    const char* name;
    const char* displayName;
    const char* description;
    std::string commandLine;
};

// Installation in the system's service manager. Each operation returns false on failure with
// the system's error as last error. An installed service runs commandLine as its own process,
// starts only when somebody starts it, and is started again after a crash but not after a
// start that failed; installing a name that is installed already fails. Removal removes only
// what installation made.
bool ServiceIsInstalled(const char* name);
bool InstallServiceEntry(const ServiceEntry& entry);
bool RemoveServiceEntry(const char* name);

}  // namespace platform
