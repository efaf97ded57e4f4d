// Installation with the service control manager: OpenSCManagerA, CreateServiceA, OpenServiceA,
// DeleteService.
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
// already fails with ERROR_SERVICE_EXISTS.
bool InstallServiceEntry(const char* name, const std::string& commandLine) {
    ScopedServiceHandle manager(OpenManager());
    if (manager.Get() == nullptr) {
        return false;
    }
    ScopedServiceHandle service(CreateServiceA(manager.Get(), name, name, SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                               SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr,
                                               nullptr, nullptr, nullptr, nullptr));
    return service.Get() != nullptr;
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
