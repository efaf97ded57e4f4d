// The service control manager's dispatcher on Win32: StartServiceCtrlDispatcherA, with the
// control handler of RegisterServiceCtrlHandlerA and the reports of SetServiceStatus.
//
// A request that comes while the service is starting waits in the handler, on the dispatcher's
// thread, until the service reports that it runs (then it is handed over) or that it stopped
// (then it is dropped), as Windows' own manager refuses such a request and Wine's delivers it.
//
// A service that accepts the shutdown notice also asks for the preshutdown notice where the
// system offers it (from Windows Vista on), which comes earlier and with more time; the handler
// hands either over as the shutdown code.
#include <windows.h>

#include <versionhelpers.h>

#include "platform/ServiceHost.h"

namespace platform {

namespace {

// Shared by the dispatcher's thread, which hands over requests, and the service thread, which
// reports. Neither is a thread of ours, so nothing here waits for a stop.
struct Dispatcher {
    Dispatcher() : hLeftStart(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        InitializeCriticalSection(&guard);
    }
    CRITICAL_SECTION guard;   // keeps each state change together with its report
    const HANDLE hLeftStart;  // set once the service runs or has stopped
    ServiceMainRoutine serviceMain = nullptr;
    ServiceHandlerRoutine handler = nullptr;
    DWORD nState = 0;  // the last reported state; 0 before the first report
};

Dispatcher& TheDispatcher() {
    static Dispatcher dispatcher;
    return dispatcher;
}

bool IsStarting(DWORD nState) {
    return nState == 0 || nState == SERVICE_START_PENDING;
}

DWORD WINAPI ControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_PRESHUTDOWN) {
        control = SERVICE_CONTROL_SHUTDOWN;
    }
    Dispatcher& dispatcher = TheDispatcher();
    EnterCriticalSection(&dispatcher.guard);
    const bool bStarting = IsStarting(dispatcher.nState);
    LeaveCriticalSection(&dispatcher.guard);
    if (bStarting) {
        WaitForSingleObject(dispatcher.hLeftStart, INFINITE);
    }
    EnterCriticalSection(&dispatcher.guard);
    const ServiceHandlerRoutine handler =
        dispatcher.nState == SERVICE_RUNNING ? dispatcher.handler : nullptr;
    LeaveCriticalSection(&dispatcher.guard);
    if (handler != nullptr) {
        handler(control);
    }
    return NO_ERROR;
}

// The accepted controls as the system takes them.
DWORD NativeControlsAccepted(uint32_t controls) {
    static const bool bPreshutdownOffered = IsWindowsVistaOrGreater();
    if ((controls & SERVICE_ACCEPT_SHUTDOWN) != 0 && bPreshutdownOffered) {
        controls |= SERVICE_ACCEPT_PRESHUTDOWN;
    }
    return controls;
}

void WINAPI ServiceMainEntry(DWORD argc, LPSTR* argv) {
    TheDispatcher().serviceMain(argc, argv);
}

}  // namespace

bool StartServiceDispatcher(const char* name, ServiceMainRoutine serviceMain) {
    Dispatcher& dispatcher = TheDispatcher();
    dispatcher.serviceMain = serviceMain;
    char szName[256] = {};
    lstrcpynA(szName, name, sizeof szName);
    SERVICE_TABLE_ENTRYA table[] = {{szName, ServiceMainEntry}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) != 0;
}

ServiceStatusHandle RegisterServiceHandler(const char* name, ServiceHandlerRoutine handler) {
    Dispatcher& dispatcher = TheDispatcher();
    EnterCriticalSection(&dispatcher.guard);
    dispatcher.handler = handler;
    dispatcher.nState = 0;
    ResetEvent(dispatcher.hLeftStart);
    LeaveCriticalSection(&dispatcher.guard);
    return reinterpret_cast<ServiceStatusHandle>(
        RegisterServiceCtrlHandlerExA(name, ControlHandler, nullptr));
}

bool ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
    SERVICE_STATUS native{};
    native.dwServiceType = status.dwServiceType;
    native.dwCurrentState = status.dwCurrentState;
    native.dwControlsAccepted = NativeControlsAccepted(status.dwControlsAccepted);
    native.dwWin32ExitCode = status.dwWin32ExitCode;
    native.dwServiceSpecificExitCode = status.dwServiceSpecificExitCode;
    native.dwCheckPoint = status.dwCheckPoint;
    native.dwWaitHint = status.dwWaitHint;
    Dispatcher& dispatcher = TheDispatcher();
    EnterCriticalSection(&dispatcher.guard);
    // The manager holds SERVICE_START_PENDING from the start request on, so the service's own
    // first report is the outcome of its start: Wine's StartService returns at the first
    // report and fails when it says stopped, so that net start tells a start that failed, as
    // Windows' net start does by waiting for the outcome.
    const bool bRedundant =
        dispatcher.nState == 0 && status.dwCurrentState == SERVICE_START_PENDING;
    const BOOL bReported =
        bRedundant || SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle), &native);
    const DWORD nError = bRedundant ? ERROR_SUCCESS : GetLastError();
    dispatcher.nState = status.dwCurrentState;
    if (!IsStarting(status.dwCurrentState)) {
        SetEvent(dispatcher.hLeftStart);
    }
    LeaveCriticalSection(&dispatcher.guard);
    SetLastError(nError);
    return bReported != 0;
}

}  // namespace platform
