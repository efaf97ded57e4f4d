// Error codes of the POSIX layer's own, for what this system lacks and no errno value says.
// Like the application codes of Windows they have bit 29 set, which no errno value has;
// SystemErrorText gives their texts.
#pragma once

namespace platform {

// A "printer:NAME" device: there is no Windows spooler here.
inline constexpr int kErrorNoPrinterSpooler = 0x20000001;

}  // namespace platform
