// The time-stamped log file "ZepLPDServer.log" in the spool directory, written from every thread;
// its errors and warnings are also echoed where the system shows a service's output.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Diagnostics.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "platform/ThreadSafety.h"
#include "support/LPDLog.h"

namespace {

constexpr const char* kLogFileName = "ZepLPDServer.log";

// One line with its terminator.
constexpr int kLogLineSize = 1024;

// A failure or a warning: ERROR or WARNING follows the message's prefix, which ends with the
// message's first ": ".
bool IsErrorOrWarning(std::string_view message) {
    const size_t nPrefixEnd = message.find(": ");
    if (nPrefixEnd == std::string_view::npos) {
        return false;
    }
    const std::string_view rest = message.substr(nPrefixEnd + 2);
    return rest.starts_with("ERROR") || rest.starts_with("WARNING");
}

// The log line as one line of text for EchoDiagnostic: the line end it carries (or an error
// text's) goes, a line break inside becomes a blank, and a line feed ends it.
std::string EchoLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    std::string echo(line);
    std::replace_if(
        echo.begin(), echo.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return echo + '\n';
}

// The log file, held open between lines where the system allows it. Concurrent lines are
// appended whole without a lock of ours, so that a thread that is descheduled while it writes
// its line holds up no other thread's.
const std::unique_ptr<platform::AppendingFile> g_pLogFile = platform::AppendingFile::Create();
// Keeps the echoes of concurrent errors and warnings whole. It is the last lock taken anywhere
// (callers may hold the connection table's lock) and nothing is taken while it is held. A
// LeafMutex rather than a Mutex: a stop must not turn a log line into a ThreadStopped.
platform::LeafMutex g_LogEcho;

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

    const std::string_view line(szLine, static_cast<size_t>(nLength));
    const std::string echo =
        IsErrorOrWarning(line.substr(static_cast<size_t>(nStamp))) ? EchoLine(line) : std::string();
    g_pLogFile->Append(path.c_str(), szLine, static_cast<size_t>(nLength));
    if (!echo.empty()) {
        platform::MutexLock lock(g_LogEcho);
        platform::EchoDiagnostic(echo.data(), echo.size());
    }

    platform::SetLastError(nSavedError);
}
