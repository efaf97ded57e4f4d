// Output devices on POSIX: names mapped to paths, a FIFO without a reader that cannot be
// opened, one writer per device under any of its names, a device locked by another process, the
// null device shared by all, and a write to a full FIFO that waits until the reader takes data,
// the stall time has passed, or the thread is told to stop.
#include "platform/Device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/System.h"
#include "platform/posix/DevicePath.h"
#include "tests/common/Environment.h"
#include "tests/common/Files.h"
#include "tests/common/SettingsText.h"
#include "tests/unit/PlatformTestSupport.h"

namespace {

using platformtest::ScratchFolder;
using platformtest::Signal;
using platformtest::StopEndsWait;

using testsupport::ReadFile;

// The stall time of the product, for writes that must not stall here.
constexpr uint32_t kLongStallMs = 10000;
// A stall time that tests wait out.
constexpr uint32_t kShortStallMs = 30;

// A scratch folder whose settings file maps two DOS device names.
class DevicePosixTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_Folder.Path().empty());
        testsupport::WriteFile(m_Folder.Path("registry.reg"), testsupport::SettingsText()
                                                                  .Key(testsupport::kDosDevicesKey)
                                                                  .String("Lp", "/dev/usb/lp0")
                                                                  .String("LPT3", "/srv/printer")
                                                                  .Text());
    }
    std::string PathOf(const char* name) const { return m_Folder.Path() + name; }

    ScratchFolder m_Folder;
    testsupport::ScopedEnv m_Registry{"ZEPLPD_REGISTRY", m_Folder.Path("registry.reg")};
};

TEST_F(DevicePosixTest, DevicePathTable) {
    struct Case {
        const char* pName;
        const char* pPath;
    };
    const Case cases[] = {
        {"NUL", "/dev/null"},
        {"nul", "/dev/null"},
        {"lpt2", "/dev/lp1"},
        {"LPT9", "/dev/lp8"},
        {"PRN", "/dev/lp0"},
        {"COM3", "/dev/ttyS2"},
        {"lp", "/dev/usb/lp0"},          // the settings' DOS device names, in any case
        {"lpt3", "/srv/printer"},        // before the built-in names
        {"/var/out/lp", "/var/out/lp"},  // a path is never looked up
        {"out/LPT1", "out/LPT1"},
        {"printer.prn", "printer.prn"},  // anything else is relative to the working directory
        {"LPT10", "LPT10"},
        {"LPT0", "LPT0"},
        {"COM", "COM"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.pPath, platform::DevicePath(c.pName)) << c.pName;
    }
}

TEST_F(DevicePosixTest, OpenRefusesAFifoWithoutReaderAtOnce) {
    const std::string path = PathOf("fifo");
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    EXPECT_EQ(nullptr, platform::OpenOutputDevice(path.c_str(), kLongStallMs));
    EXPECT_EQ(ENXIO, platform::LastError());
}

// A FIFO whose reader reads nothing, filled up through a second writer, so that a device write
// of one chunk finds no room.
class FullFifoTest : public DevicePosixTest {
  protected:
    void SetUp() override {
        DevicePosixTest::SetUp();
        const std::string path = PathOf("fifo");
        ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
        m_nReader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(m_nReader, 0);
        m_pDevice = platform::OpenOutputDevice(path.c_str(), StallMs());
        ASSERT_NE(nullptr, m_pDevice);
        const int nFiller = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(nFiller, 0);
        const std::vector<char> block(4096, 'f');
        for (size_t nSize : {block.size(), size_t{1}}) {
            ssize_t nWritten = 0;
            while ((nWritten = write(nFiller, block.data(), nSize)) > 0) {
                m_nFilled += static_cast<size_t>(nWritten);
            }
        }
        close(nFiller);
        ASSERT_GT(m_nFilled, 0u);
    }
    void TearDown() override {
        m_pDevice.reset();
        if (m_nReader >= 0) {
            close(m_nReader);
        }
        DevicePosixTest::TearDown();
    }

    virtual uint32_t StallMs() const { return kLongStallMs; }

    // Reads until count bytes came or a bounded time passed; the bytes read, in read.
    size_t Drain(size_t nCount, std::string* pRead = nullptr) {
        std::vector<char> buffer(std::min<size_t>(nCount, 65536));
        size_t nRead = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (nRead < nCount && std::chrono::steady_clock::now() < deadline) {
            pollfd reader = {m_nReader, POLLIN, 0};
            if (poll(&reader, 1, 100) > 0) {
                const ssize_t n =
                    read(m_nReader, buffer.data(), std::min(buffer.size(), nCount - nRead));
                if (n <= 0) {
                    break;
                }
                if (pRead != nullptr) {
                    pRead->append(buffer.data(), static_cast<size_t>(n));
                }
                nRead += static_cast<size_t>(n);
            }
        }
        return nRead;
    }

    int m_nReader = -1;
    std::unique_ptr<platform::OutputDevice> m_pDevice;
    size_t m_nFilled = 0;
    const std::vector<unsigned char> m_Chunk = std::vector<unsigned char>(1024, 'd');
};

TEST_F(FullFifoTest, WriteWaitsUntilTheReaderTakesData) {
    std::atomic<int> nTaken{0};
    Signal written;
    platform::Thread writer;
    ASSERT_TRUE(writer.Start([&] {
        nTaken = m_pDevice->Write(m_Chunk.data(), static_cast<int>(m_Chunk.size()));
        written.Set();
    }));
    EXPECT_EQ(m_nFilled + m_Chunk.size(), Drain(m_nFilled + m_Chunk.size()));
    EXPECT_TRUE(written.WaitFor());
    writer.Stop();
    EXPECT_EQ(1024, nTaken);
}

TEST_F(FullFifoTest, StopWakesAWriteThatFindsNoRoom) {
    EXPECT_TRUE(
        StopEndsWait([&] { m_pDevice->Write(m_Chunk.data(), static_cast<int>(m_Chunk.size())); },
                     [&] { Drain(m_nFilled + m_Chunk.size()); }));
}

// The same FIFO, its device opened with a short stall time.
class StallingFifoTest : public FullFifoTest {
  protected:
    uint32_t StallMs() const override { return kShortStallMs; }
};

TEST_F(StallingFifoTest, WriteThatFindsNoRoomReturnsNothingAfterTheStallTime) {
    EXPECT_EQ(0, m_pDevice->Write(m_Chunk.data(), static_cast<int>(m_Chunk.size())));
    EXPECT_EQ(EAGAIN, platform::LastError());
}

TEST_F(StallingFifoTest, WriteReturnsWhatTheDeviceTookBeforeItStalled) {
    // One page read frees room for one page of the two offered.
    std::vector<unsigned char> chunk(8192);
    for (size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = static_cast<unsigned char>(i % 251);
    }
    ASSERT_EQ(4096u, Drain(4096));

    EXPECT_EQ(4096, m_pDevice->Write(chunk.data(), static_cast<int>(chunk.size())));

    std::string read;
    EXPECT_EQ(m_nFilled - 4096 + 4096, Drain(m_nFilled, &read));
    EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4096), read.substr(m_nFilled - 4096));
}

// One writer per device: a second open of the same device, under another name, waits until the
// first is closed.
TEST_F(DevicePosixTest, SecondWriterOfADeviceWaitsUntilTheFirstHasClosedIt) {
    const std::string path = PathOf("out.prn");
    const std::string link = PathOf("other-name.prn");
    testsupport::WriteFile(path, "");
    ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
    auto pFirst = platform::OpenOutputDevice(path.c_str(), kLongStallMs);
    ASSERT_NE(nullptr, pFirst);

    std::atomic<bool> bFirstClosing{false};
    std::atomic<bool> bOpenedAfterTheFirst{false};
    Signal written;
    platform::Thread second;
    ASSERT_TRUE(second.Start([&] {
        const auto pDevice = platform::OpenOutputDevice(link.c_str(), kLongStallMs);
        bOpenedAfterTheFirst = bFirstClosing.load();
        if (pDevice) {
            pDevice->Write(reinterpret_cast<const unsigned char*>("B"), 1);
        }
        written.Set();
    }));
    const std::string piece(1000, 'A');
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(1000, pFirst->Write(reinterpret_cast<const unsigned char*>(piece.data()), 1000));
    }
    bFirstClosing = true;
    pFirst.reset();
    EXPECT_TRUE(written.WaitFor()) << "the second writer did not write after the first closed";
    // A second writer that still waits for the device (or in its write) is woken by the stop,
    // so that a failed wait ends the test at once instead of in a join that never returns.
    second.Stop();

    EXPECT_TRUE(bOpenedAfterTheFirst);
    EXPECT_EQ(std::string(100000, 'A') + "B", ReadFile(path));
}

// Another holder of the device's advisory lock (here another open file description, as another
// process has) makes the device one that cannot be opened, at once.
TEST_F(DevicePosixTest, DeviceLockedByAnotherHolderCannotBeOpened) {
    const std::string path = PathOf("out.prn");
    testsupport::WriteFile(path, "");
    const int nHolder = open(path.c_str(), O_RDONLY);
    ASSERT_GE(nHolder, 0);
    ASSERT_EQ(0, flock(nHolder, LOCK_EX));

    EXPECT_EQ(nullptr, platform::OpenOutputDevice(path.c_str(), kLongStallMs));
    EXPECT_EQ(EBUSY, platform::LastError());

    close(nHolder);
    EXPECT_NE(nullptr, platform::OpenOutputDevice(path.c_str(), kLongStallMs));
}

// The null device takes any number of writers: a lock on it held elsewhere (another process
// printing to it) and a device of this process open on it keep no open waiting.
TEST_F(DevicePosixTest, NullDeviceIsSharedByEveryWriter) {
    const int nHolder = open("/dev/null", O_RDONLY);
    ASSERT_GE(nHolder, 0);
    ASSERT_EQ(0, flock(nHolder, LOCK_EX));
    const auto pFirst = platform::OpenOutputDevice("NUL", kLongStallMs);
    ASSERT_NE(nullptr, pFirst);
    // Opened on this thread while the first is open: a claim would wait here for ever.
    const auto pSecond = platform::OpenOutputDevice("/dev/null", kLongStallMs);
    ASSERT_NE(nullptr, pSecond);
    EXPECT_EQ(4, pFirst->Write(reinterpret_cast<const unsigned char*>("data"), 4));
    EXPECT_EQ(4, pSecond->Write(reinterpret_cast<const unsigned char*>("data"), 4));
    close(nHolder);
}

}  // namespace
