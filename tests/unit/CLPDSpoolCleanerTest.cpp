// The deletion of printed jobs off the printing thread: the record says printed before any
// file goes, a full backlog is deleted by the thread that hands a job over, and a stop deletes
// what waits, so that nothing is left that the next start would print again.
#include "spool/CLPDSpoolCleaner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "spool/CLPDSpoolJob.h"
#include "tests/unit/FakeFileSystem.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

using spooltest::Eventually;
using spooltest::FileExists;
using spooltest::ReadFile;
using spooltest::WriteFile;

class CLPDSpoolCleanerTest : public ::testing::Test {
  protected:
    // A complete job of one data file, as the printing thread holds it before Printed; bSynced
    // as KeepJobs makes it.
    void MakeJob(CLPDSpoolJob& job, const char* pszName, bool bSynced = false) {
        CLPDSpoolFile file(m_Files);
        ASSERT_EQ(1, job.CreateFile(pszName, ++m_nTick, file));
        ASSERT_EQ(1, file.Write("a", 1));
        ASSERT_EQ(1, file.Close());
        file.Keep();
        CLPDJobRecord values;
        values.queue = "lp";
        ASSERT_EQ(1, job.Complete(values, {file.Path()}, bSynced));
        m_DataPaths.push_back(file.Path());
        m_RecordPaths.push_back(m_Folder.Path("ZepLPDServer." + Number(m_nTick) + ".job"));
    }

    // A printed job's files as a fixture writes them: a data file and a record.
    CLPDPrintedFiles Printed(const std::string& name) {
        WriteFile(m_Folder.Path(name), "a");
        WriteFile(m_Folder.Path(name + ".job"), "record");
        return CLPDPrintedFiles{m_Folder.Path(""), {name}, m_Folder.Path(name + ".job")};
    }

    static std::string Number(uint32_t nTick) {
        char szNumber[8];
        std::snprintf(szNumber, sizeof szNumber, "%04u", nTick);
        return szNumber;
    }

    bool SpoolIsEmpty() const { return spooltest::FolderEntries(m_Folder).empty(); }

    // Holds each of the first nThreads removals (each deleting thread's first) until the test's
    // stop asks the threads to end.
    void HoldFirstRemovalsUntilStop(int nThreads) {
        m_Files.failRemove = [this, nThreads](const std::string& /*path*/) {
            if (m_nHeld.fetch_add(1) < nThreads) {
                ++m_nHolding;
                testsupport::WaitUntil(std::chrono::seconds(5),
                                       [] { return platform::StopRequested(); });
            }
            return false;
        };
    }

    spooltest::SpoolFolder m_Folder;
    spooltest::FakeFileSystem m_Files;
    CLPDSpoolFolder m_Spool{m_Files};
    uint32_t m_nTick = 0;
    std::vector<std::string> m_DataPaths;
    std::vector<std::string> m_RecordPaths;
    std::atomic<int> m_nHeld{0};
    std::atomic<int> m_nHolding{0};
};

// The files go on the cleaner's thread, each while the record already says printed; the
// printing thread only appends to the record, which says free once they are gone.
TEST_F(CLPDSpoolCleanerTest, PrintedJobIsDeletedOnTheCleanersThreadAfterItsRecordSaysPrinted) {
    ASSERT_TRUE(m_Spool.Cleaner().Start());
    CLPDSpoolJob job(m_Spool);
    MakeJob(job, "dfA001client");
    std::mutex guard;
    std::vector<std::string> removed;
    bool bOnPrintingThread = false;
    bool bPrintedFirst = true;
    const std::thread::id printing = std::this_thread::get_id();
    m_Files.failRemove = [&](const std::string& path) {
        std::lock_guard<std::mutex> lock(guard);
        removed.push_back(path);
        bOnPrintingThread = bOnPrintingThread || std::this_thread::get_id() == printing;
        CLPDJobRecord record;
        const bool bSaysPrinted =
            LPDParseJobRecord(ReadFile(m_RecordPaths[0]), record) == LPDRecordText::Whole &&
            record.state == LPDJobState::Printed;
        bPrintedFirst = bPrintedFirst && (path == m_RecordPaths[0] || bSaysPrinted);
        return false;
    };
    job.Printed(true);
    EXPECT_FALSE(job.HasRecord());
    ASSERT_TRUE(Eventually([this] { return SpoolIsEmpty(); }));
    std::lock_guard<std::mutex> lock(guard);
    // The record stays, free, for the next job.
    EXPECT_EQ(std::vector<std::string>{m_DataPaths[0]}, removed);
    CLPDJobRecord record;
    EXPECT_EQ(LPDRecordText::Whole, LPDParseJobRecord(ReadFile(m_RecordPaths[0]), record));
    EXPECT_EQ(LPDJobState::Free, record.state);
    EXPECT_FALSE(bOnPrintingThread);
    EXPECT_TRUE(bPrintedFirst);
}

// A printing thread that no job waits for deletes the files itself, waking no other thread.
TEST_F(CLPDSpoolCleanerTest, PrintedJobNotHandedOverIsDeletedBeforePrintedReturns) {
    ASSERT_TRUE(m_Spool.Cleaner().Start());
    CLPDSpoolJob job(m_Spool);
    MakeJob(job, "dfA001client");
    std::atomic<bool> bElsewhere{false};
    const std::thread::id printing = std::this_thread::get_id();
    m_Files.failRemove = [&](const std::string& /*path*/) {
        bElsewhere = bElsewhere || std::this_thread::get_id() != printing;
        return false;
    };
    job.Printed(false);
    EXPECT_TRUE(SpoolIsEmpty());
    EXPECT_FALSE(bElsewhere);
}

// Back-pressure: with the thread busy and its backlog full, the caller deletes the job itself
// before Delete returns; without a running thread, every job is deleted at once.
TEST_F(CLPDSpoolCleanerTest, FullBacklogIsDeletedByTheThreadThatHandsItOver) {
    CLPDSpoolCleaner cleaner(m_Files, nullptr, 1, 1);
    cleaner.Delete(Printed("dfA001client.0001"));
    EXPECT_FALSE(FileExists(m_Folder.Path("dfA001client.0001")));
    EXPECT_FALSE(FileExists(m_Folder.Path("dfA001client.0001.job")));

    HoldFirstRemovalsUntilStop(1);
    ASSERT_TRUE(cleaner.Start());
    cleaner.Delete(Printed("dfA002client.0002"));
    ASSERT_TRUE(Eventually([this] { return m_nHolding.load() == 1; }));
    cleaner.Delete(Printed("dfA003client.0003"));
    cleaner.Delete(Printed("dfA004client.0004"));
    // The third found the backlog full of the second: it is gone already.
    EXPECT_FALSE(FileExists(m_Folder.Path("dfA004client.0004")));
    EXPECT_FALSE(FileExists(m_Folder.Path("dfA004client.0004.job")));
    EXPECT_TRUE(FileExists(m_Folder.Path("dfA003client.0003")));
    EXPECT_TRUE(FileExists(m_Folder.Path("dfA002client.0002.job")));
    cleaner.Stop();
    EXPECT_TRUE(SpoolIsEmpty());
}

// A stop while each thread deletes a job whose files were synced (each such job wakes a thread of
// its own) and another waits: the ones in hand are finished, the waiting one is deleted by the
// stop. Until their files go, the records say printed, which the
// next start removes with their files without printing them again.
TEST_F(CLPDSpoolCleanerTest, StopFinishesTheDeletionsInHandAndDeletesTheBacklog) {
    const int nThreads = static_cast<int>(CLPDSpoolCleaner::kThreads);
    HoldFirstRemovalsUntilStop(nThreads);
    ASSERT_TRUE(m_Spool.Cleaner().Start());
    std::vector<std::unique_ptr<CLPDSpoolJob>> jobs;
    for (int i = 0; i <= nThreads; ++i) {
        jobs.push_back(std::make_unique<CLPDSpoolJob>(m_Spool));
        MakeJob(*jobs.back(), ("dfA00" + std::to_string(i + 1) + "client").c_str(), true);
    }
    for (int i = 0; i < nThreads; ++i) {
        jobs[i]->Printed(true);
    }
    ASSERT_TRUE(Eventually([&] { return m_nHolding.load() == nThreads; }));
    jobs.back()->Printed(true);
    for (const std::string& path : m_RecordPaths) {
        CLPDJobRecord record;
        EXPECT_EQ(LPDRecordText::Whole, LPDParseJobRecord(ReadFile(path), record)) << path;
        EXPECT_EQ(LPDJobState::Printed, record.state) << path;
    }
    EXPECT_TRUE(FileExists(m_DataPaths.back()));

    m_Spool.Cleaner().Stop();
    EXPECT_TRUE(SpoolIsEmpty());
    EXPECT_EQ(std::string::npos, m_Folder.LogMessages().find("ERROR"));
}

}  // namespace
