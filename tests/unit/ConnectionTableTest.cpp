// The connection table and the connection's worker, over real loopback connections, with the
// log in a folder of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lpd/ConnectionTable.h"
#include "lpd/ConnectionWorkers.h"
#include "net/CTCPSocket.h"
#include "tests/common/Environment.h"
#include "tests/common/Files.h"
#include "tests/common/SettingsStore.h"
#include "tests/common/SocketCalls.h"
#include "tests/common/Wait.h"
#include "tests/unit/PlatformTestSupport.h"

namespace {

std::vector<CLPDConnection*> Table() {
    platform::MutexLock lock(g_csConnections);
    return std::vector<CLPDConnection*>(g_Connections, g_Connections + g_nConnections);
}

using platformtest::LocalPort;
namespace calls = testsupport::calls;

// Everything the peer sends until it closes, bounded by a time-out; "<timeout>" when the peer
// does not close.
std::string ReceiveUntilClosed(int fd) {
    std::string received;
    char chunk[1024];
    while (true) {
        if (!calls::Readable(fd, 10000)) {
            return received + "<timeout>";
        }
        const long n = calls::ReceiveSome(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return received;
        }
        received.append(chunk, static_cast<size_t>(n));
    }
}

// A log folder of the test's own (an empty settings store, so the log goes to TMPDIR), a
// listener on 127.0.0.1 and raw clients. Every connection left in the table is removed at the
// end, and the workers that wait are ended, so that the table starts empty in every test.
class ConnectionTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_Folder.Path().empty());
        ASSERT_TRUE(Table().empty());
        ASSERT_EQ(m_Listener.Startup(), 1);
        ASSERT_EQ(m_Listener.Listen("127.0.0.1", 0), 1);
    }
    void TearDown() override {
        for (std::vector<CLPDConnection*> table = Table(); !table.empty(); table = Table()) {
            LPDCloseConnection(table.back());
        }
        // No worker outlives the test.
        WaitForNoConnection();
        LPDEndWaitingWorkers();
        for (int fd : m_Clients) {
            testsupport::CloseSocket(fd);
        }
        m_Listener.Close();
        m_Listener.Cleanup();
    }

    // Connects a raw client and returns the server's end of it; the client's descriptor goes
    // to fdClient.
    CTCPSocket* Accept(int& fdClient) {
        const int nPort = LocalPort(static_cast<int>(m_Listener.Handle()));
        fdClient = platformtest::ConnectLoopback(nPort);
        if (fdClient < 0) {
            ADD_FAILURE() << "connect failed";
            return nullptr;
        }
        m_Clients.push_back(fdClient);
        return m_Listener.Accept(nullptr, 0);
    }

    std::string Log() const { return testsupport::ReadFile(m_Folder.Path("ZepLPDServer.log")); }
    // Waits until the table holds count connections.
    static bool WaitForTableSize(size_t count) {
        return testsupport::WaitUntil(std::chrono::seconds(10),
                                      [count] { return Table().size() == count; });
    }
    // Waits until no connection is left, in the table or finishing: a worker whose connection
    // has gone waits for the next one from then on.
    static bool WaitForNoConnection() {
        return testsupport::WaitUntil(std::chrono::seconds(10), [] {
            platform::MutexLock lock(g_csConnections);
            return g_nConnections == 0 && g_pFinishing == nullptr;
        });
    }
    // Serves one connection that sends an unrecognised line, until it has gone; its worker.
    std::weak_ptr<CLPDWorker> ServeOne() {
        int fdClient = -1;
        CLPDConnection* pConnection = LPDNewConnection();
        if (pConnection == nullptr || !pConnection->ServiceConnection(Accept(fdClient))) {
            ADD_FAILURE() << "no connection";
            return {};
        }
        // The connection waits for its line, so it is still there.
        std::weak_ptr<CLPDWorker> worker = pConnection->m_pWorker;
        EXPECT_EQ(calls::SendSome(fdClient, "\x7F\n", 2), 2);
        EXPECT_EQ("", ReceiveUntilClosed(fdClient));
        EXPECT_TRUE(WaitForNoConnection());
        return worker;
    }

    testsupport::ScratchFolder m_Folder;
    testsupport::ScopedSettingsStore m_Settings{m_Folder.Path("registry.reg")};
    testsupport::ScopedEnv m_TempDirectory{testsupport::TempFolderVariable(), m_Folder.Path()};
    CTCPSocket m_Listener;
    std::vector<int> m_Clients;
};

TEST_F(ConnectionTableTest, HoldsSixteenAndTakesAnotherAfterOneCloses) {
    std::vector<CLPDConnection*> made;
    for (int i = 0; i < LPD_MAX_CONNECTIONS; ++i) {
        made.push_back(LPDNewConnection());
        ASSERT_NE(made.back(), nullptr);
        EXPECT_EQ(made.back()->m_Socket, nullptr);
        EXPECT_EQ(made.back()->m_pWorker, nullptr);
    }
    EXPECT_EQ(Table(), made);
    EXPECT_EQ(LPDNewConnection(), nullptr);
    EXPECT_NE(Log().find("LPDNewConnection: Limit of 16 connections exceeded\r\n"),
              std::string::npos);
    EXPECT_EQ(Table(), made);

    ASSERT_TRUE(LPDCloseConnection(made[4]));
    made.erase(made.begin() + 4);
    CLPDConnection* pNext = LPDNewConnection();
    ASSERT_NE(pNext, nullptr);
    made.push_back(pNext);
    EXPECT_EQ(Table(), made);
}

// A full table gives the place of its oldest connection that waits only for its client's close
// to a new one; that connection finishes outside the table, and no more than 16 finish so.
TEST_F(ConnectionTableTest, FullTableGivesThePlaceOfAConnectionThatOnlyWaitsForItsClose) {
    std::vector<CLPDConnection*> made;
    for (int i = 0; i < LPD_MAX_CONNECTIONS; ++i) {
        made.push_back(LPDNewConnection());
    }
    CLPDConnection* pOlder = made[3];
    CLPDConnection* pNewer = made[7];
    pNewer->m_bOnlyClosing = true;
    pOlder->m_bOnlyClosing = true;
    CLPDConnection* pFirstNew = LPDNewConnection();
    ASSERT_NE(pFirstNew, nullptr);
    made.erase(made.begin() + 3);
    made.push_back(pFirstNew);
    EXPECT_EQ(Table(), made);
    {
        platform::MutexLock lock(g_csConnections);
        EXPECT_EQ(g_pFinishing, pOlder);
    }
    ASSERT_NE(LPDNewConnection(), nullptr);
    EXPECT_EQ(LPDNewConnection(), nullptr);
    EXPECT_NE(Log().find("LPDNewConnection: Limit of 16 connections exceeded\r\n"),
              std::string::npos);

    // Two finish already: 14 more places can be given, then the table is full again.
    for (CLPDConnection* pConnection : Table()) {
        pConnection->m_bOnlyClosing = true;
    }
    int nGiven = 0;
    while (nGiven <= LPD_MAX_CONNECTIONS && LPDNewConnection() != nullptr) {
        ++nGiven;
    }
    EXPECT_EQ(nGiven, LPD_MAX_CONNECTIONS - 2);
    for (;;) {
        CLPDConnection* pFinishing = nullptr;
        {
            platform::MutexLock lock(g_csConnections);
            pFinishing = g_pFinishing;
        }
        if (pFinishing == nullptr) {
            break;
        }
        ASSERT_TRUE(LPDCloseConnection(pFinishing));
    }
}

TEST_F(ConnectionTableTest, ClosingKeepsTheOthersInOrder) {
    std::vector<CLPDConnection*> made;
    for (int i = 0; i < 5; ++i) {
        made.push_back(LPDNewConnection());
    }
    for (int index : {2, 0, 2}) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(LPDCloseConnection(made[index]));
        made.erase(made.begin() + index);
        EXPECT_EQ(Table(), made);
    }
}

TEST_F(ConnectionTableTest, ClosingAConnectionNotInTheTableLeavesEverythingAlone) {
    CLPDConnection* pTabled = LPDNewConnection();
    CLPDConnection stranger;
    EXPECT_FALSE(LPDCloseConnection(&stranger));
    EXPECT_EQ(Table(), std::vector<CLPDConnection*>{pTabled});
    char szLine[80];
    std::snprintf(szLine, sizeof szLine,
                  "LPDCloseConnection: Connection %08X not found in list\r\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(&stranger)));
    EXPECT_NE(Log().find(szLine), std::string::npos) << Log();
}

TEST_F(ConnectionTableTest, ListingShowsEveryConnectionOldestFirst) {
    int fdFirst = -1;
    int fdDestination = -1;
    int fdRemoved = -1;
    CLPDConnection* pFirst = LPDNewConnection();
    CLPDConnection* pRemoved = LPDNewConnection();
    CLPDConnection* pUnconnected = LPDNewConnection();
    std::unique_ptr<CTCPSocket> pDestination(Accept(fdDestination));
    ASSERT_NE(pDestination, nullptr);
    {
        platform::MutexLock lock(g_csConnections);
        pFirst->m_Socket = Accept(fdFirst);
        pRemoved->m_Socket = Accept(fdRemoved);
    }
    ASSERT_TRUE(LPDCloseConnection(pRemoved));

    LPDListConnections(pDestination.get());
    LPDCloseConnection(pFirst);
    LPDListConnections(pDestination.get());
    pDestination->Close();
    EXPECT_EQ(
        "2 active connections\r\n"
        "Connection connected to 127.0.0.1 on port " +
            std::to_string(LocalPort(fdFirst)) +
            "\n"
            "Connection not connected\n"
            "1 active connection\r\n"
            "Connection not connected\n",
        ReceiveUntilClosed(fdDestination));
    EXPECT_EQ(Table(), std::vector<CLPDConnection*>{pUnconnected});
}

TEST_F(ConnectionTableTest, WorkerServesOneLineAndRemovesItself) {
    int fdClient = -1;
    CLPDConnection* pConnection = LPDNewConnection();
    ASSERT_NE(pConnection, nullptr);
    ASSERT_TRUE(pConnection->ServiceConnection(Accept(fdClient)));
    ASSERT_EQ(calls::SendSome(fdClient, "\x7F\n", 2), 2);
    EXPECT_EQ("", ReceiveUntilClosed(fdClient));
    EXPECT_TRUE(WaitForTableSize(0));
    EXPECT_NE(Log().find("Unrecognised command 7F from host 127.0.0.1\r\n"), std::string::npos);
}

TEST_F(ConnectionTableTest, ClosingFromAnotherThreadEndsTheWaitingWorker) {
    int fdClient = -1;
    CLPDConnection* pConnection = LPDNewConnection();
    ASSERT_NE(pConnection, nullptr);
    ASSERT_TRUE(pConnection->ServiceConnection(Accept(fdClient)));
    ASSERT_TRUE(LPDCloseConnection(pConnection));
    EXPECT_EQ("", ReceiveUntilClosed(fdClient));
    EXPECT_TRUE(Table().empty());
    EXPECT_EQ(Log().find("gets failed"), std::string::npos);
}

// The teardown's step: every connection goes, a waiting worker is ended before its socket is
// closed, and the table takes new connections again afterwards.
TEST_F(ConnectionTableTest, DestroyingEndsEveryWorkerAndEmptiesTheTable) {
    int fdClient = -1;
    CLPDConnection* pWaiting = LPDNewConnection();
    ASSERT_NE(pWaiting, nullptr);
    ASSERT_TRUE(pWaiting->ServiceConnection(Accept(fdClient)));
    ASSERT_NE(LPDNewConnection(), nullptr);
    LPDDestroyConnections();
    EXPECT_TRUE(Table().empty());
    EXPECT_EQ("", ReceiveUntilClosed(fdClient));
    EXPECT_EQ(Log().find("gets failed"), std::string::npos);
    EXPECT_NE(LPDNewConnection(), nullptr);
}

// A connection whose client has closed gives its place to a new one at once; it is not
// listed, and the teardown ends it like the others.
TEST_F(ConnectionTableTest, FinishingConnectionHoldsNoPlaceButIsEndedAtTeardown) {
    int fdClient = -1;
    CLPDConnection* pFinishing = LPDNewConnection();
    ASSERT_NE(pFinishing, nullptr);
    ASSERT_TRUE(pFinishing->ServiceConnection(Accept(fdClient)));
    std::vector<CLPDConnection*> made;
    for (int i = 1; i < LPD_MAX_CONNECTIONS; ++i) {
        made.push_back(LPDNewConnection());
        ASSERT_NE(made.back(), nullptr);
    }
    EXPECT_EQ(LPDNewConnection(), nullptr);
    ASSERT_TRUE(LPDLeaveConnectionTable(pFinishing));
    EXPECT_FALSE(LPDLeaveConnectionTable(pFinishing));
    EXPECT_EQ(Table(), made);
    CLPDConnection* pNext = LPDNewConnection();
    ASSERT_NE(pNext, nullptr);
    made.push_back(pNext);
    EXPECT_EQ(Table(), made);
    {
        platform::MutexLock lock(g_csConnections);
        EXPECT_EQ(g_pFinishing, pFinishing);
    }
    LPDDestroyConnections();
    EXPECT_TRUE(Table().empty());
    EXPECT_EQ("", ReceiveUntilClosed(fdClient));
    platform::MutexLock lock(g_csConnections);
    EXPECT_EQ(g_pFinishing, nullptr);
}

// A worker whose connection has gone serves the next one, and ends after a second without one.
TEST_F(ConnectionTableTest, WorkerServesTheNextConnectionAndEndsWhenNoneComes) {
    const std::weak_ptr<CLPDWorker> first = ServeOne();
    ASSERT_FALSE(first.expired());
    const std::weak_ptr<CLPDWorker> second = ServeOne();
    EXPECT_EQ(first.lock(), second.lock());
    EXPECT_TRUE(testsupport::WaitUntil(std::chrono::seconds(10), [&] { return first.expired(); }));
}

TEST_F(ConnectionTableTest, DestroyingEndsTheWaitingWorkers) {
    const std::weak_ptr<CLPDWorker> worker = ServeOne();
    ASSERT_FALSE(worker.expired());
    LPDDestroyConnections();
    EXPECT_TRUE(worker.expired());
    // Afterwards a connection is served as ever.
    EXPECT_FALSE(ServeOne().expired());
}

}  // namespace
