// The event log: syslog (facility daemon, ident the source name), one readable line per event
// (see EventText.h), or one line per event appended to the file named by ZEPLPD_EVENTLOG: the
// id, the type as a number, then each string, separated by blanks.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/ServiceHost.h"
#include "platform/posix/Descriptor.h"
#include "platform/posix/EventText.h"

namespace platform {

namespace {

struct EventSource {
    std::string name;  // syslog keeps a pointer to its ident
    int fd = -1;       // the event file, or -1 for syslog
};

}  // namespace

EventSourceHandle RegisterEventLogSource(const char* name) {
    auto* pSource = new (std::nothrow) EventSource{name};
    if (pSource == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    const char* pszFile = std::getenv("ZEPLPD_EVENTLOG");
    if (pszFile != nullptr && *pszFile != '\0') {
        pSource->fd = open(pszFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (pSource->fd < 0) {
            const int nError = errno;
            delete pSource;
            errno = nError;
            return nullptr;
        }
    } else {
        openlog(pSource->name.c_str(), LOG_PID, LOG_DAEMON);
    }
    return pSource;
}

bool ReportEventLogEntry(EventSourceHandle source, uint16_t type, uint32_t id, int nStrings,
                         const char* const* strings) {
    auto* pSource = static_cast<EventSource*>(source);
    if (pSource == nullptr) {
        errno = EINVAL;
        return false;
    }
    if (pSource->fd < 0) {
        syslog(type == kEventError ? LOG_ERR : LOG_INFO, "%s",
               EventText(id, nStrings, strings).c_str());
        return true;
    }
    std::string line = std::to_string(id) + " " + std::to_string(type);
    for (int i = 0; i < nStrings; ++i) {
        line += " ";
        line += strings[i];
    }
    // Appended in one write as a rule, so that lines of concurrent writers stay whole.
    line += "\n";
    return WriteAll(pSource->fd, line.data(), line.size());
}

void DeregisterEventLogSource(EventSourceHandle source) {
    auto* pSource = static_cast<EventSource*>(source);
    if (pSource == nullptr) {
        return;
    }
    if (pSource->fd >= 0) {
        close(pSource->fd);
    } else {
        closelog();
    }
    delete pSource;
}

}  // namespace platform

namespace platform {

std::string EventLogLocation(const char* source) {
    const char* pszFile = std::getenv("ZEPLPD_EVENTLOG");
    if (pszFile != nullptr && *pszFile != '\0') {
        return pszFile;
    }
    return std::string("syslog, facility daemon, ident ") + source;
}

}  // namespace platform
