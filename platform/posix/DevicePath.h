// How a device name becomes a path on POSIX.
#pragma once

#include <string>

namespace platform {

// The path for a device name: a name with a '/' is a path; otherwise the DOS device names of
// the settings store, then LPT1..LPT9, PRN, COM1..COM9 and NUL; otherwise the name is a path
// relative to the working directory.
std::string DevicePath(const char* name);

}  // namespace platform
