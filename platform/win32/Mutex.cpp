// The lock whose waiters a stop wakes: an auto-reset event, signalled while the lock is free.
#include <windows.h>

#include <cstdlib>

#include "platform/Thread.h"
#include "platform/win32/StopWait.h"

namespace platform {

struct Mutex::State {
    State() : hFree(CreateEventA(nullptr, FALSE, TRUE, nullptr)) {}
    ~State() { CloseHandle(hFree); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    const HANDLE hFree;
};

Mutex::Mutex() : m_pState(std::make_shared<State>()) {}

Mutex::~Mutex() = default;

void Mutex::Lock() NO_THREAD_SAFETY_ANALYSIS {
    // A lock that cannot be waited on (no event could be made) cannot guard anything.
    if (WaitUnlessStopped(m_pState->hFree, INFINITE) != WAIT_OBJECT_0) {
        std::abort();
    }
}

void Mutex::Unlock() noexcept NO_THREAD_SAFETY_ANALYSIS {
    SetEvent(m_pState->hFree);
}

}  // namespace platform
