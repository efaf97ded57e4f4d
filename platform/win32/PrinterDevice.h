// Windows printers ("printer:NAME"): the spooler's printers, which CreateFile cannot reach.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Device.h"

namespace platform {

// Opens the spooler's printer and starts a RAW document named document on it. Null, with the
// system's error as last error, when the printer cannot be opened or takes no document.
std::unique_ptr<OutputDevice> OpenPrinterDevice(const char* printer, uint32_t stallMs,
                                                const char* document);

}  // namespace platform
