// Threads, locks, events and pauses that a stop can wake.
//
// A thread is never killed. Every place where a thread of ours can wait (a lock, an event, a
// pause, an accept, a receive, a send, a device write) checks whether the thread has been told
// to stop, and is woken at once when it is. A thread told to stop leaves from its next wait
// without taking another step: the wait throws ThreadStopped, which unwinds the thread's stack
// (releasing every scoped lock and closing every scoped file on the way) and is caught by the
// thread's own entry. It is the program's only exception and never leaves the thread.
//
// Destructors never wait: a wait reached while the stack is already unwinding does not throw
// again, so no destructor may take a Mutex or wait on an event.
//
// The calls that can throw ThreadStopped: Mutex::Lock (so MutexLock), ManualResetEvent::Wait
// and WaitFor, SleepMs, ThrowIfStopRequested and Environment::Sleep; SocketAccept, SocketRecv,
// SocketSend and SocketWaitReadable (platform/Socket.h), and through them CTCPSocket's Accept,
// Receive, gets, Send, puts and printf; OutputDevice::Write, OpenOutputDevice (which waits for a
// device that another writer of this process holds) and Environment::OpenOutputDevice
// (platform/Device.h, platform/Environment.h). Every other call of the platform layer returns
// normally. What releases, deletes or closes is noexcept, so that it
// can run while a stop unwinds: Mutex::Unlock, LeafMutex::Unlock, ManualResetEvent::Set and Reset,
// Thread::RequestStop, SocketClose and the core's release, discard, delete and log calls.
//
// What each implementation must provide:
// - Every Thread has a stop request of its own, which RequestStop sets for good and which
//   wakes the thread's current wait at once, whatever it waits on; threads that are not ours
//   (the main thread, a thread the system starts) are never told to stop.
// - Mutex, ManualResetEvent::Wait and WaitFor, and SleepMs throw ThreadStopped when the caller's
//   stop is requested, before or during the wait, unless the caller's stack is unwinding (then
//   they wait as if no stop had come). LeafMutex never throws.
// - No lock, event or pause may rely on a facility that the system cannot wake from another
//   thread; the state of each lives behind its object, so that this header holds no
//   system type.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ThreadSafety.h"

namespace platform {

// Thrown by a wait on a thread whose owner has asked it to stop.
struct ThreadStopped {};

// True when the calling thread is one of ours and its owner has asked it to stop.
bool StopRequested();

// Throws ThreadStopped when the calling thread has been told to stop (and is not unwinding).
void ThrowIfStopRequested();

enum class ThreadPriority { Normal, AboveNormal };

// One thread with one owner, who starts it and ends it. Destroying a Thread whose routine is
// still running asks it to stop and joins it; destroying it from its own routine (a worker that
// releases its own record) hands the joining to the platform, which joins it once the routine
// has returned. Nothing is detached.
class Thread {
  public:
    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts routine on a new thread; false (with the system's error as last error) when no
    // thread can be created. A Thread is started at most once.
    bool Start(std::function<void()> routine);

    // Asks the thread to stop; it wakes from its current or next wait and unwinds.
    void RequestStop() noexcept;
    // Waits until the routine has returned. Does nothing when not started or called on itself.
    void Join();
    // RequestStop and Join.
    void Stop();

    bool IsCurrent() const;
    bool Started() const;

    // Sets the calling thread's priority where the system allows it.
    static void SetCurrentPriority(ThreadPriority priority);

  private:
    struct State;
    std::shared_ptr<State> m_pState;
};

// A lock whose waiters a stop wakes. Each Mutex says in a comment what it guards. The lock may
// be destroyed by the thread that takes it next, as soon as it holds it.
class CAPABILITY("mutex") Mutex {
  public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE();
    void Unlock() noexcept RELEASE();

  private:
    struct State;
    // Shared with an Unlock in progress, which may wake a waiter after the next holder has
    // destroyed the Mutex.
    std::shared_ptr<State> m_pState;
};

// A lock that a stop does not interrupt, for a few steps that must finish once begun (an
// append to the log). It is the last lock taken: nothing is waited for while it is held.
class CAPABILITY("mutex") LeafMutex {
  public:
    LeafMutex();
    ~LeafMutex();
    LeafMutex(const LeafMutex&) = delete;
    LeafMutex& operator=(const LeafMutex&) = delete;

    void Lock() ACQUIRE();
    void Unlock() noexcept RELEASE();

  private:
    struct State;
    std::unique_ptr<State> m_pState;
};

// Holds a Mutex or a LeafMutex for its scope.
template <typename Lockable>
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Lockable& mutex) ACQUIRE(mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
    ~MutexLock() RELEASE() { m_Mutex.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Lockable& m_Mutex;
};

// A manual-reset event: stays set until reset; a wait returns at once while it is set. Set may
// be the last use before a woken waiter destroys the event.
class ManualResetEvent {
  public:
    ManualResetEvent();
    ~ManualResetEvent();
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    void Set() noexcept;
    void Reset() noexcept;
    bool IsSet();
    // Waits without a time limit until the event is set (or the thread is told to stop).
    void Wait();
    // Waits at most milliseconds until the event is set; true when it is set.
    bool WaitFor(uint32_t milliseconds);

  private:
    struct State;
    // Shared with a Set in progress, which may wake the waiters after one of them has destroyed
    // the event.
    std::shared_ptr<State> m_pState;
};

// Sleeps for the given milliseconds; a stop wakes it at once.
void SleepMs(uint32_t milliseconds);

}  // namespace platform
