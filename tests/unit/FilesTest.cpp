// New files and appends never follow a link at their path nor touch an existing file.
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/System.h"
#include "tests/unit/PlatformTestSupport.h"

namespace {

using platformtest::ScratchFolder;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

class FilesTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(m_Folder.Path().empty()); }
    std::string PathOf(const char* name) const { return m_Folder.Path() + name; }

    ScratchFolder m_Folder;
};

TEST_F(FilesTest, CreateNewFileMakesAFileForTheOwnerOnly) {
    const std::string path = PathOf("new");
    std::FILE* pFile = platform::CreateNewFile(path.c_str());
    ASSERT_NE(nullptr, pFile);
    EXPECT_EQ(4u, std::fwrite("data", 1, 4, pFile));
    EXPECT_EQ(0, std::fclose(pFile));
    EXPECT_EQ("data", ReadFile(path));
    struct stat status {};
    ASSERT_EQ(0, stat(path.c_str(), &status));
    EXPECT_EQ(0u, status.st_mode & 077);
}

TEST_F(FilesTest, CreateNewFileRefusesAnExistingFileAndLeavesIt) {
    const std::string path = PathOf("existing");
    WriteFile(path, "kept");
    EXPECT_EQ(nullptr, platform::CreateNewFile(path.c_str()));
    EXPECT_EQ(EEXIST, platform::LastError());
    EXPECT_EQ("kept", ReadFile(path));
}

TEST_F(FilesTest, CreateNewFileFollowsNoLink) {
    const std::string target = PathOf("target");
    const std::string missing = PathOf("missing");
    WriteFile(target, "kept");
    ASSERT_EQ(0, symlink(target.c_str(), PathOf("link").c_str()));
    ASSERT_EQ(0, symlink(missing.c_str(), PathOf("dangling").c_str()));
    EXPECT_EQ(nullptr, platform::CreateNewFile(PathOf("link").c_str()));
    EXPECT_EQ(nullptr, platform::CreateNewFile(PathOf("dangling").c_str()));
    EXPECT_EQ("kept", ReadFile(target));
    EXPECT_NE(0, access(missing.c_str(), F_OK));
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

}  // namespace
