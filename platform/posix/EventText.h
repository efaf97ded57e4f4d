// The readable line of an event in syslog: what happened, with the inserted strings, and the id.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The message of the event id with its strings inserted (%1 the first) and "(event <id>)", as
// in "The ZepLPDServer service was installed. (event 100)"; an id without a message gives its
// strings, separated by ", ", and the id. A line end at the end of a string (system error texts
// carry one) is left out.
std::string EventText(uint32_t id, int nStrings, const char* const* strings);

}  // namespace platform
