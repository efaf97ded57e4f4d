// The process entry: an option is carried out at once; otherwise the process runs the service.
#include <memory>

#include "platform/ServiceHost.h"
#include "service/CLPDServer.h"

int main(int argc, char** argv) {
    auto pServer = std::make_unique<CLPDServer>();
    int nExitCode = 0;
    if (pServer->ParseArguments(argc, argv)) {
        nExitCode = static_cast<int>(pServer->m_ServiceStatus.dwWin32ExitCode);
    } else {
        pServer->RunDispatcher();
        nExitCode = platform::ServiceExitStatus(pServer->m_ServiceStatus.dwWin32ExitCode);
    }
    pServer.reset();
    return nExitCode;
}
