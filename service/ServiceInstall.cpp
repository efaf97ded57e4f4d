// The command line and the installation operations of CNTService, on the main thread.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/Folders.h"
#include "platform/ServiceHost.h"
#include "platform/Settings.h"
#include "platform/System.h"
#include "service/CNTService.h"
#include "support/LPDLog.h"
#include "support/LPDSettings.h"
#include "support/LPDSettingsCheck.h"

namespace {

// Error, warning and information events.
constexpr uint32_t kTypesSupported = 7;
// The exit code of an option that failed; every other option ends with 0.
constexpr uint32_t kOptionFailed = 1;

bool IsHelpOption(const char* pszOption) {
    for (const char* pszHelp : {"-h", "--help", "/?"}) {
        if (std::strcmp(pszOption, pszHelp) == 0) {
            return true;
        }
    }
    return false;
}

// Reads the settings but writes nothing: the usage starts nothing and changes nothing.
void PrintUsage(const char* pszName) {
    std::printf(
        "Usage: %s [option]\n"
        "Without an option the program runs as the service %s, as the service manager starts "
        "it.\n"
        "  -i              install the service and its event source, and make the spool folder\n"
        "  -u              remove the service\n"
        "  -v              print the version and whether the service is installed\n"
        "  --version       print the version\n"
        "  -h, --help, /?  print this text\n"
        "Settings: %s, key HKEY_LOCAL_MACHINE\\%s\n"
        "Log:      %s%s.log\n"
        "Events:   %s\n",
        pszName, pszName, platform::SettingsLocation().c_str(), LPD_SERVER_KEY,
        LPDCompleteDirectory(LPDSettingDirectory().value_or(std::string())).c_str(), pszName,
        platform::EventLogLocation(pszName).c_str());
}

}  // namespace

int CNTService::ParseArguments(int argc, char** argv) {
    if (argc < 2) {
        return 0;
    }
    const char* pszOption = argv[1];
    if (IsHelpOption(pszOption)) {
        PrintUsage(m_szSvcName);
        return 1;
    }
    const bool bVersionOnly = std::strcmp(pszOption, "--version") == 0;
    if (bVersionOnly || std::strcmp(pszOption, "-v") == 0) {
        std::printf("%s Version %d.%d\n", m_szSvcName, m_nVersionMajor, m_nVersionMinor);
        if (bVersionOnly) {
            return 1;
        }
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
    // The spool folder that the settings name, so that the service can keep jobs and its log
    // from its first start; made first, so that a folder that cannot be made installs nothing.
    if (const std::optional<std::string> directory = LPDSettingDirectory();
        directory && !directory->empty() && !platform::CreateFolderPath(*directory)) {
        return 0;
    }
    const std::string path = platform::ModulePath();
    if (!platform::InstallServiceEntry(
            {m_szSvcName, m_pszDisplayName, m_pszDescription, "\"" + path + "\""})) {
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
