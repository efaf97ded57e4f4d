// Errors and warnings of the log on standard error: which lines go there, in what form, and
// that a standard error that takes nothing costs the line, never a wait.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/Diagnostics.h"
#include "support/LPDLog.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

// Standard error replaced by a descriptor of the test for the test's time.
class StandardErrorTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_GE(m_nSaved, 0); }
    void TearDown() override {
        dup2(m_nSaved, STDERR_FILENO);
        close(m_nSaved);
    }
    void Use(int nDescriptor) { ASSERT_EQ(dup2(nDescriptor, STDERR_FILENO), STDERR_FILENO); }

    // What the reading end holds now, without waiting.
    static std::string Drain(int nDescriptor) {
        std::string text;
        char buffer[4096];
        ssize_t nRead;
        while ((nRead = recv(nDescriptor, buffer, sizeof buffer, MSG_DONTWAIT)) > 0 ||
               (nRead < 0 && errno == ENOTSOCK &&
                (nRead = read(nDescriptor, buffer, sizeof buffer)) > 0)) {
            text.append(buffer, static_cast<size_t>(nRead));
        }
        return text;
    }

    int m_nSaved = dup(STDERR_FILENO);
};

// The time stamp, which LPDLog writes before the message.
std::string WithoutStamps(const std::string& text) {
    std::string out;
    size_t nStart = 0;
    while (nStart < text.size()) {
        const size_t nEnd = text.find('\n', nStart);
        out += text.substr(nStart + 22, nEnd - nStart - 22 + 1);
        nStart = nEnd + 1;
    }
    return out;
}

TEST_F(StandardErrorTest, OnlyErrorsAndWarningsGoThereAsOneLineWithoutCr) {
    spooltest::SpoolFolder folder;
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0);
    Use(pipeEnds[1]);
    LPDLog("CLPDJob::Print: Job cancelled\r\n");
    LPDLog("CLPDServer::Run: ERROR listening for connection: %s", "Address in use.\r\n");
    LPDLog("LPDInitGlobal: WARNING Using default queue LPT1\r\n");
    LPDLog("CLPDQueue::Pause: Queue ERROR paused\r\n");
    LPDLog("Q::Op: WARNING two\r\nlines");
    EXPECT_EQ(WithoutStamps(Drain(pipeEnds[0])),
              "CLPDServer::Run: ERROR listening for connection: Address in use.\n"
              "LPDInitGlobal: WARNING Using default queue LPT1\n"
              "Q::Op: WARNING two  lines\n");
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

// A socket (the journal's stream) takes the line without blocking; a full one drops it.
TEST_F(StandardErrorTest, ASocketTakesTheLineAndAFullOneDropsIt) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Use(pair[1]);
    platform::EchoDiagnostic("first\n", 6);
    EXPECT_EQ(Drain(pair[0]), "first\n");

    // Fill the socket from its own end, which does not change the blocking mode of pair[1].
    const int nFiller = dup(pair[1]);
    const std::string chunk(4096, 'x');
    while (send(nFiller, chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
    }
    close(nFiller);
    platform::EchoDiagnostic("dropped\n", 8);
    EXPECT_EQ(Drain(pair[0]).find("dropped"), std::string::npos);
    platform::EchoDiagnostic("after\n", 6);
    EXPECT_EQ(Drain(pair[0]), "after\n");
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
