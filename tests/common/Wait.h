// Waits for an event between threads or processes, each bounded by its time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace testsupport {

using namespace std::chrono_literals;

// Waits until done() holds, looking again every step; false when the time-out passed first.
bool WaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done,
               std::chrono::milliseconds step = 1ms);

// A one-shot signal between threads, waited for with a deadline.
class Signal {
  public:
    void Set();
    // True once Set has been called; false when limit passed first.
    bool WaitFor(std::chrono::milliseconds limit = 5000ms);

  private:
    std::mutex m_Guard;
    std::condition_variable m_Changed;
    bool m_bSet = false;
};

}  // namespace testsupport
