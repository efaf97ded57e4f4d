// The lock that a stop does not interrupt: a slim reader/writer lock, taken exclusively.
#include <windows.h>

#include "platform/Thread.h"

namespace platform {

struct LeafMutex::State {
    SRWLOCK lock = SRWLOCK_INIT;
};

LeafMutex::LeafMutex() : m_pState(std::make_unique<State>()) {}

LeafMutex::~LeafMutex() = default;

void LeafMutex::Lock() NO_THREAD_SAFETY_ANALYSIS {
    AcquireSRWLockExclusive(&m_pState->lock);
}

void LeafMutex::Unlock() noexcept NO_THREAD_SAFETY_ANALYSIS {
    ReleaseSRWLockExclusive(&m_pState->lock);
}

}  // namespace platform
