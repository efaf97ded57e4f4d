// The settings store on Win32: values under HKEY_LOCAL_MACHINE with the registry's own types, in
// a key of the test's own that it deletes at the end. What every store does is tested in
// tests/unit/SettingsStoreTest.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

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

// An expandable string is stored with the registry's own type for it.
TEST_F(Win32RegistryTest, ExpandableStringsAreStoredAsSuch) {
    const std::string key = Key("Values");
    ASSERT_TRUE(platform::SettingsSetString(key.c_str(), "Message", "%SystemRoot%\\x.exe", true));
    ASSERT_TRUE(platform::SettingsSetString(key.c_str(), "Directory", "C:\\Spool\\", false));

    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &hKey));
    DWORD nType = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(hKey, "Message", nullptr, &nType, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), nType);
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueExA(hKey, "Directory", nullptr, &nType, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), nType);
    RegCloseKey(hKey);
}

}  // namespace
