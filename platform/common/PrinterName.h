// Device names of the form "printer:NAME", which name a printer of the system's spooler.
#pragma once

#include <string_view>

#include "platform/AsciiCase.h"

namespace platform {

inline constexpr std::string_view kPrinterPrefix = "printer:";

// The printer's name when device is "printer:" (in any case) and a name, which may be empty;
// null for any other device.
inline const char* PrinterName(const char* device) noexcept {
    return StartsWithNoCase(device, kPrinterPrefix) ? device + kPrinterPrefix.size() : nullptr;
}

}  // namespace platform
