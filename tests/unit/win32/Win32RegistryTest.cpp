// The settings store on Win32: keys and values under HKEY_LOCAL_MACHINE, in a key of the test's
// own that it deletes at the end.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Settings.h"

namespace {

class Win32RegistryTest : public testing::Test {
  protected:
    Win32RegistryTest()
        : m_Key("SOFTWARE\\ZepLPDServerTest-" + std::to_string(GetCurrentProcessId())) {}
    ~Win32RegistryTest() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, m_Key.c_str()); }

    std::string Key(const char* sub) const { return m_Key + "\\" + sub; }

    const std::string m_Key;
};

TEST_F(Win32RegistryTest, KeysAreCreatedWithTheirParents) {
    const std::string key = Key("Zep\\ZepLPDServer");
    EXPECT_FALSE(platform::SettingsKeyExists(key.c_str()));
    std::vector<std::string> names = {"left over"};
    EXPECT_FALSE(platform::SettingsValueNames(key.c_str(), names));
    EXPECT_TRUE(platform::SettingsCreateKey(key.c_str()));
    EXPECT_TRUE(platform::SettingsKeyExists(key.c_str()));
    EXPECT_TRUE(platform::SettingsCreateKey(key.c_str()));
    // Key paths compare without regard to case.
    EXPECT_TRUE(platform::SettingsKeyExists(Key("ZEP\\zeplpdserver").c_str()));
    EXPECT_TRUE(platform::SettingsValueNames(key.c_str(), names));
    EXPECT_TRUE(names.empty());
}

TEST_F(Win32RegistryTest, ValuesKeepTheirTypes) {
    const std::string key = Key("Values");
    ASSERT_TRUE(platform::SettingsSetString(key.c_str(), "Directory", "C:\\Spool\\", false));
    ASSERT_TRUE(platform::SettingsSetString(key.c_str(), "Message", "%SystemRoot%\\x.exe", true));
    ASSERT_TRUE(platform::SettingsSetDword(key.c_str(), "Port", 515));
    ASSERT_TRUE(platform::SettingsSetString(key.c_str(), "", "", false));

    std::string text;
    EXPECT_TRUE(platform::SettingsGetString(key.c_str(), "directory", text));
    EXPECT_EQ("C:\\Spool\\", text);
    // Expandable strings are read as stored, not expanded.
    EXPECT_TRUE(platform::SettingsGetString(key.c_str(), "Message", text));
    EXPECT_EQ("%SystemRoot%\\x.exe", text);
    EXPECT_TRUE(platform::SettingsGetString(key.c_str(), "", text));
    EXPECT_EQ("", text);
    uint32_t nValue = 0;
    EXPECT_TRUE(platform::SettingsGetDword(key.c_str(), "PORT", nValue));
    EXPECT_EQ(515u, nValue);

    EXPECT_FALSE(platform::SettingsGetString(key.c_str(), "Port", text));
    EXPECT_FALSE(platform::SettingsGetDword(key.c_str(), "Directory", nValue));
    EXPECT_FALSE(platform::SettingsGetString(key.c_str(), "Missing", text));
    EXPECT_FALSE(platform::SettingsGetDword(Key("Missing").c_str(), "Port", nValue));

    DWORD nType = 0;
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &hKey));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(hKey, "Message", nullptr, &nType, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), nType);
    RegCloseKey(hKey);
}

TEST_F(Win32RegistryTest, ValueNamesAreListedWhole) {
    const std::string key = Key("Queue");
    const std::string longName(300, 'q');
    const std::vector<std::string> written = {"LPT1", "COM2", longName, ""};
    for (const std::string& name : written) {
        ASSERT_TRUE(platform::SettingsSetString(key.c_str(), name.c_str(), "", false));
    }
    std::vector<std::string> names;
    ASSERT_TRUE(platform::SettingsValueNames(key.c_str(), names));
    // In the registry's order, which Wine sorts by name: compare as sets.
    std::vector<std::string> expected = written;
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(expected, names);
}

}  // namespace
