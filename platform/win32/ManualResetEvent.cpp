// The manual-reset event: a manual-reset kernel event.
#include <windows.h>

#include <cstdlib>

#include "platform/Thread.h"
#include "platform/win32/StopWait.h"

namespace platform {

struct ManualResetEvent::State {
    State() : hEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~State() { CloseHandle(hEvent); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    const HANDLE hEvent;
};

ManualResetEvent::ManualResetEvent() : m_pState(std::make_shared<State>()) {}

ManualResetEvent::~ManualResetEvent() = default;

void ManualResetEvent::Set() noexcept {
    SetEvent(m_pState->hEvent);
}

void ManualResetEvent::Reset() noexcept {
    ResetEvent(m_pState->hEvent);
}

bool ManualResetEvent::IsSet() {
    return WaitForSingleObject(m_pState->hEvent, 0) == WAIT_OBJECT_0;
}

void ManualResetEvent::Wait() {
    // An event that cannot be waited on (none could be made) would wake nobody ever.
    if (WaitUnlessStopped(m_pState->hEvent, INFINITE) != WAIT_OBJECT_0) {
        std::abort();
    }
}

bool ManualResetEvent::WaitFor(uint32_t milliseconds) {
    return WaitUnlessStopped(m_pState->hEvent, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace platform
