// The whole connection dialogue in-process: each input is what one client sends (a command
// line, sub-commands and file bytes), fed over a socket pair to a connection of the real
// connection table, with a queue whose device is a file.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "lpd/ConnectionTable.h"
#include "net/CTCPSocket.h"
#include "platform/Socket.h"
#include "spool/QueueTable.h"

namespace {

void SetUp() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zeplpd-fuzz-dialogue";
    const std::string spool = dir + "/spool/";
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + spool + "'").c_str());
    std::ofstream(dir + "/device.prn").flush();
    std::ofstream settings(dir + "/registry.reg");
    settings << "Windows Registry Editor Version 5.00\n\n"
             << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n"
             << "\"Directory\"=\"" << spool << "\"\n\n"
             << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer\\Queue]\n\"lp\"=\"\"\n\n"
             << "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\"
                "DOS Devices]\n\"lp\"=\""
             << dir << "/device.prn\"\n";
    settings.close();
    setenv("ZEPLPD_REGISTRY", (dir + "/registry.reg").c_str(), 1);
    platform::SocketStartup(0x0101);
    LPDInitGlobal();
    LPDStartQueues();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (SetUp(), true);
    (void)ready;
    if (size > 65536) {
        return 0;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        return 0;
    }
    CLPDConnection* connection = LPDNewConnection();
    if (connection == nullptr) {
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    auto* socket = new CTCPSocket;
    socket->m_hSocket = pair[0];
    socket->m_bBound = 1;
    connection->m_Socket = socket;

    // The server's answers are read while it runs: one byte each, they would fill the socket
    // pair's buffer and block the connection. The whole input fits that buffer.
    std::thread reader([client = pair[1]] {
        char answer[4096];
        while (recv(client, answer, sizeof answer, 0) > 0) {
        }
    });
    for (size_t sent = 0; sent < size;) {
        ssize_t n = send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    shutdown(pair[1], SHUT_WR);
    connection->Run();  // closes the socket and destroys the connection
    reader.join();
    close(pair[1]);
    for (int i = 0; i < g_nQueues; ++i) {
        g_Queues[i]->Pause(0);
    }
    return 0;
}
