// The settings store on Win32: the registry under HKEY_LOCAL_MACHINE.
#include "platform/Settings.h"

#include <windows.h>

namespace platform {

namespace {

// The longest value name that the registry allows, with its terminator.
constexpr DWORD kMaxValueName = 16384;

// An open registry key, closed when it goes out of scope.
class ScopedKey {
  public:
    ScopedKey() = default;
    ~ScopedKey() {
        if (m_hKey != nullptr) {
            RegCloseKey(m_hKey);
        }
    }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;

    // Opens an existing key; false (with the registry's error as last error) when it cannot.
    bool Open(const char* key, REGSAM access) {
        return Succeeded(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, access, &m_hKey));
    }
    // Opens the key, creating it and its parents as ordinary non-volatile keys when missing.
    bool Create(const char* key) {
        return Succeeded(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &m_hKey,
                                         nullptr));
    }
    HKEY Get() const { return m_hKey; }

    // The registry returns its error instead of setting the last error.
    static bool Succeeded(LONG nResult) {
        if (nResult != ERROR_SUCCESS) {
            ::SetLastError(static_cast<DWORD>(nResult));
            return false;
        }
        return true;
    }

  private:
    HKEY m_hKey = nullptr;
};

// Reads a value of one of the two types into data; false when missing or of another type.
bool QueryValue(const char* key, const char* name, DWORD typeA, DWORD typeB, std::string& data) {
    ScopedKey hKey;
    if (!hKey.Open(key, KEY_QUERY_VALUE)) {
        return false;
    }
    for (;;) {
        DWORD nType = 0;
        DWORD nSize = static_cast<DWORD>(data.size());
        const LONG nResult = RegQueryValueExA(hKey.Get(), name, nullptr, &nType,
                                              reinterpret_cast<BYTE*>(data.data()), &nSize);
        if (nResult == ERROR_MORE_DATA || (nResult == ERROR_SUCCESS && data.empty() && nSize > 0)) {
            data.resize(nSize);
            continue;
        }
        if (!ScopedKey::Succeeded(nResult)) {
            return false;
        }
        if (nType != typeA && nType != typeB) {
            ::SetLastError(ERROR_INVALID_DATATYPE);
            return false;
        }
        data.resize(nSize);
        return true;
    }
}

bool SetValue(const char* key, const char* name, DWORD type, const void* data, DWORD size) {
    ScopedKey hKey;
    return hKey.Create(key) &&
           ScopedKey::Succeeded(
               RegSetValueExA(hKey.Get(), name, 0, type, static_cast<const BYTE*>(data), size));
}

}  // namespace

bool SettingsKeyExists(const char* key) {
    ScopedKey hKey;
    return hKey.Open(key, KEY_READ);
}

bool SettingsCreateKey(const char* key) {
    ScopedKey hKey;
    return hKey.Create(key);
}

// In the registry's own order (which under Wine is sorted by name).
bool SettingsValueNames(const char* key, std::vector<std::string>& names) {
    ScopedKey hKey;
    if (!hKey.Open(key, KEY_ALL_ACCESS)) {
        return false;
    }
    names.clear();
    std::string name(kMaxValueName, '\0');
    for (DWORD nIndex = 0;; ++nIndex) {
        DWORD nLength = kMaxValueName;
        const LONG nResult = RegEnumValueA(hKey.Get(), nIndex, name.data(), &nLength, nullptr,
                                           nullptr, nullptr, nullptr);
        if (nResult != ERROR_SUCCESS) {
            return true;
        }
        names.emplace_back(name.data(), nLength);
    }
}

bool SettingsGetString(const char* key, const char* name, std::string& value) {
    std::string data;
    if (!QueryValue(key, name, REG_SZ, REG_EXPAND_SZ, data)) {
        return false;
    }
    // Stored with its terminator as a rule, but not always.
    while (!data.empty() && data.back() == '\0') {
        data.pop_back();
    }
    value = data;
    return true;
}

bool SettingsGetDword(const char* key, const char* name, uint32_t& value) {
    std::string data(sizeof(DWORD), '\0');
    if (!QueryValue(key, name, REG_DWORD, REG_DWORD, data)) {
        return false;
    }
    if (data.size() != sizeof(DWORD)) {
        ::SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    DWORD nValue = 0;
    data.copy(reinterpret_cast<char*>(&nValue), sizeof nValue);
    value = nValue;
    return true;
}

SettingsType SettingsGetType(const char* key, const char* name) {
    ScopedKey hKey;
    if (!hKey.Open(key, KEY_QUERY_VALUE)) {
        return SettingsType::Missing;
    }
    DWORD nType = 0;
    DWORD nSize = 0;
    const LONG nResult = RegQueryValueExA(hKey.Get(), name, nullptr, &nType, nullptr, &nSize);
    if (nResult != ERROR_SUCCESS) {
        return nResult == ERROR_FILE_NOT_FOUND ? SettingsType::Missing : SettingsType::Other;
    }
    if (nType == REG_SZ || nType == REG_EXPAND_SZ) {
        return SettingsType::String;
    }
    // SettingsGetDword reads only four bytes of data.
    return nType == REG_DWORD && nSize == sizeof(DWORD) ? SettingsType::Dword : SettingsType::Other;
}

bool SettingsSetString(const char* key, const char* name, const std::string& value,
                       bool bExpandable) {
    return SetValue(key, name, bExpandable ? REG_EXPAND_SZ : REG_SZ, value.c_str(),
                    static_cast<DWORD>(value.size() + 1));
}

bool SettingsSetDword(const char* key, const char* name, uint32_t value) {
    const DWORD nValue = value;
    return SetValue(key, name, REG_DWORD, &nValue, sizeof nValue);
}

// The registry is read value by value; nothing of it is ever partly unreadable as a whole.
bool SettingsProblem(std::string& /*text*/) {
    return false;
}

}  // namespace platform

namespace platform {

std::string SettingsLocation() {
    return "the registry";
}

}  // namespace platform
