// The lock whose waiters a stop wakes: a flag guarded by a std::mutex, waited on with the
// waiter's stop token.
#include <condition_variable>
#include <mutex>

#include "platform/Thread.h"
#include "platform/posix/StopWait.h"

namespace platform {

struct Mutex::State {
    std::mutex guard;
    std::condition_variable_any released;
    bool bLocked = false;
};

Mutex::Mutex() : m_pState(std::make_unique<State>()) {}

Mutex::~Mutex() = default;

void Mutex::Lock() NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock lock(m_pState->guard);
    WaitUnlessStopped(m_pState->released, lock, [this] { return !m_pState->bLocked; });
    m_pState->bLocked = true;
}

void Mutex::Unlock() noexcept NO_THREAD_SAFETY_ANALYSIS {
    // Notified under the guard: a waiter that takes the lock next may destroy the Mutex.
    std::lock_guard lock(m_pState->guard);
    m_pState->bLocked = false;
    m_pState->released.notify_one();
}

}  // namespace platform
