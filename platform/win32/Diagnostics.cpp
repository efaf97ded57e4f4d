// Errors and warnings of a Windows service go to its log file and its event records only: a
// service has no console, and nothing reads its standard error.
#include "platform/Diagnostics.h"

namespace platform {

void EchoDiagnostic(const char* /*line*/, size_t /*length*/) noexcept {}

}  // namespace platform
