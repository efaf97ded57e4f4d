// System information: errors and their texts, the tick count, local time, names and paths.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The calling thread's last system error code (errno on POSIX).
int LastError();
void SetLastError(int code);

// The system's message text for code, ending in "\r\n"; false when the system has none.
bool SystemErrorText(int code, std::string& text);

// Milliseconds of a monotonic clock in 32 bits; differences wrap as unsigned subtraction.
uint32_t TickCount();

struct LocalTime {
    int nYear;
    int nMonth;  // 1 to 12
    int nDay;    // 1 to 31
    int nHour;
    int nMinute;
    int nSecond;
};
LocalTime CurrentLocalTime();

// The directory for temporary files, ending in a path separator: $TMPDIR, else /tmp/.
std::string TempDirectory();

// The path separator of this system.
constexpr char kPathSeparator = '/';

// The computer's own host name; false on failure (socket error code as last socket error).
bool HostName(char* buffer, int length);

// The program file's full path.
std::string ModulePath();

// Process-wide set-up: sending on a closed connection and exceeding a file-size limit are
// errors of the call, not signals that end the process.
void IgnoreFatalSignals();

}  // namespace platform
