// The service frame: name, version and status, the control handler, status reports and service
// events. The service thread runs ServiceMain, Initialize, OnInit and Run; the dispatcher's
// thread (the main thread) runs Handler and so OnStop and the other control operations. The
// dispatcher hands over control requests only once the service reports that it runs, so the
// start-up's writes (the event source, the status) are done before Handler can run.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ServiceHost.h"
#include "platform/Thread.h"

// Each id's text, with its strings inserted, is in platform/EventMessages.mc.
constexpr uint32_t EV_INSTALLED = 100;
constexpr uint32_t EV_REMOVED = 101;
constexpr uint32_t EV_REMOVE_FAILED = 102;
constexpr uint32_t EV_NO_HANDLER = 103;
constexpr uint32_t EV_INIT_FAILED = 104;
constexpr uint32_t EV_STARTED = 105;
constexpr uint32_t EV_BAD_CONTROL = 106;
constexpr uint32_t EV_STOP_REQUESTED = 108;
// Error: no file can be made in the spool folder at start; the folder and the system's text.
constexpr uint32_t EV_SPOOL_UNUSABLE = 109;

class CNTService {
  public:
    // The display name and the description are what installation registers; the display name
    // defaults to the service name.
    explicit CNTService(const char* pszServiceName, const char* pszDisplayName = nullptr,
                        const char* pszDescription = "");
    virtual ~CNTService();
    CNTService(const CNTService&) = delete;
    CNTService& operator=(const CNTService&) = delete;

    virtual void Run();
    virtual int OnInit();
    virtual void OnStop();
    virtual void OnInterrogate();
    virtual void OnPause();
    virtual void OnContinue();
    virtual void OnShutdown();
    virtual int OnUserControl(uint32_t dwOpcode);

    void ReportServiceEvent(uint16_t wType, uint32_t dwID, const char* pszS1 = nullptr,
                            const char* pszS2 = nullptr, const char* pszS3 = nullptr);
    int RunDispatcher();
    static void ServiceMain(uint32_t dwArgc, char** lpszArgv);
    int Initialize();
    static void Handler(uint32_t dwOpcode);
    void SetStatus(uint32_t dwState);
    void TraceMessage(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

    int ParseArguments(int argc, char** argv);
    int QueryInstalled();
    int InstallService();
    int RemoveService();

    // Waits at most nMilliseconds while m_bRunning is set; a stop request ends the wait at once.
    void WaitWhileRunning(uint32_t nMilliseconds);

    char m_szSvcName[64];
    const char* m_pszDisplayName;
    const char* m_pszDescription;
    int m_nVersionMajor;
    int m_nVersionMinor;
    platform::ServiceStatusHandle m_hStatusHandle;
    // Written by both threads under m_csStatus; read freely once the dispatcher has returned.
    platform::ServiceStatus m_ServiceStatus;
    std::atomic<int> m_bRunning;
    platform::EventSourceHandle m_hEventLog;

  protected:
    // The Win32 exit code of the status, and so of the process.
    void SetExitCode(uint32_t dwCode) EXCLUDES(m_csStatus);

  private:
    void ReportStatus() REQUIRES(m_csStatus);
    void ClearRunning();

    // Guards m_ServiceStatus and keeps each change of it together with its report, so that the
    // stop request's last report comes before the stopped one.
    platform::Mutex m_csStatus;
    // Set when m_bRunning is cleared, which wakes WaitWhileRunning.
    platform::ManualResetEvent m_RunningCleared;
};

extern CNTService* g_pService;
