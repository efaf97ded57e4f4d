// A job's record in the spool folder: created once and only appended to, it names every file
// of the job before the file is created and gives each up before it is deleted; a record that
// cannot be written fails the file or the job's completion, and leaves nothing behind.
#include "spool/CLPDSpoolJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "spool/CLPDJob.h"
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

    std::vector<std::string> Entries() const { return spooltest::FolderEntries(m_Folder); }

    // The text of the only record of the folder.
    std::string RecordText() const {
        for (const std::string& name : Entries()) {
            if (EndsWith(name, ".job")) {
                return ReadFile(m_Folder.Path(name));
            }
        }
        return std::string();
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

TEST_F(CLPDSpoolJobTest, RecordNamesEachFileBeforeItsCreationAndBeforeItsDeletion) {
    CLPDSpoolJob job(m_Spool);
    const std::string control = AddFile(job, "cfA001client", "Palice\n");
    ASSERT_FALSE(control.empty());
    EXPECT_EQ((std::vector<std::string>{"ZepLPDServer.0001.job", "cfA001client.0001"}), Entries());
    // The record is created first, with its header and the file's line in one write.
    EXPECT_EQ((std::vector<std::string>{m_Folder.Path("ZepLPDServer.0001.job"), control}),
              m_Files.Created());
    EXPECT_EQ("ZepLPDServer job record 3\nfile cfA001client.0001\n", RecordText());

    // A file given up stays until the record's next write says so.
    job.GiveUpFiles({control});
    EXPECT_TRUE(FileExists(control));
    const std::string data = AddFile(job, "dfA001client", "data");
    EXPECT_FALSE(FileExists(control));
    EXPECT_EQ(
        "ZepLPDServer job record 3\nfile cfA001client.0001\ngone cfA001client.0001\n"
        "file dfA001client.0002\n",
        RecordText());
    EXPECT_EQ(std::vector<std::string>{"dfA001client.0002"}, Record().files);
    EXPECT_EQ(LPDJobState::Receiving, Record().state);
}

// Every change only adds to the record: each text begins with the one before, and the record
// is created once, never renamed, and not synced without KeepJobs.
TEST_F(CLPDSpoolJobTest, RecordIsCreatedOnceAndOnlyAppendedTo) {
    CLPDSpoolJob job(m_Spool);
    std::string before;
    const auto grows = [&] {
        const std::string text = RecordText();
        EXPECT_EQ(before, text.substr(0, before.size()));
        EXPECT_GT(text.size(), before.size());
        before = text;
    };
    const std::string control = AddFile(job, "cfA001client", "P");
    grows();
    const std::string first = AddFile(job, "dfA001client", "a");
    grows();
    job.RemoveFiles({control});
    grows();
    CLPDJobRecord values;
    values.queue = "lp";
    ASSERT_EQ(1, job.Complete(values, {first}, false));
    grows();
    EXPECT_TRUE(job.IsComplete());
    const std::string second = AddFile(job, "dfB001client", "b");
    grows();
    EXPECT_FALSE(job.IsComplete());
    EXPECT_EQ(LPDJobState::Receiving, Record().state);
    ASSERT_EQ(1, job.Complete(values, {first, second}, false));
    grows();
    EXPECT_EQ(LPDJobState::Complete, Record().state);
    size_t nRecords = 0;
    for (const std::string& path : m_Files.Created()) {
        nRecords += EndsWith(path, ".job");
    }
    EXPECT_EQ(1u, nRecords);
    EXPECT_EQ(0, m_Files.DurableRenames());
    EXPECT_EQ(0, m_Files.Syncs());
    EXPECT_EQ(0, m_Files.FolderSyncs());
}

TEST_F(CLPDSpoolJobTest, RemovedFilesGoAtOnceAfterTheRecordGivesThemUp) {
    CLPDSpoolJob job(m_Spool);
    const std::string first = AddFile(job, "dfA001client", "a");
    const std::string second = AddFile(job, "dfB001client", "b");
    job.RemoveFiles({first});
    EXPECT_FALSE(FileExists(first));
    EXPECT_EQ(std::vector<std::string>{"dfB001client.0002"}, Record().files);
    EXPECT_EQ(std::vector<std::string>{"dfA001client.0001"}, Record().givenUp);
    job.RemoveAll();
    EXPECT_TRUE(Entries().empty());
}

TEST_F(CLPDSpoolJobTest, FilesGivenUpGoWhenTheJobEnds) {
    CLPDSpoolJob job(m_Spool);
    const std::string control = AddFile(job, "cfA001client", "P");
    const std::string data = AddFile(job, "dfA001client", "a");
    job.GiveUpFiles({control});
    EXPECT_TRUE(FileExists(control));
    job.RemoveAll();
    EXPECT_TRUE(Entries().empty());
}

// A name that another file has taken is marked as not the job's, so that nothing deletes the
// other file for this job.
TEST_F(CLPDSpoolJobTest, NameFoundTakenIsNotTheJobs) {
    spooltest::WriteFile(m_Folder.Path("dfA001client.0001"), "someone else's");
    CLPDSpoolJob job(m_Spool);
    const std::string data = AddFile(job, "dfA001client", "mine");
    EXPECT_EQ(m_Folder.Path("dfA001client.0002"), data);
    EXPECT_NE(std::string::npos, RecordText().find("busy dfA001client.0001\n"));
    EXPECT_EQ(std::vector<std::string>{"dfA001client.0002"}, Record().files);
    job.RemoveAll();
    EXPECT_EQ(std::vector<std::string>{"dfA001client.0001"}, Entries());
}

TEST_F(CLPDSpoolJobTest, RecordThatCannotBeCreatedFailsTheFileAndLeavesNothing) {
    m_Files.failCreate = [](const std::string& path) { return EndsWith(path, ".job"); };
    CLPDSpoolJob job(m_Spool);
    CLPDSpoolFile file(m_Files);
    EXPECT_EQ(0, job.CreateFile("dfA001client", 1, file));
    EXPECT_EQ(m_Folder.Path("dfA001client.0001"), file.Path());
    EXPECT_TRUE(Entries().empty());
    // The file is never created: the record would not name it.
    EXPECT_EQ(std::vector<std::string>{m_Folder.Path("ZepLPDServer.0001.job")}, m_Files.Created());
    EXPECT_NE(std::string::npos,
              m_Folder.LogMessages().find("CLPDSpoolJob::CreateFile: ERROR Cannot create job "
                                          "record " +
                                          m_Folder.Path("ZepLPDServer.0001.job")));
}

TEST_F(CLPDSpoolJobTest, LineThatCannotBeWrittenFailsTheNewFileOnly) {
    CLPDSpoolJob job(m_Spool);
    const std::string first = AddFile(job, "dfA001client", "first");
    ASSERT_FALSE(first.empty());
    const std::string before = RecordText();
    m_Files.nSpaceLeft = 0;
    EXPECT_TRUE(AddFile(job, "dfB001client", "").empty());
    EXPECT_EQ(before, RecordText());
    EXPECT_EQ((std::vector<std::string>{"ZepLPDServer.0001.job", "dfA001client.0001"}), Entries());
    EXPECT_NE(std::string::npos,
              m_Folder.LogMessages().find("CLPDSpoolJob::Append: ERROR Cannot write job record"));
}

// With KeepJobs the block is synced, and so is the folder: one sync of each per job.
TEST_F(CLPDSpoolJobTest, BlockNamesTheDataInOrderAndIsSyncedWhenAsked) {
    CLPDSpoolJob job(m_Spool);
    const std::string control = AddFile(job, "cfA001client", "P");
    const std::string second = AddFile(job, "dfB001client", "b");
    const std::string first = AddFile(job, "dfA001client", "a");
    job.GiveUpFiles({control});
    CLPDJobRecord values;
    values.queue = "lp";
    values.user = "alice\nend\nprinted";
    ASSERT_EQ(1, job.Complete(values, {first, second}, true));
    EXPECT_EQ(std::vector<std::string>{m_Folder.Path("ZepLPDServer.0001.job")}, m_Files.Synced());
    EXPECT_EQ(1, m_Files.FolderSyncs());
    EXPECT_FALSE(FileExists(control));

    const CLPDJobRecord record = Record();
    EXPECT_EQ(LPDJobState::Complete, record.state);
    EXPECT_EQ("lp", record.queue);
    EXPECT_EQ("alice\nend\nprinted", record.user);
    EXPECT_EQ((std::vector<std::string>{"dfA001client.0003", "dfB001client.0002"}),
              record.dataFiles);
    EXPECT_EQ(job.Order(), record.nOrder);

    CLPDSpoolJob later(m_Spool);
    const std::string data = AddFile(later, "dfA002client", "c");
    ASSERT_EQ(1, later.Complete(values, {data}, false));
    EXPECT_GT(later.Order(), job.Order());
    EXPECT_EQ(1, m_Files.FolderSyncs());
}

TEST_F(CLPDSpoolJobTest, BlockThatCannotBeWrittenOrSyncedLeavesTheJobIncomplete) {
    for (const bool bFull : {true, false}) {
        CLPDSpoolJob job(m_Spool);
        const std::string data = AddFile(job, "dfA001client", "a");
        m_Files.nSpaceLeft = bFull ? 0 : -1;
        m_Files.bFailSyncs = !bFull;
        CLPDJobRecord values;
        values.queue = "lp";
        EXPECT_EQ(0, job.Complete(values, {data}, true)) << bFull;
        EXPECT_FALSE(job.IsComplete());
        if (bFull) {
            EXPECT_EQ(LPDJobState::Receiving, Record().state);
        }
        m_Files.nSpaceLeft = -1;
        m_Files.bFailSyncs = false;
        job.RemoveAll();
        EXPECT_TRUE(Entries().empty());
    }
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

// A failed removal of a job that did not print is not reported and does not keep the record.
TEST_F(CLPDSpoolJobTest, FileThatCannotBeRemovedStillLeavesTheRecord) {
    CLPDSpoolJob job(m_Spool);
    const std::string data = AddFile(job, "dfA001client", "a");
    m_Files.failRemove = [&](const std::string& path) { return path == data; };
    job.RemoveAll();
    EXPECT_EQ(std::vector<std::string>{"dfA001client.0001"}, Entries());
}

// After a print the record says so before the files go, and then that it is free; what cannot
// be deleted is an ERROR with its path, and the record that says printed stays while a file it
// names does.
TEST_F(CLPDSpoolJobTest, PrintedJobSaysSoBeforeItsFilesGo) {
    CLPDJobRecord values;
    values.queue = "lp";
    const std::string first = m_Folder.Path("ZepLPDServer.0001.job");
    {
        CLPDSpoolJob job(m_Spool);
        const std::string data = AddFile(job, "dfA001client", "a");
        ASSERT_EQ(1, job.Complete(values, {data}, false));
        job.Printed();
        EXPECT_TRUE(Entries().empty());
        CLPDJobRecord record;
        EXPECT_EQ(LPDRecordText::Whole, LPDParseJobRecord(ReadFile(first), record));
        EXPECT_EQ(LPDJobState::Free, record.state);
    }
    // The next job's lines follow in the free record.
    CLPDSpoolJob job(m_Spool);
    const std::string data = AddFile(job, "dfA002client", "a");
    ASSERT_EQ(1, job.Complete(values, {data}, false));
    const std::vector<std::string> created = m_Files.Created();
    EXPECT_EQ(1, std::count_if(created.begin(), created.end(),
                               [](const std::string& path) { return EndsWith(path, ".job"); }));
    m_Files.failRemove = [&](const std::string& path) { return path == data; };
    job.Printed();
    EXPECT_EQ(LPDJobState::Printed, Record().state);
    EXPECT_TRUE(FileExists(data));
    const std::string log = m_Folder.LogMessages();
    EXPECT_NE(std::string::npos, log.find("CLPDSpoolJob::Printed: ERROR Cannot delete " + data));
    EXPECT_NE(std::string::npos, log.find("CLPDSpoolJob::Printed: ERROR Job record " + first +
                                          " is kept for the next start\r\n"));

    // A record that cannot say it is free is deleted instead.
    m_Files.failRemove = [](const std::string& path) { return EndsWith(path, ".job"); };
    CLPDSpoolJob other(m_Spool);
    const std::string otherData = AddFile(other, "dfA003client", "a");
    ASSERT_EQ(1, other.Complete(values, {otherData}, false));
    m_Files.nSpaceLeft = 0;
    other.Printed();
    EXPECT_FALSE(FileExists(otherData));
    EXPECT_NE(std::string::npos,
              m_Folder.LogMessages().find("CLPDSpoolJob::Printed: ERROR Cannot delete job record " +
                                          m_Folder.Path("ZepLPDServer.0003.job")));
}

}  // namespace
