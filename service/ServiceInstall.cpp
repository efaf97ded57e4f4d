// The command line and the installation operations of CNTService, on the main thread.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ServiceHost.h"
#include "platform/Settings.h"
#include "platform/System.h"
#include "service/CNTService.h"
#include "support/LPDSettings.h"
#include "support/LPDSettingsCheck.h"

namespace {

// Error, warning and information events.
constexpr uint32_t kTypesSupported = 7;
// The exit code of an option that failed; every other option ends with 0.
constexpr uint32_t kOptionFailed = 1;

}  // namespace

int CNTService::ParseArguments(int argc, char** argv) {
    if (argc < 2) {
        return 0;
    }
    const char* pszOption = argv[1];
    if (std::strcmp(pszOption, "-v") == 0) {
        std::printf("%s Version %d.%d\n", m_szSvcName, m_nVersionMajor, m_nVersionMinor);
        std::printf("The service is %s installed\n", QueryInstalled() ? "currently" : "not");
        return 1;
    }
    if (std::strcmp(pszOption, "-i") == 0) {
        if (QueryInstalled()) {
            std::printf("%s is already installed\n", m_szSvcName);
        } else if (InstallService()) {
            std::printf("%s installed\n", m_szSvcName);
        } else {
            std::printf("%s failed to install. Error %d\n", m_szSvcName, platform::LastError());
            SetExitCode(kOptionFailed);
        }
        return 1;
    }
    if (std::strcmp(pszOption, "-u") == 0) {
        if (!QueryInstalled()) {
            std::printf("%s is not installed\n", m_szSvcName);
        } else if (RemoveService()) {
            std::printf("%s removed. (You must delete the file (%s) yourself.)\n", m_szSvcName,
                        platform::ModulePath().c_str());
        } else {
            std::printf("Could not remove %s. Error %d\n", m_szSvcName, platform::LastError());
            SetExitCode(kOptionFailed);
        }
        return 1;
    }
    return 0;
}

int CNTService::QueryInstalled() {
    return platform::ServiceIsInstalled(m_szSvcName) ? 1 : 0;
}

int CNTService::InstallService() {
    // A settings file that cannot be read whole is never written: nothing is installed, so that
    // -i can run again once the file is mended.
    std::string problem;
    if (platform::SettingsProblem(problem)) {
        std::printf("Cannot read settings file %s\n", problem.c_str());
        platform::SetLastError(LPD_ERROR_BADDB);
        return 0;
    }
    const std::string path = platform::ModulePath();
    if (!platform::InstallServiceEntry(m_szSvcName, "\"" + path + "\"")) {
        return 0;
    }
    const std::string key = std::string(LPD_EVENT_SOURCE_KEY) + m_szSvcName;
    if (!platform::SettingsCreateKey(key.c_str())) {
        return 0;
    }
    platform::SettingsSetString(key.c_str(), "EventMessageFile", path, true);
    platform::SettingsSetDword(key.c_str(), "TypesSupported", kTypesSupported);
    ReportServiceEvent(platform::kEventInformation, EV_INSTALLED, m_szSvcName);
    return 1;
}

int CNTService::RemoveService() {
    if (!platform::ServiceIsInstalled(m_szSvcName)) {
        return 0;
    }
    if (platform::RemoveServiceEntry(m_szSvcName)) {
        ReportServiceEvent(platform::kEventInformation, EV_REMOVED, m_szSvcName);
        return 1;
    }
    // The caller prints the delete's error, not one that writing the event may leave.
    const int nError = platform::LastError();
    ReportServiceEvent(platform::kEventError, EV_REMOVE_FAILED, m_szSvcName);
    platform::SetLastError(nError);
    return 0;
}
