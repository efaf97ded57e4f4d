// The settings store on every system: keys made with their parents, values that keep their
// types, names that compare without regard to case, and value names listed whole. The store is
// the test's own (testsupport::ScopedSettingsStore).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "tests/common/Files.h"
#include "tests/common/SettingsStore.h"

namespace {

// Runs the platform settings calls against a registry file in a scratch folder, so the keys one
// test writes are not there for the next. The tests name their keys through Key, write with the
// platform setters and read back with the getters or the name listing. gtest builds a new fixture
// for each test, so each starts with a new folder and store.
class SettingsStoreTest : public testing::Test {
  protected:
    // The store member is already built when this runs. A fatal failure here keeps the test body
    // from running without a folder.
    void SetUp() override { ASSERT_FALSE(m_Folder.Path().empty()); }

    static std::string Key(const char* sub) { return std::string("SOFTWARE\\Zep\\Test\\") + sub; }

    testsupport::ScratchFolder m_Folder;
    // Declared after m_Folder because its initialiser asks the folder for a path; it is also
    // destroyed first, while the folder still exists.
    testsupport::ScopedSettingsStore m_Store{m_Folder.Path("registry.reg")};
};

TEST_F(SettingsStoreTest, KeysAreCreatedWithTheirParents) {
    const std::string key = Key("Zep\\ZepLPDServer");
    EXPECT_FALSE(platform::SettingsKeyExists(key.c_str()));
    // The old entry shows whether a listing replaces the caller's vector: if names were appended,
    // the empty check at the end would fail.
    std::vector<std::string> names = {"left over"};
    EXPECT_FALSE(platform::SettingsValueNames(key.c_str(), names));
    EXPECT_TRUE(platform::SettingsCreateKey(key.c_str()));
    EXPECT_TRUE(platform::SettingsKeyExists(key.c_str()));
    EXPECT_TRUE(platform::SettingsKeyExists(Key("Zep").c_str()));
    // Creating a key that already exists counts as success.
    EXPECT_TRUE(platform::SettingsCreateKey(key.c_str()));
    // Key paths compare without regard to case.
    EXPECT_TRUE(platform::SettingsKeyExists(Key("ZEP\\zeplpdserver").c_str()));
    // A key without values lists successfully as empty, while the missing key above made the same
    // call fail.
    EXPECT_TRUE(platform::SettingsValueNames(key.c_str(), names));
    EXPECT_TRUE(names.empty());
}

TEST_F(SettingsStoreTest, ValuesKeepTheirTypes) {
    const std::string key = Key("Values");
    // No key is created first, so the setters must make it themselves. The last argument chooses
    // between a plain string (false) and an expandable one (true).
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

    // A getter fails on a value of the other type instead of converting it: 515 is not returned as
    // text. A missing value and a missing key fail as well.
    EXPECT_FALSE(platform::SettingsGetString(key.c_str(), "Port", text));
    EXPECT_FALSE(platform::SettingsGetDword(key.c_str(), "Directory", nValue));
    EXPECT_FALSE(platform::SettingsGetString(key.c_str(), "Missing", text));
    EXPECT_FALSE(platform::SettingsGetDword(Key("Missing").c_str(), "Port", nValue));
}

TEST_F(SettingsStoreTest, AValueSetAgainIsReplaced) {
    const std::string key = Key("Values");
    ASSERT_TRUE(platform::SettingsSetDword(key.c_str(), "Port", 515));
    ASSERT_TRUE(platform::SettingsSetDword(key.c_str(), "port", 516));
    uint32_t nValue = 0;
    EXPECT_TRUE(platform::SettingsGetDword(key.c_str(), "Port", nValue));
    EXPECT_EQ(516u, nValue);
    std::vector<std::string> names;
    ASSERT_TRUE(platform::SettingsValueNames(key.c_str(), names));
    // If case made names distinct, "Port" and "port" would be two entries and the read above would
    // still give 515.
    EXPECT_EQ(1u, names.size());
}

TEST_F(SettingsStoreTest, ValueNamesAreListedWhole) {
    const std::string key = Key("Queue");
    // Too long for a 256-byte name buffer, so a listing that cuts names short fails the
    // comparison.
    const std::string longName(300, 'q');
    const std::vector<std::string> written = {"LPT1", "COM2", longName, ""};
    for (const std::string& name : written) {
        ASSERT_TRUE(platform::SettingsSetString(key.c_str(), name.c_str(), "", false));
    }
    std::vector<std::string> names;
    ASSERT_TRUE(platform::SettingsValueNames(key.c_str(), names));
    // In the store's order, which Wine's registry sorts by name: compare as sets.
    std::vector<std::string> expected = written;
    // Sorting both vectors removes the order but keeps duplicates, so a name listed twice still
    // fails.
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(expected, names);
}

}  // namespace
