// Output devices: a printer port, a USB printer, a serial port, a regular file.
//
// What each implementation must provide:
// - A device name is resolved as the system's programs resolve it (its own device names first,
//   then a path); opening never creates or truncates a device, and never waits for the device
//   itself (a device that is not ready cannot be opened).
// - One writer per device. While another OutputDevice of this process has the same device
//   open, OpenOutputDevice waits until that one is closed (DeviceClaim in
//   platform/common/DeviceClaim.h keeps the table); a stop of the caller wakes the wait. A
//   device that another process holds (as the system tells it) cannot be opened.
// - A write is bounded: it returns once the device has taken every byte offered, or has taken
//   nothing for the stall time given at the open (a write call that returns 0 took nothing);
//   a stop of the caller wakes it at once.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// An open output device. Write offers bytes and returns how many the device took before it
// took nothing for the stall time: the length when it took every byte, fewer (0 included)
// with the system's error as last error when it stalled, or -1 on failure with the system's
// error as last error.
class OutputDevice {
  public:
    virtual ~OutputDevice() = default;
    virtual int Write(const unsigned char* data, int length) = 0;
};

// Opens the device for writing only if it exists: nothing is created or truncated and a
// regular file is written at its end. Waits while another device of this process writes to it
// (see above). Null on failure, with the system's error as last error. stallMs bounds each
// write of the device.
std::unique_ptr<OutputDevice> OpenOutputDevice(const char* name, uint32_t stallMs);

}  // namespace platform
