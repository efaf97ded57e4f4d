// The settings store of the tests on Windows: the registry under HKEY_LOCAL_MACHINE, written
// from the text with the same parser that reads the POSIX settings file.
#include "tests/common/SettingsStore.h"

#include <windows.h>

#include <sstream>
#include <vector>

#include "platform/Settings.h"
#include "platform/common/RegistryFile.h"
#include "tests/common/Files.h"
#include "tests/common/SettingsText.h"

namespace testsupport {

namespace {

constexpr char kOwnKey[] = "SOFTWARE\\Zep";
constexpr char kRoot[] = "HKEY_LOCAL_MACHINE\\";

// RegDeleteTreeA clears what is below the key, then RegDeleteKeyA removes the key itself. A key
// that does not exist is no error here, as neither result is read.
void RemoveOwnKey() {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kOwnKey);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kOwnKey);
}

// The key paths of the text's section lines, relative to HKEY_LOCAL_MACHINE.
std::vector<std::string> SectionKeys(const std::string& text) {
    std::vector<std::string> keys;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() > 2 && line.front() == '[' && line.back() == ']' &&
            line.compare(1, sizeof kRoot - 1, kRoot) == 0) {
            // sizeof kRoot is 20, its 19 characters and the final zero, which here stands for the
            // '['. "[HKEY_LOCAL_MACHINE\SOFTWARE\Zep]" has 33 characters, so 12 are taken from
            // position 20: "SOFTWARE\Zep", without the ']'.
            keys.push_back(line.substr(sizeof kRoot, line.size() - sizeof kRoot - 1));
        }
    }
    return keys;
}

}  // namespace

ScopedSettingsStore::ScopedSettingsStore(std::string path)
    : m_Path(std::move(path)), m_Env("ZEPLPD_REGISTRY", m_Path) {
    RemoveOwnKey();
}

ScopedSettingsStore::~ScopedSettingsStore() {
    RemoveOwnKey();
}

void ScopedSettingsStore::Write(const std::string& text) {
    WriteFile(m_Path, text);
    // Values of an earlier Write must not outlive it, so the key is emptied before the new text
    // goes in.
    RemoveOwnKey();
    const platform::RegistryFile file(text);
    for (const std::string& key : SectionKeys(text)) {
        // This section stays in the file only and is not written to the registry. The comparison
        // ignores case, as the registry does for key names.
        if (_stricmp(key.c_str(), kDosDevicesKey) == 0) {
            continue;
        }
        // The key is made before its values are read, so a section without values still gives an
        // empty key.
        platform::SettingsCreateKey(key.c_str());
        std::vector<std::string> names;
        file.ValueNames(key, names);
        for (const std::string& name : names) {
            const platform::RegistryFile::Value* pValue = file.FindValue(key, name);
            using Type = platform::RegistryFile::ValueType;
            if (pValue->type == Type::Dword) {
                platform::SettingsSetDword(key.c_str(), name.c_str(), pValue->dword);
            } else if (pValue->type != Type::Other) {
                platform::SettingsSetString(key.c_str(), name.c_str(), pValue->text,
                                            pValue->type == Type::ExpandString);
            }
        }
    }
}

}  // namespace testsupport
