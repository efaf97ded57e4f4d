// The spool and log directory, read from the settings on every call.
#include <optional>
#include <string>

#include "platform/Settings.h"
#include "platform/System.h"
#include "support/LPDLog.h"
#include "support/LPDSettings.h"

std::string LPDGetDirectory() {
    // Every log line comes here, so the usual case is one query of the store: a value that
    // can be read proves that its key exists. Only without one is the key looked for, and
    // created when missing (which leaves an existing key and the settings file alone).
    const std::optional<std::string> setting = LPDSettingDirectory();
    if (!setting) {
        platform::SettingsCreateKey(LPD_SERVER_KEY);
    }
    return LPDCompleteDirectory(setting.value_or(std::string()));
}

std::string LPDCompleteDirectory(std::string directory) {
    if (directory.empty()) {
        directory = platform::TempDirectory();
    }
    const char separator = platform::PathSeparator();
    if (directory.empty() || directory.back() != separator) {
        directory += separator;
    }
    return directory;
}
