// The manual-reset event: a flag guarded by a std::mutex, waited on with the waiter's stop
// token.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/Thread.h"
#include "platform/posix/StopWait.h"

namespace platform {

struct ManualResetEvent::State {
    std::mutex guard;
    std::condition_variable_any changed;
    bool bSet = false;
    int nWaiting = 0;  // the threads in the waits, under guard
};

ManualResetEvent::ManualResetEvent() : m_pState(std::make_shared<State>()) {}

ManualResetEvent::~ManualResetEvent() = default;

void ManualResetEvent::Set() noexcept {
    // The state outlives an event that a waiter destroys before the others are woken.
    const std::shared_ptr<State> pState = m_pState;
    if (ChangeUnderGuard(*pState, [](State& state) { state.bSet = true; })) {
        pState->changed.notify_all();
    }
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
    WaitingCount waiting(m_pState->nWaiting);
    WaitUnlessStopped(m_pState->changed, lock, [this] { return m_pState->bSet; });
}

bool ManualResetEvent::WaitFor(uint32_t milliseconds) {
    std::unique_lock lock(m_pState->guard);
    WaitingCount waiting(m_pState->nWaiting);
    return WaitUnlessStopped(m_pState->changed, lock, std::chrono::milliseconds(milliseconds),
                             [this] { return m_pState->bSet; });
}

}  // namespace platform
