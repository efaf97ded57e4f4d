// The exit status of the service process: the Win32 exit code of its status mapped to the
// statuses of sysexits.h, so that systemd and the shell name the cause of a failed start
// (the low byte of a Win32 code would mislead: 10048 would read as 64, a usage error). The log
// and the service status keep the Win32 code.
#include <sysexits.h>

#include "platform/ServiceHost.h"

namespace platform {

namespace {

// Windows Sockets' error codes, which the socket layer reports on every system.
constexpr uint32_t kFirstSocketError = 10000;
constexpr uint32_t kLastSocketError = 11999;

}  // namespace

int ServiceExitStatus(uint32_t win32ExitCode) {
    switch (win32ExitCode) {
        case 0:
            return EX_OK;
        case kExitInvalidParameter:
        case kExitBadSettings:
            return EX_CONFIG;
        case kExitCannotMake:
            return EX_CANTCREAT;
        default:
            break;
    }
    if (win32ExitCode >= kFirstSocketError && win32ExitCode <= kLastSocketError) {
        // The listener cannot be made: the address is taken, or not the computer's.
        return EX_UNAVAILABLE;
    }
    // Any other failure is one of the system's own (a thread or memory that could not be had).
    return EX_OSERR;
}

}  // namespace platform
