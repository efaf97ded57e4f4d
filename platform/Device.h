// Output devices: a printer port, a USB printer, a FIFO, a regular file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// An open output device. Write offers bytes and returns how many the device took, or -1 on
// failure with the system's error as last error. A write to a device that takes no data now
// waits until it does; a stop of the calling thread wakes it at once.
class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    virtual int Write(const unsigned char* data, int length) = 0;
};

// The POSIX path for a device name: a name with a separator is a path; otherwise the DOS
// device names of the settings store, then LPT1..LPT9, PRN, COM1..COM9 and NUL; otherwise the
// name is a path relative to the working directory.
std::string DevicePath(const char* name);

// Opens the device for writing only if it exists: nothing is created or truncated, a regular
// file is written at its end, and opening never waits (a FIFO without a reader fails). Null on
// failure, with the system's error as last error.
std::unique_ptr<OutputDevice> OpenOutputDevice(const char* name);

}  // namespace platform
