// The process as its own service control manager: the service's main routine runs on a service
// thread, and the main thread turns signals into control requests. SIGTERM and SIGINT stop the
// service, SIGHUP interrogates it; SIGUSR1 is the dispatcher's own wake-up, sent when the main
// routine has returned or a held request can be handed over. The control signals are blocked
// before the first thread starts, so that only the dispatcher's wait receives them. Each status
// report is also sent to systemd's notification socket when NOTIFY_SOCKET names one (a path, or
// an abstract name starting with '@'), as one datagram.
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/ServiceHost.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "platform/posix/Descriptor.h"

namespace platform {

namespace {

constexpr int kWakeSignal = SIGUSR1;
// No status reported yet: the service is starting.
constexpr uint32_t kNoState = 0;

// Shared by the main thread, which dispatches, and the service thread, which reports.
struct Dispatcher {
    std::mutex guard;
    ServiceHandlerRoutine handler = nullptr;
    uint32_t nState = kNoState;  // the last reported state
    uint32_t nHeldControl = 0;   // a request that came while the service was starting
    bool bDispatching = false;
    bool bMainReturned = false;
    pthread_t mainThread{};
};

Dispatcher g_Dispatcher;

sigset_t ControlSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, kWakeSignal);
    return signals;
}

// The request to hand over when nControl comes while nHeld is held: a stop outranks the rest.
uint32_t MergeControls(uint32_t nHeld, uint32_t nControl) {
    if (nHeld == kServiceControlStop || nControl == kServiceControlStop) {
        return kServiceControlStop;
    }
    return nControl != 0 ? nControl : nHeld;
}

uint32_t ControlOfSignal(int nSignal) {
    switch (nSignal) {
        case SIGTERM:
        case SIGINT:
            return kServiceControlStop;
        case SIGHUP:
            return kServiceControlInterrogate;
        default:
            return 0;
    }
}

// The text sent to the notification socket for a state; empty for a state without one.
std::string NotifyText(uint32_t nState) {
    switch (nState) {
        case kServiceStartPending:
            return "STATUS=SERVICE_START_PENDING";
        case kServiceRunning:
            return "STATUS=SERVICE_RUNNING\nREADY=1";
        case kServiceStopPending:
            return "STATUS=SERVICE_STOP_PENDING\nSTOPPING=1";
        case kServiceStopped:
            return "STATUS=SERVICE_STOPPED";
        default:
            return "";
    }
}

// Sends one datagram to NOTIFY_SOCKET; true when it is not set. Never waits: a full socket is
// a failed report.
bool Notify(const std::string& text) {
    const char* pszSocket = std::getenv("NOTIFY_SOCKET");
    if (pszSocket == nullptr || *pszSocket == '\0') {
        return true;
    }
    sockaddr_un address{};
    const size_t nLength = std::strlen(pszSocket);
    if (text.empty() || nLength >= sizeof address.sun_path) {
        errno = EINVAL;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, pszSocket, nLength);
    if (address.sun_path[0] == '@') {
        address.sun_path[0] = '\0';
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const auto nAddressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + nLength);
    const ssize_t nSent = sendto(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                 reinterpret_cast<const sockaddr*>(&address), nAddressLength);
    CloseKeepingError(fd);
    return nSent == static_cast<ssize_t>(text.size());
}

}  // namespace

bool StartServiceDispatcher(const char* name, ServiceMainRoutine serviceMain) {
    // Blocked before the first thread starts, so that every thread inherits the mask and the
    // signals reach only the wait below. They stay blocked after the service has stopped: a
    // late stop request must not end the process before it returns its exit code.
    const sigset_t signals = ControlSignals();
    if (int nError = pthread_sigmask(SIG_BLOCK, &signals, nullptr); nError != 0) {
        errno = nError;
        return false;
    }
    IgnoreFatalSignals();
    {
        std::lock_guard lock(g_Dispatcher.guard);
        g_Dispatcher.handler = nullptr;
        g_Dispatcher.nState = kNoState;
        g_Dispatcher.nHeldControl = 0;
        g_Dispatcher.bDispatching = true;
        g_Dispatcher.bMainReturned = false;
        g_Dispatcher.mainThread = pthread_self();
    }

    std::string serviceName = name;
    Thread serviceThread;
    const bool bStarted = serviceThread.Start([&serviceName, serviceMain] {
        char* argv[] = {serviceName.data(), nullptr};
        serviceMain(1, argv);
        std::lock_guard lock(g_Dispatcher.guard);
        g_Dispatcher.bMainReturned = true;
        pthread_kill(g_Dispatcher.mainThread, kWakeSignal);
    });
    if (!bStarted) {
        std::lock_guard lock(g_Dispatcher.guard);
        g_Dispatcher.bDispatching = false;
        return false;
    }

    while (true) {
        int nSignal = 0;
        if (sigwait(&signals, &nSignal) != 0) {
            continue;
        }
        ServiceHandlerRoutine handler = nullptr;
        uint32_t nControl = 0;
        {
            std::lock_guard lock(g_Dispatcher.guard);
            if (g_Dispatcher.bMainReturned) {
                break;
            }
            // A wake-up (no control of its own) hands over a held request.
            nControl = MergeControls(g_Dispatcher.nHeldControl, ControlOfSignal(nSignal));
            g_Dispatcher.nHeldControl = 0;
            if (nControl == 0) {
                continue;
            }
            if (g_Dispatcher.nState == kServiceRunning) {
                handler = g_Dispatcher.handler;
            } else if (g_Dispatcher.nState == kNoState ||
                       g_Dispatcher.nState == kServiceStartPending) {
                g_Dispatcher.nHeldControl = nControl;
            }
        }
        if (handler != nullptr) {
            handler(nControl);
        }
    }
    serviceThread.Join();
    std::lock_guard lock(g_Dispatcher.guard);
    g_Dispatcher.bDispatching = false;
    g_Dispatcher.handler = nullptr;
    return true;
}

ServiceStatusHandle RegisterServiceHandler(const char*, ServiceHandlerRoutine handler) {
    if (handler == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    std::lock_guard lock(g_Dispatcher.guard);
    g_Dispatcher.handler = handler;
    return &g_Dispatcher;
}

bool ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
    if (handle != &g_Dispatcher) {
        errno = EINVAL;
        return false;
    }
    // The datagram goes out under the lock, so that the reports of the two threads reach the
    // socket in the order in which the states were recorded.
    std::lock_guard lock(g_Dispatcher.guard);
    g_Dispatcher.nState = status.dwCurrentState;
    if (g_Dispatcher.bDispatching && g_Dispatcher.nHeldControl != 0 &&
        status.dwCurrentState == kServiceRunning) {
        pthread_kill(g_Dispatcher.mainThread, kWakeSignal);
    }
    return Notify(NotifyText(status.dwCurrentState));
}

}  // namespace platform
