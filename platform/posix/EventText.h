// The readable line of an event in syslog: what happened, the inserted strings, and the id.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The message of the event id followed by its inserted strings and "(event <id>)", as in
// "service installed: ZepLPDServer (event 100)"; an id without a message gives the strings and
// the id only. A line end at the end of a string (system error texts carry one) is left out.
std::string EventText(uint32_t id, int nStrings, const char* const* strings);

}  // namespace platform
