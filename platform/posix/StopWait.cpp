// The pause and the descriptor wait that a stop of the calling thread wakes.
#include "platform/posix/StopWait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace platform {

void SleepMs(uint32_t milliseconds) {
    const std::chrono::milliseconds duration(milliseconds);
    if (std::uncaught_exceptions() > 0) {
        std::this_thread::sleep_for(duration);
        return;
    }
    std::mutex guard;
    std::condition_variable_any wake;
    std::unique_lock lock(guard);
    const std::stop_token token = CurrentStopToken();
    wake.wait_for(lock, token, duration, [] { return false; });
    if (token.stop_requested()) {
        throw ThreadStopped();
    }
}

int WaitForDescriptor(int descriptor, short events, int milliseconds) {
    ThrowIfStopRequested();
    // While the stack unwinds a stop no longer ends waits, and the wake descriptor, readable
    // for good after a stop, is left out.
    const bool bStoppable = std::uncaught_exceptions() == 0;
    pollfd descriptors[2] = {{descriptor, events, 0},
                             {bStoppable ? CurrentWakeDescriptor() : -1, POLLIN, 0}};
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    int nTimeout = milliseconds;
    for (;;) {
        const int nReady = poll(descriptors, 2, nTimeout);
        if (nReady >= 0) {
            if (descriptors[1].revents != 0) {
                throw ThreadStopped();
            }
            return nReady > 0 ? 1 : 0;
        }
        if (errno != EINTR) {
            return -1;
        }
        if (milliseconds > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            nTimeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
    }
}

}  // namespace platform
