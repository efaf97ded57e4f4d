// The exit status of the service process on Win32: the Win32 exit code of its status itself.
#include "platform/ServiceHost.h"

namespace platform {

int ServiceExitStatus(uint32_t win32ExitCode) {
    return static_cast<int>(win32ExitCode);
}

}  // namespace platform
