// Output devices on Win32: a file written at its end and never created, a
// device that another handle holds, and an overlapped write to a pipe that
// nobody reads, which a stall time ends and a stop cancels.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/Device.h"
#include "platform/System.h"
#include "platform/Thread.h"

namespace {

constexpr uint32_t kBoundMs = 10000;
// A stall time that no write of these tests reaches unless the device takes
// nothing.
constexpr uint32_t kNoStallMs = 60000;

// A file of the test's own in the temporary folder, removed at the end.
class ScratchFile {
  public:
    explicit ScratchFile(const std::string& contents) {
        char path[MAX_PATH] = {};
        GetTempFileNameA(platform::TempDirectory().c_str(), "zep", 0, path);
        m_Path = path;
        const HANDLE hFile = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD nWritten = 0;
        WriteFile(hFile, contents.data(), static_cast<DWORD>(contents.size()), &nWritten, nullptr);
        CloseHandle(hFile);
    }
    ~ScratchFile() { DeleteFileA(m_Path.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& Path() const { return m_Path; }
    std::string Contents() const {
        std::string contents;
        const HANDLE hFile = CreateFileA(m_Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        char buffer[4096];
        DWORD nRead = 0;
        while (ReadFile(hFile, buffer, sizeof buffer, &nRead, nullptr) && nRead > 0) {
            contents.append(buffer, nRead);
        }
        CloseHandle(hFile);
        return contents;
    }

  private:
    std::string m_Path;
};

// The server end of a named pipe with small buffers, which the device opens as
// its client.
class Pipe {
  public:
    Pipe() {
        static std::atomic<int> s_nPipes{0};
        m_Name = "\\\\.\\pipe\\zeplpd-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(s_nPipes++);
        m_hServer = CreateNamedPipeA(m_Name.c_str(), PIPE_ACCESS_INBOUND,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                                     0, nullptr);
    }
    ~Pipe() {
        if (m_hServer != INVALID_HANDLE_VALUE) {
            CloseHandle(m_hServer);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool Made() const { return m_hServer != INVALID_HANDLE_VALUE; }
    // The bytes written to the pipe and not read yet.
    DWORD Available() const {
        DWORD nAvailable = 0;
        PeekNamedPipe(m_hServer, nullptr, 0, nullptr, &nAvailable, nullptr);
        return nAvailable;
    }
    // Waits until a writer has filled some of the pipe's buffer; false after the
    // time-out.
    bool WaitForBytes() const {
        for (int i = 0; i < 1000; ++i) {
            if (Available() > 0) {
                return true;
            }
            Sleep(10);
        }
        return false;
    }
    const std::string& Name() const { return m_Name; }
    // Reads until count bytes have come or the pipe ends.
    std::string Read(size_t count) {
        std::string data;
        char buffer[4096];
        DWORD nRead = 0;
        while (data.size() < count && ReadFile(m_hServer, buffer, sizeof buffer, &nRead, nullptr) &&
               nRead > 0) {
            data.append(buffer, nRead);
        }
        return data;
    }

  private:
    std::string m_Name;
    HANDLE m_hServer = INVALID_HANDLE_VALUE;
};

// Sets an event when it goes out of scope, also while a stop unwinds the stack.
class SetOnExit {
  public:
    explicit SetOnExit(platform::ManualResetEvent& event) : m_Event(event) {}
    ~SetOnExit() { m_Event.Set(); }
    SetOnExit(const SetOnExit&) = delete;
    SetOnExit& operator=(const SetOnExit&) = delete;

  private:
    platform::ManualResetEvent& m_Event;
};

TEST(Win32DeviceTest, FileIsWrittenAtItsEndAndNeverCreated) {
    ScratchFile file("first job\n");
    for (const char* job : {"second job\n", "third job\n"}) {
        const auto pDevice = platform::OpenOutputDevice(file.Path().c_str(), kNoStallMs);
        ASSERT_NE(nullptr, pDevice);
        const std::string text = job;
        EXPECT_EQ(static_cast<int>(text.size()),
                  pDevice->Write(reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size())));
    }
    EXPECT_EQ("first job\nsecond job\nthird job\n", file.Contents());

    const std::string missing = file.Path() + ".missing";
    EXPECT_EQ(nullptr, platform::OpenOutputDevice(missing.c_str(), kNoStallMs));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, platform::LastError());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(missing.c_str()));
}

TEST(Win32DeviceTest, DeviceHeldByAnotherHandleCannotBeOpened) {
    ScratchFile file("");
    const HANDLE hHeld = CreateFileA(file.Path().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hHeld);
    EXPECT_EQ(nullptr, platform::OpenOutputDevice(file.Path().c_str(), kNoStallMs));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, platform::LastError());
    CloseHandle(hHeld);

    // The device shares nothing either: another process cannot write to it while
    // it is open.
    const auto pDevice = platform::OpenOutputDevice(file.Path().c_str(), kNoStallMs);
    ASSERT_NE(nullptr, pDevice);
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CreateFileA(file.Path().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
}

TEST(Win32DeviceTest, WriteTakesEveryByteThatAReaderTakes) {
    Pipe pipe;
    ASSERT_TRUE(pipe.Made());
    auto pDevice = platform::OpenOutputDevice(pipe.Name().c_str(), kNoStallMs);
    ASSERT_NE(nullptr, pDevice);
    std::vector<unsigned char> data(100000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 7);
    }
    std::string received;
    platform::ManualResetEvent read;
    platform::Thread reader;
    ASSERT_TRUE(reader.Start([&] {
        SetOnExit onExit(read);
        received = pipe.Read(data.size());
    }));
    EXPECT_EQ(static_cast<int>(data.size()),
              pDevice->Write(data.data(), static_cast<int>(data.size())));
    // Closing the pipe's client end also ends a read that waits for more.
    pDevice.reset();
    ASSERT_TRUE(read.WaitFor(kBoundMs));
    reader.Join();
    EXPECT_EQ(std::string(data.begin(), data.end()), received);
}

TEST(Win32DeviceTest, WriteThatNobodyTakesEndsAfterTheStallTime) {
    Pipe pipe;
    ASSERT_TRUE(pipe.Made());
    const auto pDevice = platform::OpenOutputDevice(pipe.Name().c_str(), 100);
    ASSERT_NE(nullptr, pDevice);
    const std::vector<unsigned char> data(1 << 20, 'x');
    const int nTaken = pDevice->Write(data.data(), static_cast<int>(data.size()));
    // What the pipe's buffer took, and nothing more once it was full.
    EXPECT_GE(nTaken, 0);
    EXPECT_LT(nTaken, static_cast<int>(data.size()));
    EXPECT_EQ(ERROR_TIMEOUT, platform::LastError());
    EXPECT_EQ(static_cast<DWORD>(nTaken), pipe.Available());
}

TEST(Win32DeviceTest, StopCancelsAWriteThatNobodyTakes) {
    Pipe pipe;
    ASSERT_TRUE(pipe.Made());
    auto pDevice = platform::OpenOutputDevice(pipe.Name().c_str(), kNoStallMs);
    ASSERT_NE(nullptr, pDevice);
    const std::vector<unsigned char> data(1 << 20, 'x');
    platform::ManualResetEvent ended;
    std::atomic<bool> bReturned{false};
    platform::Thread writer;
    ASSERT_TRUE(writer.Start([&] {
        SetOnExit onExit(ended);
        pDevice->Write(data.data(), static_cast<int>(data.size()));
        bReturned = true;
    }));
    // The write fills the pipe's buffer and stays pending; the stop ends it
    // without a return.
    ASSERT_TRUE(pipe.WaitForBytes());
    EXPECT_FALSE(ended.IsSet());
    writer.RequestStop();
    const bool bEnded = ended.WaitFor(kBoundMs);
    if (!bEnded) {
        pipe.Read(data.size());
    }
    writer.Join();
    EXPECT_TRUE(bEnded);
    EXPECT_FALSE(bReturned);
}

}  // namespace
