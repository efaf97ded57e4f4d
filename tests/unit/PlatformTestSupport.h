// Helpers of the platform layer's tests: a scratch folder, a signal waited for with a deadline,
// and the check that a stop ends a thread blocked in a wait.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "platform/Thread.h"

namespace platformtest {

using namespace std::chrono_literals;

// A folder of the test's own under the temporary directory, removed with its contents.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zeplpd-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_Path = pattern + "/";
        }
    }
    ~ScratchFolder() {
        if (!m_Path.empty()) {
            std::error_code error;
            std::filesystem::remove_all(m_Path, error);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder's path ending in a separator; empty when it could not be made.
    const std::string& Path() const { return m_Path; }

  private:
    std::string m_Path;
};

// The local port of a socket descriptor.
inline int LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A loopback port that nothing listens on at the moment.
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int port = LocalPort(fd);
    close(fd);
    return port;
}

// A raw client connected to port on 127.0.0.1; -1 when it cannot connect.
inline int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A one-shot signal between threads, waited for with a deadline.
class Signal {
  public:
    void Set() {
        std::lock_guard lock(m_Guard);
        m_bSet = true;
        m_Changed.notify_all();
    }
    bool WaitFor(std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(m_Guard);
        return m_Changed.wait_for(lock, limit, [this] { return m_bSet; });
    }

  private:
    std::mutex m_Guard;
    std::condition_variable m_Changed;
    bool m_bSet = false;
};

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
