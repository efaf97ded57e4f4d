// The process as a service: the command line with installation and removal, the status reports
// and events of a run, and a stop that ends every thread at once whatever it was doing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "blackbox/TestServer.h"
#include "tests/common/Loopback.h"
#include "tests/common/posix/NotifySocket.h"

namespace blackbox {
namespace {

using Strings = std::vector<std::string>;

using testsupport::kRunning;
using testsupport::kStartPending;
using testsupport::kStopped;
using testsupport::kStopPending;
const std::string kStoppedLine = "ZepLPDServer stopped\r\n";
const std::string kEventSourceKey =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"
    "ZepLPDServer]";

std::string ServerPath() {
    return std::filesystem::canonical(ZEPLPD_SERVER_PATH).string();
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The text of an expandable string value as the settings file holds it: regedit's hex(2) lines
// of UTF-16LE bytes, wrapped with backslashes.
std::string ExpandableValue(const std::string& settings, const std::string& name) {
    const std::string prefix = "\"" + name + "\"=hex(2):";
    size_t at = settings.find(prefix);
    if (at == std::string::npos) {
        return "<missing>";
    }
    std::string hex;
    for (at += prefix.size(); at < settings.size(); ++at) {
        const char c = settings[at];
        if (c == '\n') {
            if (hex.empty() || hex.back() != '\\') {
                break;
            }
            hex.pop_back();
        } else if (c == '\\' || c == ',' || std::isxdigit(static_cast<unsigned char>(c))) {
            hex += c;
        }
    }
    std::string text;
    std::istringstream bytes(hex);
    for (std::string low, high; std::getline(bytes, low, ',') && std::getline(bytes, high, ',');) {
        const int unit = std::stoi(high, nullptr, 16) << 8 | std::stoi(low, nullptr, 16);
        if (unit == 0) {
            break;
        }
        text += static_cast<char>(unit);
    }
    return text;
}

// Sends SIGTERM and waits for the process to end; the time from the signal to the end.
std::chrono::milliseconds TimedStop(TestServer& server, int& nExitStatus) {
    const auto start = std::chrono::steady_clock::now();
    nExitStatus = server.Stop();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

TEST(ServiceTest, OptionsPrintInstallAndRemove) {
    TestServer server;
    const std::string unitPath = server.UnitDir() + "/ZepLPDServer.service";
    const std::string path = ServerPath();
    struct Step {
        Strings arguments;
        std::string output;
        bool bInstalled;
        Strings events;  // the event file after the step
    };
    const Strings installed = {"100 4 ZepLPDServer"};
    const Strings removed = {"100 4 ZepLPDServer", "101 4 ZepLPDServer"};
    const Step steps[] = {
        {{"-v"}, "ZepLPDServer Version 1.0\nThe service is not installed\n", false, {}},
        {{"-i", "further", "arguments"}, "ZepLPDServer installed\n", true, installed},
        {{"-i"}, "ZepLPDServer is already installed\n", true, installed},
        {{"-v"}, "ZepLPDServer Version 1.0\nThe service is currently installed\n", true, installed},
        {{"-u"},
         "ZepLPDServer removed. (You must delete the file (" + path + ") yourself.)\n",
         false,
         removed},
        {{"-u"}, "ZepLPDServer is not installed\n", false, removed},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.arguments[0] + " then " + step.output);
        server.arguments = step.arguments;
        server.Launch();
        EXPECT_EQ(server.WaitExit(), 0);
        EXPECT_EQ(server.StdOut(), step.output);
        EXPECT_EQ(FileExists(unitPath), step.bInstalled);
        EXPECT_EQ(testsupport::SplitLines(ReadFile(server.EventLogPath())), step.events);
        if (step.output == "ZepLPDServer installed\n") {
            EXPECT_EQ(ReadFile(unitPath),
                      "# Written by ZepLPDServer -i; ZepLPDServer -u deletes it.\n"
                      "[Unit]\nDescription=ZepLPDServer LPD print server\n"
                      "Documentation=man:ZepLPDServer(8)\n\n[Service]\n"
                      "Type=notify\nExecStart=\"" +
                          path + "\"\nRestart=on-abnormal\n");
        }
    }
    // The event source stays registered after the removal.
    const std::string settings = ReadFile(server.SettingsPath());
    const size_t key = settings.find(kEventSourceKey);
    ASSERT_NE(key, std::string::npos) << settings;
    EXPECT_EQ(ExpandableValue(settings.substr(key), "EventMessageFile"), path);
    EXPECT_NE(settings.find("\"TypesSupported\"=dword:00000007", key), std::string::npos)
        << settings;
}

// "-i" makes the spool folder that "Directory" names, with the folders above it that are
// missing; a folder that cannot be made installs nothing.
TEST(ServiceTest, InstallMakesTheSpoolFolder) {
    TestServer server;
    const std::string spool = server.Dir() + "/var/spool/zep";
    std::string text = server.SettingsText();
    text.replace(text.find(server.SpoolPath()), server.SpoolPath().size(), spool + "/");
    WriteFile(server.SettingsPath(), text);
    server.arguments = {"-i"};
    server.Launch();
    EXPECT_EQ(server.WaitExit(), 0);
    EXPECT_EQ(server.StdOut(), "ZepLPDServer installed\n");
    struct stat info;
    ASSERT_EQ(stat(spool.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0027, 0u);

    TestServer blocked;
    WriteFile(blocked.Dir() + "/file", "");
    text = blocked.SettingsText();
    text.replace(text.find(blocked.SpoolPath()), blocked.SpoolPath().size(),
                 blocked.Dir() + "/file/spool/");
    WriteFile(blocked.SettingsPath(), text);
    blocked.arguments = {"-i"};
    blocked.Launch();
    EXPECT_EQ(blocked.WaitExit(), 1);
    EXPECT_EQ(blocked.StdOut(), "ZepLPDServer failed to install. Error 20\n");
    EXPECT_FALSE(FileExists(blocked.UnitDir() + "/ZepLPDServer.service"));
}

// The usage and the version end with 0 and start nothing: no unit, no log, no event, and the
// settings file as it was.
TEST(ServiceTest, HelpAndVersionPrintAndStartNothing) {
    for (const char* pszOption : {"-h", "--help", "/?", "--version"}) {
        SCOPED_TRACE(pszOption);
        TestServer server;
        const std::string settings = server.SettingsText();
        WriteFile(server.SettingsPath(), settings);
        server.arguments = {pszOption};
        server.Launch();
        EXPECT_EQ(server.WaitExit(), 0);
        const std::string out = server.StdOut();
        if (std::string(pszOption) == "--version") {
            EXPECT_EQ(out, "ZepLPDServer Version 1.0\n");
        } else {
            EXPECT_EQ(out.rfind("Usage: ZepLPDServer [option]\n", 0), 0u) << out;
            for (const std::string& line :
                 {std::string("  -i "), std::string("  -u "), std::string("  -v "),
                  std::string("  --version "), std::string("  -h, --help, /? "),
                  "Settings: " + server.SettingsPath() +
                      ", key HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer\n",
                  "Log:      " + server.LogPath() + "\n",
                  "Events:   " + server.EventLogPath() + "\n"}) {
                EXPECT_NE(out.find(line), std::string::npos) << line << out;
            }
        }
        EXPECT_FALSE(FileExists(server.UnitDir()));
        EXPECT_FALSE(FileExists(server.LogPath()));
        EXPECT_FALSE(FileExists(server.EventLogPath()));
        EXPECT_EQ(ReadFile(server.SettingsPath()), settings);
    }
}

TEST(ServiceTest, FailedOptionsPrintTheSystemErrorAndEndWithStatusOne) {
    TestServer notADirectory;
    WriteFile(notADirectory.UnitDir(), "");
    notADirectory.arguments = {"-i"};
    notADirectory.Launch();
    EXPECT_EQ(notADirectory.WaitExit(), 1);
    EXPECT_EQ(notADirectory.StdOut(), "ZepLPDServer failed to install. Error 20\n");
    EXPECT_FALSE(FileExists(notADirectory.EventLogPath()));
    EXPECT_EQ(ReadFile(notADirectory.SettingsPath()).find(kEventSourceKey), std::string::npos);

    // A unit that cannot be deleted: a folder in its place.
    TestServer undeletable;
    ASSERT_EQ(mkdir(undeletable.UnitDir().c_str(), 0700), 0);
    ASSERT_EQ(mkdir((undeletable.UnitDir() + "/ZepLPDServer.service").c_str(), 0700), 0);
    undeletable.arguments = {"-u"};
    undeletable.Launch();
    EXPECT_EQ(undeletable.WaitExit(), 1);
    EXPECT_EQ(undeletable.StdOut(), "Could not remove ZepLPDServer. Error 21\n");
    EXPECT_EQ(testsupport::SplitLines(ReadFile(undeletable.EventLogPath())),
              Strings{"102 1 ZepLPDServer"});
}

// "-u" deletes a unit that "-i" wrote, also one of an earlier version without the first line
// that marks it; a unit that somebody else wrote, or a link such as a mask, stays.
TEST(ServiceTest, RemovalDeletesOnlyAUnitThatInstallWrote) {
    const std::string unmarked =
        "[Unit]\nDescription=ZepLPDServer\n\n[Service]\nType=notify\nExecStart=\"/opt/x\"\n";
    const struct {
        const char* pszWhat;
        std::string unit;  // the unit's text, or empty for a link to /dev/null
        bool bDeleted;
    } cases[] = {
        {"unmarked unit of -i", unmarked, true},
        {"administrator's unit", "[Unit]\nDescription=Mine\n\n[Service]\nExecStart=/bin/true\n",
         false},
        {"unit of -i with a line added", unmarked + "User=lp\n", false},
        {"mask", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        TestServer server;
        const std::string unitPath = server.UnitDir() + "/ZepLPDServer.service";
        ASSERT_EQ(mkdir(server.UnitDir().c_str(), 0700), 0);
        if (c.unit.empty()) {
            ASSERT_EQ(symlink("/dev/null", unitPath.c_str()), 0);
        } else {
            WriteFile(unitPath, c.unit);
        }
        server.arguments = {"-u"};
        server.Launch();
        const int nExitStatus = server.WaitExit();
        struct stat info;
        const bool bPresent = lstat(unitPath.c_str(), &info) == 0;
        if (c.bDeleted) {
            EXPECT_EQ(nExitStatus, 0);
            EXPECT_FALSE(bPresent);
            EXPECT_EQ(testsupport::SplitLines(ReadFile(server.EventLogPath())),
                      Strings{"101 4 ZepLPDServer"});
        } else {
            EXPECT_EQ(nExitStatus, 1);
            EXPECT_EQ(server.StdOut(), "Could not remove ZepLPDServer. Error 1\n");
            EXPECT_TRUE(bPresent);
            EXPECT_EQ(testsupport::SplitLines(ReadFile(server.EventLogPath())),
                      Strings{"102 1 ZepLPDServer"});
        }
    }
}

TEST(ServiceTest, OtherFirstArgumentsRunTheService) {
    for (const char* pszArgument : {"-V", "-vx", "/v"}) {
        SCOPED_TRACE(pszArgument);
        TestServer server;
        server.arguments = {pszArgument};
        ASSERT_TRUE(server.Start());
        EXPECT_EQ(server.Stop(), 0);
        EXPECT_EQ(server.StdOut(), "");
        EXPECT_FALSE(FileExists(server.UnitDir()));
    }
}

TEST(ServiceTest, RunReportsEachStateAndItsEvents) {
    TestServer server;
    testsupport::NotifySocket notify(server.Dir() + "/notify.sock");
    ASSERT_TRUE(notify.Bound());
    server.extraEnvironment = {notify.Environment()};
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(notify.Next(), kStartPending);
    EXPECT_EQ(notify.Next(), kRunning);

    // An interrogation reports the unchanged status.
    server.Signal(SIGHUP);
    EXPECT_EQ(notify.Next(), kRunning);

    int nExitStatus = -1;
    EXPECT_LT(TimedStop(server, nExitStatus), std::chrono::seconds(1));
    EXPECT_EQ(nExitStatus, 0);
    EXPECT_EQ(notify.Drain(), (Strings{kStopPending, kStopPending, kStopped}));
    EXPECT_EQ(testsupport::SplitLines(ReadFile(server.EventLogPath())),
              (Strings{"105 4 ZepLPDServer", "108 4 ZepLPDServer"}));
    EXPECT_TRUE(EndsWith(server.Log(), kStoppedLine)) << server.Log();
}

// The listener is made before the service reports that it runs: a taken port fails the start
// (event 104, no READY=1 for systemd) with the socket error 10048 in the log and the status,
// and the process ends with EX_UNAVAILABLE (69).
TEST(ServiceTest, PortInUseFailsTheStart) {
    TestServer server;
    testsupport::NotifySocket notify(server.Dir() + "/notify.sock");
    ASSERT_TRUE(notify.Bound());
    server.extraEnvironment = {notify.Environment()};
    const int fd = testsupport::ListenLoopback(server.Port(), 1);
    ASSERT_GE(fd, 0);

    server.Launch();
    EXPECT_EQ(server.WaitExit(), 69);
    testsupport::CloseSocket(fd);
    EXPECT_EQ(server.CountInLog("CLPDServer::Run: ERROR listening for connection: The specified "
                                "address is already in use.\r\n"),
              1)
        << server.Log();
    EXPECT_EQ(server.CountInLog(kStoppedLine), 0);
    EXPECT_EQ(server.CountInLog("Started queue"), 0) << server.Log();
    EXPECT_EQ(testsupport::SplitLines(ReadFile(server.EventLogPath())), Strings{"104 1"});
    EXPECT_EQ(notify.Drain(), (Strings{kStartPending, kStopped, kStopped}));
}

// A start that fails prints nothing of the jobs that an earlier run accepted, and leaves them
// for the next start, which prints them.
TEST(ServiceTest, FailedStartPrintsNothingAndKeepsTheJobs) {
    TestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(server.PauseQueue("lp"));
    JobFiles job;
    job.control = "Hclient\nPalice\nJreport\nldfA001client\n";
    job.data = BinaryData(5000);
    ASSERT_EQ(SendJob(server.Port(), "lp", job), "00000");
    server.Signal(SIGKILL);
    ASSERT_EQ(server.WaitExit(), 128 + SIGKILL);
    const Strings records = server.JobRecords();
    ASSERT_EQ(records.size(), 1u);

    const int fd = testsupport::ListenLoopback(server.Port(), 1);
    ASSERT_GE(fd, 0);
    server.Launch();
    EXPECT_EQ(server.WaitExit(), 69);
    testsupport::CloseSocket(fd);
    // Only the first run started its queue.
    EXPECT_EQ(server.CountInLog("LPDInitGlobal: Started queue lp\r\n"), 1) << server.Log();
    EXPECT_EQ(server.Output(), "");
    EXPECT_EQ(server.JobRecords(), records);

    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_TRUE(server.WaitForOutputSize(job.data.size())) << server.Log();
    EXPECT_EQ(server.Output(), job.data);
    EXPECT_EQ(server.Stop(), 0);
}

// A "Port" that no socket can have: the log line, event 104, and the exit status EX_CONFIG (78;
// the status keeps Win32's ERROR_INVALID_PARAMETER, 87) before anything listens or prints.
TEST(ServiceTest, PortOutOfRangeEndsTheServiceWithItsLogLine) {
    for (const char* pszPort : {"00000000", "00010000", "ffffffff"}) {
        SCOPED_TRACE(pszPort);
        TestServer server;
        std::string text = server.SettingsText();
        const size_t at = text.find("\"Port\"=dword:") + std::strlen("\"Port\"=dword:");
        WriteFile(server.SettingsPath(), text.replace(at, 8, pszPort));
        server.Launch();
        EXPECT_EQ(server.WaitExit(), 78);
        // The one line of the log, after its time stamp.
        const std::string log = server.Log();
        EXPECT_EQ(log.substr(std::min<size_t>(log.size(), 22)),
                  "CLPDServer::OnInit: ERROR Port " +
                      std::to_string(std::stoul(pszPort, nullptr, 16)) + " out of range\r\n");
        EXPECT_EQ(testsupport::SplitLines(ReadFile(server.EventLogPath())), Strings{"104 1"});
    }
}

TEST(ServiceTest, StopCutsAJobBeingReceived) {
    TestServer server;
    ASSERT_TRUE(server.Start());
    Client client(server.Port());
    client.Send("\x02lp\n");
    ASSERT_EQ(ReadAnswer(client), '0');
    client.Send(
        "\x03"
        "100000 dfA001client\n");
    ASSERT_EQ(ReadAnswer(client), '0');
    client.Send(std::string(1000, 'x'));
    ASSERT_TRUE(WaitUntil(10000ms, [&] { return !server.SpoolFiles().empty(); }));

    int nExitStatus = -1;
    EXPECT_LT(TimedStop(server, nExitStatus), std::chrono::seconds(1));
    EXPECT_EQ(nExitStatus, 0);
    std::string received;
    const int nEnd = client.ReadToEnd(received);
    EXPECT_TRUE(nEnd == 0 || nEnd == ECONNRESET) << nEnd;
    EXPECT_EQ(received, "");
    EXPECT_TRUE(EndsWith(server.Log(), kStoppedLine)) << server.Log();
    EXPECT_EQ(server.SpoolFiles(), Strings{});
    EXPECT_EQ(server.Output(), "");
}

TEST(ServiceTest, StopBreaksOffADeviceWriteThatWaits) {
    TestServer server;
    const std::string fifo = server.Dir() + "/printer.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader that never reads: the device takes one pipe's worth and then makes writes wait.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int nPipeSize = fcntl(reader, F_GETPIPE_SZ);
    server.queues = {{"lp", fifo}};
    ASSERT_TRUE(server.Start());

    JobFiles job;
    job.control = "Hclient\nPalice\nJreport\nldfA001client\n";
    job.data = std::string(static_cast<size_t>(nPipeSize) * 4, 'd');
    ASSERT_EQ(SendJob(server.Port(), "lp", job), "00000");
    // A chunk that no longer fits makes the write wait.
    ASSERT_TRUE(WaitUntil(10000ms, [&] {
        int nQueued = 0;
        return ioctl(reader, FIONREAD, &nQueued) == 0 && nQueued > nPipeSize - 1024;
    }));

    int nExitStatus = -1;
    EXPECT_LT(TimedStop(server, nExitStatus), std::chrono::seconds(1));
    EXPECT_EQ(nExitStatus, 0);
    close(reader);
    EXPECT_TRUE(EndsWith(server.Log(), kStoppedLine)) << server.Log();
    EXPECT_EQ(server.SpoolFiles(), Strings{});
}

}  // namespace
}  // namespace blackbox
