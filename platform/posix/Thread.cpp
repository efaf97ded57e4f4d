// Threads of the POSIX platform layer: std::thread with a stop source and a wake descriptor.
//
// A Thread's state is shared by its owner and by the running thread, so that an owner that is
// the thread itself (a worker releasing its own record) can drop its Thread object while the
// routine finishes. The std::thread of such a Thread goes to the reaper, which joins it later.
//
// Starting a thread is on the way of every accepted connection, so Start does no more than it
// must: the new thread does not wait for Start to finish (only a routine that drops its own
// Thread needs the handle that Start stores, and it waits for it there), and joining released
// threads is left to threads that are ending themselves.
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Thread.h"
#include "platform/posix/StopWait.h"

namespace platform {

namespace {

// What a running thread of ours knows of itself.
struct Context {
    Context() : nWakeDescriptor(eventfd(0, EFD_CLOEXEC)) {}
    ~Context() {
        if (nWakeDescriptor >= 0) {
            close(nWakeDescriptor);
        }
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    std::stop_source stopSource;
    const int nWakeDescriptor;
    // Held by Start until the Thread holds its handle, so that a routine that destroys its
    // own Thread at once finds it.
    std::mutex startGate;
};

thread_local Context* t_pCurrent = nullptr;

// Threads whose Thread object was destroyed by their own routine. Each ending thread joins
// those that have nothing left to do but exit (so that its join waits only for that exit); the
// rest are joined by a later ending thread or at process exit.
class Reaper {
  public:
    // At process exit: joins the threads handed over so far. A thread that hands itself over
    // later is let go, since nobody would join it.
    void JoinAtExit() {
        std::vector<Released> threads;
        {
            std::lock_guard lock(m_Guard);
            m_bExiting = true;
            threads.swap(m_Threads);
        }
        for (Released& released : threads) {
            released.thread.join();
        }
    }

    void Add(std::thread thread) {
        std::lock_guard lock(m_Guard);
        if (m_bExiting) {
            thread.detach();
            return;
        }
        m_Threads.push_back({std::move(thread), false});
    }

    // Called by every thread of ours as its last step: joins the released threads that are
    // done, then marks the calling thread done. A thread joins nobody once it is marked, so
    // two ending threads never wait for each other.
    void Finish() {
        std::vector<Released> done;
        {
            std::lock_guard lock(m_Guard);
            const auto pFirst =
                std::partition(m_Threads.begin(), m_Threads.end(),
                               [](const Released& released) { return !released.bDone; });
            std::move(pFirst, m_Threads.end(), std::back_inserter(done));
            m_Threads.erase(pFirst, m_Threads.end());
        }
        for (Released& released : done) {
            released.thread.join();
        }
        std::lock_guard lock(m_Guard);
        for (Released& released : m_Threads) {
            if (released.thread.get_id() == std::this_thread::get_id()) {
                released.bDone = true;
            }
        }
    }

  private:
    struct Released {
        std::thread thread;
        bool bDone;  // the thread has nothing left to do but exit
    };

    std::mutex m_Guard;
    std::vector<Released> m_Threads;  // guarded by m_Guard
    bool m_bExiting = false;          // guarded by m_Guard
};

// Never destroyed: a worker may still hand itself over, or end, while the process exits.
Reaper& TheReaper() {
    static Reaper* const pReaper = new Reaper;
    static const struct ExitJoin {
        ~ExitJoin() { pReaper->JoinAtExit(); }
    } exitJoin;
    return *pReaper;
}

void RunThread(std::shared_ptr<Context> pContext, std::function<void()> routine) {
    t_pCurrent = pContext.get();
    try {
        routine();
    } catch (const ThreadStopped&) {
    }
    t_pCurrent = nullptr;
    // The wake descriptor is closed now rather than when the thread is joined.
    pContext.reset();
    TheReaper().Finish();
}

// The nice value that threads of normal priority run at: the process's at start.
const int g_nNormalNice = getpriority(PRIO_PROCESS, 0);

}  // namespace

struct Thread::State : Context {
    std::thread thread;
};

std::stop_token CurrentStopToken() {
    return t_pCurrent != nullptr ? t_pCurrent->stopSource.get_token() : std::stop_token();
}

bool StopRequested() {
    return t_pCurrent != nullptr && t_pCurrent->stopSource.stop_requested();
}

void ThrowIfStopRequested() {
    if (StopRequested() && std::uncaught_exceptions() == 0) {
        throw ThreadStopped();
    }
}

int CurrentWakeDescriptor() {
    return t_pCurrent != nullptr ? t_pCurrent->nWakeDescriptor : -1;
}

Thread::Thread() = default;

Thread::~Thread() {
    if (!m_pState) {
        return;
    }
    if (IsCurrent()) {
        { std::lock_guard gate(m_pState->startGate); }
        TheReaper().Add(std::move(m_pState->thread));
    } else {
        Stop();
    }
}

bool Thread::Start(std::function<void()> routine) {
    if (m_pState) {
        errno = EINVAL;
        return false;
    }
    const auto pState = std::make_shared<State>();
    if (pState->nWakeDescriptor < 0) {
        return false;
    }
    std::lock_guard gate(pState->startGate);
    m_pState = pState;
    try {
        pState->thread = std::thread(RunThread, pState, std::move(routine));
    } catch (const std::system_error& error) {
        m_pState.reset();
        errno = error.code().value();
        return false;
    }
    return true;
}

void Thread::RequestStop() noexcept {
    if (!m_pState) {
        return;
    }
    m_pState->stopSource.request_stop();
    eventfd_write(m_pState->nWakeDescriptor, 1);
}

void Thread::Join() {
    if (m_pState && !IsCurrent() && m_pState->thread.joinable()) {
        m_pState->thread.join();
    }
}

void Thread::Stop() {
    RequestStop();
    Join();
}

bool Thread::IsCurrent() const {
    return m_pState && t_pCurrent == m_pState.get();
}

bool Thread::Started() const {
    return m_pState != nullptr;
}

void Thread::SetCurrentPriority(ThreadPriority priority) {
    // Raising the priority needs privileges that the server may lack; it then stays as it is.
    const int nSavedError = errno;
    const int nNice = g_nNormalNice - (priority == ThreadPriority::AboveNormal ? 1 : 0);
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nNice);
    errno = nSavedError;
}

}  // namespace platform
