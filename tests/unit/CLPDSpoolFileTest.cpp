// A spool file while it is received: its name and exclusive creation, a full disk, and its
// deletion unless kept.
#include "spool/CLPDSpoolFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/System.h"
#include "tests/unit/FakeFileSystem.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

using spooltest::FileExists;
using spooltest::ReadFile;

class CLPDSpoolFileTest : public ::testing::Test {
  protected:
    std::string Dir() const { return m_Folder.Path(""); }

    spooltest::SpoolFolder m_Folder;
    spooltest::FakeFileSystem m_Files;
};

TEST_F(CLPDSpoolFileTest, NameIsTheClientsNameAndTheTickInFourDigits) {
    for (const uint32_t nTick : {0u, 7u, 12345u, 4294967295u}) {
        CLPDSpoolFile file(m_Files);
        ASSERT_EQ(1, file.Create(Dir().c_str(), "dfA001client", nTick));
        char szTick[8];
        std::snprintf(szTick, sizeof szTick, ".%04u", nTick % 10000);
        EXPECT_EQ(Dir() + "dfA001client" + szTick, file.Path());
        EXPECT_EQ(std::string("dfA001client") + szTick, file.Name());
    }
}

TEST_F(CLPDSpoolFileTest, TakenNamesAreSkippedAndNeverTouched) {
    spooltest::WriteFile(Dir() + "df.9998", "other job");
    spooltest::WriteFile(Dir() + "df.9999", "other job");
    CLPDSpoolFile file(m_Files);
    ASSERT_EQ(1, file.Create(Dir().c_str(), "df", 19998));
    EXPECT_EQ(Dir() + "df.0000", file.Path());
    EXPECT_EQ("other job", ReadFile(Dir() + "df.9998"));
    EXPECT_EQ("other job", ReadFile(Dir() + "df.9999"));
}

// A name whose file another job deletes just after the create found it taken is still not
// this job's: the next value is tried, and the job goes on.
TEST_F(CLPDSpoolFileTest, FileThatVanishesAfterTheFailedCreateStillCountsAsTaken) {
    spooltest::WriteFile(Dir() + "df.0005", "other job");
    m_Files.afterFailedCreate = [](const std::string& path) { std::remove(path.c_str()); };
    CLPDSpoolFile file(m_Files);
    ASSERT_EQ(1, file.Create(Dir().c_str(), "df", 5));
    EXPECT_EQ(Dir() + "df.0006", file.Path());
    EXPECT_EQ((std::vector<std::string>{Dir() + "df.0005", Dir() + "df.0006"}), m_Files.Created());
}

TEST_F(CLPDSpoolFileTest, AnyOtherFailureEndsTheSearchAtOnce) {
    const std::string missing = Dir() + "missing/";
    CLPDSpoolFile file(m_Files);
    EXPECT_EQ(0, file.Create(missing.c_str(), "df", 5));
    EXPECT_EQ(testsupport::kErrorPathNotFound, platform::LastError());
    EXPECT_EQ(missing + "df.0005", file.Path());

    m_Files.failCreate = [](const std::string&) { return true; };
    CLPDSpoolFile refused(m_Files);
    EXPECT_EQ(0, refused.Create(Dir().c_str(), "df", 6));
    EXPECT_EQ(2u, m_Files.Created().size());
}

TEST_F(CLPDSpoolFileTest, WrittenPiecesReachTheFileWhenClosed) {
    CLPDSpoolFile file(m_Files);
    ASSERT_EQ(1, file.Create(Dir().c_str(), "df", 1));
    const std::string data = spooltest::Pattern(200000);
    for (size_t nAt = 0; nAt < data.size(); nAt += 16384) {
        ASSERT_EQ(1, file.Write(data.data() + nAt, std::min<size_t>(16384, data.size() - nAt)));
    }
    EXPECT_EQ(1, file.Close(true));
    EXPECT_EQ(data, ReadFile(file.Path()));
    file.Keep();
}

TEST_F(CLPDSpoolFileTest, FullDiskFailsTheWriteOrTheClose) {
    struct Case {
        long long nSpace;
        size_t nLength;
        bool bWriteFails;
    };
    // Small writes are buffered, so the disk's answer comes at the close; a large one goes
    // to the disk at once.
    const std::vector<Case> cases = {{100, 101, false}, {100000, 200000, true}, {0, 1, false}};
    for (const Case& c : cases) {
        m_Files.nSpaceLeft = c.nSpace;
        CLPDSpoolFile file(m_Files);
        ASSERT_EQ(1, file.Create(Dir().c_str(), "df", 1));
        const std::string data(c.nLength, 'x');
        const int bWritten = file.Write(data.data(), data.size());
        EXPECT_EQ(c.bWriteFails ? 0 : 1, bWritten);
        EXPECT_EQ(0, file.Close());
        EXPECT_EQ(ENOSPC, platform::LastError());
        file.Discard();
        EXPECT_FALSE(FileExists(file.Path()));
    }
}

TEST_F(CLPDSpoolFileTest, FileIsDeletedUnlessKept) {
    std::string discarded;
    std::string kept;
    {
        CLPDSpoolFile file(m_Files);
        ASSERT_EQ(1, file.Create(Dir().c_str(), "df", 1));
        discarded = file.Path();
        ASSERT_EQ(1, file.Write("x", 1));
    }
    {
        CLPDSpoolFile file(m_Files);
        ASSERT_EQ(1, file.Create(Dir().c_str(), "df", 2));
        kept = file.Path();
        ASSERT_EQ(1, file.Close());
        file.Keep();
    }
    EXPECT_FALSE(FileExists(discarded));
    EXPECT_TRUE(FileExists(kept));
}

}  // namespace
