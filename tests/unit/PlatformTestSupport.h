// Helpers of the platform layer's tests: the check that a stop ends a thread blocked in a wait,
// and the common test library's folders, signals and loopback sockets under this tier's names.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "platform/Thread.h"
#include "tests/common/Files.h"
#include "tests/common/Loopback.h"
#include "tests/common/Wait.h"

namespace platformtest {

using namespace std::chrono_literals;

using testsupport::ConnectLoopback;
using testsupport::FreePort;
using testsupport::LocalPort;
using testsupport::ScratchFolder;
using testsupport::Signal;

// Sets a signal when it goes out of scope, also while a ThreadStopped unwinds the stack.
class SetOnExit {
  public:
    explicit SetOnExit(Signal& signal) : m_Signal(signal) {}
    ~SetOnExit() { m_Signal.Set(); }
    SetOnExit(const SetOnExit&) = delete;
    SetOnExit& operator=(const SetOnExit&) = delete;

  private:
    Signal& m_Signal;
};

// Runs wait on a platform thread, stops the thread once it is about to wait, and succeeds when
// the thread then ends without wait having returned. When it does not end, release is called so
// that the thread can finish and be joined.
inline testing::AssertionResult StopEndsWait(const std::function<void()>& wait,
                                             const std::function<void()>& release) {
    Signal entered;
    Signal ended;
    std::atomic<bool> bReturned{false};
    platform::Thread thread;
    if (!thread.Start([&] {
            SetOnExit onExit(ended);
            entered.Set();
            wait();
            bReturned = true;
        })) {
        return testing::AssertionFailure() << "the thread did not start";
    }
    if (!entered.WaitFor()) {
        return testing::AssertionFailure() << "the thread did not reach its wait";
    }
    thread.RequestStop();
    const bool bEnded = ended.WaitFor();
    if (!bEnded) {
        release();
    }
    thread.Join();
    if (!bEnded) {
        return testing::AssertionFailure() << "the stop did not end the wait";
    }
    if (bReturned) {
        return testing::AssertionFailure() << "the wait returned instead of ending the thread";
    }
    return testing::AssertionSuccess();
}

// Whether another thread can take mutex now (within a bounded time).
inline bool CanLock(platform::Mutex& mutex) {
    Signal locked;
    platform::Thread thread;
    if (!thread.Start([&] {
            platform::MutexLock lock(mutex);
            locked.Set();
        })) {
        return false;
    }
    const bool bLocked = locked.WaitFor();
    thread.Stop();
    return bLocked;
}

}  // namespace platformtest
