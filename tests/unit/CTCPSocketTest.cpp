// The TCP socket over real loopback connections: a listener on 127.0.0.1 and a raw client.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/CTCPSocket.h"
#include "tests/common/SocketCalls.h"
#include "tests/unit/PlatformTestSupport.h"

namespace {

namespace calls = testsupport::calls;

// The port the system chose for a socket bound to port 0.
int BoundPort(platform::SocketHandle hSocket) {
    return platformtest::LocalPort(static_cast<int>(hSocket));
}

// A failed connect is recorded without ending the test, since a fatal assertion needs a void
// function; the caller then holds a negative descriptor.
int Connect(int nPort) {
    const int fd = platformtest::ConnectLoopback(nPort);
    EXPECT_GE(fd, 0);
    return fd;
}

// A closed record is as a new one: it names no address, its own nor a peer's.
testing::AssertionResult IsNewState(CTCPSocket& s) {
    // The getters must overwrite these fillers, so one that leaves its output alone on a closed
    // record fails the comparison.
    char szLocal[256] = "garbage";
    char szPeer[256] = "garbage";
    int nLocalPort = -1;
    int nPeerPort = -1;
    s.GetLocalAddress(szLocal, 255, &nLocalPort);
    s.GetPeerAddress(szPeer, 255, &nPeerPort);
    if (std::string(szLocal) != "0.0.0.0" || nLocalPort != 0 || std::string(szPeer) != "0.0.0.0" ||
        nPeerPort != 0) {
        return testing::AssertionFailure() << "addresses " << szLocal << ":" << nLocalPort
                                           << " and " << szPeer << ":" << nPeerPort;
    }
    return testing::AssertionSuccess();
}

// A started socket layer, a listener on 127.0.0.1 and one accepted client connection.
class CTCPSocketTest : public ::testing::Test {
  protected:
    // The client connects before Accept is called, on the same thread: the system completes the
    // connection in the listener's queue, so Accept finds it waiting. The port has to be read
    // after Listen, because port 0 lets the system choose it.
    void SetUp() override {
        ASSERT_EQ(m_Listener.Startup(), 1);
        ASSERT_EQ(m_Listener.m_nLastError, 0);
        ASSERT_EQ(m_Listener.Listen("127.0.0.1", 0), 1);
        m_nPort = BoundPort(m_Listener.Handle());
        m_nClient = Connect(m_nPort);
        m_pServer.reset(m_Listener.Accept(m_szPeer, 255));
        ASSERT_NE(m_pServer, nullptr);
    }
    // Both ends of the connection go before the listener, and Cleanup comes last because closing a
    // record needs the socket layer. The line test also calls this by hand, so it has to leave the
    // fixture ready for another SetUp.
    void TearDown() override {
        CloseClient();
        m_pServer.reset();
        m_Listener.Close();
        m_Listener.Cleanup();
    }

    void Send(const std::string& bytes) {
        ASSERT_EQ(calls::SendSome(m_nClient, bytes.data(), bytes.size()),
                  static_cast<long>(bytes.size()));
    }
    void CloseClient() {
        // The descriptor is reset to -1 after closing, so a test may close the client early and
        // TearDown will not close a reused number.
        if (m_nClient >= 0) {
            testsupport::CloseSocket(m_nClient);
            m_nClient = -1;
        }
    }
    // Everything the server sent, once it has closed its side.
    std::string ReceiveAfterServerClose() {
        // The server has to close first: the loop below ends when the stream does, and would
        // otherwise block once the sent bytes were read.
        EXPECT_EQ(m_pServer->Close(), 1);
        std::string received;
        char chunk[1024];
        for (long n; (n = calls::ReceiveSome(m_nClient, chunk, sizeof chunk)) > 0;) {
            received.append(chunk, static_cast<size_t>(n));
        }
        return received;
    }

    CTCPSocket m_Listener;
    std::unique_ptr<CTCPSocket> m_pServer;
    int m_nPort = 0;
    int m_nClient = -1;
    char m_szPeer[256] = {};
};

TEST_F(CTCPSocketTest, GetsReadsOneLineAndNothingMore) {
    struct Case {
        std::string sent;
        bool bCloseAfter;
        int nCount;
        std::vector<const char*> expected;  // nullptr: gets returns NULL
    };
    // nCount limits the characters stored, without the terminator. With "abc\n" and a limit of 3
    // the first call fills up before it reaches the newline, so the second call finds just the
    // newline and gives an empty line. Text cut off by a close is still returned as a line, and
    // the next call gives NULL. A carriage return stays in the line.
    const std::vector<Case> cases = {
        {"x\n", false, 0, {""}},
        {"", true, 255, {nullptr}},
        {"abc", true, 255, {"abc", nullptr}},
        {"abc\r\n", false, 255, {"abc\r"}},
        {"abc\n", false, 3, {"abc", ""}},
        {"one\ntwo\n", false, 255, {"one", "two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        // Each case gets a connection of its own, so bytes left unread by one cannot reach the
        // next. The last SetUp is matched by the framework's own TearDown.
        TearDown();
        SetUp();
        Send(c.sent);
        if (c.bCloseAfter) {
            CloseClient();
        }
        for (const char* expected : c.expected) {
            char szLine[256];
            // A line without a terminator would run on into the filler and fail the comparison.
            std::memset(szLine, 'z', sizeof szLine);
            char* pszResult = m_pServer->gets(szLine, c.nCount);
            if (expected == nullptr) {
                EXPECT_EQ(pszResult, nullptr);
            } else {
                ASSERT_EQ(pszResult, szLine);
                EXPECT_STREQ(szLine, expected);
            }
        }
    }
}

TEST_F(CTCPSocketTest, BytesAfterALineStayForRead) {
    // The literal is split because a hex escape takes in every hex digit after it, so "\x0312"
    // would not be the byte 3 followed by "12".
    Send(
        "\x03"
        "12 dfA001host\nDATA");
    char szLine[256];
    ASSERT_NE(m_pServer->gets(szLine, 255), nullptr);
    EXPECT_STREQ(szLine,
                 "\x03"
                 "12 dfA001host");
    unsigned char data[16] = {};
    // Had gets taken more from the socket than the line and its newline, these four bytes would be
    // missing here.
    EXPECT_EQ(m_pServer->read(data, 1, 4), 4);
    EXPECT_EQ(std::memcmp(data, "DATA", 4), 0);
}

TEST_F(CTCPSocketTest, IdleClientReadsAsClosed) {
    // The client stays connected and silent, so the time-out alone ends the wait, and it leaves no
    // error code.
    m_pServer->SetIdleTimeout(20);
    char szLine[256];
    EXPECT_EQ(m_pServer->gets(szLine, 255), nullptr);
    EXPECT_EQ(m_pServer->m_nLastError, 0);
}

TEST_F(CTCPSocketTest, PutsOfEmptyTextSendsNothing) {
    EXPECT_EQ(m_pServer->puts(""), 1);
    EXPECT_EQ(m_pServer->puts("Queue name missing\n"), 1);
    EXPECT_EQ(ReceiveAfterServerClose(), "Queue name missing\n");
}

TEST_F(CTCPSocketTest, PrintfIsCutAt511Characters) {
    const std::string text(600, 'q');
    // The result counts the characters sent, 511, and not the 600 that the format would produce.
    EXPECT_EQ(m_pServer->printf("%s", text.c_str()), 511);
    EXPECT_EQ(ReceiveAfterServerClose(), text.substr(0, 511));
}

TEST_F(CTCPSocketTest, SendingToAClosedPeerFailsWithoutASignal) {
    CloseClient();
    const std::string chunk(4096, 's');
    int nResult = 0;
    // The first writes can succeed, because the system accepts the bytes before it learns that the
    // peer has gone. Repeating up to 100 blocks of 4096 bytes gives the failure time to arrive. On
    // POSIX an unhandled SIGPIPE would end the whole test program here.
    for (int i = 0; i < 100 && nResult != -1; ++i) {
        nResult = m_pServer->write(chunk.data(), static_cast<int>(chunk.size()), 0);
    }
    EXPECT_EQ(nResult, -1);
    EXPECT_NE(m_pServer->m_nLastError, 0);
}

TEST_F(CTCPSocketTest, AcceptReportsThePeer) {
    const int nClientPort = testsupport::LocalPort(m_nClient);
    EXPECT_STREQ(m_szPeer, "127.0.0.1");
    EXPECT_EQ(m_pServer->m_bBound, 1);

    const int nSecond = Connect(m_nPort);
    // The caller may decline the address by passing no buffer; the new record can still be asked
    // for its peer.
    std::unique_ptr<CTCPSocket> pSecond(m_Listener.Accept(nullptr, 0));
    ASSERT_NE(pSecond, nullptr);
    char szAddress[256];
    int nPort = 0;
    pSecond->GetPeerAddress(szAddress, 255, &nPort);
    EXPECT_STREQ(szAddress, "127.0.0.1");
    EXPECT_NE(nPort, 0);
    // Accepting a second client must not change what the first record reports.
    m_pServer->GetPeerAddress(szAddress, 255, &nPort);
    EXPECT_EQ(nPort, nClientPort);
    testsupport::CloseSocket(nSecond);
}

TEST_F(CTCPSocketTest, CloseReturnsToTheNewStateAndASecondCloseChangesNothing) {
    ASSERT_EQ(m_pServer->Close(), 1);
    EXPECT_TRUE(IsNewState(*m_pServer));
    char szAddress[256] = "garbage";
    int nPort = -1;
    m_pServer->GetPeerAddress(szAddress, 255, &nPort);
    EXPECT_STREQ(szAddress, "0.0.0.0");
    EXPECT_EQ(nPort, 0);

    EXPECT_EQ(m_pServer->Close(), 0);
    EXPECT_EQ(m_pServer->m_nLastError, platform::kWsaEnotsock);
    EXPECT_TRUE(IsNewState(*m_pServer));

    // The test's own client counts as a user of the socket layer on Windows.
    CloseClient();
    // This takes back the Startup made in SetUp, so the same Close now fails for a different
    // reason: the layer is down, not the socket missing.
    m_Listener.Cleanup();
    EXPECT_EQ(m_pServer->Close(), 0);
    EXPECT_EQ(m_pServer->m_nLastError, platform::kWsaNotinitialised);
    EXPECT_TRUE(IsNewState(*m_pServer));
    // Listen below needs the layer again, and TearDown's Cleanup needs a Startup to match.
    ASSERT_EQ(m_Listener.Startup(), 1);

    // As a new record, it can listen again and take a client.
    ASSERT_EQ(m_pServer->Listen("127.0.0.1", 0), 1);
    const int nClient = Connect(BoundPort(m_pServer->Handle()));
    EXPECT_GE(nClient, 0);
    ::close(nClient);
}

TEST_F(CTCPSocketTest, SecondBindLeavesNoErrorAndListenGoesOn) {
    CTCPSocket record;
    ASSERT_EQ(record.Bind("127.0.0.1", 0), 1);
    // The refusal shows in the result alone; the record stays usable, which the connection below
    // proves.
    EXPECT_EQ(record.Bind("127.0.0.1", 0), 0);
    EXPECT_EQ(record.m_nLastError, 0);
    ASSERT_EQ(record.Listen(nullptr, 0), 1);
    const int fd = Connect(BoundPort(record.Handle()));
    testsupport::CloseSocket(fd);
}

TEST_F(CTCPSocketTest, BindToATakenPortRecordsAddressInUse) {
    CTCPSocket record;
    // The fixture's listener still holds this port, so the bind is sure to collide. The record
    // nevertheless reports the address it was asked for.
    EXPECT_EQ(record.Listen("127.0.0.1", m_nPort), 0);
    EXPECT_EQ(record.m_nLastError, platform::kWsaEaddrinuse);
    char szLocal[256];
    int nPort = 0;
    record.GetLocalAddress(szLocal, 255, &nPort);
    EXPECT_STREQ(szLocal, "127.0.0.1");
    EXPECT_EQ(nPort, m_nPort);
}

TEST_F(CTCPSocketTest, SocketOptionsAreSet) {
    ASSERT_EQ(m_pServer->SetLinger(1, 10), 1);
    int nOn = 0;
    int nSeconds = 0;
    // The options are read back from the system, so a setter that merely returned 1 would fail.
    ASSERT_TRUE(calls::GetLinger(static_cast<int>(m_pServer->Handle()), nOn, nSeconds));
    EXPECT_EQ(nOn, 1);
    EXPECT_EQ(nSeconds, 10);

    ASSERT_EQ(m_pServer->SetKeepAlive(), 1);
    bool bKeepAlive = false;
    ASSERT_TRUE(calls::GetKeepAlive(static_cast<int>(m_pServer->Handle()), bKeepAlive));
    EXPECT_TRUE(bKeepAlive);
}

TEST(CTCPSocketErrorTextTest, TableAndFormat) {
    struct Case {
        int nCode;
        int nMaxLength;
        const char* pszExpected;
    };
    // A code missing from the table is shown in decimal and as eight hex digits: 10052 is 2744 in
    // hex, and -1 appears as its 32-bit pattern. A limit of 20 leaves 19 characters of text.
    const Case cases[] = {
        {0, 255, "No error"},
        {10048, 255, "The specified address is already in use."},
        {10093, 255, "A successful WSAStartup must occur before using this function."},
        {10052, 255, "Unidentified error: 10052 - 00002744"},
        {-1, 255, "Unidentified error: -1 - FFFFFFFF"},
        {10048, 20, "The specified addre"},
    };
    for (const Case& c : cases) {
        CTCPSocket record;
        record.m_nLastError = c.nCode;
        char szText[256];
        std::memset(szText, 'z', sizeof szText);
        EXPECT_EQ(record.ErrorText(szText, c.nMaxLength), szText);
        EXPECT_STREQ(szText, c.pszExpected);
        // The byte at index nMaxLength is cleared even when the text is shorter, so the buffer
        // must hold nMaxLength + 1 bytes: 256 for a limit of 255.
        EXPECT_EQ(szText[c.nMaxLength], '\0');
        // Asking for the text leaves the code in place, so it can be asked for again.
        EXPECT_EQ(record.m_nLastError, c.nCode);
    }
}

}  // namespace
