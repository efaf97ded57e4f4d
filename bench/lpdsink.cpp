// lpdsink: the least an RFC 1179 receiver can do, as the measure of this machine's limit.
// One thread per connection; it reads the command, answers a status query with one line,
// and for a job reads each announced file, discards it and acknowledges.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/common/Loopback.h"

namespace {

// Reads one line byte by byte (nothing of a following file is consumed); false at the end.
bool ReadLine(int fd, std::string& line) {
    line.clear();
    char byte;
    while (::recv(fd, &byte, 1, 0) == 1) {
        if (byte == '\n') {
            return true;
        }
        line += byte;
    }
    return !line.empty();
}

bool Discard(int fd, long long count) {
    static thread_local char buffer[65536];
    while (count > 0) {
        ssize_t n =
            ::recv(fd, buffer, static_cast<size_t>(std::min<long long>(count, sizeof buffer)), 0);
        if (n <= 0) {
            return false;
        }
        count -= n;
    }
    return true;
}

void Serve(int fd) {
    const char ack = 0;
    std::string line;
    if (ReadLine(fd, line) && !line.empty()) {
        if (line[0] == '\x02') {
            ::send(fd, &ack, 1, MSG_NOSIGNAL);
            while (ReadLine(fd, line)) {
                if (line.empty() || (line[0] != '\x02' && line[0] != '\x03')) {
                    continue;
                }
                long long count = std::atoll(line.c_str() + 1);
                ::send(fd, &ack, 1, MSG_NOSIGNAL);
                int quickAck = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &quickAck, sizeof quickAck);
                if (!Discard(fd, count + 1)) {
                    break;
                }
                ::send(fd, &ack, 1, MSG_NOSIGNAL);
            }
        } else {
            const char reply[] = "The queue is idle\nThere are no jobs waiting\n\n";
            ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
        }
    }
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lpdsink PORT\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const int listener = testsupport::ListenLoopback(std::atoi(argv[1]), 64);
    if (listener < 0) {
        std::perror("lpdsink");
        return 1;
    }
    while (true) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd >= 0) {
            std::thread(Serve, fd).detach();
        }
    }
}
