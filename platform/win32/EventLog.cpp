// The event log on Win32: RegisterEventSourceA, ReportEventA, DeregisterEventSource.
#include <windows.h>

#include "platform/ServiceHost.h"

namespace platform {

EventSourceHandle RegisterEventLogSource(const char* name) {
    return RegisterEventSourceA(nullptr, name);
}

// Category 0, no user, no raw data.
bool ReportEventLogEntry(EventSourceHandle source, uint16_t type, uint32_t id, int nStrings,
                         const char* const* strings) {
    return ReportEventA(source, type, 0, id, nullptr, static_cast<WORD>(nStrings), 0,
                        const_cast<const char**>(strings), nullptr) != 0;
}

void DeregisterEventLogSource(EventSourceHandle source) {
    DeregisterEventSource(source);
}

}  // namespace platform

namespace platform {

std::string EventLogLocation(const char* source) {
    return std::string("the Application event log, source ") + source;
}

}  // namespace platform
