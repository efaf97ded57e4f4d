// Installation as a systemd unit: <name>.service in ZEPLPD_SERVICE_DIR, else /etc/systemd/system.
// A service is installed when its unit file exists there; the unit starts the command line as a
// notify service and has no [Install] section.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/ServiceHost.h"
#include "platform/posix/Descriptor.h"

namespace platform {

namespace {

std::string UnitDirectory() {
    const char* pszDir = std::getenv("ZEPLPD_SERVICE_DIR");
    return pszDir != nullptr && *pszDir != '\0' ? pszDir : "/etc/systemd/system";
}

std::string UnitPath(const char* name) {
    return UnitDirectory() + "/" + name + ".service";
}

// Type=notify: the service reports its start through NOTIFY_SOCKET. No [Install] section, so
// the unit starts only when somebody starts it.
std::string UnitText(const char* name, const std::string& commandLine) {
    return std::string("[Unit]\nDescription=") + name +
           "\n\n[Service]\nType=notify\nExecStart=" + commandLine + "\n";
}

}  // namespace

bool ServiceIsInstalled(const char* name) {
    struct stat info;
    return stat(UnitPath(name).c_str(), &info) == 0;
}

bool InstallServiceEntry(const char* name, const std::string& commandLine) {
    const std::string directory = UnitDirectory();
    if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
    }
    const std::string path = UnitPath(name);
    // Created only when missing, as a service manager refuses a second service of one name.
    ScopedDescriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file.Valid()) {
        return false;
    }
    const std::string text = UnitText(name, commandLine);
    if (!WriteAll(file.Get(), text.data(), text.size()) || !file.Close()) {
        UnlinkKeepingError(path.c_str());
        return false;
    }
    return true;
}

bool RemoveServiceEntry(const char* name) {
    return unlink(UnitPath(name).c_str()) == 0;
}

}  // namespace platform
