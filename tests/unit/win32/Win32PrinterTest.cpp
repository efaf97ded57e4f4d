// Windows printers through the spooler, on a printer that each test adds and deletes again the
// way Wine carries one headless: the Wine PostScript driver, a port that is a Unix file, RAW.
// A job of a queue whose value names "printer:NAME" lands in the port's file byte for byte, and
// a printer that cannot be opened yet is waited for like any device.
//
// Not checked here: that a cancelled job's document is dropped. Wine's AbortPrinter is a stub
// and its ClosePrinter ends an open document, so under Wine the port's file receives what was
// written before the cancel; the rule that only a whole job is finished is the print job's
// unit test (CLPDJobTest, FinishTest).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

// <windows.h> defines AddJob as a macro (AddJobA or AddJobW); the queue's own is meant here.
#undef AddJob

#include "platform/Device.h"
#include "platform/System.h"
#include "spool/CLPDJob.h"
#include "spool/CLPDQueue.h"
#include "tests/common/Files.h"
#include "tests/common/win32/WinePrinter.h"
#include "tests/unit/SpoolTestSupport.h"

namespace {

using spooltest::Eventually;

bool UnderWine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// Every byte value, with CR LF pairs among them.
std::string RawBytes(size_t nLength) {
    std::string data;
    for (size_t i = 0; data.size() < nLength; ++i) {
        data += static_cast<char>(i % 256);
        if (i % 100 == 99) {
            data += "\r\n";
        }
    }
    return data.substr(0, nLength);
}

// A printer of the test's own whose port is a file in /tmp (Z:\tmp under Wine).
class TestPrinter {
  public:
    TestPrinter() {
        static std::atomic<int> s_nPrinters{0};
        const std::string id =
            std::to_string(GetCurrentProcessId()) + "-" + std::to_string(s_nPrinters++);
        m_Name = "ZepLPD Test " + id;
        m_Port = "/tmp/zeplpd-printer-" + id + ".prn";
        m_File = "Z:\\tmp\\zeplpd-printer-" + id + ".prn";
    }
    ~TestPrinter() {
        testsupport::DeleteWinePrinter(m_Name);
        DeleteFileA(m_File.c_str());
    }
    TestPrinter(const TestPrinter&) = delete;
    TestPrinter& operator=(const TestPrinter&) = delete;

    bool Add() { return testsupport::AddWinePrinter(m_Name, m_Port); }
    std::string Device() const { return "printer:" + m_Name; }
    // What the port's file holds; empty while there is none.
    std::string Contents() const { return testsupport::ReadFile(m_File); }

  private:
    std::string m_Name;
    std::string m_Port;
    std::string m_File;
};

class Win32PrinterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!UnderWine()) {
            GTEST_SKIP() << "the test printer uses Wine's PostScript driver";
        }
    }

    spooltest::SpoolFolder m_Folder;
    TestPrinter m_Printer;
};

TEST_F(Win32PrinterTest, AJobOfAQueueThatNamesThePrinterLandsInItsPortByteForByte) {
    ASSERT_TRUE(m_Printer.Add()) << GetLastError();
    m_Folder.WriteSettings("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer\\Queue]\r\n\"lp\"=\"" +
                           m_Printer.Device() + "\"\r\n");
    const std::string data = RawBytes(5000);
    CLPDQueue queue("lp", "lp");
    auto pJob = spooltest::MakeJob(m_Folder, data);
    const std::string dataFile = pJob->DataFiles()[0].m_Path;
    ASSERT_EQ(queue.AddJob(pJob.get()), 1);
    pJob.release();

    EXPECT_TRUE(Eventually([&] { return m_Printer.Contents() == data; }))
        << m_Printer.Contents().size();
    EXPECT_TRUE(Eventually([&] { return !spooltest::FileExists(dataFile); }));
    // The job's end is the log's one line.
    const std::string printed =
        "CLPDQueue::PrintLoop: Job 1 printed: queue lp, user alice, host client, 1 file, 5000 "
        "bytes\r\n";
    EXPECT_TRUE(Eventually([&] { return m_Folder.LogMessages() == printed; }))
        << m_Folder.LogMessages();
}

// The fake clock and pause, with the real devices; the printer is added at the first pause.
class LatePrinterEnvironment : public spooltest::FakeEnvironment {
  public:
    explicit LatePrinterEnvironment(TestPrinter& printer) : m_Printer(printer) {}
    void Sleep(uint32_t nMilliseconds) override {
        if (!m_bAdded) {
            m_bAdded = m_Printer.Add();
        }
        FakeEnvironment::Sleep(nMilliseconds);
    }
    std::unique_ptr<platform::OutputDevice> OpenOutputDevice(const char* pszName, uint32_t nStallMs,
                                                             const char* pszDocument) override {
        return platform::OpenOutputDevice(pszName, nStallMs, pszDocument);
    }

  private:
    TestPrinter& m_Printer;
    bool m_bAdded = false;
};

TEST_F(Win32PrinterTest, APrinterThatCannotBeOpenedYetIsWaitedFor) {
    LatePrinterEnvironment env(m_Printer);
    auto pJob = spooltest::MakeJob(m_Folder, "late\r\n");

    EXPECT_EQ(pJob->Print(m_Printer.Device().c_str(), env), 1);

    EXPECT_EQ(m_Printer.Contents(), "late\r\n");
    EXPECT_EQ(env.Sleeps(), std::vector<uint32_t>{LPD_RETRY_PAUSE_MS});
    EXPECT_EQ(m_Folder.LogMessages(),
              "CLPDJob::Print: Cannot open output device \"" + m_Printer.Device() +
                  "\": " + spooltest::ErrorText(ERROR_INVALID_PRINTER_NAME));
}

// Without a name OpenPrinter would open the print server itself.
TEST(Win32PrinterNameTest, AnEmptyPrinterNameIsRefused) {
    EXPECT_EQ(platform::OpenOutputDevice("printer:", 10000, "report"), nullptr);
    EXPECT_EQ(platform::LastError(), ERROR_INVALID_PRINTER_NAME);
}

}  // namespace
