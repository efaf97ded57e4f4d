// Output devices: a printer port, a USB printer, a serial port, a regular file.
//
// What each implementation must provide: a device name is resolved as the system's programs
// resolve it (its own device names first, then a path); opening never creates, truncates or
// waits for a device; a write that a slow device holds up is woken by a stop of the caller.
#pragma once

#include <memory>

namespace platform {

// An open output device. Write offers bytes and returns how many the device took, or -1 on
// failure with the system's error as last error. A write to a device that takes no data now
// waits until it does; a stop of the calling thread wakes it at once.
class OutputDevice {
  public:
    virtual ~OutputDevice() = default;
    virtual int Write(const unsigned char* data, int length) = 0;
};

// Opens the device for writing only if it exists: nothing is created or truncated, a regular
// file is written at its end, and opening never waits. Null on failure, with the system's error
// as last error.
std::unique_ptr<OutputDevice> OpenOutputDevice(const char* name);

}  // namespace platform
