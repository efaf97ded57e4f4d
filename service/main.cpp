// The process entry: an option is carried out at once; otherwise the process runs the service.
#include <memory>

#include "service/CLPDServer.h"

int main(int argc, char** argv) {
    auto pServer = std::make_unique<CLPDServer>();
    if (!pServer->ParseArguments(argc, argv)) {
        pServer->RunDispatcher();
    }
    const int nExitCode = static_cast<int>(pServer->m_ServiceStatus.dwWin32ExitCode);
    pServer.reset();
    return nExitCode;
}
