// Every event id the service reports, with the strings it reports it with and the text that the
// message source gives it: the cases of the POSIX syslog texts and of the Windows message table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/CNTService.h"

namespace eventtest {

struct EventMessageCase {
    uint32_t id;
    std::vector<const char*> strings;
    std::string text;
};

inline std::vector<EventMessageCase> ReportedEvents() {
    return {
        {EV_INSTALLED, {"ZepLPDServer"}, "The ZepLPDServer service was installed."},
        {EV_REMOVED, {"ZepLPDServer"}, "The ZepLPDServer service was removed."},
        {EV_REMOVE_FAILED, {"ZepLPDServer"}, "The ZepLPDServer service could not be removed."},
        {EV_NO_HANDLER, {}, "The service control handler could not be registered."},
        {EV_INIT_FAILED, {}, "The service could not be started."},
        {EV_STARTED, {"ZepLPDServer"}, "The ZepLPDServer service was started."},
        {EV_BAD_CONTROL, {}, "A service control request was not handled."},
        {EV_STOP_REQUESTED,
         {"ZepLPDServer"},
         "The ZepLPDServer service was asked to stop and is stopping."},
        {EV_SPOOL_UNUSABLE,
         {"C:\\Spool\\", "Access is denied."},
         "No file can be made in the spool folder C:\\Spool\\: Access is denied."},
    };
}

}  // namespace eventtest
