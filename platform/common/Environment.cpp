// The real clock, pause and output devices behind the Environment that print jobs use.
#include "platform/Environment.h"

#include <cstdlib>

#include "platform/System.h"
#include "platform/Thread.h"

namespace platform {

namespace {

constexpr unsigned long kLargestScale = 10000;

// The real system with its clock sped up scale times.
class ScaledEnvironment : public Environment {
  public:
    explicit ScaledEnvironment(uint32_t scale) : m_nScale(scale) {}

    // Differences of two readings stay right as long as the real difference times the scale
    // fits in 32 bits, as they do for the hour-long rules.
    uint32_t TickCount() override { return platform::TickCount() * m_nScale; }
    void Sleep(uint32_t milliseconds) override { SleepMs(Shortened(milliseconds)); }
    std::unique_ptr<OutputDevice> OpenOutputDevice(const char* name, uint32_t stallMs,
                                                   const char* document) override {
        return platform::OpenOutputDevice(name, Shortened(stallMs), document);
    }

  private:
    uint32_t Shortened(uint32_t milliseconds) const {
        return (milliseconds + m_nScale - 1) / m_nScale;
    }

    const uint32_t m_nScale;
};

// The scale that ZEPLPD_PRINT_CLOCK_SCALE asks for; 1 when it is missing or no number from 1
// to kLargestScale.
uint32_t ClockScale() {
    const char* pszScale = std::getenv("ZEPLPD_PRINT_CLOCK_SCALE");
    if (pszScale == nullptr) {
        return 1;
    }
    char* pszEnd = nullptr;
    const unsigned long nScale = std::strtoul(pszScale, &pszEnd, 10);
    return *pszScale != '\0' && *pszEnd == '\0' && nScale >= 1 && nScale <= kLargestScale
               ? static_cast<uint32_t>(nScale)
               : 1;
}

}  // namespace

uint32_t Environment::TickCount() {
    return platform::TickCount();
}

void Environment::Sleep(uint32_t milliseconds) {
    SleepMs(milliseconds);
}

std::unique_ptr<OutputDevice> Environment::OpenOutputDevice(const char* name, uint32_t stallMs,
                                                            const char* document) {
    return platform::OpenOutputDevice(name, stallMs, document);
}

Environment& Environment::System() {
    static const uint32_t nScale = ClockScale();
    static Environment real;
    static ScaledEnvironment scaled(nScale);
    return nScale == 1 ? real : scaled;
}

}  // namespace platform
