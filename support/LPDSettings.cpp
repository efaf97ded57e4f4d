// The table of the server's settings and their getters, over the platform's settings store.
#include "support/LPDSettings.h"

#include <string_view>

#include "platform/Settings.h"
#include "support/LPDProtocol.h"

namespace {

constexpr const char* kServerSection = LPD_SERVER_KEY;

// Row looks settings up here by exact name and type, and LPDSettings hands out the same rows, so a
// getter and the table cannot disagree on a default.
constexpr LPDSetting kSettings[] = {
    {"Directory", LPDSettingType::String, 0, "TMPDIR, else /tmp/", LPDSettingRead::AtEveryUse,
     kServerSection},
    {"Port", LPDSettingType::Dword, LPD_PORT, "", LPDSettingRead::AtStart, kServerSection},
    {"ListenAddress", LPDSettingType::String, 0, "the computer's own host name",
     LPDSettingRead::AtStart, kServerSection},
    {"IdleTimeout", LPDSettingType::Dword, 0, "", LPDSettingRead::AtStart, kServerSection},
    {"KeepJobs", LPDSettingType::Dword, 0, "", LPDSettingRead::AtEveryUse, kServerSection},
    {"AllowedHosts", LPDSettingType::String, 0, "every host", LPDSettingRead::AtStart,
     kServerSection},
};

// The row of a setting, found when the program is compiled: a name without a row, or of
// another type, does not compile.
consteval const LPDSetting& Row(std::string_view name, LPDSettingType type) {
    for (const LPDSetting& setting : kSettings) {
        if (name == setting.pszName && setting.type == type) {
            return setting;
        }
    }
    // Reached only when no row matches; a throw is not allowed in a constant evaluation, so the
    // build stops here instead of a getter failing at run time.
    throw "no setting of that name and type";
}

// "Directory" is read into 260 bytes: a longer text does not fit with its terminator.
constexpr size_t kMaxDirectoryLength = 259;

// Keeps a missing value apart from an empty one: nothing when the store gives no string, an empty
// string when it holds one.
std::optional<std::string> String(const LPDSetting& setting) {
    std::string value;
    if (!platform::SettingsGetString(LPD_SERVER_KEY, setting.pszName, value)) {
        return std::nullopt;
    }
    return value;
}

// The row's default stands in only when the store gives no dword; a stored 0 is returned as 0.
uint32_t Dword(const LPDSetting& setting) {
    uint32_t dwValue = 0;
    return platform::SettingsGetDword(LPD_SERVER_KEY, setting.pszName, dwValue) ? dwValue
                                                                                : setting.dwDefault;
}

}  // namespace

std::span<const LPDSetting> LPDSettings() {
    return kSettings;
}

std::optional<std::string> LPDSettingDirectory() {
    std::optional<std::string> directory = String(Row("Directory", LPDSettingType::String));
    // A text of 259 characters passes, one of 260 counts as not set rather than being cut short,
    // which would name another folder. LPDGetDirectory then falls back to the temporary folder.
    if (directory && directory->size() > kMaxDirectoryLength) {
        return std::nullopt;
    }
    return directory;
}

uint32_t LPDSettingPort() {
    return Dword(Row("Port", LPDSettingType::Dword));
}

// Takes the full 32 bits, so that 65537 is refused; narrowed to 16 bits first, it would pass as
// port 1.
bool LPDPortInRange(uint32_t dwPort) {
    return dwPort >= 1 && dwPort <= UINT16_MAX;
}

// A missing value and an empty one look the same to the caller.
std::string LPDSettingListenAddress() {
    return String(Row("ListenAddress", LPDSettingType::String)).value_or(std::string());
}

std::string LPDSettingAllowedHosts() {
    return String(Row("AllowedHosts", LPDSettingType::String)).value_or(std::string());
}

uint32_t LPDSettingIdleTimeout() {
    return Dword(Row("IdleTimeout", LPDSettingType::Dword));
}

bool LPDSettingKeepJobs() {
    return Dword(Row("KeepJobs", LPDSettingType::Dword)) != 0;
}

std::string LPDSettingQueueDevice(const char* pszQueueValue) {
    std::string device;
    // Empty data is treated like missing data, so a queue value "LPT1" without data prints to the
    // device LPT1.
    if (!platform::SettingsGetString(LPD_QUEUE_KEY, pszQueueValue, device) || device.empty()) {
        device = pszQueueValue;
    }
    return device;
}
