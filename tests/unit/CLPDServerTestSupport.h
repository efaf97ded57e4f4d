// The fixture of the LPD service's tests: a service with settings, a spool folder and an event
// file of the test's own, listening on a free loopback port, whose accept loop's pauses are
// recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "service/CLPDServer.h"
#include "tests/common/SettingsText.h"
#include "tests/unit/ServiceTestSupport.h"
#include "tests/unit/SpoolTestSupport.h"

namespace servertest {

using namespace std::chrono_literals;

using platformtest::FreePort;

inline bool Connects(int nPort) {
    const int fd = platformtest::ConnectLoopback(nPort);
    testsupport::CloseSocket(fd);
    return fd >= 0;
}

inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The accept loop's pauses, recorded and told instead of waited: each Sleep first runs onSleep
// (set it before the server runs).
class PauseRecorder : public platform::Environment {
  public:
    std::function<void()> onSleep = [] {};

    void Sleep(uint32_t nMilliseconds) override {
        onSleep();
        std::lock_guard lock(m_Guard);
        m_Sleeps.push_back(nMilliseconds);
        m_Slept.notify_all();
    }
    // The pauses so far, once there is at least one (or after five seconds).
    std::vector<uint32_t> WaitForSleeps() {
        std::unique_lock lock(m_Guard);
        m_Slept.wait_for(lock, 5s, [this] { return !m_Sleeps.empty(); });
        return m_Sleeps;
    }

  private:
    std::mutex m_Guard;
    std::condition_variable m_Slept;
    std::vector<uint32_t> m_Sleeps;
};

class CLPDServerTest : public ::testing::Test {
  protected:
    CLPDServerTest() {
        spooltest::WriteFile(folder.Path("out.prn"), "");
        folder.WriteSettingsText(testsupport::SettingsText()
                                     .Key(testsupport::kServerKey)
                                     .String("Directory", folder.Path(""))
                                     .String("ListenAddress", "127.0.0.1")
                                     .Dword("Port", static_cast<uint32_t>(nPort))
                                     .Dword("IdleTimeout", 3)
                                     .Key(testsupport::kQueueKey)
                                     .String("lp", "")
                                     .Key(testsupport::kDosDevicesKey)
                                     .String("lp", folder.Path("out.prn"))
                                     .Text());
    }

    std::string StartLine() const {
        return "ZepLPDServer on 127.0.0.1 started and waiting for connection on port " +
               std::to_string(nPort) + "\r\n";
    }

    // Runs Run on a thread of its own; true when it returned within the time given. A Run that
    // keeps waiting is let go by clearing the flag, so that the test still ends.
    bool RunReturnsWithin(std::future<void>& run, std::chrono::milliseconds timeout) {
        if (run.wait_for(timeout) == std::future_status::ready) {
            return true;
        }
        server.m_bRunning = 0;
        return false;
    }

    spooltest::SpoolFolder folder;
    spooltest::ScopedEnv eventLog{"ZEPLPD_EVENTLOG", folder.Path("events.log")};
    int nPort = FreePort();
    PauseRecorder pauses;
    CLPDServer server{pauses};
};

}  // namespace servertest
