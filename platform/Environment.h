// The clock, the pause and the output devices that a print job uses, behind one interface so
// that tests hand in a fake one and check the pacing rules in milliseconds.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Device.h"

namespace platform {

class Environment {
  public:
    virtual ~Environment() = default;
    virtual uint32_t TickCount();
    // Sleeps; a stop of the calling thread wakes it at once.
    virtual void Sleep(uint32_t milliseconds);
    // Opens an output device whose writes each return after stallMs without progress, for the
    // job named document.
    virtual std::unique_ptr<OutputDevice> OpenOutputDevice(const char* name, uint32_t stallMs,
                                                           const char* document);

    // The real system. For black-box tests of the hour-long rules, the variable
    // ZEPLPD_PRINT_CLOCK_SCALE=n (1 to 10000) makes it run n times faster: its clock counts n
    // milliseconds for each one that passes, and its pauses and stall times last 1/n of what
    // they are asked for.
    static Environment& System();
};

}  // namespace platform
