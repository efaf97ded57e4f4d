// System information: errors and their texts, the tick count, local time, names and paths.
//
// What each implementation must provide: the error codes and texts are the system's own; the
// tick count never goes back; the folder and separator are the ones the system's programs use.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The calling thread's last system error code.
int LastError();
void SetLastError(int code);

// The system's message text for code, ending in "\r\n" (added when the system's own text lacks
// it); false when the system has none.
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

// The system's folder for temporary files, ending in a path separator.
std::string TempDirectory();

// The path separator of this system.
char PathSeparator();

// The computer's own host name; false on failure (socket error code as last socket error).
bool HostName(char* buffer, int length);

// The program file's full path.
std::string ModulePath();

// Process-wide set-up: sending on a closed connection and exceeding a file-size limit are
// errors of the call, not signals that end the process.
void IgnoreFatalSignals();

}  // namespace platform
