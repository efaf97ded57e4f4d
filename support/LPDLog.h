// The log file, the spool directory and the system's error text, called from every thread.
#pragma once

#include <string>

// The spool and log directory: the "Directory" setting, else the temporary-files directory;
// always ending in a path separator. Read afresh on every call.
std::string LPDGetDirectory();
// The spool and log directory that a "Directory" setting of setting names (empty: the folder
// for temporary files), ending in a separator; reads and writes nothing.
std::string LPDCompleteDirectory(std::string setting);

// The system's text for the calling thread's last error, with its own line end, or
// "<unknown error>".
std::string LPDErrorText();

// Appends one time-stamped line to "ZepLPDServer.log" in the spool directory; the message
// carries its own line end. Lines of concurrent calls never interleave. Only a regular file is
// written: a log that cannot be opened, or anything else at its path (a FIFO, a device, a
// socket, a folder, a link), loses the line, and the call never waits for it. An ERROR or a
// WARNING line is also handed to platform::EchoDiagnostic as one line without its CR (standard
// error on POSIX), which never waits either.
void LPDLog(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
