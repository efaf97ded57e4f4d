// Output devices: a printer port, a USB printer, a serial port, a regular file, a printer of
// the system's spooler.
//
// What each implementation must provide:
// - A device name is resolved as the system's programs resolve it (its own device names first,
//   then a path); opening never creates or truncates a device, and never waits for the device
//   itself (a device that is not ready cannot be opened).
// - A name "printer:NAME" (the prefix in any case) is the printer NAME of the system's spooler,
//   written as one RAW document per open and named after the job. Where the system has no such
//   spooler it cannot be opened, with an error whose text says so.
// - One writer per device. While another OutputDevice of this process has the same device
//   open, OpenOutputDevice waits until that one is closed (DeviceClaim in
//   platform/common/DeviceClaim.h keeps the table); a stop of the caller wakes the wait. A
//   device that another process holds (as the system tells it) cannot be opened.
// - A write is bounded: it returns once the device has taken every byte offered, or has taken
//   nothing for the stall time given at the open (a write call that returns 0 took nothing);
//   a stop of the caller wakes it at once. A spooler's printer is the exception: the system
//   gives no way to interrupt or bound its write calls, so there a stop and the stall time take
//   effect only between calls (platform/win32/PrinterDevice.cpp says what that means).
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
    // The job has been written to its end. A device that gathers each job into a document (a
    // spooler's printer) hands the document on here; closed without it, the document is
    // dropped, so that a job cancelled, abandoned or stopped half-way prints nothing of itself
    // there. Any other device has kept each byte as it took it. False, with the system's error
    // as last error, when the document could not be handed on.
    virtual bool Finish() { return true; }
};

// Opens the device for writing only if it exists: nothing is created or truncated and a
// regular file is written at its end. Waits while another device of this process writes to it
// (see above). Null on failure, with the system's error as last error. stallMs bounds each
// write of the device; document names the job where the device keeps documents.
std::unique_ptr<OutputDevice> OpenOutputDevice(const char* name, uint32_t stallMs,
                                               const char* document = "");

}  // namespace platform
