// A job's record in the spool folder: it names every file of the job before the client hears
// of it and drops each before it is deleted; a record that cannot be written fails the file or
// the job's acceptance, and leaves nothing behind.
#include "spool/CLPDSpoolJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "spool/CLPDJob.h"
#include "spool/CLPDQueue.h"
#include "tests/unit/FakeFileSystem.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

using spooltest::FileExists;
using spooltest::ReadFile;

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class CLPDSpoolJobTest : public ::testing::Test {
  protected:
    // Creates a spool file of the job with the given contents; its path, or empty on failure.
    std::string AddFile(CLPDSpoolJob& job, const char* pszName, const std::string& contents) {
        CLPDSpoolFile file(m_Files);
        if (!job.CreateFile(pszName, ++m_nTick, file)) {
            return std::string();
        }
        EXPECT_EQ(1, file.Write(contents.data(), contents.size()));
        EXPECT_EQ(1, file.Close());
        file.Keep();
        return file.Path();
    }

    // The folder's entries but the settings file and the log, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        platform::FileSystem::System().ListFolder(m_Folder.Path("").c_str(), names);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& name) {
                                       return name == "registry.reg" || name == "ZepLPDServer.log";
                                   }),
                    names.end());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The only record of the folder, read.
    CLPDJobRecord Record(LPDRecordText expected = LPDRecordText::Whole) const {
        CLPDJobRecord record;
        for (const std::string& name : Entries()) {
            if (EndsWith(name, ".job")) {
                EXPECT_EQ(expected, LPDParseJobRecord(ReadFile(m_Folder.Path(name)), record));
            }
        }
        return record;
    }

    spooltest::SpoolFolder m_Folder;
    spooltest::FakeFileSystem m_Files;
    CLPDSpoolFolder m_Spool{m_Files};
    uint32_t m_nTick = 0;
};

TEST_F(CLPDSpoolJobTest, RecordNamesEachFileFromItsCreationToItsDeletion) {
    CLPDSpoolJob job(m_Spool);
    const std::string control = AddFile(job, "cfA001client", "Palice\n");
    ASSERT_FALSE(control.empty());
    EXPECT_EQ((std::vector<std::string>{"ZepLPDServer.0001.job", "cfA001client.0001"}), Entries());
    EXPECT_EQ(std::vector<std::string>{"cfA001client.0001"}, Record().otherFiles);

    // A file given up while the job is received stays until the record no longer names it.
    job.GiveUpFile(control);
    EXPECT_TRUE(FileExists(control));
    EXPECT_EQ(std::vector<std::string>{"cfA001client.0001"}, Record().otherFiles);
    const std::string data = AddFile(job, "dfA001client", "data");
    EXPECT_FALSE(FileExists(control));
    EXPECT_EQ(std::vector<std::string>{"dfA001client.0002"}, Record().otherFiles);
    const std::string again = AddFile(job, "dfA001client", "again");
    job.GiveUpFile(data);
    EXPECT_TRUE(FileExists(data));
    CLPDJobRecord values;
    values.queue = "lp";
    ASSERT_EQ(1, job.Accept(values, {again}, false));
    EXPECT_FALSE(FileExists(data));
    EXPECT_EQ(std::vector<std::string>{"dfA001client.0003"}, Record().dataFiles);
    EXPECT_TRUE(Record().otherFiles.empty());

    // Once accepted, a file given up goes at once; the record goes with the last file.
    job.GiveUpFile(again);
    EXPECT_TRUE(Entries().empty());
}

// Removing a file rewrites the record before the file goes, in any state.
TEST_F(CLPDSpoolJobTest, RemovedFileGoesAtOnceAfterTheRecordDropsIt) {
    CLPDSpoolJob job(m_Spool);
    const std::string first = AddFile(job, "dfA001client", "a");
    const std::string second = AddFile(job, "dfB001client", "b");
    job.RemoveFile(first);
    EXPECT_FALSE(FileExists(first));
    EXPECT_EQ(std::vector<std::string>{"dfB001client.0002"}, Record().otherFiles);
    job.RemoveFiles({second});
    EXPECT_TRUE(Entries().empty());
}

// A job that gives up files and then ends deletes them with the rest.
TEST_F(CLPDSpoolJobTest, FilesGivenUpGoWhenTheJobEnds) {
    CLPDSpoolJob job(m_Spool);
    const std::string control = AddFile(job, "cfA001client", "P");
    const std::string data = AddFile(job, "dfA001client", "a");
    job.GiveUpFile(control);
    EXPECT_TRUE(FileExists(control));
    job.RemoveAll();
    EXPECT_TRUE(Entries().empty());
}

TEST_F(CLPDSpoolJobTest, RecordThatCannotBeCreatedFailsTheFileAndLeavesNothing) {
    m_Files.failCreate = [](const std::string& path) { return EndsWith(path, ".job"); };
    CLPDSpoolJob job(m_Spool);
    CLPDSpoolFile file(m_Files);
    EXPECT_EQ(0, job.CreateFile("dfA001client", 1, file));
    EXPECT_EQ(m_Folder.Path("dfA001client.0001"), file.Path());
    EXPECT_TRUE(Entries().empty());
    EXPECT_NE(std::string::npos,
              m_Folder.LogMessages().find("CLPDSpoolJob::CreateFile: ERROR Cannot create job "
                                          "record " +
                                          m_Folder.Path("ZepLPDServer.0001.job")));
}

TEST_F(CLPDSpoolJobTest, RecordThatCannotBeWrittenAgainFailsTheNewFileOnly) {
    CLPDSpoolJob job(m_Spool);
    const std::string first = AddFile(job, "dfA001client", "first");
    ASSERT_FALSE(first.empty());
    m_Files.failCreate = [](const std::string& path) { return EndsWith(path, ".job"); };
    EXPECT_TRUE(AddFile(job, "dfB001client", "second").empty());
    EXPECT_EQ((std::vector<std::string>{"ZepLPDServer.0001.job", "dfA001client.0001"}), Entries());
    EXPECT_EQ(std::vector<std::string>{"dfA001client.0001"}, Record().otherFiles);
    EXPECT_NE(std::string::npos,
              m_Folder.LogMessages().find("CLPDSpoolJob::Save: ERROR Cannot write job record"));
}

TEST_F(CLPDSpoolJobTest, FullDiskKeepsTheRecordAsItWas) {
    CLPDSpoolJob job(m_Spool);
    ASSERT_FALSE(AddFile(job, "dfA001client", "first").empty());
    const std::string before = ReadFile(m_Folder.Path("ZepLPDServer.0001.job"));
    m_Files.nSpaceLeft = 10;
    EXPECT_TRUE(AddFile(job, "dfB001client", "").empty());
    EXPECT_EQ(before, ReadFile(m_Folder.Path("ZepLPDServer.0001.job")));
    EXPECT_EQ((std::vector<std::string>{"ZepLPDServer.0001.job", "dfA001client.0001"}), Entries());
}

TEST_F(CLPDSpoolJobTest, AcceptedFormNamesTheDataInOrderAndIsSyncedWhenAsked) {
    CLPDSpoolJob job(m_Spool);
    const std::string control = AddFile(job, "cfA001client", "P");
    const std::string second = AddFile(job, "dfB001client", "b");
    const std::string first = AddFile(job, "dfA001client", "a");
    CLPDJobRecord values;
    values.queue = "lp";
    values.user = "alice\nstate receiving";
    ASSERT_EQ(1, job.Accept(values, {first, second}, true));
    EXPECT_GE(m_Files.Syncs(), 1);
    EXPECT_EQ(1, m_Files.DurableRenames());

    const CLPDJobRecord record = Record();
    EXPECT_TRUE(record.bAccepted);
    EXPECT_EQ("lp", record.queue);
    EXPECT_EQ("alice\nstate receiving", record.user);
    EXPECT_EQ((std::vector<std::string>{"dfA001client.0003", "dfB001client.0002"}),
              record.dataFiles);
    EXPECT_EQ(std::vector<std::string>{"cfA001client.0001"}, record.otherFiles);
    EXPECT_EQ(job.Order(), record.nOrder);

    // Each accepted job comes after the one before; a job keeps its order when written again.
    CLPDSpoolJob later(m_Spool);
    const std::string data = AddFile(later, "dfA002client", "c");
    ASSERT_EQ(1, later.Accept(values, {data}, false));
    EXPECT_GT(later.Order(), job.Order());
    const uint64_t nOrder = job.Order();
    ASSERT_EQ(1, job.Accept(values, {first, second}, false));
    EXPECT_EQ(nOrder, job.Order());
}

// Synced, the accepted form is renamed into the record's place; else it is a record of its
// own, after which the receiving one goes. Either failure leaves the receiving record.
TEST_F(CLPDSpoolJobTest, AcceptThatCannotWriteLeavesTheReceivingRecord) {
    for (const bool bSync : {true, false}) {
        CLPDSpoolJob job(m_Spool);
        const std::string data = AddFile(job, "dfA001client", "a");
        if (bSync) {
            m_Files.failRename = [](const std::string&, const std::string&) { return true; };
        } else {
            m_Files.failCreate = [](const std::string& path) { return EndsWith(path, ".job"); };
        }
        CLPDJobRecord values;
        values.queue = "lp";
        EXPECT_EQ(0, job.Accept(values, {data}, bSync)) << bSync;
        EXPECT_FALSE(Record().bAccepted);
        EXPECT_EQ(2u, Entries().size()) << testing::PrintToString(Entries());
        m_Files.failRename = nullptr;
        m_Files.failCreate = nullptr;
        job.RemoveAll();
        EXPECT_TRUE(Entries().empty());
    }
}

TEST_F(CLPDSpoolJobTest, ReplacementLeftByAnInterruptedWriteDoesNotBlockTheNext) {
    CLPDSpoolJob job(m_Spool);
    const std::string data = AddFile(job, "dfA001client", "a");
    spooltest::WriteFile(m_Folder.Path("ZepLPDServer.0001.job.new"), "cut");
    CLPDJobRecord values;
    values.queue = "lp";
    ASSERT_EQ(1, job.Accept(values, {data}, true));
    EXPECT_TRUE(Record().bAccepted);
    EXPECT_FALSE(FileExists(m_Folder.Path("ZepLPDServer.0001.job.new")));
}

TEST_F(CLPDSpoolJobTest, RemoveAllDeletesEveryFileAndKeepDeletesNothing) {
    std::vector<std::string> kept;
    {
        CLPDSpoolJob job(m_Spool);
        AddFile(job, "dfA001client", "a");
        AddFile(job, "dfB001client", "b");
        kept = Entries();
        job.Keep();
        job.RemoveAll();
    }
    EXPECT_EQ(3u, kept.size());
    EXPECT_EQ(kept, Entries());

    CLPDSpoolJob job(m_Spool);
    AddFile(job, "dfC001client", "c");
    AddFile(job, "dfD001client", "d");
    job.RemoveAll();
    EXPECT_EQ(kept, Entries());
}

// A failed removal is not reported and does not keep the record from going.
TEST_F(CLPDSpoolJobTest, FileThatCannotBeRemovedStillLeavesTheRecord) {
    CLPDSpoolJob job(m_Spool);
    const std::string data = AddFile(job, "dfA001client", "a");
    m_Files.failRemove = [&](const std::string& path) { return path == data; };
    job.RemoveAll();
    EXPECT_EQ(std::vector<std::string>{"dfA001client.0001"}, Entries());
}

// The queue refuses a job whose accepted record cannot be written as it refuses one that
// finds it full: no number is taken, and the job's destruction deletes its files and record.
TEST_F(CLPDSpoolJobTest, QueueRefusesAJobWhoseRecordCannotBeWritten) {
    spooltest::FakeEnvironment env;
    CLPDQueue queue("lp", "printer", env);
    ASSERT_EQ(1, queue.Pause(1));
    auto pJob = spooltest::MakeJob(m_Folder, "data", "alice", "report", m_Spool);
    m_Files.failCreate = [](const std::string& path) { return EndsWith(path, ".job"); };
    ASSERT_EQ(1, queue.AddJob(nullptr));
    EXPECT_EQ(0, queue.AddJob(pJob.get()));
    EXPECT_EQ(-1, pJob->m_nJobNumber);
    {
        platform::MutexLock lock(queue.m_csQueue);
        EXPECT_EQ(0, queue.m_nJobs);
    }
    queue.ReleasePlace();
    pJob.reset();
    EXPECT_TRUE(Entries().empty());

    m_Files.failCreate = nullptr;
    auto pAccepted = spooltest::MakeJob(m_Folder, "data", "alice", "report", m_Spool);
    ASSERT_EQ(1, queue.AddJob(pAccepted.release()));
    EXPECT_TRUE(Record().bAccepted);
    EXPECT_EQ("lp", Record().queue);
}

}  // namespace
