#include "service/CLPDServer.h"

#include <algorithm>
#include <new>
#include <string>

#include "lpd/AcceptLoop.h"
#include "lpd/ConnectionTable.h"
#include "net/CTCPSocket.h"
#include "platform/Files.h"
#include "platform/ServiceHost.h"
#include "platform/System.h"
#include "spool/QueueTable.h"
#include "support/LPDLog.h"
#include "support/LPDSettings.h"
#include "support/LPDSettingsCheck.h"

namespace {

constexpr uint32_t LPD_WAIT_STEP_MS = 5000;

// The address to listen on: the "ListenAddress" setting, else the computer's own host name.
std::string ListenAddress() {
    std::string address = LPDSettingListenAddress();
    if (!address.empty()) {
        return address;
    }
    char szHostName[256] = "";
    platform::HostName(szHostName, sizeof szHostName - 1);
    return szHostName;
}

// Reports a spool folder in which no file can be made as an error event with the folder and
// the system's text: the log lives in that folder, so nothing else would tell of it.
void ReportUnusableSpoolFolder(CNTService& service) {
    const std::string directory = LPDGetDirectory();
    if (platform::CanCreateFileIn(directory.c_str())) {
        return;
    }
    std::string text = LPDErrorText();
    // An event's string is one line: the system text's own line end goes.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    service.ReportServiceEvent(platform::kEventError, EV_SPOOL_UNUSABLE, directory.c_str(),
                               text.c_str());
}

}  // namespace

void MainThread(CLPDServer* pServer) {
    platform::Thread::SetCurrentPriority(platform::ThreadPriority::AboveNormal);
    pServer->LPD();
}

CLPDServer::CLPDServer(platform::Environment& env)
    : CNTService("ZepLPDServer", "ZepLPDServer LPD print server",
                 "Receives print jobs from other computers by the line printer daemon protocol "
                 "(RFC 1179) and prints them on this computer's printers."),
      m_pListener(nullptr),
      m_Env(env) {}

void CLPDServer::LPD() {
    LPDAcceptLoop(*m_pListener, m_bRunning, m_nIdleTimeoutMs, m_Env);
}

int CLPDServer::OnInit() {
    if (!LPDCheckSettings()) {
        return 0;
    }
    ReportUnusableSpoolFolder(*this);
    m_nPort = LPDSettingPort();
    if (!LPDPortInRange(m_nPort)) {
        LPDLog("CLPDServer::OnInit: ERROR Port %u out of range\r\n", m_nPort);
        // OnInit's failure makes the thread's last error the exit code.
        platform::SetLastError(static_cast<int>(platform::kExitInvalidParameter));
        return 0;
    }
    if (!LPDInitGlobal()) {
        return 0;
    }
    m_pListener = new (std::nothrow) CTCPSocket;
    if (m_pListener == nullptr) {
        LPDLog("CLPDServer::OnInit: ERROR Cannot allocate socket\r\n");
        EndFailedStart();
        LPDLog("ZepLPDServer stopped\r\n");
        return 0;
    }
    if (!m_pListener->Startup()) {
        char szError[256];
        LPDLog("CLPDServer::OnInit: ERROR Cannot initialise WinSock: %s\r\n",
               m_pListener->ErrorText(szError, sizeof szError - 1));
        EndFailedStart();
        LPDLog("ZepLPDServer stopped\r\n");
        return 0;
    }
    // Listening before the service reports that it runs: a port that cannot be had fails the
    // start itself, where a service manager sees it. Clients wait in the listen queue until Run
    // starts the accept thread.
    if (!m_pListener->Listen(ListenAddress().c_str(), static_cast<int>(m_nPort))) {
        char szError[256];
        LPDLog("CLPDServer::Run: ERROR listening for connection: %s\r\n",
               m_pListener->ErrorText(szError, sizeof szError - 1));
        const int nError = m_pListener->m_nLastError;
        EndFailedStart();
        // The socket error is the exit code.
        platform::SetLastError(nError);
        return 0;
    }
    return 1;
}

void CLPDServer::Run() {
    if (!StartServing()) {
        return;
    }
    while (m_bRunning) {
        WaitWhileRunning(LPD_WAIT_STEP_MS);
    }
}

int CLPDServer::StartServing() {
    platform::MutexLock lock(m_StartStop);
    if (m_bStopping) {
        return 0;
    }
    // The queues print only now that the service runs: a start that failed printed nothing.
    LPDStartQueues();
    const uint64_t nIdleMs = uint64_t{LPDSettingIdleTimeout()} * 1000;
    m_nIdleTimeoutMs = static_cast<uint32_t>(std::min<uint64_t>(nIdleMs, UINT32_MAX));

    char szBuffer[256] = "";
    int nPort = 0;
    m_pListener->GetLocalAddress(szBuffer, sizeof szBuffer - 1, &nPort);
    LPDLog("ZepLPDServer on %s started and waiting for connection on port %i\r\n", szBuffer, nPort);

    auto pThread = std::make_unique<platform::Thread>();
    if (!pThread->Start([this] { MainThread(this); })) {
        const int nError = platform::LastError();
        LPDLog("CLPDServer::Run: ERROR Cannot create main thread: %s\r\n", LPDErrorText().c_str());
        // A service that could not start is not stopped normally: the system's error becomes
        // the exit code, so that a service manager sees the failure.
        SetExitCode(static_cast<uint32_t>(nError));
        ReleaseListener();
        return 0;
    }
    m_hMainThread = std::move(pThread);
    return 1;
}

void CLPDServer::OnStop() {
    StopServing();
    LPDTermGlobal();
    LPDLog("ZepLPDServer stopped\r\n");
}

void CLPDServer::StopServing() {
    platform::MutexLock lock(m_StartStop);
    m_bStopping = true;
    if (m_hMainThread) {
        // Wakes the accept thread from its wait and joins it: no connection is accepted from
        // here on.
        m_hMainThread->Stop();
        m_hMainThread.reset();
    }
    LPDStopConnections();
    ReleaseListener();
}

void CLPDServer::EndFailedStart() {
    StopServing();
    LPDTermGlobal(true);
}

void CLPDServer::ReleaseListener() {
    if (m_pListener != nullptr) {
        m_pListener->Close();
        m_pListener->Cleanup();
        delete m_pListener;
        m_pListener = nullptr;
    }
}
