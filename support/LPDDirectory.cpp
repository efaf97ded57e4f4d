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
    // Creating the key only when it is missing keeps the settings file from being rewritten
    // for every log line.
    if (platform::SettingsKeyExists(LPD_SERVER_KEY) ||
        platform::SettingsCreateKey(LPD_SERVER_KEY)) {
        std::string value;
        if (platform::SettingsGetString(LPD_SERVER_KEY, "Directory", value) &&
            value.size() <= kMaxDirectoryLength) {
            directory = value;
        }
    }
    if (directory.empty()) {
        directory = platform::TempDirectory();
    }
    if (directory.empty() || directory.back() != platform::kPathSeparator) {
        directory += platform::kPathSeparator;
    }
    return directory;
}
