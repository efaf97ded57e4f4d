// Fixtures for the service tests: a notification socket of the test's own that receives the
// status reports, and the event file's lines.
#pragma once

#include <string>
#include <vector>

#include "tests/common/Files.h"
#include "tests/common/posix/NotifySocket.h"

namespace servicetest {

using testsupport::kRunning;
using testsupport::kStartPending;
using testsupport::kStopped;
using testsupport::kStopPending;
using testsupport::NotifySocket;

// The lines of the event file.
inline std::vector<std::string> EventLines(const std::string& path) {
    return testsupport::SplitLines(testsupport::ReadFile(path));
}

}  // namespace servicetest
