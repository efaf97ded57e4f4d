// The file system of the spool folder and the log's appends: new files and appends never follow
// a link at their path nor touch an existing file; appends write only a regular file and never
// wait for what is at the path.
#include "platform/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/System.h"
#include "tests/common/Files.h"
#include "tests/unit/PlatformTestSupport.h"

namespace {

using platformtest::ScratchFolder;

using testsupport::ReadFile;
using testsupport::WriteFile;

class FilesTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(m_Folder.Path().empty()); }
    std::string PathOf(const char* name) const { return m_Folder.Path() + name; }

    ScratchFolder m_Folder;
};

platform::FileSystem& Files() {
    return platform::FileSystem::System();
}

std::string ReadWhole(platform::File& file) {
    std::string text;
    char buffer[3];
    for (int nRead; (nRead = file.Read(buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(nRead));
    }
    return text;
}

TEST_F(FilesTest, CreateNewMakesAFileForTheOwnerOnly) {
    const std::string path = PathOf("new");
    std::unique_ptr<platform::File> pFile = Files().CreateNew(path.c_str());
    ASSERT_NE(nullptr, pFile);
    EXPECT_TRUE(pFile->Write("da", 2));
    EXPECT_TRUE(pFile->Write("ta", 2));
    EXPECT_TRUE(pFile->Sync());
    EXPECT_TRUE(pFile->Close());
    EXPECT_FALSE(pFile->Write("x", 1));
    EXPECT_EQ("data", ReadFile(path));
    struct stat status {};
    ASSERT_EQ(0, stat(path.c_str(), &status));
    EXPECT_EQ(0u, status.st_mode & 077);
}

TEST_F(FilesTest, CreateNewRefusesAnExistingFileAndSaysItExists) {
    const std::string path = PathOf("existing");
    WriteFile(path, "kept");
    EXPECT_EQ(nullptr, Files().CreateNew(path.c_str()));
    EXPECT_TRUE(platform::IsFileExistsError(platform::LastError()));
    EXPECT_EQ("kept", ReadFile(path));
}

TEST_F(FilesTest, CreateNewInAMissingFolderIsNotAnExistingPath) {
    EXPECT_EQ(nullptr, Files().CreateNew(PathOf("missing/new").c_str()));
    EXPECT_FALSE(platform::IsFileExistsError(platform::LastError()));
}

TEST_F(FilesTest, CreateNewFollowsNoLinkAndCallsItTaken) {
    const std::string target = PathOf("target");
    const std::string missing = PathOf("missing");
    WriteFile(target, "kept");
    ASSERT_EQ(0, symlink(target.c_str(), PathOf("link").c_str()));
    ASSERT_EQ(0, symlink(missing.c_str(), PathOf("dangling").c_str()));
    EXPECT_EQ(nullptr, Files().CreateNew(PathOf("link").c_str()));
    EXPECT_EQ(nullptr, Files().CreateNew(PathOf("dangling").c_str()));
    EXPECT_TRUE(platform::IsFileExistsError(platform::LastError()));
    EXPECT_EQ("kept", ReadFile(target));
    EXPECT_NE(0, access(missing.c_str(), F_OK));
}

TEST_F(FilesTest, OpenForReadingReadsToTheEndAndFollowsNoLink) {
    const std::string path = PathOf("data");
    WriteFile(path, "0123456789");
    std::unique_ptr<platform::File> pFile = Files().OpenForReading(path.c_str());
    ASSERT_NE(nullptr, pFile);
    EXPECT_EQ("0123456789", ReadWhole(*pFile));
    EXPECT_EQ(0, pFile->Read(nullptr, 0));
    EXPECT_FALSE(pFile->Write("x", 1));

    ASSERT_EQ(0, symlink(path.c_str(), PathOf("link").c_str()));
    EXPECT_EQ(nullptr, Files().OpenForReading(PathOf("link").c_str()));
    EXPECT_EQ(nullptr, Files().OpenForReading(PathOf("missing").c_str()));
    EXPECT_EQ(ENOENT, platform::LastError());
}

TEST_F(FilesTest, RenameReplacesTheTargetInOneStep) {
    for (const bool bDurable : {false, true}) {
        WriteFile(PathOf("new"), bDurable ? "durable" : "plain");
        WriteFile(PathOf("record"), "old");
        EXPECT_TRUE(Files().Rename(PathOf("new").c_str(), PathOf("record").c_str(), bDurable));
        EXPECT_EQ(bDurable ? "durable" : "plain", ReadFile(PathOf("record")));
        EXPECT_NE(0, access(PathOf("new").c_str(), F_OK));
    }
    EXPECT_FALSE(Files().Rename(PathOf("missing").c_str(), PathOf("record").c_str(), false));
    EXPECT_EQ("durable", ReadFile(PathOf("record")));
}

TEST_F(FilesTest, RemoveDeletesALinkAndNotItsTarget) {
    const std::string target = PathOf("target");
    WriteFile(target, "kept");
    ASSERT_EQ(0, symlink(target.c_str(), PathOf("link").c_str()));
    EXPECT_TRUE(Files().Remove(PathOf("link").c_str()));
    EXPECT_EQ("kept", ReadFile(target));
    EXPECT_TRUE(Files().Remove(target.c_str()));
    EXPECT_FALSE(Files().Remove(target.c_str()));
    EXPECT_EQ(ENOENT, platform::LastError());
}

TEST_F(FilesTest, ListFolderNamesEveryEntry) {
    WriteFile(PathOf("one"), "");
    WriteFile(PathOf("two"), "");
    ASSERT_EQ(0, mkdir(PathOf("sub").c_str(), 0700));
    std::vector<std::string> names;
    ASSERT_TRUE(Files().ListFolder(m_Folder.Path().c_str(), names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"one", "sub", "two"}), names);
    EXPECT_FALSE(Files().ListFolder(PathOf("missing").c_str(), names));
}

TEST_F(FilesTest, AppendToFileCreatesAndAppends) {
    const std::string path = PathOf("log");
    ASSERT_TRUE(platform::AppendToFile(path.c_str(), "one\r\n", 5));
    ASSERT_TRUE(platform::AppendToFile(path.c_str(), "two\r\n", 5));
    EXPECT_EQ("one\r\ntwo\r\n", ReadFile(path));
}

TEST_F(FilesTest, AppendToFileFollowsNoLink) {
    const std::string target = PathOf("target");
    WriteFile(target, "kept");
    ASSERT_EQ(0, symlink(target.c_str(), PathOf("link").c_str()));
    EXPECT_FALSE(platform::AppendToFile(PathOf("link").c_str(), "x", 1));
    EXPECT_EQ(ELOOP, platform::LastError());
    EXPECT_EQ("kept", ReadFile(target));
}

// Something other than a regular file at the path is not written, and the append returns at
// once. Each case makes its thing at the path and returns a descriptor of it to read from (what
// reached it) and close, or -1.
TEST_F(FilesTest, AppendToFileWritesNothingButARegularFile) {
    const struct {
        const char* name;
        int nError;
        std::function<int(const std::string&)> make;
    } cases[] = {
        {"FIFO without a reader", ENXIO,
         [](const std::string& path) {
             EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
             return -1;
         }},
        {"FIFO with a reader", EINVAL,
         [](const std::string& path) {
             EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
             return open(path.c_str(), O_RDONLY | O_NONBLOCK);
         }},
        {"folder", EISDIR,
         [](const std::string& path) {
             EXPECT_EQ(0, mkdir(path.c_str(), 0700));
             return -1;
         }},
        {"socket", ENXIO,
         [](const std::string& path) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
             EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
             EXPECT_EQ(0, listen(fd, 1));
             return fd;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = PathOf(c.name);
        const int fd = c.make(path);
        // On its own thread, so that an open that waits for a FIFO's reader fails the test
        // instead of hanging it: a reader opened after the bound releases it.
        auto append = std::async(std::launch::async, [&path] {
            const bool bWritten = platform::AppendToFile(path.c_str(), "line\r\n", 6);
            return std::make_pair(bWritten, platform::LastError());
        });
        int nRelease = -1;
        if (append.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the append waits";
            nRelease = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        }
        const auto [bWritten, nError] = append.get();
        close(nRelease);
        EXPECT_FALSE(bWritten);
        EXPECT_EQ(c.nError, nError) << std::strerror(nError);
        if (fd >= 0) {
            char byte = 0;
            EXPECT_GT(1, read(fd, &byte, 1));
            close(fd);
        }
    }
}

TEST_F(FilesTest, AppendToFileWritesNoDevice) {
    EXPECT_FALSE(platform::AppendToFile("/dev/null", "x", 1));
    EXPECT_EQ(EINVAL, platform::LastError());
}

TEST_F(FilesTest, CanCreateFileInLeavesNothingBehind) {
    EXPECT_TRUE(platform::CanCreateFileIn(m_Folder.Path().c_str()));
    EXPECT_TRUE(std::filesystem::is_empty(m_Folder.Path()));
}

TEST_F(FilesTest, CanCreateFileInSaysWhyNot) {
    WriteFile(PathOf("plain"), "");
    const struct {
        const char* folder;
        int nError;
    } cases[] = {{"missing/", ENOENT}, {"plain/", ENOTDIR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_FALSE(platform::CanCreateFileIn(PathOf(c.folder).c_str()));
        EXPECT_EQ(c.nError, platform::LastError());
    }
}

}  // namespace
