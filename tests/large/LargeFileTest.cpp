// A data file of more than 2^31 bytes, from the client through the spool folder to the device.
// Slow and large (a spool file of 2 GiB for a few seconds), so it runs on its own: ctest
// label "large", run once by CI.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "blackbox/TestServer.h"

namespace blackbox {
namespace {

// Just above 2^31, and no multiple of the print chunk.
constexpr uint64_t kSize = (uint64_t{1} << 31) + 3 * 1024 + 5;
constexpr size_t kPiece = 1 << 20;

// The file's bytes: the byte at position i is i % 251, so that a lost or repeated byte shows.
// Pattern(i) holds the bytes from position i on, for at least kPiece bytes.
constexpr size_t kPeriod = 251;

const char* Pattern(uint64_t nPosition) {
    static const std::string pattern = [] {
        std::string bytes(kPiece + kPeriod, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(i % kPeriod);
        }
        return bytes;
    }();
    return pattern.data() + nPosition % kPeriod;
}

// Reads the FIFO until kSize bytes came or nothing came for 30 s, checking every byte.
class FifoReader {
  public:
    explicit FifoReader(const std::string& path)
        : m_nFd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        if (m_nFd >= 0) {
            m_Thread = std::thread([this] { Run(); });
        }
    }
    ~FifoReader() {
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
        if (m_nFd >= 0) {
            close(m_nFd);
        }
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool Opened() const { return m_nFd >= 0; }
    // Waits for the reader to finish.
    void Join() { m_Thread.join(); }
    uint64_t Received() const { return m_nReceived; }
    // Where the first read that brought a wrong byte began, or kSize when every byte was right.
    uint64_t FirstMismatch() const { return m_nFirstMismatch; }

  private:
    void Run() {
        std::string buffer(kPiece, '\0');
        auto lastProgress = std::chrono::steady_clock::now();
        while (m_nReceived < kSize &&
               std::chrono::steady_clock::now() - lastProgress < std::chrono::seconds(30)) {
            pollfd ready{m_nFd, POLLIN, 0};
            const ssize_t n =
                poll(&ready, 1, 100) > 0 ? read(m_nFd, buffer.data(), buffer.size()) : 0;
            if (n <= 0) {
                // Nothing yet, or no writer at the moment (read gives end of file).
                usleep(1000);
                continue;
            }
            if (m_nFirstMismatch == kSize &&
                std::memcmp(buffer.data(), Pattern(m_nReceived), static_cast<size_t>(n)) != 0) {
                m_nFirstMismatch = m_nReceived.load();
            }
            m_nReceived += static_cast<uint64_t>(n);
            lastProgress = std::chrono::steady_clock::now();
        }
    }

    int m_nFd;
    std::thread m_Thread;
    std::atomic<uint64_t> m_nReceived{0};
    std::atomic<uint64_t> m_nFirstMismatch{kSize};
};

TEST(LargeFileTest, FileAboveTwoGibibytesIsReceivedAndPrintedWhole) {
    TestServer server;
    struct statvfs folder {};
    ASSERT_EQ(0, statvfs(server.Dir().c_str(), &folder));
    const uint64_t nFree = uint64_t{folder.f_bavail} * folder.f_frsize;
    if (nFree < kSize + (uint64_t{512} << 20)) {
        GTEST_SKIP() << "the temporary folder has " << (nFree >> 20)
                     << " MiB free; this test needs 2.5 GiB for its spool file";
    }
    const std::string fifo = server.Dir() + "/printer.fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    server.queues = {{"lp", fifo}};
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.Opened());
    ASSERT_TRUE(server.Start()) << server.Log();

    Client client(server.Port());
    client.Send("\x02lp\n");
    ASSERT_EQ('0', ReadAnswer(client));
    client.Send("\x03" + std::to_string(kSize) + " dfA001client\n");
    ASSERT_EQ('0', ReadAnswer(client));
    for (uint64_t nSent = 0; nSent < kSize;) {
        const size_t nLength = static_cast<size_t>(std::min<uint64_t>(kPiece, kSize - nSent));
        client.Send(std::string(Pattern(nSent), nLength));
        nSent += nLength;
    }
    client.Send(std::string(1, '\0'));
    EXPECT_EQ('0', ReadAnswer(client));
    // Nothing of the file is read as a sub-command: this line is the next one.
    EXPECT_EQ("00", SendFile(client, '\x02', "cfA001client", "Palice\nJlarge\n"));
    client.ShutdownWrite();
    EXPECT_TRUE(client.WaitClosed());

    reader.Join();
    EXPECT_EQ(kSize, reader.Received());
    EXPECT_EQ(kSize, reader.FirstMismatch());
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }));
    EXPECT_EQ(0, server.CountInLog("Failed"));
}

}  // namespace
}  // namespace blackbox
