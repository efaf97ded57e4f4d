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
    virtual std::unique_ptr<OutputDevice> OpenOutputDevice(const char* name);

    // The real system.
    static Environment& System();
};

}  // namespace platform
