// The spool and log directory, read from the settings on every call.
#include <string>

#include "platform/Settings.h"
#include "platform/System.h"
#include "support/LPDLog.h"

namespace {

// The setting is read into 260 bytes: a longer text does not fit with its terminator.
constexpr size_t kMaxDirectoryLength = 259;

}  // namespace

std::string LPDGetDirectory() {
    std::string directory;
    // Every log line comes here, so the usual case is one query of the store: a value that
    // can be read proves that its key exists. Only without one is the key looked for, and
    // created when missing (which leaves an existing key and the settings file alone).
    std::string value;
    if (platform::SettingsGetString(LPD_SERVER_KEY, "Directory", value)) {
        if (value.size() <= kMaxDirectoryLength) {
            directory = value;
        }
    } else {
        platform::SettingsCreateKey(LPD_SERVER_KEY);
    }
    if (directory.empty()) {
        directory = platform::TempDirectory();
    }
    if (directory.empty() || directory.back() != platform::kPathSeparator) {
        directory += platform::kPathSeparator;
    }
    return directory;
}
