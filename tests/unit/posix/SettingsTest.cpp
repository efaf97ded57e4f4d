// The settings store on a real file in a folder of the test's own, named by ZEPLPD_REGISTRY.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Settings.h"
#include "tests/common/Environment.h"
#include "tests/common/Files.h"
#include "tests/common/SettingsText.h"

namespace {

namespace fs = std::filesystem;

// Runs the store's create, set and get functions against a registry file found through
// ZEPLPD_REGISTRY and compares the answers with the file on disk. The fixture gives each test its
// own folder and path, and UseRegistry switches to another file in mid-test. Besides the bytes,
// the tests look at the inode, the time stamp and the folder listing, which show whether a file
// was replaced, touched or left alone. The last test does all this with several threads at once.
constexpr const char* kKey = "SOFTWARE\\Zep\\ZepLPDServer";

using testsupport::ReadFile;
using testsupport::WriteFile;

// A set makes the comparison independent of the order in which the folder is listed.
std::set<std::string> Entries(const std::string& folder) {
    const std::vector<std::string> names = testsupport::ListFolder(folder);
    return std::set<std::string>(names.begin(), names.end());
}

// The result is nullopt when the key or the value is missing and also when the value is a dword,
// so a test can check the type by asking through the wrong getter.
std::optional<std::string> GetString(const char* key, const char* name) {
    std::string value;
    return platform::SettingsGetString(key, name, value) ? std::optional(value) : std::nullopt;
}

// The counterpart for numbers: a string value gives nullopt, which keeps a stored 0 distinct from
// no number at all.
std::optional<uint32_t> GetDword(const char* key, const char* name) {
    uint32_t value = 0;
    return platform::SettingsGetDword(key, name, value) ? std::optional(value) : std::nullopt;
}

class SettingsTest : public ::testing::Test {
  protected:
    // The members are initialised before this runs. With an empty scratch path m_Folder is empty
    // too and m_Path becomes "/registry.reg", so the test body must not start.
    void SetUp() override { ASSERT_FALSE(m_Scratch.Path().empty()); }
    static void UseRegistry(const std::string& path) {
        testsupport::SetEnv("ZEPLPD_REGISTRY", path);
    }

    // The members below are built from this one in turn, so their order must stay: folder, path,
    // then the variable that names the path.
    testsupport::ScratchFolder m_Scratch;
    // The folder without a separator at its end.
    std::string m_Folder = m_Scratch.Path().substr(0, m_Scratch.Path().size() - 1);
    std::string m_Path = m_Folder + "/registry.reg";
    testsupport::ScopedEnv m_Registry{"ZEPLPD_REGISTRY", m_Path};
};

TEST_F(SettingsTest, MissingFileIsEmptyUntilAKeyIsCreated) {
    std::vector<std::string> names;
    EXPECT_FALSE(platform::SettingsKeyExists(kKey));
    EXPECT_FALSE(platform::SettingsValueNames(kKey, names));
    EXPECT_EQ(GetString(kKey, "Directory"), std::nullopt);
    // The root key exists even without a file.
    EXPECT_TRUE(platform::SettingsKeyExists(""));

    ASSERT_TRUE(platform::SettingsCreateKey(kKey));
    EXPECT_EQ(ReadFile(m_Path),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n");
    // A parent counts as existing though it has no section of its own, and case does not matter.
    EXPECT_TRUE(platform::SettingsKeyExists("software\\zep"));
    EXPECT_TRUE(platform::SettingsValueNames(kKey, names));
    // An existing key without values is a success with an empty list, unlike the missing key
    // above, which returns false.
    EXPECT_TRUE(names.empty());

    // An existing key is not written again.
    struct stat before;
    struct stat after;
    ASSERT_EQ(stat(m_Path.c_str(), &before), 0);
    // Neither call needs a write: the first differs in case alone, the second names a parent of
    // the existing key. A rewrite would rename a new file into place and change the inode.
    EXPECT_TRUE(platform::SettingsCreateKey("SOFTWARE\\ZEP\\zeplpdserver"));
    EXPECT_TRUE(platform::SettingsCreateKey("SOFTWARE"));
    ASSERT_EQ(stat(m_Path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(SettingsTest, ValuesAreStoredInTheFileAndReplacedAtomically) {
    WriteFile(m_Path,
              "Windows Registry Editor Version 5.00\n\n; kept\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n\"Directory\"=\"/old/\"\n");
    // The value is matched without regard to case and replaced where it stands, and the spelling
    // "Directory" from the file is kept.
    ASSERT_TRUE(platform::SettingsSetString(kKey, "directory", "/var/spool/\"lpd\"/", false));
    // The last argument selects the expandable form, written as hex(2). The text is stored and
    // returned as it is, with %HOME% not expanded.
    ASSERT_TRUE(platform::SettingsSetString(kKey, "Message", "%HOME%", true));
    ASSERT_TRUE(platform::SettingsSetDword(kKey, "Port", 1));
    // The key is created along with its value. An empty name means the key's default value, which
    // the file writes as @.
    ASSERT_TRUE(platform::SettingsSetDword("SOFTWARE\\Zep\\New", "", 1));
    // By now another section follows, yet the new number must replace the old one in its own
    // section. 515 is 0x203.
    ASSERT_TRUE(platform::SettingsSetDword(kKey, "PORT", 515));

    EXPECT_EQ(GetString(kKey, "DIRECTORY"), "/var/spool/\"lpd\"/");
    EXPECT_EQ(GetString(kKey, "Message"), "%HOME%");
    EXPECT_EQ(GetDword(kKey, "port"), 515u);
    EXPECT_EQ(GetDword("SOFTWARE\\Zep\\New", ""), 1u);
    EXPECT_EQ(GetDword(kKey, "Directory"), std::nullopt);
    EXPECT_EQ(GetString(kKey, "Port"), std::nullopt);
    std::vector<std::string> names;
    ASSERT_TRUE(platform::SettingsValueNames(kKey, names));
    // Names come in file order, in the spelling first stored: "PORT" did not rename "Port".
    EXPECT_EQ(names, (std::vector<std::string>{"Directory", "Message", "Port"}));

    // Quotes inside a string are escaped with a backslash. The hex(2) data is UTF-16LE: six
    // characters of %HOME% and a NUL give 14 bytes.
    EXPECT_EQ(ReadFile(m_Path),
              "Windows Registry Editor Version 5.00\n\n; kept\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n"
              "\"Directory\"=\"/var/spool/\\\"lpd\\\"/\"\n"
              "\"Message\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\n"
              "\"Port\"=dword:00000203\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\New]\n"
              "@=dword:00000001\n");
    // The new copy was renamed over the file: no temporary file nor the writers' lock file is
    // left beside it.
    EXPECT_EQ(Entries(m_Folder), std::set<std::string>{"registry.reg"});
}

// What a package ships and an installer writes again: the file is not rewritten, not even
// touched, and no lock file appears beside it.
TEST_F(SettingsTest, WriteThatChangesNothingLeavesTheFileAlone) {
    // The hex bytes spell "/usr" and its NUL in UTF-16LE, the same text and type that the test
    // sets below.
    const std::string original =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n"
        "\"EventMessageFile\"=hex(2):2f,00,75,00,73,00,72,00,00,00\n"
        "\"TypesSupported\"=dword:00000007\n";
    WriteFile(m_Path, original);
    struct stat before;
    ASSERT_EQ(stat(m_Path.c_str(), &before), 0);

    EXPECT_TRUE(platform::SettingsCreateKey(kKey));
    EXPECT_TRUE(platform::SettingsSetString(kKey, "EventMessageFile", "/usr", true));
    EXPECT_TRUE(platform::SettingsSetDword(kKey, "typessupported", 7));

    struct stat after;
    ASSERT_EQ(stat(m_Path.c_str(), &after), 0);
    // An equal inode rules out a replacement by rename, and an equal modification time rules out a
    // write in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(ReadFile(m_Path), original);
    EXPECT_EQ(Entries(m_Folder), std::set<std::string>{"registry.reg"});
}

TEST_F(SettingsTest, ChangedFileIsReadAgain) {
    // The directories used here have equal lengths, so the file size never gives a change away.
    const auto settings = [](const char* directory) {
        return std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n\"Directory\"=\"") +
               directory + "\"\n";
    };
    WriteFile(m_Path, settings("/a/"));
    EXPECT_EQ(GetString(kKey, "Directory"), "/a/");
    // Rewritten in place within one tick of a coarse file clock: same file, same size, same
    // time stamp.
    struct stat status;
    ASSERT_EQ(stat(m_Path.c_str(), &status), 0);
    WriteFile(m_Path, settings("/b/"));
    // Putting the old times back leaves inode, size and modification time as they were at the
    // first read. A store that compared just these would still answer "/a/".
    const timespec times[2] = {status.st_atim, status.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, m_Path.c_str(), times, 0), 0);
    EXPECT_EQ(GetString(kKey, "Directory"), "/b/");
    // Replaced by another file.
    WriteFile(m_Folder + "/other.reg", settings("/c/"));
    fs::rename(m_Folder + "/other.reg", m_Path);
    EXPECT_EQ(GetString(kKey, "Directory"), "/c/");
    // A removed file means an empty registry, not the values last read.
    fs::remove(m_Path);
    EXPECT_EQ(GetString(kKey, "Directory"), std::nullopt);
    // Another file named by the environment.
    WriteFile(m_Folder + "/second.reg", settings("/d/"));
    // The variable must be looked at again for each query, not once per process.
    UseRegistry(m_Folder + "/second.reg");
    EXPECT_EQ(GetString(kKey, "Directory"), "/d/");
}

// A file changed long enough ago is read once and then kept; each change of it is seen by the
// next query all the same.
TEST_F(SettingsTest, ChangeOfAFileKeptAfterItsReadIsSeenAtTheNextQuery) {
    const auto settings = [](const char* directory) {
        return std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n\"Directory\"=\"") +
               directory + "\"\n";
    };
    // A minute old, as a service's settings are.
    const auto age = [](const std::string& path) {
        // Sets both times to a whole second, 60 seconds before the file's last change. The
        // assertions leave only this lambda, not the test.
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        const timespec times[2] = {{status.st_mtim.tv_sec - 60, 0},
                                   {status.st_mtim.tv_sec - 60, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    WriteFile(m_Path, settings("/a/"));
    age(m_Path);
    EXPECT_EQ(GetString(kKey, "Directory"), "/a/");
    // The repeated query may be answered from the kept copy and must give the same value.
    EXPECT_EQ(GetString(kKey, "Directory"), "/a/");
    // Replaced by another aged file.
    WriteFile(m_Folder + "/other.reg", settings("/b/"));
    age(m_Folder + "/other.reg");
    // The rename carries the aged time along, so both files have the same size and may even have
    // the same time stamp. What surely differs is the file itself.
    fs::rename(m_Folder + "/other.reg", m_Path);
    EXPECT_EQ(GetString(kKey, "Directory"), "/b/");
    // Rewritten in place: the same size, a new time.
    WriteFile(m_Path, settings("/c/"));
    EXPECT_EQ(GetString(kKey, "Directory"), "/c/");
    // Now the time moves backwards while the contents stay, so a store that looked only for newer
    // times would miss this change.
    age(m_Path);
    EXPECT_EQ(GetString(kKey, "Directory"), "/c/");
    fs::remove(m_Path);
    EXPECT_EQ(GetString(kKey, "Directory"), std::nullopt);
}

TEST_F(SettingsTest, Utf16FileWithCrLfStaysSo) {
    // The text is split where the new value must go: after the section's last value and before the
    // blank line that precedes the next section.
    const std::string head =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\r\n"
        "\"Directory\"=\"C:\\\\Spool\\\\\"\r\n";
    const std::string tail = "\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Other]\r\n\"x\"=\"y\"\r\n";
    WriteFile(m_Path, testsupport::Utf16Export(head + tail));
    EXPECT_EQ(GetString(kKey, "Directory"), "C:\\Spool\\");
    ASSERT_TRUE(platform::SettingsSetDword(kKey, "Port", 515));
    // The added line takes over the file's encoding and its CRLF line ends, and the rest stays as
    // it was.
    EXPECT_EQ(ReadFile(m_Path),
              testsupport::Utf16Export(head + "\"Port\"=dword:00000203\r\n" + tail));
}

TEST_F(SettingsTest, UnwritableStoreChangesNothing) {
    const std::string missing = m_Folder + "/missing";
    UseRegistry(missing + "/registry.reg");
    EXPECT_FALSE(platform::SettingsCreateKey(kKey));
    EXPECT_FALSE(platform::SettingsSetString(kKey, "Directory", "/x/", false));
    EXPECT_FALSE(platform::SettingsSetDword(kKey, "Port", 1));
    EXPECT_FALSE(platform::SettingsKeyExists(kKey));
    // A failed write must not create the folder it lacked.
    EXPECT_FALSE(fs::exists(missing));

    UseRegistry(m_Path);
    WriteFile(m_Path, "[HKEY_LOCAL_MACHINE\\K]\n");
    // A value takes one line with its name in quotes, so a name with a line break is refused and
    // the file keeps its bytes.
    EXPECT_FALSE(platform::SettingsSetString("K", "line\nbreak", "", false));
    EXPECT_EQ(ReadFile(m_Path), "[HKEY_LOCAL_MACHINE\\K]\n");
}

// Two writers set 50 values each while a reader reads: every value is in the file at the end.
TEST_F(SettingsTest, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 2;
    constexpr int kValues = 50;
    std::atomic<bool> bDone{false};
    // The reader ignores its results. It is there to keep the file being read while writers
    // replace it.
    std::thread reader([&bDone] {
        std::vector<std::string> names;
        while (!bDone) {
            platform::SettingsValueNames(kKey, names);
        }
    });
    std::vector<std::thread> writers;
    for (int nWriter = 0; nWriter < kWriters; ++nWriter) {
        writers.emplace_back([nWriter] {
            for (int n = 0; n < kValues; ++n) {
                const std::string name = "w" + std::to_string(nWriter) + "_" + std::to_string(n);
                // Each call changes one value but stores the whole file again. If two writers
                // worked from the same old contents, the later one would undo the other's value.
                // The names differ for each writer, so no value replaces another.
                EXPECT_TRUE(platform::SettingsSetDword(kKey, name.c_str(), n));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    // Set only after the writers have ended, so that the reader runs alongside all their writes.
    // It must be joined before bDone goes out of scope.
    bDone = true;
    reader.join();

    EXPECT_EQ(Entries(m_Folder), std::set<std::string>{"registry.reg"});
    std::vector<std::string> names;
    ASSERT_TRUE(platform::SettingsValueNames(kKey, names));
    // 2 writers with 50 values each make 100 names, from w0_0 to w1_49. The loop below then checks
    // that each name also kept its own number.
    EXPECT_EQ(names.size(), static_cast<size_t>(kWriters * kValues));
    for (int nWriter = 0; nWriter < kWriters; ++nWriter) {
        for (int n = 0; n < kValues; ++n) {
            const std::string name = "w" + std::to_string(nWriter) + "_" + std::to_string(n);
            EXPECT_EQ(GetDword(kKey, name.c_str()), static_cast<uint32_t>(n)) << name;
        }
    }
}

}  // namespace
