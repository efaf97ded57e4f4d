// The lock whose waiters a stop wakes: a flag guarded by a std::mutex, waited on with the
// waiter's stop token.
#include "platform/Thread.h"
#include "platform/posix/StopWait.h"

namespace platform {

void Mutex::Lock() NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock lock(m_Guard);
    WaitUnlessStopped(m_Released, lock, [this] { return !m_bLocked; });
    m_bLocked = true;
}

void Mutex::Unlock() noexcept NO_THREAD_SAFETY_ANALYSIS {
    // Notified under the guard: a waiter that takes the lock next may destroy the Mutex.
    std::lock_guard lock(m_Guard);
    m_bLocked = false;
    m_Released.notify_one();
}

}  // namespace platform
