// A service frame for the tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/System.h"
#include "service/CNTService.h"

namespace servicetest {

using Strings = std::vector<std::string>;

// Records every virtual call with what it saw of the service at that moment.
class RecordingService : public CNTService {
  public:
    explicit RecordingService(const char* pszName = "TestService") : CNTService(pszName) {}

    int nInitResult = 1;
    int nInitError = 0;  // the last error that OnInit leaves behind
    int nUserResult = 1;
    bool bBaseRun = false;

    Strings Calls() {
        std::lock_guard lock(m_Guard);
        return m_Calls;
    }

    int OnInit() override {
        Record("OnInit");
        platform::SetLastError(nInitError);
        return nInitResult;
    }
    void Run() override {
        Record("Run");
        if (bBaseRun) {
            CNTService::Run();
        }
    }
    void OnStop() override { Record("OnStop"); }
    void OnPause() override { Record("OnPause"); }
    void OnContinue() override { Record("OnContinue"); }
    void OnInterrogate() override { Record("OnInterrogate"); }
    void OnShutdown() override { Record("OnShutdown"); }
    int OnUserControl(uint32_t dwOpcode) override {
        Record("OnUserControl(" + std::to_string(dwOpcode) + ")");
        return nUserResult;
    }

  private:
    void Record(const std::string& call) {
        std::lock_guard lock(m_Guard);
        m_Calls.push_back(call + " running=" + std::to_string(m_bRunning.load()) +
                          " state=" + std::to_string(m_ServiceStatus.dwCurrentState));
    }

    std::mutex m_Guard;  // Run and OnStop record from different threads
    Strings m_Calls;
};

}  // namespace servicetest
