// Waits of the POSIX platform layer that a stop of the calling thread wakes (see Thread.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>

#include "platform/Thread.h"

namespace platform {

// The stop token of the calling thread: the one of its Thread, or a token that never stops
// for threads that are not ours (the main thread).
std::stop_token CurrentStopToken();

// The calling thread's wake descriptor: an eventfd that turns readable, and stays so, once the
// thread is told to stop. -1 for threads that are not ours, which are never told to stop.
int CurrentWakeDescriptor();

// Counts the calling thread among a condition's waiters for its scope, under the waiters' lock
// (which a wait releases only while it sleeps): a waker that sees no waiter need not notify.
class WaitingCount {
  public:
    explicit WaitingCount(int& nWaiting) : m_nWaiting(nWaiting) { ++m_nWaiting; }
    ~WaitingCount() { --m_nWaiting; }
    WaitingCount(const WaitingCount&) = delete;
    WaitingCount& operator=(const WaitingCount&) = delete;

  private:
    int& m_nWaiting;
};

// Makes change to state (a lock's or an event's: its guard, and nWaiting counted by
// WaitingCount) under its guard; true when a thread waits on it. The caller then notifies,
// after the guard is released, so that the woken thread does not wait for the guard once more.
template <typename State, typename Change>
bool ChangeUnderGuard(State& state, Change change) {
    std::lock_guard lock(state.guard);
    change(state);
    return state.nWaiting > 0;
}

// Waits on condition until predicate holds. A stop of the calling thread ends the wait with
// ThreadStopped, except while the stack is already unwinding: then the wait ignores stops.
template <typename Predicate>
void WaitUnlessStopped(std::condition_variable_any& condition, std::unique_lock<std::mutex>& lock,
                       Predicate predicate) {
    if (predicate()) {
        return;
    }
    if (std::uncaught_exceptions() > 0) {
        condition.wait(lock, predicate);
    } else if (!condition.wait(lock, CurrentStopToken(), predicate)) {
        throw ThreadStopped();
    }
}

// As above, for at most duration; returns whether predicate holds.
template <typename Predicate>
bool WaitUnlessStopped(std::condition_variable_any& condition, std::unique_lock<std::mutex>& lock,
                       std::chrono::milliseconds duration, Predicate predicate) {
    if (predicate()) {
        return true;
    }
    if (std::uncaught_exceptions() > 0) {
        return condition.wait_for(lock, duration, predicate);
    }
    const std::stop_token token = CurrentStopToken();
    if (condition.wait_for(lock, token, duration, predicate)) {
        return true;
    }
    if (token.stop_requested()) {
        throw ThreadStopped();
    }
    return false;
}

// Waits until descriptor reports one of events (or an error or hang-up), or milliseconds have
// passed (-1: no limit). 1 when the descriptor is ready, 0 on time-out, -1 with errno on
// failure. A stop of the calling thread throws ThreadStopped, also when it came before the call.
int WaitForDescriptor(int descriptor, short events, int milliseconds);

}  // namespace platform
