// The real clock, pause and output devices behind the Environment that print jobs use.
#include "platform/Environment.h"

#include "platform/System.h"
#include "platform/Thread.h"

namespace platform {

uint32_t Environment::TickCount() {
    return platform::TickCount();
}

void Environment::Sleep(uint32_t milliseconds) {
    SleepMs(milliseconds);
}

std::unique_ptr<OutputDevice> Environment::OpenOutputDevice(const char* name) {
    return platform::OpenOutputDevice(name);
}

Environment& Environment::System() {
    static Environment environment;
    return environment;
}

}  // namespace platform
