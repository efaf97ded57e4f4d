// System information on Win32: GetLastError, FormatMessageA, GetTickCount, GetLocalTime,
// GetTempPathA, GetModuleFileNameA. The path separator is the backslash.
#include "platform/System.h"

// winsock2.h comes before windows.h, which would include the older winsock.h.
#include <winsock2.h>

#include <windows.h>

namespace platform {

namespace {

// The buffers that the system's paths and texts are read into.
constexpr DWORD kPathBuffer = 260;
constexpr DWORD kErrorTextBuffer = 511;

}  // namespace

int LastError() {
    return static_cast<int>(GetLastError());
}

void SetLastError(int code) {
    ::SetLastError(static_cast<DWORD>(code));
}

// The text as the system gives it, with its own line end (Windows' texts carry one).
bool SystemErrorText(int code, std::string& text) {
    char buffer[kErrorTextBuffer + 1] = {};
    const DWORD nLength =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                       kErrorTextBuffer, nullptr);
    if (nLength == 0) {
        return false;
    }
    text.assign(buffer, nLength);
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) {
        text += "\r\n";
    }
    return true;
}

uint32_t TickCount() {
    return GetTickCount();
}

LocalTime CurrentLocalTime() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::string TempDirectory() {
    char buffer[kPathBuffer + 1] = {};
    const DWORD nLength = GetTempPathA(kPathBuffer, buffer);
    if (nLength == 0 || nLength > kPathBuffer) {
        return std::string();
    }
    return std::string(buffer, nLength);
}

char PathSeparator() {
    return '\\';
}

bool HostName(char* buffer, int length) {
    return gethostname(buffer, length) == 0;
}

std::string ModulePath() {
    char buffer[kPathBuffer + 1] = {};
    const DWORD nLength = GetModuleFileNameA(nullptr, buffer, kPathBuffer);
    return std::string(buffer, nLength);
}

// Windows raises no signal for a send on a closed connection or a file that is too large.
void IgnoreFatalSignals() {}

}  // namespace platform
