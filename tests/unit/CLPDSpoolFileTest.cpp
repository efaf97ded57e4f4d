// A spool file while it is received: its name and exclusive creation, a full disk, and its
// deletion unless kept.
#include "spool/CLPDSpoolFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Pieces of any length reach the disk in writes of a full buffer, so that every write but the
// last starts at a multiple of the buffer's length.
TEST_F(CLPDSpoolFileTest, FileIsWrittenInWholeBuffers) {
    const size_t nBuffer = CLPDSpoolFile::kBufferSize;
    const std::string data = spooltest::Pattern(5 * nBuffer + 777);
    const std::vector<size_t> pieces = {16384, 3884, 16384, 1, 100, 12000, 16384};
    CLPDSpoolFile file(m_Files);
    ASSERT_EQ(1, file.Create(Dir().c_str(), "df", 1));
    size_t nAt = 0;
    for (size_t nPiece = 0; nAt < data.size(); ++nPiece) {
        const size_t nLength = std::min(pieces[nPiece % pieces.size()], data.size() - nAt);
        ASSERT_EQ(1, file.Write(data.data() + nAt, nLength));
        nAt += nLength;
    }
    EXPECT_EQ(1, file.Close());
    EXPECT_EQ((std::vector<size_t>{nBuffer, nBuffer, nBuffer, nBuffer, nBuffer, 777}),
              m_Files.WriteLengths());
    EXPECT_EQ(data, ReadFile(file.Path()));
    file.Keep();
}

// Bytes placed in the room and committed are the file's, in order; the room is never larger
// than asked for nor than the buffer's rest, and the buffer no larger than the file expected.
TEST_F(CLPDSpoolFileTest, BytesPlacedInTheRoomReachTheFile) {
    struct Case {
        uint64_t nExpected;
        size_t nLength;
        size_t nFirstRoom;
    };
    const std::vector<Case> cases = {{100, 100, 100},
                                     {1, 1, 1},
                                     {3 * CLPDSpoolFile::kBufferSize, 600000, 16384},
                                     {1ull << 40, 70000, 16384}};
    for (const Case& c : cases) {
        const std::string data = spooltest::Pattern(c.nLength);
        CLPDSpoolFile file(m_Files);
        file.Expect(c.nExpected, false);
        ASSERT_EQ(1, file.Create(Dir().c_str(), "df", 1));
        size_t nAt = 0;
        for (int nPieces = 0; nAt < data.size(); ++nPieces) {
            ASSERT_LT(nPieces, 1000);
            size_t nRoom = 0;
            unsigned char* pRoom = file.Room(std::min<size_t>(16384, data.size() - nAt), nRoom);
            if (nPieces == 0) {
                EXPECT_EQ(c.nFirstRoom, nRoom);
            }
            ASSERT_GT(nRoom, 0u);
            std::memcpy(pRoom, data.data() + nAt, nRoom);
            ASSERT_EQ(1, file.Commit(nRoom));
            nAt += nRoom;
        }
        EXPECT_EQ(1, file.Close());
        EXPECT_EQ(data, ReadFile(file.Path()));
    }
}

// With a full disk the rest of the file is still taken into the room and dropped, so that the
// client can be read to its end; every later commit and the close fail.
TEST_F(CLPDSpoolFileTest, RoomIsStillGivenAfterAFailedWrite) {
    m_Files.nSpaceLeft = 1000;
    CLPDSpoolFile file(m_Files);
    file.Expect(3 * CLPDSpoolFile::kBufferSize, false);
    ASSERT_EQ(1, file.Create(Dir().c_str(), "df", 1));
    int nFailed = 0;
    for (size_t nAt = 0; nAt < 3 * CLPDSpoolFile::kBufferSize;) {
        size_t nRoom = 0;
        unsigned char* pRoom = file.Room(16384, nRoom);
        ASSERT_NE(nullptr, pRoom);
        ASSERT_GT(nRoom, 0u);
        std::memset(pRoom, 'x', nRoom);
        nFailed += file.Commit(nRoom) == 0 ? 1 : 0;
        nAt += nRoom;
    }
    EXPECT_EQ(3 * CLPDSpoolFile::kBufferSize / 16384 - 15, static_cast<size_t>(nFailed));
    EXPECT_EQ(0, file.Close());
    EXPECT_EQ(ENOSPC, platform::LastError());
}

// A file that will be synced is sent on to the disk while it is written, in steps of several
// buffers; one that will not is never sent on.
TEST_F(CLPDSpoolFileTest, DurableFileIsSentOnToTheDiskWhileItIsWritten) {
    const std::string data(10 << 20, 'x');
    const size_t nBuffers = data.size() / CLPDSpoolFile::kBufferSize;
    for (const bool bDurable : {true, false}) {
        spooltest::FakeFileSystem files;
        CLPDSpoolFile file(files);
        file.Expect(data.size(), bDurable);
        ASSERT_EQ(1, file.Create(Dir().c_str(), bDurable ? "durable" : "plain", 1));
        ASSERT_EQ(1, file.Write(data.data(), data.size()));
        EXPECT_EQ(1, file.Close(bDurable));
        if (bDurable) {
            EXPECT_GT(files.StartedSyncs(), 0);
            EXPECT_LT(static_cast<size_t>(files.StartedSyncs()), nBuffers / 2);
        } else {
            EXPECT_EQ(0, files.StartedSyncs());
        }
        EXPECT_EQ(bDurable ? 1 : 0, files.Syncs());
        EXPECT_EQ(data.size(), ReadFile(file.Path()).size());
    }
}

// Sending on is only a hint: when the disk fails, the sync at the close says so.
TEST_F(CLPDSpoolFileTest, FailingDiskShowsAtTheSyncOfTheClose) {
    m_Files.bFailSyncs = true;
    const std::string data(10 << 20, 'x');
    CLPDSpoolFile file(m_Files);
    file.Expect(data.size(), true);
    ASSERT_EQ(1, file.Create(Dir().c_str(), "df", 1));
    EXPECT_EQ(1, file.Write(data.data(), data.size()));
    EXPECT_EQ(0, file.Close(true));
    EXPECT_EQ(EIO, platform::LastError());
}

TEST_F(CLPDSpoolFileTest, FullDiskFailsTheWriteOrTheClose) {
    struct Case {
        long long nSpace;
        size_t nLength;
        bool bWriteFails;
    };
    // Small writes are buffered, so the disk's answer comes at the close; one that fills the
    // buffer goes to the disk at once.
    const std::vector<Case> cases = {
        {100, 101, false}, {100000, CLPDSpoolFile::kBufferSize + 1, true}, {0, 1, false}};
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
