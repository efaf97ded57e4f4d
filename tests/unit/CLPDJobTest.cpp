// The print job: its record, the copy to the output device with its pacing, limit and cancel
// rules (on a fake clock and device), and its status line.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "spool/CLPDJob.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

using spooltest::ErrorText;
using spooltest::FileExists;
using spooltest::Pattern;

// Runs CLPDJob::Print against a fake clock and output device: a test sets what each open or write
// does and how long it takes, then compares the attempts, sleeps and bytes the fake recorded. The
// jobs' files lie in a spool folder, where deletion is checked, and log texts are compared whole.
// The other fixtures build on CLPDJobTest, some with a table of cases. In these tests a result of
// 1 does not mean printed, since cancelled and abandoned jobs return it too; with 0, a data file
// that exists stays until the job is destroyed.
const std::string kFailure =
    "CLPDJob::Print: Failed to write to printer \"printer\": " + ErrorText(EIO);
const std::string kCancelled = "CLPDJob::Print: Job cancelled\r\n";
const std::string kAbandoned = "CLPDJob::Print: Abandoning job\r\n";

std::string Repeat(const std::string& text, int nTimes) {
    std::string all;
    for (int i = 0; i < nTimes; ++i) {
        all += text;
    }
    return all;
}

class CLPDJobTest : public ::testing::Test {
  protected:
    // Keeps the path aside because the job forgets it: DataFiles() is empty once Print has deleted
    // the files, and the tests still have to look for the file on disk.
    std::unique_ptr<CLPDJob> Job(const std::string& data) {
        auto pJob = spooltest::MakeJob(m_Folder, data);
        m_DataFile = pJob->DataFiles()[0].m_Path;
        return pJob;
    }

    spooltest::SpoolFolder m_Folder;
    spooltest::FakeEnvironment m_Env;
    std::string m_DataFile;
};

// A job whose reception ends before anything arrived names no file and holds no socket:
// dropping it leaves the spool folder as it was, and printing it touches no device.
TEST_F(CLPDJobTest, AJobThatReceivedNothingDeletesAndPrintsNothing) {
    const std::string otherJob = m_Folder.Path("dfA001other.0001");
    spooltest::WriteFile(otherJob, "another job's data");
    {
        // The inner scope ends the job before the folder is looked at, so the checks below cover
        // its destructor as well as Print.
        CLPDJob job(nullptr);
        EXPECT_EQ(job.Print("printer", m_Env), 0);
    }
    EXPECT_EQ(spooltest::ReadFile(otherJob), "another job's data");
    EXPECT_TRUE(m_Env.Attempts().empty());
    EXPECT_EQ(m_Folder.LogMessages(), "CLPDJob::Print: Called with datafile not set\r\n");
}

TEST_F(CLPDJobTest, DestructionClosesTheSocketAndDeletesBothFiles) {
    CTCPSocket socket;
    ASSERT_EQ(socket.Startup(), 1);
    ASSERT_EQ(socket.Create(), 1);
    auto pJob = Job("data");
    const std::string control = m_Folder.Path("cfA001client.0001");
    spooltest::WriteFile(control, "Halice\n");
    std::snprintf(pJob->m_szControlFile, sizeof pJob->m_szControlFile, "%s", control.c_str());
    // The job closes this socket but does not own the object, which must outlive the job. The test
    // reads m_hSocket after the reset and calls Cleanup itself.
    pJob->m_Socket = &socket;

    pJob.reset();
    EXPECT_EQ(socket.m_hSocket, platform::kInvalidSocket);
    EXPECT_FALSE(FileExists(control));
    EXPECT_FALSE(FileExists(m_DataFile));
    socket.Cleanup();
}

TEST_F(CLPDJobTest, DeviceThatTakesPartOfAChunkGetsTheRestAfterThePause) {
    const std::string data = Pattern(3 * LPD_PRINT_CHUNK + 100);
    // The first write takes 600 of the 1024 bytes offered, so the next must offer the remaining
    // 424, from byte 600 on, and not the whole chunk again. The two other full chunks and the last
    // 100 bytes bring the attempts to five.
    m_Env.accept = [](int nAttempt, int nLength) { return nAttempt == 0 ? 600 : nLength; };
    m_Env.nWriteCost = 7;
    auto pJob = Job(data);

    EXPECT_EQ(pJob->Print("printer", m_Env), 1);

    const std::vector<spooltest::WriteAttempt> attempts = m_Env.Attempts();
    ASSERT_EQ(attempts.size(), 5u);
    EXPECT_EQ(attempts[0].offered, data.substr(0, 1024));
    EXPECT_EQ(attempts[1].offered, data.substr(600, 424));
    EXPECT_EQ(attempts[1].nStart - attempts[0].nStart, LPD_RETRY_PAUSE_MS);
    // The pause runs from the start of the attempt, not from its end: the write itself took 7 ms,
    // so only the rest is slept.
    EXPECT_EQ(m_Env.Sleeps(), std::vector<uint32_t>{LPD_RETRY_PAUSE_MS - 7});
    EXPECT_EQ(m_Env.Received(), data);
    // A write that takes part of a chunk is logged once with the same text as one that fails
    // outright.
    EXPECT_EQ(m_Folder.LogMessages(), kFailure);
    EXPECT_FALSE(FileExists(m_DataFile));
    EXPECT_TRUE(pJob->DataFiles().empty());
}

// One way for a device to refuse every write. The clock start, the cost of a write and nTaken set
// up the fake; nAttempts and nSpacing, from start to start in milliseconds, are what must come
// out.
struct RefusalCase {
    const char* pszName;
    uint32_t nClockStart;
    uint32_t nWriteCost;
    int nAttempts;
    uint32_t nSpacing;
    int nTaken = -1;  // what each write returns: -1 a failure, 0 nothing taken
};

class RefusingDeviceTest : public CLPDJobTest, public ::testing::WithParamInterface<RefusalCase> {};

// Attempts are paced from their own start; the attempt that would start past the hour is not
// made. The clock may wrap around meanwhile.
TEST_P(RefusingDeviceTest, AttemptsArePacedAndTheChunkIsAbandonedAfterTheHour) {
    const RefusalCase& c = GetParam();
    spooltest::FakeEnvironment env(c.nClockStart);
    env.accept = [&c](int, int) { return c.nTaken; };
    env.nWriteCost = c.nWriteCost;
    auto pJob = Job(Pattern(2000));

    EXPECT_EQ(pJob->Print("printer", env), 1);

    const std::vector<spooltest::WriteAttempt> attempts = env.Attempts();
    ASSERT_EQ(static_cast<int>(attempts.size()), c.nAttempts);
    for (size_t i = 1; i < attempts.size(); ++i) {
        // Unsigned subtraction gives the true gap across the wrap. With a start of 0xFFFFFFFF -
        // 90000 and 60000 ms between attempts, the third starts at 29999, and 29999 less the
        // second's 0xFFFFFFFF - 30000 is again 60000.
        EXPECT_EQ(attempts[i].nStart - attempts[i - 1].nStart, c.nSpacing) << i;
        // The data is 2000 bytes long, yet each attempt offers the first 1024: the second chunk is
        // never reached while the first is refused.
        EXPECT_EQ(attempts[i].offered.size(), 1024u);
    }
    // The two checks hold the limit from both sides. At 70000 ms apart, the 52nd attempt starts
    // after 51 gaps, at 3570000 ms, within the hour's 3600000; a 53rd would start at 3640000.
    EXPECT_LE(attempts.back().nStart - attempts.front().nStart, LPD_CHUNK_LIMIT_MS);
    EXPECT_GT(attempts.back().nStart - attempts.front().nStart + c.nSpacing, LPD_CHUNK_LIMIT_MS);
    EXPECT_EQ(env.Received(), "");
    EXPECT_EQ(m_Folder.LogMessages(), Repeat(kFailure, c.nAttempts) + kAbandoned);
    EXPECT_FALSE(FileExists(m_DataFile));
    EXPECT_FALSE(pJob->Printed());
    EXPECT_EQ(pJob->BytesPrinted(), 0u);
}

// Test names are built from pszName, so within a suite each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pacing, RefusingDeviceTest,
    ::testing::Values(
        // 60 pauses bring the 61st attempt to exactly one hour: it is still made.
        RefusalCase{"FailsAtOnce", 1000, 0, 61, LPD_RETRY_PAUSE_MS},
        RefusalCase{"ClockWraps", 0xFFFFFFFFu - 90000, 3, 61, LPD_RETRY_PAUSE_MS},
        // A write that blocks longer than the pause is followed by the next at once.
        RefusalCase{"SlowerThanThePause", 1000, 70000, 52, 70000},
        // A write that returns 0 took nothing: the same pacing, no spinning.
        RefusalCase{"TakesNothing", 1000, 10000, 61, LPD_RETRY_PAUSE_MS, 0}),
    [](const ::testing::TestParamInfo<RefusalCase>& testInfo) { return testInfo.param.pszName; });

TEST_F(CLPDJobTest, CancelBeforeTheFirstChunkWritesAndLogsNothing) {
    auto pJob = Job(Pattern(3000));
    pJob->m_bCancel = 1;

    EXPECT_EQ(pJob->Print("printer", m_Env), 1);

    EXPECT_TRUE(m_Env.Attempts().empty());
    // No cancel line here: the flag was set before anything was offered. The tests below, where it
    // is set during a write, do expect the line.
    EXPECT_EQ(m_Folder.LogMessages(), "");
    EXPECT_FALSE(FileExists(m_DataFile));
}

TEST_F(CLPDJobTest, CancelDuringAWholeChunkWriteStopsAfterThatChunk) {
    auto pJob = Job(Pattern(3000));
    // The flag goes up while the write is under way, and the fake still takes the whole chunk.
    // Print notices the cancel only between chunks, so 1024 bytes arrive and are counted.
    m_Env.onWrite = [&](int) { pJob->m_bCancel = 1; };

    EXPECT_EQ(pJob->Print("printer", m_Env), 1);

    ASSERT_EQ(m_Env.Attempts().size(), 1u);
    EXPECT_EQ(m_Env.Received(), Pattern(1024));
    EXPECT_EQ(m_Folder.LogMessages(), kCancelled);
    EXPECT_FALSE(FileExists(m_DataFile));
    EXPECT_FALSE(pJob->Printed());
    EXPECT_EQ(pJob->BytesPrinted(), 1024u);
}

TEST_F(CLPDJobTest, CancelWhileTheDeviceRefusesComesAfterTheFailureAndThePause) {
    auto pJob = Job(Pattern(3000));
    m_Env.accept = [](int, int) { return -1; };
    m_Env.onWrite = [&](int) { pJob->m_bCancel = 1; };

    EXPECT_EQ(pJob->Print("printer", m_Env), 1);

    EXPECT_EQ(m_Env.Attempts().size(), 1u);
    EXPECT_EQ(m_Env.Sleeps(), std::vector<uint32_t>{LPD_RETRY_PAUSE_MS});
    // Here the cancel ends a chunk that was not delivered, so the abandon line follows the cancel
    // line. A cancel after a chunk that went through logs the cancel line alone.
    EXPECT_EQ(m_Folder.LogMessages(), kFailure + kCancelled + kAbandoned);
    EXPECT_FALSE(FileExists(m_DataFile));
}

TEST_F(CLPDJobTest, WholeFilesReachTheDeviceInChunks) {
    for (size_t nLength : {size_t{0}, size_t{100}, size_t{2048}}) {
        spooltest::FakeEnvironment env;
        const std::string data = Pattern(nLength);
        auto pJob = Job(data);

        EXPECT_EQ(pJob->Print("printer", env), 1) << nLength;

        // Rounds up to whole chunks: 0 bytes give no write, 100 give 3 less than two, that is (100
        // + 1023) / 1024 = 1, and 2048 give 2. An exact multiple must not end with an empty write,
        // and an empty file still counts as printed.
        EXPECT_EQ(env.Attempts().size(), (nLength + 1023) / 1024) << nLength;
        EXPECT_EQ(env.Received(), data) << nLength;
        EXPECT_FALSE(FileExists(m_DataFile)) << nLength;
        EXPECT_TRUE(pJob->Printed()) << nLength;
        EXPECT_EQ(pJob->BytesPrinted(), nLength);
    }
    EXPECT_EQ(m_Folder.LogMessages(), "");
}

// A job of three data files: a, b and c, each of its own length, named by the client as
// dfA, dfB and dfC.
class SeveralFilesTest : public CLPDJobTest {
  protected:
    SeveralFilesTest() : m_pJob(std::make_unique<CLPDJob>(nullptr)) {
        for (const char* pszName : {"dfA001client", "dfB001client", "dfC001client"}) {
            // The size grows with the files already stored, giving 1000, 1700 and 2400 bytes, so
            // the chunk sizes show which file a write came from.
            m_Data.push_back(Pattern(1000 + 700 * m_Data.size()));
            m_Paths.push_back(m_Folder.Path(std::string(pszName) + ".0001"));
            spooltest::WriteFile(m_Paths.back(), m_Data.back());
            m_pJob->AddDataFile(m_Paths.back().c_str(), pszName);
        }
    }

    bool AnyDataFileLeft() const {
        for (const std::string& path : m_Paths) {
            if (FileExists(path)) {
                return true;
            }
        }
        return false;
    }

    // A member of the derived fixture is destroyed before those of its base, so the job's
    // destructor runs while m_Folder is still there.
    std::unique_ptr<CLPDJob> m_pJob;
    // Runs in step with m_Paths: m_Data[i] is the content of the file at m_Paths[i].
    std::vector<std::string> m_Data;
    std::vector<std::string> m_Paths;
};

TEST_F(SeveralFilesTest, FilesPrintOneAfterTheOtherInTheOrderReceived) {
    EXPECT_EQ(m_pJob->Print("printer", m_Env), 1);

    EXPECT_EQ(m_Env.Received(), m_Data[0] + m_Data[1] + m_Data[2]);
    // Each file in chunks of its own: 1000, then 1024 + 676, then 1024 + 1024 + 352 bytes.
    std::vector<size_t> sizes;
    for (const spooltest::WriteAttempt& attempt : m_Env.Attempts()) {
        sizes.push_back(attempt.offered.size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{1000, 1024, 676, 1024, 1024, 352}));
    EXPECT_EQ(m_Folder.LogMessages(), "");
    EXPECT_FALSE(AnyDataFileLeft());
    EXPECT_TRUE(m_pJob->DataFiles().empty());
}

TEST_F(SeveralFilesTest, FileReceivedAgainUnderItsNameTakesTheEarlierOnesPlace) {
    const std::string again = m_Folder.Path("dfB001client.0002");
    spooltest::WriteFile(again, "sent again");
    // The client's name in the second argument decides, not the path. It matches the second entry,
    // so the new file takes index 1 and the earlier file is deleted at once, before anything
    // prints.
    m_pJob->AddDataFile(again.c_str(), "dfB001client");

    ASSERT_EQ(m_pJob->DataFiles().size(), 3u);
    EXPECT_EQ(m_pJob->DataFiles()[1].m_Path, again);
    EXPECT_FALSE(FileExists(m_Paths[1]));
    EXPECT_EQ(m_pJob->Print("printer", m_Env), 1);
    EXPECT_EQ(m_Env.Received(), m_Data[0] + "sent again" + m_Data[2]);
    EXPECT_FALSE(FileExists(again));
}

TEST_F(SeveralFilesTest, FileThatHasGoneIsLeftOutAndTheOthersPrint) {
    std::filesystem::remove(m_Paths[1]);

    // One missing file among several still gives 1, whereas a job whose only file is missing gives
    // 0, as the DataFileMissing case below shows.
    EXPECT_EQ(m_pJob->Print("printer", m_Env), 1);

    EXPECT_EQ(m_Env.Received(), m_Data[0] + m_Data[2]);
    EXPECT_EQ(m_Folder.LogMessages(), "CLPDJob::Print: Cannot open data file \"" + m_Paths[1] +
                                          "\":" + ErrorText(testsupport::kErrorFileNotFound));
    EXPECT_FALSE(AnyDataFileLeft());
}

TEST_F(SeveralFilesTest, CancelInTheFirstFileEndsTheWholeJob) {
    m_Env.onWrite = [&](int) { m_pJob->m_bCancel = 1; };

    EXPECT_EQ(m_pJob->Print("printer", m_Env), 1);

    // The first file is 1000 bytes and so a single chunk. It arrives whole, and the cancel is
    // noticed before the second file is begun.
    EXPECT_EQ(m_Env.Received(), m_Data[0]);
    EXPECT_EQ(m_Folder.LogMessages(), kCancelled);
    EXPECT_FALSE(AnyDataFileLeft());
}

TEST_F(SeveralFilesTest, AbandoningAFileEndsTheWholeJob) {
    // The second file's second chunk is never taken.
    m_Env.accept = [](int nAttempt, int nLength) { return nAttempt < 2 ? nLength : -1; };

    EXPECT_EQ(m_pJob->Print("printer", m_Env), 1);

    EXPECT_EQ(m_Env.Received(), m_Data[0] + m_Data[1].substr(0, 1024));
    EXPECT_EQ(m_Env.Attempts().back().offered, m_Data[1].substr(1024));
    EXPECT_EQ(m_Folder.LogMessages(), Repeat(kFailure, 61) + kAbandoned);
    EXPECT_FALSE(AnyDataFileLeft());
}

TEST_F(SeveralFilesTest, DestructionDeletesEveryFile) {
    m_pJob.reset();
    EXPECT_FALSE(AnyDataFileLeft());
}

struct RefusedStartCase {
    const char* pszName;
    const char* pszOutput;
    bool bDataFileNamed;
    bool bDataFileExists;
    std::string logged;  // with <data> for the data file's path
};

class PrintRefusedTest : public CLPDJobTest,
                         public ::testing::WithParamInterface<RefusedStartCase> {};

TEST_P(PrintRefusedTest, NothingIsWrittenAndTheDestructionDeletesTheDataFile) {
    const RefusedStartCase& c = GetParam();
    auto pJob = Job("data");
    if (!c.bDataFileExists) {
        std::filesystem::remove(m_DataFile);
    }
    if (!c.bDataFileNamed) {
        // DeleteFiles also empties the job's list, which Print reports as a data file not set.
        // Removing only the file, as above, leaves its path in the list, and Print then fails when
        // it opens it.
        pJob->DeleteFiles();
    }

    EXPECT_EQ(pJob->Print(c.pszOutput, m_Env), 0);

    std::string logged = c.logged;
    // The path is known only once the fixture has its folder, so the table holds a six-character
    // placeholder that is filled in here.
    if (const size_t nAt = logged.find("<data>"); nAt != std::string::npos) {
        logged.replace(nAt, 6, m_DataFile);
    }
    EXPECT_EQ(m_Folder.LogMessages(), logged);
    EXPECT_TRUE(m_Env.Attempts().empty());
    // A refused Print leaves the data file where it is; deleting it falls to the destructor,
    // checked after the reset.
    EXPECT_EQ(FileExists(m_DataFile), c.bDataFileNamed && c.bDataFileExists);
    pJob.reset();
    EXPECT_FALSE(FileExists(m_DataFile));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PrintRefusedTest,
    ::testing::Values(RefusedStartCase{"OutputNull", nullptr, true, true,
                                       "CLPDJob::Print: Called with Output NULL\r\n"},
                      RefusedStartCase{"OutputEmpty", "", true, true,
                                       "CLPDJob::Print: Called with Output zero length\r\n"},
                      RefusedStartCase{"DataFileNotSet", "printer", false, false,
                                       "CLPDJob::Print: Called with datafile not set\r\n"},
                      RefusedStartCase{"DataFileMissing", "printer", true, false,
                                       "CLPDJob::Print: Cannot open data file \"<data>\":" +
                                           ErrorText(testsupport::kErrorFileNotFound)}),
    [](const ::testing::TestParamInfo<RefusedStartCase>& testInfo) {
        return testInfo.param.pszName;
    });

const std::string kCannotOpen = "CLPDJob::Print: Cannot open output device \"printer\": " +
                                ErrorText(testsupport::kErrorFileNotFound);

// The counterpart of RefusalCase for a device that cannot be opened: nOpenCost is the time one
// failed opening takes, and nAttempts counts openings, not writes.
struct UnopenableCase {
    const char* pszName;
    uint32_t nClockStart;
    uint32_t nOpenCost;
    int nAttempts;
    uint32_t nSpacing;
};

class UnopenableDeviceTest : public CLPDJobTest,
                             public ::testing::WithParamInterface<UnopenableCase> {};

// A device that cannot be opened is paced as one that takes nothing: the attempt that would
// start past the hour after the first is not made, and the job is not printed.
TEST_P(UnopenableDeviceTest, OpensArePacedAndTheJobIsAbandonedAfterTheHour) {
    const UnopenableCase& c = GetParam();
    spooltest::FakeEnvironment env(c.nClockStart);
    env.opens = [](size_t) { return false; };
    env.nOpenCost = c.nOpenCost;
    auto pJob = Job(Pattern(2000));

    // The result is 0 because no opening succeeded. A device that opens and then refuses every
    // write gives 1, and there Print deletes the data file itself.
    EXPECT_EQ(pJob->Print("printer", env), 0);

    const std::vector<spooltest::FakeEnvironment::Open> opens = env.Opens();
    ASSERT_EQ(static_cast<int>(opens.size()), c.nAttempts);
    for (size_t i = 1; i < opens.size(); ++i) {
        EXPECT_EQ(opens[i].nStart - opens[i - 1].nStart, c.nSpacing) << i;
    }
    EXPECT_LE(opens.back().nStart - opens.front().nStart, LPD_CHUNK_LIMIT_MS);
    EXPECT_GT(opens.back().nStart - opens.front().nStart + c.nSpacing, LPD_CHUNK_LIMIT_MS);
    EXPECT_TRUE(env.Attempts().empty());
    EXPECT_EQ(m_Folder.LogMessages(), Repeat(kCannotOpen, c.nAttempts) + kAbandoned);
    EXPECT_TRUE(FileExists(m_DataFile));
    pJob.reset();
    EXPECT_FALSE(FileExists(m_DataFile));
}

// The counts match those for refused writes, because openings are paced from their own start and
// held to the same limit.
INSTANTIATE_TEST_SUITE_P(
    Pacing, UnopenableDeviceTest,
    ::testing::Values(UnopenableCase{"FailsAtOnce", 1000, 0, 61, LPD_RETRY_PAUSE_MS},
                      UnopenableCase{"ClockWraps", 0xFFFFFFFFu - 90000, 3, 61, LPD_RETRY_PAUSE_MS},
                      UnopenableCase{"SlowerThanThePause", 1000, 70000, 52, 70000}),
    [](const ::testing::TestParamInfo<UnopenableCase>& testInfo) {
        return testInfo.param.pszName;
    });

TEST_F(CLPDJobTest, DeviceThatOpensOnALaterAttemptPrintsTheJobOnce) {
    // Openings are counted from 0, so the third succeeds after two failures and two pauses. All
    // 3000 bytes must then arrive, as failed openings use up none of the data.
    m_Env.opens = [](size_t nOpen) { return nOpen == 2; };
    const std::string data = Pattern(3000);
    auto pJob = Job(data);

    EXPECT_EQ(pJob->Print("printer", m_Env), 1);

    EXPECT_EQ(m_Env.Opens().size(), 3u);
    EXPECT_EQ(m_Env.Sleeps(), std::vector<uint32_t>(2, LPD_RETRY_PAUSE_MS));
    EXPECT_EQ(m_Env.Received(), data);
    EXPECT_EQ(m_Folder.LogMessages(), Repeat(kCannotOpen, 2));
    EXPECT_FALSE(FileExists(m_DataFile));
}

TEST_F(CLPDJobTest, CancelWhileTheDeviceCannotBeOpenedComesAfterThePause) {
    auto pJob = Job(Pattern(3000));
    // The flag is set inside the failing opening. Print first logs the failure and sleeps the full
    // pause, and only then sees the cancel, so no second opening is made.
    m_Env.opens = [&](size_t) {
        pJob->m_bCancel = 1;
        return false;
    };

    EXPECT_EQ(pJob->Print("printer", m_Env), 0);

    EXPECT_EQ(m_Env.Opens().size(), 1u);
    EXPECT_EQ(m_Env.Sleeps(), std::vector<uint32_t>{LPD_RETRY_PAUSE_MS});
    EXPECT_EQ(m_Folder.LogMessages(), kCannotOpen + kCancelled + kAbandoned);
    EXPECT_TRUE(m_Env.Attempts().empty());
}

TEST_F(CLPDJobTest, EveryWriteOfTheDeviceIsBoundedByTheStallTime) {
    auto pJob = Job("data");
    EXPECT_EQ(pJob->Print("printer", m_Env), 1);
    ASSERT_EQ(m_Env.Opens().size(), 1u);
    // The bound is handed over with the opening, in milliseconds. It is shorter than the pause
    // between attempts, so a write that runs to the bound does not delay the next attempt.
    EXPECT_EQ(m_Env.Opens()[0].nStallMs, 10000u);
}

TEST_F(CLPDJobTest, TheDeviceIsOpenedForTheJobByItsName) {
    auto pJob = Job("data");
    EXPECT_EQ(pJob->Print("printer", m_Env), 1);
    ASSERT_EQ(m_Env.Opens().size(), 1u);
    EXPECT_EQ(m_Env.Opens()[0].name, "printer");
    EXPECT_EQ(m_Env.Opens()[0].document, "report");
}

// Only a job written to its end is handed on as a whole (Finish): a device that keeps documents
// drops the rest.
struct FinishCase {
    const char* pszName;
    // Runs after the job is made and before Print, so it can set the job's flag straight away or
    // install hooks that act during a write.
    std::function<void(CLPDJob&, spooltest::FakeEnvironment&)> arrange;
    size_t nFinished;
};

class FinishTest : public CLPDJobTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(FinishTest, OnlyAJobWrittenToItsEndIsFinished) {
    auto pJob = Job(Pattern(3000));
    GetParam().arrange(*pJob, m_Env);
    // Each case returns 1, so the result cannot tell a whole document from a dropped one; the
    // count of finished documents does.
    EXPECT_EQ(pJob->Print("printer", m_Env), 1);
    EXPECT_EQ(m_Env.Finished(), GetParam().nFinished);
    EXPECT_FALSE(FileExists(m_DataFile));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, FinishTest,
    ::testing::Values(FinishCase{"Whole", [](CLPDJob&, spooltest::FakeEnvironment&) {}, 1},
                      FinishCase{
                          "CancelledBeforeTheFirstChunk",
                          [](CLPDJob& job, spooltest::FakeEnvironment&) { job.m_bCancel = 1; }, 0},
                      FinishCase{"CancelledDuringTheLastChunk",
                                 [](CLPDJob& job, spooltest::FakeEnvironment& env) {
                                     env.onWrite = [&job](int nAttempt) {
                                         // The 3000 bytes go out as 1024, 1024 and 952, so attempt
                                         // 2 is the last. The device has then taken every byte,
                                         // and the cancel must still keep the document from being
                                         // finished.
                                         if (nAttempt == 2) {
                                             job.m_bCancel = 1;
                                         }
                                     };
                                 },
                                 0},
                      FinishCase{"Abandoned",
                                 [](CLPDJob&, spooltest::FakeEnvironment& env) {
                                     env.accept = [](int nAttempt, int nLength) {
                                         return nAttempt == 0 ? nLength : 0;
                                     };
                                 },
                                 0}),
    [](const ::testing::TestParamInfo<FinishCase>& testInfo) { return testInfo.param.pszName; });

TEST_F(CLPDJobTest, ADocumentThatCannotBeHandedOnIsAFailedWrite) {
    m_Env.bFinishFails = true;
    auto pJob = Job(Pattern(100));
    EXPECT_EQ(pJob->Print("printer", m_Env), 1);
    EXPECT_EQ(m_Env.Received(), Pattern(100));
    // The data was taken in full and only the handing on failed. That gives one line with the text
    // of a failed write and no retry, and the data file is deleted all the same.
    EXPECT_EQ(m_Folder.LogMessages(), kFailure);
    EXPECT_FALSE(FileExists(m_DataFile));
}

struct StatusCase {
    int nJobNumber;
    const char* pszJobName;
    int bCancel;
    const char* pszLine;
};

TEST_F(CLPDJobTest, StatusLineShowsNumberUserNameAndPrintingOrCancelled) {
    spooltest::StatusReader reader;
    // The number is right-aligned in four columns: 7 gets three blanks in front, while 12345 takes
    // five columns and is not cut. An empty job name leaves two blanks in a row between the user
    // and the state.
    for (const StatusCase& c : {
             StatusCase{7, "report", 0, "   7: alice report printing\n"},
             StatusCase{7, "report", 1, "   7: alice report cancelled\n"},
             StatusCase{7, "", 0, "   7: alice  printing\n"},
             StatusCase{12345, "report", 0, "12345: alice report printing\n"},
         }) {
        CLPDJob job(nullptr);
        job.m_nJobNumber = c.nJobNumber;
        job.m_bCancel = c.bCancel;
        std::snprintf(job.m_szUser, sizeof job.m_szUser, "alice");
        std::snprintf(job.m_szJobName, sizeof job.m_szJobName, "%s", c.pszJobName);
        int nResult = 0;
        // ReportStatus writes its line to the socket the reader passes in, and Read returns the
        // text that arrived. The job's own result leaves the callback through nResult.
        EXPECT_EQ(reader.Read([&](CTCPSocket* pSocket) { nResult = job.ReportStatus(pSocket); }),
                  c.pszLine);
        EXPECT_EQ(nResult, 1);
    }
}

}  // namespace
