// The platform sockets on POSIX: a send to a reset connection raises no SIGPIPE, and a lingering
// close waits until the peer takes the data, resets, or the thread is stopped.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "platform/Socket.h"
#include "platform/Thread.h"
#include "tests/unit/PlatformTestSupport.h"
#include "tests/unit/SocketTestSupport.h"

namespace {

using namespace sockettest;

class SocketPosixTest : public SocketTest {};

TEST_F(SocketPosixTest, SendToAResetConnectionFailsWithoutASignal) {
    int client = -1;
    SocketHandle accepted = kInvalidSocket;
    Connection(client, accepted);
    calls::CloseWithReset(client);
    m_Clients.clear();
    ASSERT_TRUE(SocketWaitReadable(accepted, 5000));
    // The first send reports the reset, the next one the closed connection (EPIPE, which
    // raises SIGPIPE unless the send suppresses it).
    EXPECT_EQ(-1, SocketSend(accepted, "x", 1, 0));
    EXPECT_EQ(10054, SocketLastError());
    EXPECT_EQ(-1, SocketSend(accepted, "x", 1, 0));
    EXPECT_EQ(10058, SocketLastError());
}

// A lingering close of a socket whose peer does not read: fills the peer's window so that
// data stays undelivered, then closes on a platform thread. done is set when the close returned.
class LingeringCloseTest : public SocketTest {
  protected:
    void SetUp() override {
        SocketTest::SetUp();
        Connection(m_nClient, m_Accepted);
        m_Sockets.pop_back();  // closed by the test itself
        ASSERT_EQ(0, SocketSetLinger(m_Accepted, true, 10));
        const std::string block(65536, 'x');
        for (int i = 0; i < 1000 && ::send(static_cast<int>(m_Accepted), block.data(), block.size(),
                                           MSG_DONTWAIT | MSG_NOSIGNAL) > 0;
             ++i) {
        }
    }
    void CloseOnAThread() {
        ASSERT_TRUE(m_Thread.Start([this] {
            m_Entered.Set();
            SocketClose(m_Accepted);
            m_Done.Set();
        }));
        ASSERT_TRUE(m_Entered.WaitFor());
    }

    int m_nClient = -1;
    SocketHandle m_Accepted = kInvalidSocket;
    platform::Thread m_Thread;
    platformtest::Signal m_Entered;
    platformtest::Signal m_Done;
};

TEST_F(LingeringCloseTest, EndsWhenThePeerResets) {
    CloseOnAThread();
    calls::CloseWithReset(m_nClient);
    m_Clients.clear();
    // Well before the ten seconds of lingering.
    EXPECT_TRUE(m_Done.WaitFor(std::chrono::seconds(5)));
    m_Thread.Join();
}

TEST_F(LingeringCloseTest, StopEndsTheWait) {
    CloseOnAThread();
    m_Thread.RequestStop();
    EXPECT_TRUE(m_Done.WaitFor(std::chrono::seconds(5)));
    m_Thread.Join();
}

}  // namespace
