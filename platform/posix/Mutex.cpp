// The lock whose waiters a stop wakes: a flag guarded by a std::mutex, waited on with the
// waiter's stop token.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/Thread.h"
#include "platform/posix/StopWait.h"

namespace platform {

struct Mutex::State {
    std::mutex guard;
    std::condition_variable_any released;
    bool bLocked = false;
    int nWaiting = 0;  // the threads in Lock's wait, under guard
};

Mutex::Mutex() : m_pState(std::make_shared<State>()) {}

Mutex::~Mutex() = default;

void Mutex::Lock() NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock lock(m_pState->guard);
    WaitingCount waiting(m_pState->nWaiting);
    WaitUnlessStopped(m_pState->released, lock, [this] { return !m_pState->bLocked; });
    m_pState->bLocked = true;
}

void Mutex::Unlock() noexcept NO_THREAD_SAFETY_ANALYSIS {
    // The state outlives a Mutex that the next holder destroys before the waiter is woken.
    const std::shared_ptr<State> pState = m_pState;
    if (ChangeUnderGuard(*pState, [](State& state) { state.bLocked = false; })) {
        pState->released.notify_one();
    }
}

}  // namespace platform
