// Threads on POSIX: a thread that releases its own Thread object while the process exits,
// after the threads released before have been joined.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Thread.h"
#include "tests/common/Wait.h"
#include "tests/common/posix/ProcessThreads.h"

namespace {

using namespace std::chrono_literals;

testsupport::Signal g_Go;
size_t g_nThreadsBefore = 0;

// Lets the waiting thread release itself, and waits until it has ended.
void ReleaseTheWaitingThread() {
    g_Go.Set();
    testsupport::WaitUntil(5000ms,
                           [] { return testsupport::ProcessThreadCount() == g_nThreadsBefore; });
}

// Two threads release their own Thread objects: the first before the exit, the second only
// once the exit has passed the joins of released threads.
[[noreturn]] void ExitWhileAThreadReleasesItself() {
    // Registered before anything is released, so it runs after what the exit does for them.
    std::atexit(ReleaseTheWaitingThread);
    g_nThreadsBefore = testsupport::ProcessThreadCount();
    testsupport::Signal firstReleased;
    auto* pFirst = new platform::Thread;
    pFirst->Start([pFirst, &firstReleased] {
        delete pFirst;
        firstReleased.Set();
    });
    firstReleased.WaitFor();
    testsupport::WaitUntil(5000ms,
                           [] { return testsupport::ProcessThreadCount() == g_nThreadsBefore; });
    auto* pSecond = new platform::Thread;
    pSecond->Start([pSecond] {
        g_Go.WaitFor();
        delete pSecond;
    });
    std::exit(0);
}

// A thread joined by nobody is reported by the thread sanitizer, which then ends the process
// with another status.
TEST(ThreadPosixTest, ThreadReleasingItselfDuringTheExitLeavesNothingBehind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWhileAThreadReleasesItself(), testing::ExitedWithCode(0), "");
}

}  // namespace
