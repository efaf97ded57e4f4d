// The manual-reset event: a flag guarded by a std::mutex, waited on with the waiter's stop
// token.
#include "platform/Thread.h"
#include "platform/posix/StopWait.h"

namespace platform {

void ManualResetEvent::Set() noexcept {
    // Notified under the guard: a woken waiter may destroy the event.
    std::lock_guard lock(m_Guard);
    m_bSet = true;
    m_Changed.notify_all();
}

void ManualResetEvent::Reset() noexcept {
    std::lock_guard lock(m_Guard);
    m_bSet = false;
}

bool ManualResetEvent::IsSet() {
    std::lock_guard lock(m_Guard);
    return m_bSet;
}

void ManualResetEvent::Wait() {
    std::unique_lock lock(m_Guard);
    WaitUnlessStopped(m_Changed, lock, [this] { return m_bSet; });
}

}  // namespace platform
