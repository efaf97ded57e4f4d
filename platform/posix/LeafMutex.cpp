// The lock that a stop does not interrupt: a std::mutex.
#include <mutex>

#include "platform/Thread.h"

namespace platform {

struct LeafMutex::State {
    std::mutex guard;
};

LeafMutex::LeafMutex() : m_pState(std::make_unique<State>()) {}

LeafMutex::~LeafMutex() = default;

void LeafMutex::Lock() NO_THREAD_SAFETY_ANALYSIS {
    m_pState->guard.lock();
}

void LeafMutex::Unlock() noexcept NO_THREAD_SAFETY_ANALYSIS {
    m_pState->guard.unlock();
}

}  // namespace platform
