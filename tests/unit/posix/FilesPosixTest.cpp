// The file system of the spool folder and the log's appends on POSIX: new files are the owner's
// only, no call follows a link at its path, appends write only a regular file and never wait for
// what is at the path, and a folder that cannot take a new file says why in errno.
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

class FilesPosixTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(m_Folder.Path().empty()); }
    std::string PathOf(const char* name) const { return m_Folder.Path() + name; }

    ScratchFolder m_Folder;
};

platform::FileSystem& Files() {
    return platform::FileSystem::System();
}

TEST_F(FilesPosixTest, CreateNewMakesAFileForTheOwnerOnly) {
    const std::string path = PathOf("new");
    std::unique_ptr<platform::File> pFile = Files().CreateNew(path.c_str());
    ASSERT_NE(nullptr, pFile);
    EXPECT_TRUE(pFile->Close());
    struct stat status {};
    ASSERT_EQ(0, stat(path.c_str(), &status));
    EXPECT_EQ(0u, status.st_mode & 077);
}

TEST_F(FilesPosixTest, CreateNewFollowsNoLinkAndCallsItTaken) {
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

TEST_F(FilesPosixTest, OpenForReadingFollowsNoLink) {
    const std::string path = PathOf("data");
    WriteFile(path, "0123456789");
    ASSERT_EQ(0, symlink(path.c_str(), PathOf("link").c_str()));
    EXPECT_EQ(nullptr, Files().OpenForReading(PathOf("link").c_str()));
    EXPECT_EQ(nullptr, Files().OpenForReading(PathOf("missing").c_str()));
    EXPECT_EQ(ENOENT, platform::LastError());
}

TEST_F(FilesPosixTest, RemoveDeletesALinkAndNotItsTarget) {
    const std::string target = PathOf("target");
    WriteFile(target, "kept");
    ASSERT_EQ(0, symlink(target.c_str(), PathOf("link").c_str()));
    EXPECT_TRUE(Files().Remove(PathOf("link").c_str()));
    EXPECT_EQ("kept", ReadFile(target));
    EXPECT_TRUE(Files().Remove(target.c_str()));
    EXPECT_FALSE(Files().Remove(target.c_str()));
    EXPECT_EQ(ENOENT, platform::LastError());
}

TEST_F(FilesPosixTest, AppendToFileFollowsNoLink) {
    const std::string target = PathOf("target");
    WriteFile(target, "kept");
    ASSERT_EQ(0, symlink(target.c_str(), PathOf("link").c_str()));
    EXPECT_FALSE(platform::AppendToFile(PathOf("link").c_str(), "x", 1));
    EXPECT_EQ(ELOOP, platform::LastError());
    EXPECT_EQ("kept", ReadFile(target));
}

// Something other than a regular file at the path is not written, and the append returns at
// once: for AppendToFile, and for an AppendingFile whose file was moved away for it. Each case
// makes its thing at the path and returns a descriptor of it to read from (what reached it) and
// close, or -1.
TEST_F(FilesPosixTest, AppendToFileWritesNothingButARegularFile) {
    const std::string moved = PathOf("moved");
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
        {"link to the file before", ELOOP,
         [&moved](const std::string& path) {
             if (!std::filesystem::exists(moved)) {
                 WriteFile(moved, "");
             }
             EXPECT_EQ(0, symlink(moved.c_str(), path.c_str()));
             return -1;
         }},
    };
    for (const bool bHeld : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (bHeld ? ", held file moved away" : ""));
            const std::string path = PathOf(c.name) + (bHeld ? ".held" : "");
            const std::unique_ptr<platform::AppendingFile> pFile =
                platform::AppendingFile::Create();
            if (bHeld) {
                ASSERT_TRUE(pFile->Append(path.c_str(), "first\r\n", 7));
                ASSERT_EQ(0, rename(path.c_str(), moved.c_str()));
            }
            const int fd = c.make(path);
            const std::string movedBefore = bHeld ? ReadFile(moved) : std::string();
            // On its own thread, so that an open that waits for a FIFO's reader fails the test
            // instead of hanging it: a reader opened after the bound releases it.
            auto append = std::async(std::launch::async, [&] {
                const bool bWritten = bHeld ? pFile->Append(path.c_str(), "line\r\n", 6)
                                            : platform::AppendToFile(path.c_str(), "line\r\n", 6);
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
            if (bHeld) {
                EXPECT_EQ(movedBefore, ReadFile(moved));
            }
            std::filesystem::remove(moved);
        }
    }
}

TEST_F(FilesPosixTest, AppendToFileWritesNoDevice) {
    EXPECT_FALSE(platform::AppendToFile("/dev/null", "x", 1));
    EXPECT_EQ(EINVAL, platform::LastError());
}

TEST_F(FilesPosixTest, CanCreateFileInSaysWhyNot) {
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
