// The time-stamped log file "ZepLPDServer.log" in the spool directory, written from every thread.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "support/LPDLog.h"

namespace {

constexpr const char* kLogFileName = "ZepLPDServer.log";

// One line with its terminator.
constexpr int kLogLineSize = 1024;

// Keeps the appends of concurrent lines whole. It is the last lock taken anywhere (callers may
// hold the connection table's lock) and nothing is taken while it is held, nor waited for: the
// append's open never blocks and only a regular file is written. A LeafMutex rather than a
// Mutex: a stop must not turn a log line into a ThreadStopped.
platform::LeafMutex g_LogAppend;

}  // namespace

void LPDLog(const char* format, ...) noexcept {
    // Callers often log a failure and then look at the error code themselves.
    const int nSavedError = platform::LastError();

    const std::string path = LPDGetDirectory() + kLogFileName;

    char szLine[kLogLineSize];
    const platform::LocalTime now = platform::CurrentLocalTime();
    const int nStamp = std::clamp(
        std::snprintf(szLine, sizeof szLine, "%02i/%02i/%04i %02i:%02i:%02i : ", now.nDay,
                      now.nMonth, now.nYear, now.nHour, now.nMinute, now.nSecond),
        0, kLogLineSize - 1);

    va_list args;
    va_start(args, format);
    const int nMessage = std::vsnprintf(szLine + nStamp, kLogLineSize - nStamp, format, args);
    va_end(args);
    const int nLength = nStamp + std::clamp(nMessage, 0, kLogLineSize - 1 - nStamp);

    {
        platform::MutexLock lock(g_LogAppend);
        platform::AppendToFile(path.c_str(), szLine, static_cast<size_t>(nLength));
    }

    platform::SetLastError(nSavedError);
}
