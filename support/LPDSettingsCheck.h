// The check of the settings store when the service starts, on the service's thread.
#pragma once

#include "platform/ServiceHost.h"

// Win32's ERROR_BADDB: the exit code of a start that failed on a settings file that cannot be
// read.
inline constexpr int LPD_ERROR_BADDB = static_cast<int>(platform::kExitBadSettings);

// Logs what an administrator must know about the settings before the server uses them. A
// settings file that cannot be read whole (platform::SettingsProblem) is an ERROR and gives 0,
// with LPD_ERROR_BADDB as the thread's last error: the server must not run on settings it has
// only partly read. Each value of the server's key that is no setting of this server, or not
// of its setting's type, is a WARNING: the first is ignored, the second's default stands in for
// it. 1 otherwise.
int LPDCheckSettings();
