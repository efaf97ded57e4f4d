// The print queue with its printing thread, on a fake clock and output device: numbering, the
// limit with reserved places, removal, pause and resume, status answers and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "spool/CLPDQueue.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

using spooltest::Eventually;
using spooltest::FileExists;

class CLPDQueueTest : public ::testing::Test {
  protected:
    CLPDQueueTest() : m_pQueue(std::make_unique<CLPDQueue>("lp", "printer", m_Env)) {}

    // A job for the queue, its data file noted by its user and name.
    CLPDJob* NewJob(const char* pszUser = "alice", const char* pszJobName = "report",
                    const std::string& data = "data") {
        CLPDJob* pJob = spooltest::MakeJob(m_Folder, data, pszUser, pszJobName).release();
        m_DataFiles.push_back(pJob->DataFiles()[0].m_Path);
        return pJob;
    }
    // Adds a job that the queue must accept.
    void Add(CLPDJob* pJob) { ASSERT_EQ(m_pQueue->AddJob(pJob), 1); }

    // Makes every device write wait for m_Gate, then has the queue start printing a job of
    // alice's (number 1) and waits until its first write is blocked.
    void HoldPrinter() {
        m_Env.onWrite = [this](int) { m_Gate.Wait(); };
        Add(NewJob("alice", "report"));
        ASSERT_TRUE(Eventually([&] { return m_Env.Attempts().size() == 1; }));
    }

    bool StateBecomes(int nState) {
        return Eventually([&] { return m_pQueue->m_nState == nState; });
    }

    std::vector<int> Waiting() {
        platform::MutexLock lock(m_pQueue->m_csQueue);
        std::vector<int> numbers;
        for (int i = 0; i < m_pQueue->m_nJobs; ++i) {
            numbers.push_back(m_pQueue->m_Jobs[i]->m_nJobNumber);
        }
        return numbers;
    }
    // Jobs 2 to 4 wait exactly when listed in waiting, and only those keep their data files.
    void ExpectWaiting(const std::vector<int>& waiting) {
        EXPECT_EQ(Waiting(), waiting);
        for (int nJob = 2; nJob <= 4; ++nJob) {
            const bool bWaits = std::find(waiting.begin(), waiting.end(), nJob) != waiting.end();
            EXPECT_EQ(FileExists(m_DataFiles[nJob - 1]), bWaits) << nJob;
        }
    }
    int ActiveCancel() {
        platform::MutexLock lock(m_pQueue->m_csQueue);
        return m_pQueue->m_pActiveJob ? m_pQueue->m_pActiveJob->m_bCancel.load() : -1;
    }
    bool HasActiveJob() {
        platform::MutexLock lock(m_pQueue->m_csQueue);
        return m_pQueue->m_pActiveJob != nullptr;
    }

    std::string Status() {
        return m_Reader.Read([&](CTCPSocket* pSocket) { m_pQueue->ReportStatus(pSocket); });
    }

    spooltest::SpoolFolder m_Folder;
    spooltest::FakeEnvironment m_Env;
    spooltest::StatusReader m_Reader;
    // Declared before the queue, so that it outlives the printing thread that waits on it.
    platform::ManualResetEvent m_Gate;
    std::vector<std::string> m_DataFiles;
    std::unique_ptr<CLPDQueue> m_pQueue;
};

TEST_F(CLPDQueueTest, NewQueueIsStoppedAndOnceStartedIdle) {
    EXPECT_EQ(Status(), "The queue lp is stopped\nThere are no jobs waiting\n\n");
    EXPECT_EQ(m_pQueue->Start(), 1);
    // A second start finds the thread, whether or not it has left QS_STOPPED yet.
    EXPECT_EQ(m_pQueue->Start(), 0);
    ASSERT_TRUE(StateBecomes(QS_IDLE));
    EXPECT_EQ(Status(), "The queue lp is idle\nThere are no jobs waiting\n\n");
    EXPECT_EQ(m_Folder.LogMessages(), "");
}

TEST_F(CLPDQueueTest, StateLineFollowsTheState) {
    struct Case {
        int nState;
        const char* pszAnswer;
    };
    for (const Case& c : {
             Case{QS_STOPPED, "The queue lp is stopped\nThere are no jobs waiting\n\n"},
             Case{QS_IDLE, "The queue lp is idle\nThere are no jobs waiting\n\n"},
             Case{QS_PAUSED, "The queue lp is paused\nThere are no jobs waiting\n\n"},
             // Printing with no active job: the moment after a probe woke the thread.
             Case{QS_PRINTING, "There are no jobs waiting\n\n"},
         }) {
        m_pQueue->m_nState = c.nState;
        EXPECT_EQ(Status(), c.pszAnswer);
    }
    m_pQueue->m_nState = QS_STOPPED;
}

TEST_F(CLPDQueueTest, JobsArePrintedOldestFirstAndDestroyed) {
    Add(NewJob("alice", "a", "first "));
    Add(NewJob("bob", "b", "second "));
    Add(NewJob("carol", "c", "third"));
    ASSERT_TRUE(Eventually([&] { return m_Env.Received() == "first second third"; }));
    ASSERT_TRUE(Eventually([&] { return !FileExists(m_DataFiles[2]) && !HasActiveJob(); }));
    EXPECT_FALSE(FileExists(m_DataFiles[0]));
    EXPECT_FALSE(FileExists(m_DataFiles[1]));
}

// The queue's value in the Queue key names its device by its data, read afresh for each job;
// empty data leaves the value's name as the device.
TEST_F(CLPDQueueTest, TheQueueValuesDataNamesTheDeviceAtEveryPrint) {
    const std::string queueKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer\\Queue]\r\n";
    m_pQueue = std::make_unique<CLPDQueue>("lp", "lp", m_Env);
    m_Folder.WriteSettings(queueKey + "\"lp\"=\"printer\"\r\n");
    Add(NewJob("alice", "a", "first"));
    ASSERT_TRUE(Eventually([&] { return m_Env.Received() == "first" && !HasActiveJob(); }));

    m_Folder.WriteSettings(queueKey + "\"lp\"=\"\"\r\n");
    Add(NewJob("bob", "b", "second"));
    ASSERT_TRUE(Eventually([&] { return !FileExists(m_DataFiles[1]) && !HasActiveJob(); }));
    const std::vector<spooltest::FakeEnvironment::Open> opens = m_Env.Opens();
    ASSERT_GE(opens.size(), 2u);
    EXPECT_EQ(opens[0].name, "printer");
    EXPECT_EQ(opens[1].name, "lp");
    EXPECT_EQ(m_Env.Received(), "first");
}

TEST_F(CLPDQueueTest, AcceptedJobsAreNumberedAndNumbersAreNeverGivenTwice) {
    HoldPrinter();
    EXPECT_EQ(m_pQueue->AddJob(nullptr), 1);
    CLPDJob* pSecond = NewJob();
    Add(pSecond);
    EXPECT_EQ(pSecond->m_nJobNumber, 2);
    Add(NewJob());
    EXPECT_EQ(m_pQueue->DeleteJob(3, "alice"), 1);
    CLPDJob* pFourth = NewJob();
    Add(pFourth);
    EXPECT_EQ(pFourth->m_nJobNumber, 4);
    EXPECT_EQ(Waiting(), (std::vector<int>{2, 4}));
}

// A probe answers yes while fewer than 16 jobs wait; receptions in progress are no waiting jobs,
// and each keeps its place for its job, which is taken even past 16.
TEST_F(CLPDQueueTest, ProbesAreRefusedOnlyWithSixteenJobsWaiting) {
    HoldPrinter();
    for (int i = 0; i < LPD_MAX_JOBS - 1; ++i) {
        Add(NewJob());
    }
    EXPECT_EQ(m_pQueue->AddJob(nullptr), 1);
    EXPECT_EQ(m_pQueue->AddJob(nullptr), 1);
    EXPECT_EQ(m_pQueue->m_nReserved, 2);
    CLPDJob* pSixteenth = NewJob();
    EXPECT_EQ(m_pQueue->AddJob(pSixteenth), 1);
    EXPECT_EQ(pSixteenth->m_nJobNumber, 17);
    // 16 waiting: a probe is refused, and so is a job that holds no place, which takes no
    // number; the job whose probe came in time gets its place.
    EXPECT_EQ(m_pQueue->AddJob(nullptr), 0);
    CLPDJob* pSeventeenth = NewJob();
    EXPECT_EQ(m_pQueue->AddJob(pSeventeenth), 1);
    EXPECT_EQ(pSeventeenth->m_nJobNumber, 18);
    EXPECT_EQ(m_pQueue->m_nReserved, 0);
    std::unique_ptr<CLPDJob> pRefused(NewJob());
    EXPECT_EQ(m_pQueue->AddJob(pRefused.get()), 0);
    EXPECT_EQ(pRefused->m_nJobNumber, -1);
    EXPECT_EQ(Waiting().size(), 17u);
}

// Receptions in progress hold places up to the waiting list's slots; a place given back is
// free again, and one given back more often than it was taken adds none.
TEST_F(CLPDQueueTest, ReleasedPlaceIsFreeAgain) {
    HoldPrinter();
    for (int i = 0; i < LPD_QUEUE_SLOTS; ++i) {
        ASSERT_EQ(m_pQueue->AddJob(nullptr), 1);
    }
    EXPECT_EQ(m_pQueue->AddJob(nullptr), 0);
    m_pQueue->ReleasePlace();
    EXPECT_EQ(m_pQueue->AddJob(nullptr), 1);
    EXPECT_EQ(m_pQueue->AddJob(nullptr), 0);
    for (int i = 0; i <= LPD_QUEUE_SLOTS; ++i) {
        m_pQueue->ReleasePlace();
    }
    EXPECT_EQ(m_pQueue->m_nReserved, 0);
}

struct RemoveCase {
    const char* pszName;
    int nJobNumber;
    const char* pszAgent;
    int nResult;
    int bActiveCancelled;
    std::vector<int> waiting;  // afterwards; before: 2 (alice), 3 (bob), 4 (carol)
};

class DeleteJobTest : public CLPDQueueTest, public ::testing::WithParamInterface<RemoveCase> {};

// Job 1 of alice prints while 2 (alice), 3 (bob) and 4 (carol) wait.
TEST_P(DeleteJobTest, RemovesOrCancelsOnlyForTheOwnerOrRoot) {
    const RemoveCase& c = GetParam();
    HoldPrinter();
    Add(NewJob("alice", "two"));
    Add(NewJob("bob", "three"));
    Add(NewJob("carol", "four"));

    EXPECT_EQ(m_pQueue->DeleteJob(c.nJobNumber, c.pszAgent), c.nResult);

    EXPECT_EQ(ActiveCancel(), c.bActiveCancelled);
    ExpectWaiting(c.waiting);
}

INSTANTIATE_TEST_SUITE_P(
    Agents, DeleteJobTest,
    ::testing::Values(RemoveCase{"ActiveByOwner", -1, "alice", 1, 1, {2, 3, 4}},
                      RemoveCase{"ActiveByNumber", 1, "alice", 1, 1, {2, 3, 4}},
                      RemoveCase{"ActiveByRoot", -1, "root", 1, 1, {2, 3, 4}},
                      RemoveCase{"ActiveByOther", -1, "bob", 0, 0, {2, 3, 4}},
                      RemoveCase{"ActiveByNobody", -1, nullptr, 0, 0, {2, 3, 4}},
                      RemoveCase{"MiddleByOwner", 3, "bob", 1, 0, {2, 4}},
                      RemoveCase{"MiddleByRoot", 3, "root", 1, 0, {2, 4}},
                      RemoveCase{"MiddleByOther", 3, "alice", 0, 0, {2, 3, 4}},
                      RemoveCase{"OwnerIsComparedExactly", 3, "Bob", 0, 0, {2, 3, 4}},
                      RemoveCase{"MiddleByNobody", 3, nullptr, 0, 0, {2, 3, 4}},
                      RemoveCase{"NoSuchJob", 9, "root", 0, 0, {2, 3, 4}}),
    [](const ::testing::TestParamInfo<RemoveCase>& testInfo) { return testInfo.param.pszName; });

struct RemoveListCase {
    const char* pszName;
    const char* pszUser;  // the jobs picked: this user's, or every job for null
    const char* pszAgent;
    const char* pszAddress;  // where the request came from
    std::vector<int> removed;
    std::vector<int> waiting;  // afterwards; before: 2 (alice), 3 (bob), 4 (alice)
};

class DeleteJobsTest : public CLPDQueueTest,
                       public ::testing::WithParamInterface<RemoveListCase> {};

// Job 1 of alice, sent from 192.0.2.1, prints while 2 (alice, 192.0.2.1), 3 (bob, 192.0.2.1)
// and 4 (alice, 2001:db8::1) wait.
TEST_P(DeleteJobsTest, RemovesThePickedJobsTheAgentMayRemove) {
    const RemoveListCase& c = GetParam();
    HoldPrinter();
    {
        platform::MutexLock lock(m_pQueue->m_csQueue);
        m_pQueue->m_pActiveJob->m_PeerAddress = "192.0.2.1";
    }
    const char* addresses[] = {"192.0.2.1", "192.0.2.1", "2001:db8::1"};
    const char* users[] = {"alice", "bob", "alice"};
    for (int i = 0; i < 3; ++i) {
        CLPDJob* pJob = NewJob(users[i]);
        pJob->m_PeerAddress = addresses[i];
        Add(pJob);
    }
    const char* pszUser = c.pszUser;
    const JobPicker picked = [pszUser](const CLPDJob& job) {
        return pszUser == nullptr || std::string(pszUser) == job.m_szUser;
    };

    EXPECT_EQ(m_pQueue->DeleteJobs(picked, c.pszAgent, c.pszAddress), c.removed);

    const bool bActiveRemoved = !c.removed.empty() && c.removed[0] == 1;
    EXPECT_EQ(ActiveCancel(), bActiveRemoved ? 1 : 0);
    ExpectWaiting(c.waiting);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DeleteJobsTest,
    ::testing::Values(
        RemoveListCase{"OwnJobsOfTheOwner", "alice", "alice", "192.0.2.9", {1, 2, 4}, {3}},
        RemoveListCase{"AnotherUsersJobsAreKept", "bob", "alice", "192.0.2.9", {}, {2, 3, 4}},
        RemoveListCase{"EveryJobForTheOwnerIsTheirOwn", nullptr, "bob", "192.0.2.9", {3}, {2, 4}},
        RemoveListCase{"EveryJobForRoot", nullptr, "root", "192.0.2.9", {1, 2, 3, 4}, {}},
        RemoveListCase{"AUsersJobsForRoot", "bob", "root", "192.0.2.9", {3}, {2, 4}},
        RemoveListCase{"AllOfOneHost", nullptr, "-all", "192.0.2.1", {1, 2, 3}, {4}},
        RemoveListCase{"AllOfAnotherHost", nullptr, "-all", "2001:db8::1", {4}, {2, 3}},
        RemoveListCase{"AllOfAHostThatSentNothing", nullptr, "-all", "192.0.2.9", {}, {2, 3, 4}},
        RemoveListCase{"NoAgent", nullptr, nullptr, "192.0.2.1", {}, {2, 3, 4}}),
    [](const ::testing::TestParamInfo<RemoveListCase>& testInfo) {
        return testInfo.param.pszName;
    });

TEST_F(CLPDQueueTest, AHostsJobsAreNotRemovedForAJobWithoutAnAddress) {
    m_pQueue->Pause(1);
    Add(NewJob("alice"));
    EXPECT_EQ(m_pQueue->DeleteJobs([](const CLPDJob&) { return true; }, "-all", ""),
              std::vector<int>{});
    EXPECT_EQ(m_pQueue->DeleteJob(1, "-all", ""), 0);
    EXPECT_EQ(Waiting(), std::vector<int>{1});
}

TEST_F(CLPDQueueTest, StatusWithAListReportsOnlyTheListedWaitingJobs) {
    HoldPrinter();
    Add(NewJob("bob", "two"));
    Add(NewJob("carol", "three"));
    auto status = [&](const JobPicker& listed) {
        return m_Reader.Read([&](CTCPSocket* pSocket) { m_pQueue->ReportStatus(pSocket, listed); });
    };
    // The state line stays, whichever job it names.
    EXPECT_EQ(status([](const CLPDJob& job) { return job.m_nJobNumber == 3; }),
              "   1: alice report printing\n   3: carol three\n\n");
    EXPECT_EQ(status([](const CLPDJob&) { return false; }),
              "   1: alice report printing\nThere are no jobs waiting\n\n");
    EXPECT_EQ(status(nullptr), "   1: alice report printing\n   2: bob two\n   3: carol three\n\n");
}

TEST_F(CLPDQueueTest, CancellingTwiceStillAnswersYesAndTheCancelledJobEnds) {
    HoldPrinter();
    Add(NewJob("bob", "next", "next"));
    EXPECT_EQ(m_pQueue->DeleteJob(-1, "alice"), 1);
    EXPECT_EQ(m_pQueue->DeleteJob(-1, "alice"), 1);
    EXPECT_EQ(Status(), "   1: alice report cancelled\n   2: bob next\n\n");
    m_Gate.Set();
    ASSERT_TRUE(Eventually([&] { return m_Env.Received() == "datanext"; }));
    const std::string log = m_Folder.LogMessages();
    EXPECT_NE(log.find("CLPDJob::Print: Job cancelled\r\n"), std::string::npos);
    EXPECT_NE(log.find("CLPDQueue::PrintLoop: Job 1 cancelled: queue lp, user alice, host client, "
                       "1 file, "),
              std::string::npos)
        << log;
}

TEST_F(CLPDQueueTest, CancelWithoutAnActiveJobRemovesNothing) {
    m_pQueue->Pause(1);
    Add(NewJob());
    EXPECT_EQ(m_pQueue->DeleteJob(-1, "root"), 0);
    EXPECT_EQ(Waiting(), std::vector<int>{1});
}

TEST_F(CLPDQueueTest, StatusListsTheActiveJobThenTheWaitingOnes) {
    {
        platform::MutexLock lock(m_pQueue->m_csQueue);
        m_pQueue->m_nNextJob = 12344;
    }
    HoldPrinter();
    Add(NewJob("bob", ""));
    Add(NewJob("carol", "memo"));
    EXPECT_EQ(Status(), "12344: alice report printing\n12345: bob \n12346: carol memo\n\n");
}

TEST_F(CLPDQueueTest, PauseWhilePrintingLetsTheJobEndAndHoldsTheNext) {
    const std::string kJob2Printed =
        "CLPDQueue::PrintLoop: Job 2 printed: queue lp, user bob, host client, 1 file, 4 bytes\r\n";
    HoldPrinter();
    Add(NewJob("bob", "next", "next"));
    m_pQueue->Pause(1);
    EXPECT_EQ(Status(), "The queue lp is paused\n   2: bob next\n\n");

    m_Gate.Set();
    ASSERT_TRUE(Eventually([&] { return !FileExists(m_DataFiles[0]) && !HasActiveJob(); }));
    EXPECT_EQ(Waiting(), std::vector<int>{2});
    EXPECT_EQ(m_pQueue->m_nState, QS_PAUSED);

    m_pQueue->Pause(0);
    ASSERT_TRUE(Eventually([&] { return m_Env.Received() == "datanext" && !HasActiveJob(); }));
    // The job that printed went while the queue was paused; the next one, after the resume,
    // may end before the resume's own line is written.
    const std::string log = m_Folder.LogMessages();
    const std::string paused =
        "CLPDQueue::Pause: Queue lp paused\r\n"
        "CLPDQueue::PrintLoop: Job 1 printed: queue lp, user alice, host client, 1 file, "
        "4 bytes\r\n";
    EXPECT_EQ(log.substr(0, paused.size()), paused) << log;
    const std::string resumed = log.substr(std::min(paused.size(), log.size()));
    EXPECT_TRUE(resumed == "CLPDQueue::Pause: Queue lp continued\r\n" + kJob2Printed ||
                resumed == kJob2Printed + "CLPDQueue::Pause: Queue lp continued\r\n")
        << log;
}

TEST_F(CLPDQueueTest, ResumeWhilePrintingShowsIdleUntilTheJobEnds) {
    HoldPrinter();
    m_pQueue->Pause(1);
    m_pQueue->Pause(0);
    EXPECT_EQ(Status(), "The queue lp is idle\nThere are no jobs waiting\n\n");
}

// The thread waits for a job through the pause: the next job is printed, the one after it
// waits for the resume.
TEST_F(CLPDQueueTest, PauseWhileIdlePrintsTheNextJobOnly) {
    ASSERT_EQ(m_pQueue->Start(), 1);
    ASSERT_TRUE(StateBecomes(QS_IDLE));
    m_pQueue->Pause(1);
    Add(NewJob("alice", "a", "first"));
    ASSERT_TRUE(Eventually([&] { return m_Env.Received() == "first"; }));
    // Printed and destroyed, the thread has come back to the pause.
    ASSERT_TRUE(Eventually([&] { return !HasActiveJob() && m_pQueue->m_nState == QS_PAUSED; }));
    Add(NewJob("bob", "b", "second"));
    EXPECT_EQ(Status(), "The queue lp is paused\n   2: bob b\n\n");

    m_pQueue->Pause(0);
    ASSERT_TRUE(Eventually([&] { return m_Env.Received() == "firstsecond"; }));
}

// A probe wakes the paused thread for nothing; it then stops before the next job.
TEST_F(CLPDQueueTest, ProbeAfterAPauseWhileIdleHoldsTheJob) {
    ASSERT_EQ(m_pQueue->Start(), 1);
    ASSERT_TRUE(StateBecomes(QS_IDLE));
    m_pQueue->Pause(1);
    EXPECT_EQ(m_pQueue->AddJob(nullptr), 1);
    ASSERT_TRUE(Eventually([&] { return !m_pQueue->m_hJobAvailable->IsSet(); }));
    Add(NewJob("alice", "a", "first"));
    EXPECT_EQ(Waiting(), std::vector<int>{1});
    EXPECT_EQ(m_Env.Received(), "");

    m_pQueue->Pause(0);
    ASSERT_TRUE(Eventually([&] { return m_Env.Received() == "first"; }));
}

// The job handed over right after the probe, before the thread has woken for it: the thread
// still goes back to the pause without taking it.
TEST_F(CLPDQueueTest, ProbeAfterAPauseHoldsAJobThatComesBeforeTheThreadWakes) {
    ASSERT_EQ(m_pQueue->Start(), 1);
    ASSERT_TRUE(StateBecomes(QS_IDLE));
    m_pQueue->Pause(1);
    EXPECT_EQ(m_pQueue->AddJob(nullptr), 1);
    Add(NewJob("alice", "a", "first"));
    ASSERT_TRUE(Eventually([&] {
        platform::MutexLock lock(m_pQueue->m_csQueue);
        return !m_pQueue->m_bProbedWhilePaused;
    }));
    EXPECT_EQ(Waiting(), std::vector<int>{1});
    EXPECT_FALSE(HasActiveJob());
    EXPECT_EQ(m_Env.Received(), "");

    m_pQueue->Pause(0);
    ASSERT_TRUE(Eventually([&] { return m_Env.Received() == "first"; }));
}

TEST_F(CLPDQueueTest, QueueThatCannotStartRefusesJobs) {
    CLPDQueue queue("", "printer", m_Env);
    std::unique_ptr<CLPDJob> pJob(NewJob());
    EXPECT_EQ(queue.AddJob(pJob.get()), 0);
    EXPECT_EQ(queue.AddJob(nullptr), 0);
    EXPECT_EQ(pJob->m_nJobNumber, -1);
    EXPECT_EQ(queue.m_nState, QS_STOPPED);
    const std::string refused =
        "CLPDQueue::Start: Name missing\r\n"
        "CLPDQueue::AddJob: Queue , failed to add job because queue could not be started\r\n";
    EXPECT_EQ(m_Folder.LogMessages(), refused + refused);
}

// With KeepJobs a pause is kept in the spool folder: the queue of the same name (case aside)
// that the next start builds begins paused and holds its jobs until a resume, which removes the
// marker.
TEST_F(CLPDQueueTest, PauseKeptWithKeepJobsHoldsTheQueueOfTheNextStart) {
    m_Folder.WriteSettings(
        testsupport::SettingsText().Key(testsupport::kServerKey).Dword("KeepJobs", 1).Text());
    const std::string marker = m_Folder.Path("ZepLPDServer.6c70.paused");
    m_pQueue->Pause(1);
    EXPECT_TRUE(FileExists(marker));
    m_pQueue.reset();

    CLPDQueue next("LP", "printer", m_Env);
    next.RestorePause();
    ASSERT_EQ(next.Start(), 1);
    ASSERT_TRUE(Eventually([&] { return next.m_nState == QS_PAUSED; }));
    EXPECT_FALSE(next.m_hQueueActive->IsSet());
    ASSERT_EQ(next.AddJob(NewJob()), 1);
    EXPECT_TRUE(FileExists(marker));
    EXPECT_NE(
        m_Folder.LogMessages().find(
            "CLPDQueue::RestorePause: Queue LP stays paused, as it was before the restart\r\n"),
        std::string::npos);

    next.Pause(0);
    ASSERT_TRUE(Eventually([&] { return m_Env.Received() == "data"; }));
    EXPECT_FALSE(FileExists(marker));
}

// Without KeepJobs a pause leaves nothing behind, and a start forgets a pause that a run with
// KeepJobs kept: the queue prints at once and the marker is gone.
TEST_F(CLPDQueueTest, WithoutKeepJobsAPauseLeavesNoMarkerAndAStartForgetsAKeptOne) {
    const std::string marker = m_Folder.Path("ZepLPDServer.6c70.paused");
    m_pQueue->Pause(1);
    EXPECT_FALSE(FileExists(marker));
    m_pQueue.reset();
    spooltest::WriteFile(marker, "");

    CLPDQueue next("lp", "printer", m_Env);
    next.RestorePause();
    EXPECT_FALSE(FileExists(marker));
    ASSERT_EQ(next.Start(), 1);
    ASSERT_EQ(next.AddJob(NewJob()), 1);
    ASSERT_TRUE(Eventually([&] { return m_Env.Received() == "data"; }));
}

// Paused or resumed without a thread, it keeps its jobs until it is destroyed.
TEST_F(CLPDQueueTest, StoppedQueueThatIsPausedAcceptsJobsWithoutPrinting) {
    auto pQueue = std::make_unique<CLPDQueue>("", "printer", m_Env);
    pQueue->Pause(1);
    EXPECT_EQ(pQueue->m_nState, QS_PAUSED);
    std::unique_ptr<CLPDJob> pJob(NewJob());
    EXPECT_EQ(pQueue->AddJob(pJob.get()), 1);
    pJob.release();
    pQueue->Pause(0);
    EXPECT_EQ(pQueue->m_nState, QS_IDLE);
    EXPECT_EQ(pQueue->m_hQueueActive, nullptr);
    EXPECT_EQ(m_Reader.Read([&](CTCPSocket* pSocket) { pQueue->ReportStatus(pSocket); }),
              "The queue  is idle\n   1: alice report\n\n");
    EXPECT_TRUE(FileExists(m_DataFiles[0]));
    pQueue.reset();
    EXPECT_FALSE(FileExists(m_DataFiles[0]));
}

TEST_F(CLPDQueueTest, StopEndsABlockedWriteAtOnceAndDeletesItsDataFile) {
    HoldPrinter();
    Add(NewJob("bob"));
    m_pQueue->Stop();
    EXPECT_EQ(m_pQueue->m_nState, QS_STOPPED);
    EXPECT_FALSE(HasActiveJob());
    EXPECT_FALSE(FileExists(m_DataFiles[0]));
    EXPECT_EQ(Waiting(), std::vector<int>{2});
    EXPECT_TRUE(FileExists(m_DataFiles[1]));
    // Stopping a stopped queue does nothing.
    m_pQueue->Stop();
    m_pQueue.reset();
    EXPECT_FALSE(FileExists(m_DataFiles[1]));
}

TEST_F(CLPDQueueTest, StopEndsARetryPauseAtOnce) {
    m_Env.bRealSleep = true;
    m_Env.accept = [](int, int) { return -1; };
    Add(NewJob());
    ASSERT_TRUE(Eventually([&] { return m_Env.Attempts().size() == 1; }));
    const auto before = std::chrono::steady_clock::now();
    m_pQueue->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(FileExists(m_DataFiles[0]));
}

TEST_F(CLPDQueueTest, DestructionEndsTheThreadAndDestroysEveryJob) {
    HoldPrinter();
    Add(NewJob());
    Add(NewJob());
    m_pQueue.reset();
    for (const std::string& path : m_DataFiles) {
        EXPECT_FALSE(FileExists(path)) << path;
    }
}

// Concurrent probes on a stopped queue: one of them makes the thread, both are answered yes.
TEST_F(CLPDQueueTest, ConcurrentFirstProbesStartOneThread) {
    std::atomic<int> nYes{0};
    std::thread other([&] { nYes += m_pQueue->AddJob(nullptr); });
    nYes += m_pQueue->AddJob(nullptr);
    other.join();
    EXPECT_EQ(nYes, 2);
    EXPECT_EQ(m_pQueue->m_nReserved, 2);
    EXPECT_EQ(m_pQueue->Start(), 0);
    ASSERT_TRUE(StateBecomes(QS_IDLE));
    EXPECT_EQ(m_Folder.LogMessages(), "");
}

}  // namespace
