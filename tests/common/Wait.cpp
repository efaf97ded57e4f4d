/*
 * Offers polling for conditions that cannot notify, and a mutex-guarded flag for threads that can.
 */
#include "tests/common/Wait.h"

#include <thread>

namespace testsupport {

bool WaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done,
               std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so even a zero time-out looks once.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

void Signal::Set() {
    std::lock_guard lock(m_Guard);
    m_bSet = true;
    m_Changed.notify_all();
}

bool Signal::WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_Guard);
    // The predicate covers a Set that came before the wait, and spurious wake-ups.
    return m_Changed.wait_for(lock, limit, [this] { return m_bSet; });
}

}  // namespace testsupport
