// Threads, locks, events and pauses: a stop ends every wait by unwinding, and a thread may
// release its own Thread object.
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/unit/PlatformTestSupport.h"

namespace {

using namespace std::chrono_literals;
using platform::ManualResetEvent;
using platform::Mutex;
using platform::MutexLock;
using platform::Thread;
using platformtest::CanLock;
using platformtest::SetOnExit;
using platformtest::Signal;
using platformtest::StopEndsWait;

// Holds a Mutex until released early or destroyed.
class Holder {
  public:
    // Locks here and unlocks in another function, a pairing that the compile-time thread safety
    // analysis cannot follow, so the analysis is switched off for both.
    explicit Holder(Mutex& mutex) NO_THREAD_SAFETY_ANALYSIS : m_Mutex(mutex) { m_Mutex.Lock(); }
    ~Holder() { Release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // Unlocks at most once however often it is called, since the flag falls before the unlock and
    // the destructor comes through here too. The flag is a plain bool, so two threads must not
    // call this at the same time.
    void Release() NO_THREAD_SAFETY_ANALYSIS {
        if (m_bHeld) {
            m_bHeld = false;
            m_Mutex.Unlock();
        }
    }

  private:
    Mutex& m_Mutex;
    bool m_bHeld = true;
};

TEST(ThreadTest, StopWakesLockAndReleasesTheLocksHeld) {
    Mutex held;
    Mutex contended;
    Holder holder(contended);
    // The waiter gets the first lock and blocks on the second, which the holder has. Unwinding out
    // of the second constructor must run the first guard's destructor, or the lock on held would
    // stay behind. The second callable ends the same wait by ordinary means.
    EXPECT_TRUE(StopEndsWait(
        [&] {
            MutexLock first(held);
            MutexLock second(contended);
        },
        [&] { holder.Release(); }));
    // Does nothing if the callable above has already released the lock; otherwise contended must
    // be freed here before it is probed below.
    holder.Release();
    EXPECT_TRUE(CanLock(held));
    EXPECT_TRUE(CanLock(contended));
}

TEST(ThreadTest, StopWakesEventWait) {
    ManualResetEvent event;
    EXPECT_TRUE(StopEndsWait([&] { event.Wait(); }, [&] { event.Set(); }));
}

TEST(ThreadTest, StopWakesTimedEventWait) {
    ManualResetEvent event;
    // The timeout is far longer than the test should take, so a prompt end cannot be the timeout
    // running out.
    EXPECT_TRUE(StopEndsWait([&] { event.WaitFor(60000); }, [&] { event.Set(); }));
}

TEST(ThreadTest, TimedEventWaitTellsWhetherTheEventIsSet) {
    ManualResetEvent event;
    EXPECT_FALSE(event.WaitFor(0));
    EXPECT_FALSE(event.WaitFor(1));
    event.Set();
    // Two waits in a row succeed on one Set: a successful wait does not use the event up, and it
    // stays set until Reset.
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_TRUE(event.WaitFor(60000));
    event.Reset();
    EXPECT_FALSE(event.WaitFor(0));
}

TEST(ThreadTest, TimedEventWaitEndsWhenAnotherThreadSetsTheEvent) {
    ManualResetEvent event;
    Signal entered;
    std::atomic<bool> bSet{false};
    // Declared after everything its routine refers to, so it is destroyed first: if an assertion
    // leaves the test early, the thread is stopped and joined while the event and the flags still
    // exist.
    Thread waiter;
    ASSERT_TRUE(waiter.Start([&] {
        entered.Set();
        bSet = event.WaitFor(60000);
    }));
    ASSERT_TRUE(entered.WaitFor());
    // This may come before the thread has reached its wait or during it. Both give true, because
    // the event stays set.
    event.Set();
    waiter.Join();
    EXPECT_TRUE(bSet);
}

// A stop that comes while a thread waits for a LeafMutex lets it take the lock; the thread
// unwinds at its next stoppable step instead.
TEST(ThreadTest, StopDoesNotInterruptALeafLock) {
    platform::LeafMutex leaf;
    Signal entered;
    std::atomic<bool> bLocked{false};
    std::atomic<bool> bPastCheck{false};
    // Taken before the thread starts, so that the thread cannot get past its own lock until the
    // unlock below.
    leaf.Lock();
    Thread thread;
    ASSERT_TRUE(thread.Start([&] {
        entered.Set();
        {
            MutexLock lock(leaf);
            bLocked = true;
        }
        // The first stoppable step after the lock. The stop was requested before the leaf was
        // unlocked, so it is already pending here and the next line must not run.
        platform::ThrowIfStopRequested();
        bPastCheck = true;
    }));
    ASSERT_TRUE(entered.WaitFor());
    thread.RequestStop();
    leaf.Unlock();
    thread.Join();
    EXPECT_TRUE(bLocked);
    EXPECT_FALSE(bPastCheck);
}

TEST(ThreadTest, StopRequestedTellsAThreadOfItsStop) {
    Signal entered;
    Signal stopAsked;
    // Both flags start at the opposite of what is expected, so a routine that never ran would fail
    // the test.
    std::atomic<bool> bBefore{true};
    std::atomic<bool> bAfter{false};
    Thread thread;
    ASSERT_TRUE(thread.Start([&] {
        bBefore = platform::StopRequested();
        entered.Set();
        // The stop is already requested when this wait succeeds, so Signal's wait has to return
        // normally in spite of it; if it unwound, bAfter would stay false.
        if (stopAsked.WaitFor()) {
            bAfter = platform::StopRequested();
        }
    }));
    ASSERT_TRUE(entered.WaitFor());
    thread.RequestStop();
    stopAsked.Set();
    thread.Join();
    EXPECT_FALSE(bBefore);
    EXPECT_TRUE(bAfter);
}

TEST(ThreadTest, StopWakesSleep) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(StopEndsWait([] { platform::SleepMs(60000); }, [] {}));
    // Nothing but the stop can cut the sleep short, as the second callable is empty. The bound
    // lies well below the 60 s sleep, so sleeping to the end fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ThreadTest, StopEndsAThreadAtItsNextCheck) {
    EXPECT_TRUE(StopEndsWait(
        [] {
            // Bounds the loop: if the check never threw, the routine would return normally after
            // 10 s instead of spinning for ever.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < deadline) {
                platform::ThrowIfStopRequested();
            }
        },
        [] {}));
}

TEST(ThreadTest, ThreadsThatAreNotOursAreNeverStopped) {
    // The test's own thread was not started through Thread, so it has no stop to report and the
    // check must pass.
    EXPECT_FALSE(platform::StopRequested());
    EXPECT_NO_THROW(platform::ThrowIfStopRequested());
}

// A stopped thread whose unwinding reaches a lock, an event and a pause: they work as usual
// instead of throwing again (which would end the process).
TEST(ThreadTest, WaitsWhileUnwindingDoNotThrow) {
    // The members are references, so the result outlives the unwinding that destroys this object.
    // The flag is set last and so shows that the lock, the wait and the sleep all came back.
    struct WaitsOnExit {
        Mutex& mutex;
        ManualResetEvent& set;
        std::atomic<bool>& bDone;
        ~WaitsOnExit() {
            MutexLock lock(mutex);
            set.Wait();
            platform::SleepMs(1);
            bDone = true;
        }
    };
    Mutex mutex;
    ManualResetEvent set;
    set.Set();
    ManualResetEvent never;
    std::atomic<bool> bDone{false};
    EXPECT_TRUE(StopEndsWait(
        [&] {
            // Must exist before the wait begins, so that the unwinding out of the wait runs its
            // destructor.
            WaitsOnExit onExit{mutex, set, bDone};
            never.Wait();
        },
        [&] { never.Set(); }));
    EXPECT_TRUE(bDone);
    EXPECT_TRUE(CanLock(mutex));
}

TEST(ThreadTest, DestroyingARunningThreadStopsAndJoinsIt) {
    ManualResetEvent never;
    Signal entered;
    Signal ended;
    Signal destroyed;
    std::atomic<bool> bRescued{false};
    // A plain std::thread, outside the stop mechanism under test. If the destructor below does not
    // finish in time, it sets the event, so the test fails instead of hanging.
    std::thread watchdog([&] {
        if (!destroyed.WaitFor()) {
            bRescued = true;
            never.Set();
        }
    });
    {
        Thread thread;
        // EXPECT rather than ASSERT inside this block: an early return would destroy the watchdog
        // while it is still joinable, and that ends the process.
        EXPECT_TRUE(thread.Start([&] {
            SetOnExit onExit(ended);
            entered.Set();
            never.Wait();
        }));
        EXPECT_TRUE(entered.WaitFor());
    }
    destroyed.Set();
    watchdog.join();
    EXPECT_FALSE(bRescued);
    // Zero wait, because the destructor has joined the thread: the routine must have left its
    // scope, and so set ended, before the block closed.
    EXPECT_TRUE(ended.WaitFor(0ms));
}

// The routine deletes its own Thread at once (while Start may still be returning) and then
// returns; the next Start joins it. Sanitizers report a thread never joined or a record freed
// too early.
TEST(ThreadTest, ThreadThatDestroysItsOwnObjectEndsCleanly) {
    Signal released;
    std::atomic<bool> bWasCurrent{false};
    auto* pThread = new Thread;
    ASSERT_TRUE(pThread->Start([pThread, &released, &bWasCurrent] {
        bWasCurrent = pThread->IsCurrent();
        delete pThread;
        // Reached through the lambda's captures after the Thread is gone, so the running routine
        // must not live in memory that the delete frees.
        released.Set();
    }));
    ASSERT_TRUE(released.WaitFor());
    EXPECT_TRUE(bWasCurrent);
    Thread next;
    ASSERT_TRUE(next.Start([] {}));
    next.Join();
}

TEST(ThreadTest, AThreadStartsOnlyOnce) {
    Thread thread;
    EXPECT_FALSE(thread.Started());
    ASSERT_TRUE(thread.Start([] {}));
    EXPECT_TRUE(thread.Started());
    // The first routine may or may not have ended by now; a second start is refused either way.
    EXPECT_FALSE(thread.Start([] {}));
    thread.Join();
}

}  // namespace
