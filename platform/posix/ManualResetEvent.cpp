// The manual-reset event: a flag guarded by a std::mutex, waited on with the waiter's stop
// token.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Thread.h"
#include "platform/posix/StopWait.h"

namespace platform {

struct ManualResetEvent::State {
    std::mutex guard;
    std::condition_variable_any changed;
    bool bSet = false;
};

ManualResetEvent::ManualResetEvent() : m_pState(std::make_unique<State>()) {}

ManualResetEvent::~ManualResetEvent() = default;

void ManualResetEvent::Set() noexcept {
    // Notified under the guard: a woken waiter may destroy the event.
    std::lock_guard lock(m_pState->guard);
    m_pState->bSet = true;
    m_pState->changed.notify_all();
}

void ManualResetEvent::Reset() noexcept {
    std::lock_guard lock(m_pState->guard);
    m_pState->bSet = false;
}

bool ManualResetEvent::IsSet() {
    std::lock_guard lock(m_pState->guard);
    return m_pState->bSet;
}

void ManualResetEvent::Wait() {
    std::unique_lock lock(m_pState->guard);
    WaitUnlessStopped(m_pState->changed, lock, [this] { return m_pState->bSet; });
}

bool ManualResetEvent::WaitFor(uint32_t milliseconds) {
    std::unique_lock lock(m_pState->guard);
    return WaitUnlessStopped(m_pState->changed, lock, std::chrono::milliseconds(milliseconds),
                             [this] { return m_pState->bSet; });
}

}  // namespace platform
