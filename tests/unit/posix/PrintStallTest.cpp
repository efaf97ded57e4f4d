// A print job on a real FIFO whose reader stops and later reads again: each write returns after
// the stall time (shortened here), the job is paced on the fake clock, and once the reader
// reads again the job goes on where it stopped, every byte once and in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Device.h"
#include "spool/CLPDJob.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

using spooltest::Eventually;
using spooltest::Pattern;

constexpr uint32_t kStallMs = 20;

// The fake clock and pause, with "printer" a FIFO opened for real with a short stall time.
class FifoEnvironment : public spooltest::FakeEnvironment {
  public:
    explicit FifoEnvironment(std::string path) : m_Path(std::move(path)) {}
    std::unique_ptr<platform::OutputDevice> OpenOutputDevice(const char*, uint32_t,
                                                             const char*) override {
        return platform::OpenOutputDevice(m_Path.c_str(), kStallMs);
    }

  private:
    std::string m_Path;
};

class PrintStallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, mkfifo(m_Path.c_str(), 0600));
        m_nReader = open(m_Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_nReader, 0);
        // The smallest pipe: the writer stalls after one page.
        fcntl(m_nReader, F_SETPIPE_SZ, 4096);
    }
    void TearDown() override {
        if (m_nReader >= 0) {
            close(m_nReader);
        }
    }

    // Reads from the FIFO until nCount bytes came in all, at most five seconds.
    void Read(size_t nCount) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char buffer[4096];
        while (m_Read.size() < nCount && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{m_nReader, POLLIN, 0};
            if (poll(&ready, 1, 1) > 0) {
                const ssize_t n =
                    read(m_nReader, buffer, std::min(sizeof buffer, nCount - m_Read.size()));
                m_Read.append(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
            }
        }
    }

    spooltest::SpoolFolder m_Folder;
    std::string m_Path = m_Folder.Path("printer.fifo");
    FifoEnvironment m_Env{m_Path};
    int m_nReader = -1;
    std::string m_Read;
};

TEST_F(PrintStallTest, JobGoesOnWhereItStoppedWhenTheReaderReadsAgain) {
    const std::string data = Pattern(40 * 1024 + 77);
    auto pJob = spooltest::MakeJob(m_Folder, data);
    std::atomic<bool> bPrinted{false};
    std::thread printer([&] {
        pJob->Print("printer", m_Env);
        bPrinted = true;
    });

    // The reader takes a little, then holds still until a write has stalled and the job waits
    // for its next attempt; then it reads everything.
    Read(5000);
    const bool bStalled = Eventually([&] { return !m_Env.Sleeps().empty(); });
    Read(data.size());
    printer.join();

    EXPECT_TRUE(bStalled);

    EXPECT_TRUE(bPrinted);
    EXPECT_EQ(m_Read, data);
    const std::string log = m_Folder.LogMessages();
    EXPECT_NE(log.find("CLPDJob::Print: Failed to write to printer"), std::string::npos) << log;
    EXPECT_EQ(log.find("Abandoning job"), std::string::npos) << log;
    for (uint32_t nSleep : m_Env.Sleeps()) {
        EXPECT_LE(nSleep, LPD_RETRY_PAUSE_MS);
        EXPECT_GT(nSleep, 0u);
    }
}

}  // namespace
