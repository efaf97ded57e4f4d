// The check of the settings at start: the store's file as a whole, then the server's key value
// by value against the table of settings.
#include "support/LPDSettingsCheck.h"

#include <string>
#include <vector>

#include "platform/AsciiCase.h"
#include "platform/Settings.h"
#include "platform/System.h"
#include "support/LPDLog.h"
#include "support/LPDSettings.h"

namespace {

const LPDSetting* FindSetting(const std::string& name) {
    for (const LPDSetting& setting : LPDSettings()) {
        if (platform::EqualNoCase(name, setting.pszName)) {
            return &setting;
        }
    }
    return nullptr;
}

// The type a setting must have, as an administrator writes it in a .reg file and with reg add.
const char* TypeText(LPDSettingType type) {
    return type == LPDSettingType::Dword ? "a dword (REG_DWORD)"
                                         : "a string (REG_SZ or REG_EXPAND_SZ)";
}

bool HasType(const char* pszName, LPDSettingType type) {
    const platform::SettingsType stored = platform::SettingsGetType(LPD_SERVER_KEY, pszName);
    return stored == (type == LPDSettingType::Dword ? platform::SettingsType::Dword
                                                    : platform::SettingsType::String);
}

}  // namespace

int LPDCheckSettings() {
    std::string problem;
    if (platform::SettingsProblem(problem)) {
        LPDLog("LPDCheckSettings: ERROR Cannot read settings file %s\r\n", problem.c_str());
        platform::SetLastError(LPD_ERROR_BADDB);
        return 0;
    }
    std::vector<std::string> names;
    if (!platform::SettingsValueNames(LPD_SERVER_KEY, names)) {
        return 1;
    }
    for (const std::string& name : names) {
        const LPDSetting* pSetting = FindSetting(name);
        if (!pSetting) {
            LPDLog(
                "LPDCheckSettings: WARNING Value \"%s\" of %s is no setting of this server; "
                "it is ignored\r\n",
                name.c_str(), LPD_SERVER_KEY);
        } else if (!HasType(name.c_str(), pSetting->type)) {
            LPDLog(
                "LPDCheckSettings: WARNING Value \"%s\" of %s is not %s; its default is "
                "used\r\n",
                name.c_str(), LPD_SERVER_KEY, TypeText(pSetting->type));
        }
    }
    return 1;
}
