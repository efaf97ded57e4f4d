// Installation with the service control manager: OpenSCManagerA, CreateServiceA,
// ChangeServiceConfig2A (description, recovery actions), OpenServiceA, DeleteService.
#include <windows.h>

#include "platform/ServiceHost.h"

namespace platform {

namespace {

// A service control manager or service handle, closed (keeping the last error) when it goes
// out of scope.
class ScopedServiceHandle {
  public:
    explicit ScopedServiceHandle(SC_HANDLE handle) : m_Handle(handle) {}
    ~ScopedServiceHandle() {
        if (m_Handle != nullptr) {
            const DWORD nError = GetLastError();
            CloseServiceHandle(m_Handle);
            SetLastError(nError);
        }
    }
    ScopedServiceHandle(const ScopedServiceHandle&) = delete;
    ScopedServiceHandle& operator=(const ScopedServiceHandle&) = delete;

    SC_HANDLE Get() const { return m_Handle; }

  private:
    SC_HANDLE m_Handle;
};

// The local computer's manager, its active database, with full access.
SC_HANDLE OpenManager() {
    return OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
}

// A service that ends without reporting SERVICE_STOPPED (a crash) is started again: after 10 s,
// then after a minute each time; the count starts again after a day without a crash.
bool SetRecoveryActions(SC_HANDLE service) {
    SC_ACTION actions[] = {
        {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSA failure{};
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = sizeof actions / sizeof actions[0];
    failure.lpsaActions = actions;
    if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
        return false;
    }
    // The actions run for crashes only, not when the service stops with an exit code: a start
    // that failed on its settings (87, 1009) or on a taken port would fail again the same way.
    // That is the flag's default; it is set all the same where the system takes it (Wine's
    // manager does not), and a failure to set it changes nothing.
    SERVICE_FAILURE_ACTIONS_FLAG crashesOnly{};
    crashesOnly.fFailureActionsOnNonCrashFailures = FALSE;
    ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &crashesOnly);
    return true;
}

}  // namespace

bool ServiceIsInstalled(const char* name) {
    ScopedServiceHandle manager(OpenManager());
    if (manager.Get() == nullptr) {
        return false;
    }
    ScopedServiceHandle service(OpenServiceA(manager.Get(), name, SERVICE_QUERY_CONFIG));
    return service.Get() != nullptr;
}

// Started on demand only, with normal error control, as LocalSystem. A name that is installed
// already fails with ERROR_SERVICE_EXISTS. A service whose description or recovery actions
// cannot be set is deleted again.
bool InstallServiceEntry(const ServiceEntry& entry) {
    ScopedServiceHandle manager(OpenManager());
    if (manager.Get() == nullptr) {
        return false;
    }
    ScopedServiceHandle service(
        CreateServiceA(manager.Get(), entry.name, entry.displayName, SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       entry.commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (service.Get() == nullptr) {
        return false;
    }
    SERVICE_DESCRIPTIONA description{};
    description.lpDescription = const_cast<char*>(entry.description);
    if (!ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_DESCRIPTION, &description) ||
        !SetRecoveryActions(service.Get())) {
        const DWORD nError = GetLastError();
        DeleteService(service.Get());
        SetLastError(nError);
        return false;
    }
    return true;
}

bool RemoveServiceEntry(const char* name) {
    ScopedServiceHandle manager(OpenManager());
    if (manager.Get() == nullptr) {
        return false;
    }
    ScopedServiceHandle service(OpenServiceA(manager.Get(), name, DELETE));
    return service.Get() != nullptr && DeleteService(service.Get()) != 0;
}

}  // namespace platform
