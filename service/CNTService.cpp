/*
 * Carries a service through its life under the service manager: RunDispatcher hands over
 * ServiceMain, which registers Handler, lets Initialize call OnInit and then stays in Run until
 * m_bRunning is clear. Handler turns control requests into calls of the virtual hooks and, for a
 * stop or shutdown, clears that flag after OnStop has returned. Both static callbacks find their
 * object through g_pService, so it must be constructed before RunDispatcher is called. The status
 * record is shared between them, and m_csStatus keeps its changes and reports in step.
 */
#include "service/CNTService.h"

#include <cstdint>
#include <cstring>

#include "platform/System.h"

CNTService* g_pService = nullptr;

namespace {

// For trace text only: where unsigned long is narrower than a pointer, the upper bits are lost.
unsigned long HandleNumber(platform::ServiceStatusHandle hHandle) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hHandle));
}

}  // namespace

// The display name and description are kept as pointers, so the caller's strings must outlive the
// object. Without a display name the pointer refers to m_szSvcName, which the body fills.
CNTService::CNTService(const char* pszServiceName, const char* pszDisplayName,
                       const char* pszDescription)
    : m_pszDisplayName(pszDisplayName != nullptr ? pszDisplayName : m_szSvcName),
      m_pszDescription(pszDescription),
      m_nVersionMajor(1),
      m_nVersionMinor(0),
      m_hStatusHandle(nullptr),
      m_ServiceStatus{},
      m_bRunning(0),
      m_hEventLog(nullptr) {
    g_pService = this;
    // strncpy writes no terminator when the name fills the space, so the next line sets one; a
    // longer name is cut.
    std::strncpy(m_szSvcName, pszServiceName, sizeof m_szSvcName - 1);
    m_szSvcName[sizeof m_szSvcName - 1] = '\0';
    m_ServiceStatus.dwServiceType = platform::kServiceWin32OwnProcess;
    m_ServiceStatus.dwCurrentState = platform::kServiceStopped;
    // Pause and continue are not announced, so a service manager does not send them while this
    // mask stands.
    m_ServiceStatus.dwControlsAccepted =
        platform::kServiceAcceptStop | platform::kServiceAcceptShutdown;
}

CNTService::~CNTService() {
    TraceMessage("CNTService::~CNTService()");
    if (m_hEventLog != nullptr) {
        platform::DeregisterEventLogSource(m_hEventLog);
    }
}

void CNTService::Run() {
    TraceMessage("Entering CNTService::Run()");
    while (m_bRunning) {
        TraceMessage("Sleeping...");
        WaitWhileRunning(5000);
    }
    TraceMessage("Leaving CNTService::Run()");
}

int CNTService::OnInit() {
    TraceMessage("CNTService::OnInit()");
    return 1;
}

void CNTService::OnStop() {
    TraceMessage("CNTService::OnStop()");
}

void CNTService::OnInterrogate() {
    TraceMessage("CNTService::OnInterrogate()");
}

void CNTService::OnPause() {
    TraceMessage("CNTService::OnPause()");
}

void CNTService::OnContinue() {
    TraceMessage("CNTService::OnContinue()");
}

void CNTService::OnShutdown() {
    TraceMessage("CNTService::OnShutdown()");
}

int CNTService::OnUserControl(uint32_t dwOpcode) {
    TraceMessage("CNTService::OnUserControl(%8.8lXH)", static_cast<unsigned long>(dwOpcode));
    return 0;
}

void CNTService::ReportServiceEvent(uint16_t wType, uint32_t dwID, const char* pszS1,
                                    const char* pszS2, const char* pszS3) {
    const char* strings[3] = {pszS1, pszS2, pszS3};
    int nStrings = 0;
    // Counts the strings but does not close gaps, so callers fill them from the front: pszS1 and
    // pszS3 alone would give a count of 2, which covers pszS1 and the null.
    for (const char* psz : strings) {
        if (psz != nullptr) {
            ++nStrings;
        }
    }
    // The source is opened by the first event and kept until the destructor; if it cannot be
    // opened, the event is dropped and the next one tries again.
    if (m_hEventLog == nullptr) {
        m_hEventLog = platform::RegisterEventLogSource(m_szSvcName);
        if (m_hEventLog == nullptr) {
            return;
        }
    }
    platform::ReportEventLogEntry(m_hEventLog, wType, dwID, nStrings, strings);
}

int CNTService::RunDispatcher() {
    TraceMessage("Calling StartServiceCtrlDispatcher()");
    bool bResult = platform::StartServiceDispatcher(m_szSvcName, ServiceMain);
    TraceMessage("Returned from StartServiceCtrlDispatcher()");
    return bResult ? 1 : 0;
}

void CNTService::ServiceMain(uint32_t, char**) {
    CNTService* pService = g_pService;
    pService->TraceMessage("Entering CNTService::ServiceMain()");
    {
        // Set before the handler is registered, so that a control arriving right after finds
        // "start pending" and not the constructor's "stopped". Nothing is reported yet, as there
        // is no status handle.
        platform::MutexLock lock(pService->m_csStatus);
        pService->m_ServiceStatus.dwCurrentState = platform::kServiceStartPending;
    }
    pService->m_hStatusHandle =
        platform::RegisterServiceHandler(pService->m_szSvcName, CNTService::Handler);
    // Without a handle no status can be reported, so the event log is the one place to tell of it.
    if (pService->m_hStatusHandle == nullptr) {
        pService->ReportServiceEvent(platform::kEventError, EV_NO_HANDLER);
        return;
    }
    if (pService->Initialize()) {
        pService->Run();
    }
    pService->TraceMessage("Leaving CNTService::ServiceMain()");
    // Carries the exit code last set: when CLPDServer::StartServing cannot create its thread, its
    // SetExitCode goes out here.
    pService->SetStatus(platform::kServiceStopped);
}

int CNTService::Initialize() {
    TraceMessage("Entering CNTService::Initialize()");
    SetStatus(platform::kServiceStartPending);
    // The exit code of a failed OnInit is the thread's last error. Start it from 0, so that a
    // code left by some earlier call does not pass for OnInit's own. A successful start reports
    // that it runs with 0: the last error of calls that succeeded means nothing.
    platform::SetLastError(0);
    int bResult = OnInit();
    // Read before the event and status calls below can change the last error. A failing OnInit
    // must leave a non-zero one, or the failure is reported with exit code 0.
    SetExitCode(bResult ? 0 : static_cast<uint32_t>(platform::LastError()));
    if (!bResult) {
        ReportServiceEvent(platform::kEventError, EV_INIT_FAILED);
        SetStatus(platform::kServiceStopped);
        return 0;
    }
    // The event and flag are made ready before "running" is reported: set afterwards, they could
    // undo the ClearRunning of a stop that came at once, and Run would not end.
    m_RunningCleared.Reset();
    m_bRunning = 1;
    ReportServiceEvent(platform::kEventInformation, EV_STARTED, m_szSvcName);
    SetStatus(platform::kServiceRunning);
    TraceMessage("Leaving CNTService::Initialize()");
    return 1;
}

void CNTService::Handler(uint32_t dwOpcode) {
    CNTService* pService = g_pService;
    pService->TraceMessage("CNTService::Handler(%lu)", static_cast<unsigned long>(dwOpcode));
    // The system's shutdown is carried out as a stop, so that KeepJobs decides what stays
    // rather than the end of the process.
    const bool bStop =
        dwOpcode == platform::kServiceControlStop || dwOpcode == platform::kServiceControlShutdown;
    switch (dwOpcode) {
        case platform::kServiceControlShutdown:
            pService->OnShutdown();
            [[fallthrough]];
        case platform::kServiceControlStop:
            // Reported before OnStop, whose teardown may take a while. m_bRunning is still set
            // meanwhile, so a Run that loops on it returns only after the teardown.
            pService->SetStatus(platform::kServiceStopPending);
            pService->OnStop();
            break;
        case platform::kServiceControlPause:
            pService->OnPause();
            break;
        case platform::kServiceControlContinue:
            pService->OnContinue();
            break;
        case platform::kServiceControlInterrogate:
            pService->OnInterrogate();
            break;
        default:
            // Codes below the user range never reach OnUserControl. Its 0 means "not handled",
            // which is what the base class returns, so a user code is logged as bad unless a
            // derived class takes it.
            if (dwOpcode < platform::kServiceControlUserFirst ||
                !pService->OnUserControl(dwOpcode)) {
                pService->ReportServiceEvent(platform::kEventError, EV_BAD_CONTROL);
            }
            break;
    }
    // Taken only after the hooks, which may themselves call SetStatus or SetExitCode and so need
    // this lock.
    platform::MutexLock lock(pService->m_csStatus);
    if (bStop) {
        // Under the status lock: Run may return as soon as the flag is clear, and its stopped
        // report must wait for this request's own.
        pService->ClearRunning();
        pService->ReportServiceEvent(platform::kEventInformation, EV_STOP_REQUESTED,
                                     pService->m_szSvcName);
    }
    pService->TraceMessage("Updating status (%lu, %lu)", HandleNumber(pService->m_hStatusHandle),
                           static_cast<unsigned long>(pService->m_ServiceStatus.dwCurrentState));
    // Unknown codes are answered with a status too. After a stop this is normally still "stop
    // pending"; "stopped" comes from ServiceMain.
    pService->ReportStatus();
}

void CNTService::SetStatus(uint32_t dwState) {
    TraceMessage("CNTService::SetStatus(%lu, %lu)", HandleNumber(m_hStatusHandle),
                 static_cast<unsigned long>(dwState));
    // Change and report share one lock, so that reports from two threads go out in the order of
    // their changes.
    platform::MutexLock lock(m_csStatus);
    m_ServiceStatus.dwCurrentState = dwState;
    ReportStatus();
}

void CNTService::TraceMessage(const char*, ...) {}

// Returns on a time-out as well as on ClearRunning, so callers test m_bRunning again in a loop.
void CNTService::WaitWhileRunning(uint32_t nMilliseconds) {
    if (m_bRunning) {
        m_RunningCleared.WaitFor(nMilliseconds);
    }
}

// Reports nothing itself: the code goes out with the next ReportStatus.
void CNTService::SetExitCode(uint32_t dwCode) {
    platform::MutexLock lock(m_csStatus);
    m_ServiceStatus.dwWin32ExitCode = dwCode;
    m_ServiceStatus.dwCheckPoint = 0;
    m_ServiceStatus.dwWaitHint = 0;
}

// Takes no lock; the caller holds m_csStatus.
void CNTService::ReportStatus() {
    platform::ReportServiceStatus(m_hStatusHandle, m_ServiceStatus);
}

void CNTService::ClearRunning() {
    // The flag goes first: a Run woken before it was clear would find it set and wait another
    // step.
    m_bRunning = 0;
    m_RunningCleared.Set();
}
