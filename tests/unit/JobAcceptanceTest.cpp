// A job's reception seen from its client and from the spool folder: with KeepJobs each data
// file is on the disk before its ACK and the record and folder before the ACK that completes
// the job (none of it without KeepJobs, and never the control file); a completing file whose
// record cannot be written is answered LPD_NAK and the job dropped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/CTCPSocket.h"
#include "spool/CLPDJob.h"
#include "tests/common/Loopback.h"
#include "tests/unit/FakeFileSystem.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

std::string KeepJobs(int nValue) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n\"KeepJobs\"=dword:0000000" +
           std::to_string(nValue) + "\n";
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A job received on the server's side of a loopback connection, on a thread of its own, into
// the test's folder through a fake file system.
class JobAcceptanceTest : public ::testing::Test {
  protected:
    JobAcceptanceTest() {
        EXPECT_EQ(m_Listener.Startup(), 1);
        EXPECT_EQ(m_Listener.Listen("127.0.0.1", 0), 1);
    }
    ~JobAcceptanceTest() override {
        if (m_pClient) {
            m_pClient->Close();
        }
        if (m_Reception.joinable()) {
            m_Reception.join();
        }
        m_pJob.reset();
        m_pServer.reset();
        m_Listener.Close();
        m_Listener.Cleanup();
    }

    void Open() {
        m_pClient = std::make_unique<testsupport::Client>(
            testsupport::LocalPort(static_cast<int>(m_Listener.Handle())));
        m_pServer.reset(m_Listener.Accept(nullptr, 0));
        ASSERT_TRUE(m_pServer);
        m_pJob = std::make_unique<CLPDJob>(m_pServer.get(), m_Spool);
        std::snprintf(m_pJob->m_szQueue, sizeof m_pJob->m_szQueue, "%s", "lp");
        m_Reception = std::thread([this] { m_nReceived = m_pJob->Receive(); });
    }

    // Sends one file; the two answers as characters, '0' for LPD_ACK and '1' for LPD_NAK.
    std::string Send(char code, const std::string& name, const std::string& contents) {
        m_pClient->Send(std::string(1, code) + std::to_string(contents.size()) + " " + name + "\n");
        std::string answers(1, static_cast<char>('0' + m_pClient->ReadByte()));
        if (answers == "0") {
            m_pClient->Send(contents + std::string(1, '\0'));
            answers += static_cast<char>('0' + m_pClient->ReadByte());
        }
        return answers;
    }

    // Ends the job from the client's side; the result of Receive.
    int Finish() {
        m_pClient->ShutdownWrite();
        m_Reception.join();
        return m_nReceived;
    }

    void ExpectSyncsBeforeTheAcks(int nKeepJobs);

    // What the job's record says: read from the folder, as the job is the reception thread's
    // until it ends.
    LPDJobState RecordState() const {
        for (const std::string& name : spooltest::FolderEntries(m_Folder)) {
            if (EndsWith(name, ".job")) {
                CLPDJobRecord record;
                EXPECT_EQ(LPDRecordText::Whole,
                          LPDParseJobRecord(spooltest::ReadFile(m_Folder.Path(name)), record));
                return record.state;
            }
        }
        return LPDJobState::Receiving;
    }

    // The paths synced so far that end in suffix.
    std::vector<std::string> SyncedEndingIn(const std::string& suffix) const {
        std::vector<std::string> paths;
        for (const std::string& path : m_Files.Synced()) {
            if (EndsWith(path, suffix)) {
                paths.push_back(path);
            }
        }
        return paths;
    }

    spooltest::SpoolFolder m_Folder;
    spooltest::FakeFileSystem m_Files;
    CLPDSpoolFolder m_Spool{m_Files};
    CTCPSocket m_Listener;
    std::unique_ptr<testsupport::Client> m_pClient;
    std::unique_ptr<CTCPSocket> m_pServer;
    std::unique_ptr<CLPDJob> m_pJob;
    std::thread m_Reception;
    int m_nReceived = -1;
};

// Two data files, then the control file that names both and completes the job.
void JobAcceptanceTest::ExpectSyncsBeforeTheAcks(int nKeepJobs) {
    m_Folder.WriteSettings(KeepJobs(nKeepJobs));
    Open();
    const std::string dataFile = m_Folder.Path("dfA001client.");
    ASSERT_EQ("00", Send('\x03', "dfA001client", "first file"));
    // The ACK has come: with KeepJobs the file was synced before it was sent.
    ASSERT_EQ(nKeepJobs == 1 ? 1u : 0u, m_Files.Synced().size());
    if (nKeepJobs == 1) {
        EXPECT_EQ(0u, m_Files.Synced()[0].rfind(dataFile, 0)) << m_Files.Synced()[0];
    }
    ASSERT_EQ("00", Send('\x03', "dfB001client", "second file"));
    EXPECT_EQ(nKeepJobs == 1 ? 2u : 0u, m_Files.Synced().size());
    EXPECT_EQ(0, m_Files.FolderSyncs());
    // The control file completes the job: the record and the folder are synced before its
    // ACK, the control file itself never.
    ASSERT_EQ("00", Send('\x02', "cfA001client", "Palice\nldfA001client\nldfB001client\n"));
    EXPECT_EQ(LPDJobState::Complete, RecordState());
    EXPECT_EQ(nKeepJobs == 1 ? 1u : 0u, SyncedEndingIn(".job").size());
    EXPECT_EQ(nKeepJobs, m_Files.FolderSyncs());
    for (const std::string& path : m_Files.Synced()) {
        EXPECT_EQ(std::string::npos, path.find("cfA001client")) << path;
    }
    EXPECT_EQ(1, Finish());
}

TEST_F(JobAcceptanceTest, WithKeepJobsEachDataFileIsSyncedBeforeItsAck) {
    ExpectSyncsBeforeTheAcks(1);
}

TEST_F(JobAcceptanceTest, WithoutKeepJobsNothingIsSynced) {
    ExpectSyncsBeforeTheAcks(0);
}

// The job is complete only once the control file and every data file it names have arrived.
TEST_F(JobAcceptanceTest, JobIsCompleteOnceItHasEveryFileItsControlFileNames) {
    Open();
    ASSERT_EQ("00", Send('\x02', "cfA001client", "Palice\nldfA001client\nfdfB001client\n"));
    EXPECT_EQ(LPDJobState::Receiving, RecordState());
    ASSERT_EQ("00", Send('\x03', "dfA001client", "a"));
    EXPECT_EQ(LPDJobState::Receiving, RecordState());
    ASSERT_EQ("00", Send('\x03', "dfB001client", "b"));
    EXPECT_EQ(LPDJobState::Complete, RecordState());
    // More after the completion: the job is received again until that file is whole.
    ASSERT_EQ("00", Send('\x03', "dfC001client", "c"));
    EXPECT_EQ(LPDJobState::Complete, RecordState());
    EXPECT_EQ(1, Finish());
    EXPECT_TRUE(m_pJob->IsComplete());
}

TEST_F(JobAcceptanceTest, CompletingFileWhoseRecordCannotBeWrittenIsRefusedAndTheJobDropped) {
    Open();
    ASSERT_EQ("00", Send('\x02', "cfA001client", "Palice\nldfA001client\n"));
    // Room for the data file's line and the data, none for the block.
    m_Files.nSpaceLeft =
        static_cast<long long>(LPDRecordFileLine("gone", "cfA001client.0000").size() +
                               LPDRecordFileLine("file", "dfA001client.0000").size() + 4);
    EXPECT_EQ("01", Send('\x03', "dfA001client", "data"));
    EXPECT_EQ(0, Finish());
    EXPECT_FALSE(m_pJob->IsComplete());
    std::vector<std::string> names;
    platform::FileSystem::System().ListFolder(m_Folder.Path("").c_str(), names);
    for (const std::string& name : names) {
        EXPECT_TRUE(name == "registry.reg" || name == "ZepLPDServer.log") << name;
    }
    EXPECT_NE(std::string::npos,
              m_Folder.LogMessages().find("CLPDSpoolJob::Append: ERROR Cannot write job record"));
}

}  // namespace
