// Records of printed jobs kept for new jobs: a record says "done" before it is kept, is taken
// again only for its own folder and only while it is still the server's own regular file, and
// what the limits do not keep is left to its caller to delete.
#include "spool/CLPDFreeRecords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/unit/FakeFileSystem.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

using spooltest::FileExists;
using spooltest::ReadFile;
using spooltest::WriteFile;

class CLPDFreeRecordsTest : public ::testing::Test {
  protected:
    // A printed job's record in the test's folder; its length.
    size_t PutPrinted(const std::string& name) {
        const std::string text = "ZepLPDServer job record 3\nfile dfA.0001\nprinted\n";
        WriteFile(m_Folder.Path(name), text);
        return text.size();
    }

    std::string Directory() const { return m_Folder.Path(""); }

    spooltest::SpoolFolder m_Folder;
    spooltest::FakeFileSystem m_Files;
    CLPDFreeRecords m_Free{m_Files};
};

TEST_F(CLPDFreeRecordsTest, KeptRecordSaysDoneAndIsTakenForItsFolderOnly) {
    std::string path;
    size_t nLength = 0;
    EXPECT_EQ(nullptr, m_Free.Take(Directory(), path, nLength));

    const std::string record = m_Folder.Path("ZepLPDServer.0001.job");
    const size_t nPrinted = PutPrinted("ZepLPDServer.0001.job");
    ASSERT_TRUE(m_Free.Keep(Directory(), record, nPrinted));
    EXPECT_EQ("ZepLPDServer job record 3\nfile dfA.0001\nprinted\ndone\n", ReadFile(record));

    EXPECT_EQ(nullptr, m_Free.Take(Directory() + "other/", path, nLength));
    std::unique_ptr<platform::File> pRecord = m_Free.Take(Directory(), path, nLength);
    ASSERT_NE(nullptr, pRecord);
    EXPECT_EQ(record, path);
    EXPECT_EQ(ReadFile(record).size(), nLength);
    // Open for appends: the next job's line follows "done".
    ASSERT_TRUE(pRecord->Write("file cfB.0002\n", 14));
    pRecord.reset();
    EXPECT_EQ("ZepLPDServer job record 3\nfile dfA.0001\nprinted\ndone\nfile cfB.0002\n",
              ReadFile(record));
    EXPECT_EQ(nullptr, m_Free.Take(Directory(), path, nLength));
}

// A record that is too long, one beyond the list, and one that cannot take the line are not
// kept, and the first two are not written to.
TEST_F(CLPDFreeRecordsTest, RecordsTheLimitsDoNotKeepAreLeftToTheCaller) {
    const std::string longRecord = m_Folder.Path("ZepLPDServer.0001.job");
    const size_t nPrinted = PutPrinted("ZepLPDServer.0001.job");
    EXPECT_FALSE(m_Free.Keep(Directory(), longRecord, CLPDFreeRecords::kMaxLength));
    EXPECT_EQ(nPrinted, ReadFile(longRecord).size());

    for (size_t i = 0; i < CLPDFreeRecords::kMaxKept; ++i) {
        const std::string name = "ZepLPDServer." + std::to_string(1000 + i) + ".job";
        ASSERT_TRUE(m_Free.Keep(Directory(), m_Folder.Path(name), PutPrinted(name))) << i;
    }
    const std::string beyond = m_Folder.Path("ZepLPDServer.0002.job");
    EXPECT_FALSE(m_Free.Keep(Directory(), beyond, PutPrinted("ZepLPDServer.0002.job")));
    EXPECT_EQ(nPrinted, ReadFile(beyond).size());

    CLPDFreeRecords other(m_Files);
    m_Files.nSpaceLeft = 0;
    EXPECT_FALSE(other.Keep(Directory(), beyond, nPrinted));
}

// Something else at a kept record's path since (here a folder) is not taken.
TEST_F(CLPDFreeRecordsTest, RecordReplacedSinceIsForgotten) {
    const std::string record = m_Folder.Path("ZepLPDServer.0001.job");
    ASSERT_TRUE(m_Free.Keep(Directory(), record, PutPrinted("ZepLPDServer.0001.job")));
    ASSERT_TRUE(std::filesystem::remove(record));
    ASSERT_TRUE(std::filesystem::create_directory(record));

    std::string path;
    size_t nLength = 0;
    EXPECT_EQ(nullptr, m_Free.Take(Directory(), path, nLength));
    EXPECT_TRUE(std::filesystem::is_directory(record));
}

TEST_F(CLPDFreeRecordsTest, RemoveAllDeletesTheKeptRecords) {
    const std::string first = m_Folder.Path("ZepLPDServer.0001.job");
    const std::string second = m_Folder.Path("ZepLPDServer.0002.job");
    ASSERT_TRUE(m_Free.Keep(Directory(), first, PutPrinted("ZepLPDServer.0001.job")));
    ASSERT_TRUE(m_Free.Keep(Directory(), second, PutPrinted("ZepLPDServer.0002.job")));
    m_Free.RemoveAll();
    EXPECT_FALSE(FileExists(first));
    EXPECT_FALSE(FileExists(second));
    std::string path;
    size_t nLength = 0;
    EXPECT_EQ(nullptr, m_Free.Take(Directory(), path, nLength));
}

}  // namespace
