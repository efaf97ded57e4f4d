// The file system of the spool folder and the log's appends on every system: new files never
// touch an existing file, files are read, renamed in one step, removed and listed, appends add
// to a file, and a folder is probed for new files.
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/System.h"
#include "tests/common/Files.h"
#include "tests/common/SystemErrors.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Runs the platform's file calls on real files in a scratch folder and checks the outcome on disk
// with the test helpers, so a call's own return value is not the sole evidence. The fixture is
// built anew for each test, so no test sees another's files. The tests start with single calls for
// create, read, rename, remove and list. They then turn to the appends, which keep one object
// across changes to the path and use it from several threads at once.
class FilesTest : public testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so no test works on paths built from
    // an empty folder name.
    void SetUp() override { ASSERT_FALSE(m_Folder.Path().empty()); }
    // The name is joined without a separator, so the folder's path has to end in one.
    std::string PathOf(const char* name) const { return m_Folder.Path() + name; }

    testsupport::ScratchFolder m_Folder;
};

platform::FileSystem& Files() {
    return platform::FileSystem::System();
}

// Reads in pieces of at most three bytes so that a longer text takes several calls, each
// continuing where the last stopped: ten bytes need at least four. Zero and negative results both
// end the loop, so a read error shows up only as a text that is too short.
std::string ReadWhole(platform::File& file) {
    std::string text;
    char buffer[3];
    for (int nRead; (nRead = file.Read(buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(nRead));
    }
    return text;
}

TEST_F(FilesTest, CreateNewMakesAFileToWriteOnce) {
    const std::string path = PathOf("new");
    std::unique_ptr<platform::File> pFile = Files().CreateNew(path.c_str());
    ASSERT_NE(nullptr, pFile);
    EXPECT_TRUE(pFile->Write("da", 2));
    EXPECT_TRUE(pFile->Write("ta", 2));
    EXPECT_TRUE(pFile->Sync());
    EXPECT_TRUE(pFile->Close());
    // A closed file refuses further writes, and the content check below confirms that the refused
    // byte did not reach the disk.
    EXPECT_FALSE(pFile->Write("x", 1));
    EXPECT_EQ("data", ReadFile(path));
}

TEST_F(FilesTest, CreateNewRefusesAnExistingFileAndSaysItExists) {
    const std::string path = PathOf("existing");
    WriteFile(path, "kept");
    EXPECT_EQ(nullptr, Files().CreateNew(path.c_str()));
    // The error is checked before any other file call, which could replace it.
    EXPECT_TRUE(platform::IsFileExistsError(platform::LastError()));
    EXPECT_EQ("kept", ReadFile(path));
}

TEST_F(FilesTest, CreateNewInAMissingFolderIsNotAnExistingPath) {
    EXPECT_EQ(nullptr, Files().CreateNew(PathOf("missing/new").c_str()));
    // A missing parent folder also fails the create, but a caller must be able to tell it from a
    // name already taken.
    EXPECT_FALSE(platform::IsFileExistsError(platform::LastError()));
}

TEST_F(FilesTest, OpenForReadingReadsToTheEnd) {
    const std::string path = PathOf("data");
    WriteFile(path, "0123456789");
    std::unique_ptr<platform::File> pFile = Files().OpenForReading(path.c_str());
    ASSERT_NE(nullptr, pFile);
    EXPECT_EQ("0123456789", ReadWhole(*pFile));
    // At the end of the file, a read of no bytes gives 0 even with a null buffer.
    EXPECT_EQ(0, pFile->Read(nullptr, 0));
    EXPECT_FALSE(pFile->Write("x", 1));
    EXPECT_EQ(nullptr, Files().OpenForReading(PathOf("missing").c_str()));
    EXPECT_EQ(testsupport::kErrorFileNotFound, platform::LastError());
}

TEST_F(FilesTest, RenameReplacesTheTargetInOneStep) {
    // Each pass writes a different text, so the durable rename cannot pass on what the plain one
    // left behind.
    for (const bool bDurable : {false, true}) {
        WriteFile(PathOf("new"), bDurable ? "durable" : "plain");
        WriteFile(PathOf("record"), "old");
        EXPECT_TRUE(Files().Rename(PathOf("new").c_str(), PathOf("record").c_str(), bDurable));
        EXPECT_EQ(bDurable ? "durable" : "plain", ReadFile(PathOf("record")));
        EXPECT_FALSE(testsupport::FileExists(PathOf("new")));
    }
    EXPECT_FALSE(Files().Rename(PathOf("missing").c_str(), PathOf("record").c_str(), false));
    // The failed rename must leave the target as the last pass of the loop left it.
    EXPECT_EQ("durable", ReadFile(PathOf("record")));
}

TEST_F(FilesTest, RemoveDeletesTheFile) {
    const std::string path = PathOf("file");
    WriteFile(path, "gone");
    EXPECT_TRUE(Files().Remove(path.c_str()));
    EXPECT_FALSE(testsupport::FileExists(path));
    EXPECT_FALSE(Files().Remove(path.c_str()));
    EXPECT_EQ(testsupport::kErrorFileNotFound, platform::LastError());
}

TEST_F(FilesTest, ListFolderNamesEveryEntry) {
    WriteFile(PathOf("one"), "");
    WriteFile(PathOf("two"), "");
    ASSERT_TRUE(std::filesystem::create_directory(PathOf("sub")));
    std::vector<std::string> names;
    ASSERT_TRUE(Files().ListFolder(m_Folder.Path().c_str(), names));
    // The order in which a folder lists its entries is not fixed, so the names are sorted before
    // the comparison.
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

// Each append reaches the file at the path at that moment, whatever became of the file of the
// append before it.
TEST_F(FilesTest, AppendingFileFollowsWhatThePathNames) {
    const std::string path = PathOf("log");
    const std::string other = PathOf("other");
    const std::string moved = PathOf("log.1");
    // The two texts differ only when the second append goes to another path: there "other" holds
    // the second line while "log" keeps the first.
    const struct {
        const char* name;
        std::function<void()> change;
        const char* pszAppendedTo;  // the path of the second append
        std::string expected;       // at that path afterwards
        std::string first;          // at path afterwards
    } cases[] = {
        {"nothing changed", [] {}, "log", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"moved away", [&] { std::filesystem::rename(path, moved); }, "log", "two\r\n", "two\r\n"},
        {"deleted", [&] { std::filesystem::remove(path); }, "log", "two\r\n", "two\r\n"},
        {"replaced",
         [&] {
             WriteFile(other, "new\r\n");
             std::filesystem::rename(other, path);
         },
         "log", "new\r\ntwo\r\n", "new\r\ntwo\r\n"},
        {"another path", [] {}, "other", "two\r\n", "one\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so leftovers go first; removing a file that does not exist
        // is no error here.
        std::filesystem::remove(path);
        std::filesystem::remove(other);
        std::filesystem::remove(moved);
        const std::unique_ptr<platform::AppendingFile> pFile = platform::AppendingFile::Create();
        ASSERT_TRUE(pFile->Append(path.c_str(), "one\r\n", 5));
        // The change happens while the appending object is still alive, so anything it keeps from
        // the first append is put to the test by the second.
        c.change();
        const std::string second = PathOf(c.pszAppendedTo);
        ASSERT_TRUE(pFile->Append(second.c_str(), "two\r\n", 5));
        EXPECT_EQ(c.expected, ReadFile(second));
        EXPECT_EQ(c.first, ReadFile(path));
        // Only the case that moves the log makes this file, and it must hold the first line alone.
        if (std::filesystem::exists(moved)) {
            EXPECT_EQ("one\r\n", ReadFile(moved));
        }
    }
}

// Threads that append to one log at once, while the log is moved away once, lose no line and
// cut none: each line is whole in the moved file or in the new one.
TEST_F(FilesTest, AppendsOfSeveralThreadsAtOnceLandWhole) {
    const std::string path = PathOf("log");
    const std::string moved = PathOf("log.1");
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    // Thread and line number make every line unique, so a lost, doubled or mixed line shows in the
    // final comparison.
    const auto lineOf = [](int nThread, int nLine) {
        return "thread " + std::to_string(nThread) + " line " + std::to_string(nLine) +
               std::string(80, '.');
    };
    const std::unique_ptr<platform::AppendingFile> pFile = platform::AppendingFile::Create();
    std::atomic<int> nFailed{0};
    std::atomic<int> nAppended{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the rest is
        // shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string line = lineOf(t, i) + "\r\n";
                if (!pFile->Append(path.c_str(), line.data(), line.size())) {
                    ++nFailed;
                }
                // Failed appends count too, otherwise the wait below might never end.
                ++nAppended;
            }
        });
    }
    // Holds the move back until half of the appends are done, 1200 of 2400, so that the log exists
    // and the threads are likely still writing.
    while (nAppended.load() < kThreads * kLines / 2) {
        std::this_thread::yield();
    }
    std::filesystem::rename(path, moved);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, nFailed.load());

    std::vector<std::string> lines;
    for (const std::string& text : {ReadFile(moved), ReadFile(path)}) {
        size_t nStart = 0;
        for (size_t nEnd; (nEnd = text.find("\r\n", nStart)) != std::string::npos;
             nStart = nEnd + 2) {
            lines.push_back(text.substr(nStart, nEnd - nStart));
        }
        // After the last line end, the start must equal the text's size. For "a\r\nb" it would be
        // 3 against a size of 4, which reveals the unfinished line.
        EXPECT_EQ(nStart, text.size()) << "a line cut short";
    }
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) {
            expected.push_back(lineOf(t, i));
        }
    }
    // Threads interleave freely and the lines are split over two files, so both lists are sorted:
    // what counts is which lines arrived, not their order.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, lines);
}

TEST_F(FilesTest, CanCreateFileInLeavesNothingBehind) {
    EXPECT_TRUE(platform::CanCreateFileIn(m_Folder.Path().c_str()));
    // The folder was empty before the probe, so any entry now would be one that the probe left.
    EXPECT_TRUE(std::filesystem::is_empty(m_Folder.Path()));
}

}  // namespace
