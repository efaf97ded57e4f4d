// Threads of the Win32 platform layer: CreateThread with a manual-reset stop event per thread.
//
// A Thread's state is shared by its owner and by the running thread, so that an owner that is
// the thread itself (a worker releasing its own record) can drop its Thread object while the
// routine finishes; the thread's handle is then closed by the last of the two to let go. The
// handle does not keep the thread alive or stop it: the routine always runs to its end.
#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "platform/Thread.h"
#include "platform/win32/StopWait.h"

namespace platform {

namespace {

// What a running thread of ours knows of itself.
struct Context {
    Context()
        : hStop(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          hSocketEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~Context() {
        for (HANDLE handle : {hStop, hSocketEvent, hThread}) {
            if (handle != nullptr) {
                CloseHandle(handle);
            }
        }
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const HANDLE hStop;         // set for good by RequestStop
    const HANDLE hSocketEvent;  // the thread's socket waits
    HANDLE hThread = nullptr;   // written by Start before the thread runs
    std::atomic<bool> bStopRequested{false};
    std::function<void()> routine;
};

thread_local Context* t_pCurrent = nullptr;

// What the new thread is handed: its own reference to the state.
struct StartBlock {
    std::shared_ptr<Context> pContext;
};

DWORD WINAPI RunThread(LPVOID parameter) {
    auto* pBlock = static_cast<StartBlock*>(parameter);
    const std::shared_ptr<Context> pContext = std::move(pBlock->pContext);
    delete pBlock;
    t_pCurrent = pContext.get();
    try {
        pContext->routine();
    } catch (const ThreadStopped&) {
    }
    // What the routine captured is released on its own thread, before the thread counts as
    // ended for a Join.
    pContext->routine = nullptr;
    t_pCurrent = nullptr;
    return 0;
}

// Threads that are not ours have a socket event of their own, made on first use and kept
// for the life of the process (the main thread and the threads the system starts for us).
HANDLE ForeignSocketEvent() {
    thread_local HANDLE t_hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return t_hEvent;
}

}  // namespace

struct Thread::State : Context {};

HANDLE CurrentStopEvent() {
    return t_pCurrent != nullptr ? t_pCurrent->hStop : nullptr;
}

HANDLE CurrentSocketEvent() {
    return t_pCurrent != nullptr ? t_pCurrent->hSocketEvent : ForeignSocketEvent();
}

bool StopRequested() {
    return t_pCurrent != nullptr && t_pCurrent->bStopRequested.load();
}

void ThrowIfStopRequested() {
    if (StopRequested() && std::uncaught_exceptions() == 0) {
        throw ThreadStopped();
    }
}

Thread::Thread() = default;

Thread::~Thread() {
    if (m_pState && !IsCurrent()) {
        Stop();
    }
}

bool Thread::Start(std::function<void()> routine) {
    if (m_pState) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto pState = std::make_shared<State>();
    if (pState->hStop == nullptr || pState->hSocketEvent == nullptr) {
        return false;
    }
    pState->routine = std::move(routine);
    auto* pBlock = new StartBlock{pState};
    // Suspended until the handle is stored, so that the routine may drop its Thread at once.
    const HANDLE hThread = CreateThread(nullptr, 0, RunThread, pBlock, CREATE_SUSPENDED, nullptr);
    if (hThread == nullptr) {
        const DWORD nError = GetLastError();
        delete pBlock;
        ::SetLastError(nError);
        return false;
    }
    pState->hThread = hThread;
    m_pState = std::move(pState);
    ResumeThread(hThread);
    return true;
}

void Thread::RequestStop() noexcept {
    if (!m_pState) {
        return;
    }
    m_pState->bStopRequested.store(true);
    SetEvent(m_pState->hStop);
}

void Thread::Join() {
    if (m_pState && !IsCurrent()) {
        WaitForSingleObject(m_pState->hThread, INFINITE);
    }
}

void Thread::Stop() {
    RequestStop();
    Join();
}

bool Thread::IsCurrent() const {
    return m_pState && t_pCurrent == static_cast<Context*>(m_pState.get());
}

bool Thread::Started() const {
    return m_pState != nullptr;
}

void Thread::SetCurrentPriority(ThreadPriority priority) {
    // Best effort: the priority stays as it is where the system refuses.
    const DWORD nSavedError = GetLastError();
    SetThreadPriority(GetCurrentThread(), priority == ThreadPriority::AboveNormal
                                              ? THREAD_PRIORITY_ABOVE_NORMAL
                                              : THREAD_PRIORITY_NORMAL);
    ::SetLastError(nSavedError);
}

}  // namespace platform
