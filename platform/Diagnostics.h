// Where a service's errors and warnings reach administrators besides its log file.
//
// What each implementation must provide: the call never waits and never fails the caller.
#pragma once

#include <cstddef>

namespace platform {

// Hands one line (ending in "\n", without a CR) to where the system shows a service's own
// output: on POSIX standard error, which systemd's journal records; on Windows, where a service
// has none, nowhere. A line that cannot be taken at once is dropped. Called from every thread,
// also with a lock held.
void EchoDiagnostic(const char* line, size_t length) noexcept;

}  // namespace platform
