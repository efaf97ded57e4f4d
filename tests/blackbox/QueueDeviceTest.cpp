// The Queue key's value data as the running server reads it: data that names a device sends the
// queue's jobs there, empty data leaves the value's name as the device, and a Windows printer
// ("printer:NAME") cannot be opened on this system, with a log line that says why.
#include <string>

#include <gtest/gtest.h>

#include "blackbox/TestServer.h"

namespace blackbox {
namespace {

const std::string kPrinter = "printer:HP LaserJet 4000";

// The queues "lp" (empty data: its name is its device, a DOS device name for the output file),
// "hp" (data: a file of the test's folder) and "win" (data: a Windows printer).
void UseQueues(TestServer& server) {
    server.writeQueueKey = false;
    server.extraSettings =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer\\Queue]\n"
        "\"lp\"=\"\"\n"
        "\"hp\"=\"" +
        server.Dir() + "/hp.prn\"\n" + "\"win\"=\"" + kPrinter + "\"\n\n" +
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\DOS "
        "Devices]\n"
        "\"lp\"=\"" +
        server.OutputPath() + "\"\n";
    WriteFile(server.Dir() + "/hp.prn", "");
}

std::string Send(const TestServer& server, const std::string& queue, const std::string& data) {
    return SendJob(server.Port(), queue, {"Palice\nJreport\n", data});
}

TEST(QueueDeviceTest, TheValuesDataNamesTheDeviceAndEmptyDataKeepsTheName) {
    TestServer server;
    UseQueues(server);
    ASSERT_TRUE(server.Start()) << server.Log();

    const std::string toHp = BinaryData(5000);
    const std::string toLp = BinaryData(3000);
    EXPECT_EQ("00000", Send(server, "hp", toHp));
    EXPECT_EQ("00000", Send(server, "lp", toLp));
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return ReadFile(server.Dir() + "/hp.prn") == toHp; }));
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.Output() == toLp; }));
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }));
    EXPECT_EQ(0, server.CountInLog("Cannot open output device"));
}

// The printer is waited for like any device that cannot be opened; with the clock 10000 times
// faster the hour lasts 360 ms.
TEST(QueueDeviceTest, AWindowsPrinterCannotBeOpenedHereAndTheLogSaysWhy) {
    TestServer server;
    server.extraEnvironment = {"ZEPLPD_PRINT_CLOCK_SCALE=10000"};
    UseQueues(server);
    ASSERT_TRUE(server.Start()) << server.Log();

    EXPECT_EQ("00000", Send(server, "win", "never printed"));
    EXPECT_TRUE(server.WaitForLog("CLPDJob::Print: Abandoning job\r\n")) << server.Log();
    EXPECT_TRUE(server.WaitForLog("CLPDJob::Print: Cannot open output device \"" + kPrinter +
                                  "\": Windows printers (printer:NAME) can be used only on "
                                  "Windows\r\n"))
        << server.Log();
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }));
    EXPECT_EQ("", server.Output());
}

}  // namespace
}  // namespace blackbox
