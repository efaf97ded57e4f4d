// System information on POSIX: errno, the C library's error texts (and the texts of the layer's
// own codes, platform/posix/LayerError.h), CLOCK_MONOTONIC, local time.
// The path separator is '/'; the folder for temporary files is $TMPDIR, else /tmp/.
#include "platform/System.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/posix/LayerError.h"
#include "platform/posix/SocketError.h"

namespace platform {

int LastError() {
    return errno;
}

void SetLastError(int code) {
    errno = code;
}

bool SystemErrorText(int code, std::string& text) {
    if (code == kErrorNoPrinterSpooler) {
        text = "Windows printers (printer:NAME) can be used only on Windows\r\n";
        return true;
    }
    char buffer[256];
    // The GNU strerror_r, which returns its text; for a code it does not know that text is
    // "Unknown error N", which counts as none.
    const char* pText = strerror_r(code, buffer, sizeof buffer);
    static constexpr char kUnknown[] = "Unknown error";
    if (pText == nullptr || std::strncmp(pText, kUnknown, sizeof kUnknown - 1) == 0) {
        return false;
    }
    text = pText;
    text += "\r\n";
    return true;
}

uint32_t TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nMilliseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    return static_cast<uint32_t>(nMilliseconds);
}

LocalTime CurrentLocalTime() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
}

char PathSeparator() {
    return '/';
}

std::string TempDirectory() {
    const char* pDirectory = std::getenv("TMPDIR");
    if (pDirectory == nullptr || *pDirectory == '\0') {
        return "/tmp/";
    }
    std::string directory = pDirectory;
    if (directory.back() != PathSeparator()) {
        directory += PathSeparator();
    }
    return directory;
}

bool HostName(char* buffer, int length) {
    if (gethostname(buffer, static_cast<size_t>(length)) != 0) {
        RecordSocketErrno();
        return false;
    }
    return true;
}

std::string ModulePath() {
    std::vector<char> path(256);
    for (;;) {
        const ssize_t nLength = readlink("/proc/self/exe", path.data(), path.size());
        if (nLength < 0) {
            return std::string();
        }
        if (static_cast<size_t>(nLength) < path.size()) {
            return std::string(path.data(), static_cast<size_t>(nLength));
        }
        path.resize(path.size() * 2);
    }
}

void IgnoreFatalSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace platform
