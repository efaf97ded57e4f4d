// Installation as a systemd unit: <name>.service, written to ZEPLPD_SERVICE_DIR, else
// /etc/systemd/system. A unit of that name in one of the folders that systemd loads system units
// from (among them where a package puts its unit) counts as installed; only a unit that "-i"
// wrote, recognised by its first line, is ever deleted.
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

// The folders below the one that "-i" writes to: an installation from source, a package.
constexpr const char* kLoadedUnitDirectories[] = {"/usr/local/lib/systemd/system",
                                                  "/lib/systemd/system", "/usr/lib/systemd/system"};
// A unit that "-i" wrote is at most a few hundred bytes long.
constexpr size_t kMaxUnitSize = 8192;

std::string UnitDirectory() {
    const char* pszDir = std::getenv("ZEPLPD_SERVICE_DIR");
    return pszDir != nullptr && *pszDir != '\0' ? pszDir : "/etc/systemd/system";
}

std::string UnitFileName(const char* name) {
    return std::string("/") + name + ".service";
}

std::string UnitPath(const char* name) {
    return UnitDirectory() + UnitFileName(name);
}

std::string MarkerLine(const char* name) {
    return std::string("# Written by ") + name + " -i; " + name + " -u deletes it.\n";
}

// The unit as "-i" wrote it before it marked its units, without its ExecStart line's value.
std::string UnmarkedUnitBody(const char* name) {
    return std::string("[Unit]\nDescription=") + name + "\n\n[Service]\nType=notify\nExecStart=";
}

// The display name is systemd's description; a unit has no place for a longer text.
// Type=notify: the service reports its start through NOTIFY_SOCKET, so that a start that
// fails is a failed start. Restart=on-abnormal starts it again after a crash (a signal, a
// core dump) but not after an exit with a status, as after a start that failed on its
// settings. No [Install] section, so the unit starts only when somebody starts it.
std::string UnitText(const ServiceEntry& entry) {
    return MarkerLine(entry.name) + "[Unit]\nDescription=" + entry.displayName +
           "\nDocumentation=man:" + entry.name +
           "(8)\n\n[Service]\nType=notify\nExecStart=" + entry.commandLine +
           "\nRestart=on-abnormal\n";
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Whether text is a unit that "-i" wrote: the marker line, or the unmarked form of earlier
// versions, whose only line after the body's start is the ExecStart line.
bool WrittenByInstall(const std::string& text, const char* name) {
    if (text.starts_with(MarkerLine(name))) {
        return true;
    }
    const std::string body = UnmarkedUnitBody(name);
    return text.starts_with(body) && text.find('\n', body.size()) == text.size() - 1;
}

// The first kMaxUnitSize bytes of the file; false with errno when it cannot be read.
bool ReadUnit(const std::string& path, std::string& text) {
    ScopedDescriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.Valid()) {
        return false;
    }
    text.assign(kMaxUnitSize, '\0');
    size_t nRead = 0;
    ssize_t n = 0;
    while (nRead < text.size() &&
           (n = read(file.Get(), text.data() + nRead, text.size() - nRead)) != 0) {
        if (n < 0 && errno != EINTR) {
            return false;
        }
        nRead += n > 0 ? static_cast<size_t>(n) : 0;
    }
    text.resize(nRead);
    return true;
}

}  // namespace

bool ServiceIsInstalled(const char* name) {
    if (Exists(UnitPath(name))) {
        return true;
    }
    for (const char* pszDirectory : kLoadedUnitDirectories) {
        if (Exists(pszDirectory + UnitFileName(name))) {
            return true;
        }
    }
    return false;
}

bool InstallServiceEntry(const ServiceEntry& entry) {
    const char* name = entry.name;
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
    const std::string text = UnitText(entry);
    if (!WriteAll(file.Get(), text.data(), text.size()) || !file.Close()) {
        UnlinkKeepingError(path.c_str());
        return false;
    }
    return true;
}

bool RemoveServiceEntry(const char* name) {
    const std::string path = UnitPath(name);
    std::string text;
    if (!ReadUnit(path, text)) {
        // No unit of ours here (a link is an administrator's, a mask for instance): only one
        // that a package or an administrator put elsewhere.
        if (errno == ENOENT || errno == ELOOP) {
            errno = EPERM;
        }
        return false;
    }
    if (!WrittenByInstall(text, name)) {
        errno = EPERM;
        return false;
    }
    return unlink(path.c_str()) == 0;
}

}  // namespace platform
