// The server at the edges of its resources: a spool folder it cannot write, a device that
// takes no more bytes or goes away, a settings file it cannot read whole (which ends the
// start), a log folder that disappears and a log path that holds no file. Each time it says so
// in the log, loses nothing it acknowledged, and goes on.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox/TestServer.h"
#include "tests/common/SettingsText.h"

namespace blackbox {
namespace {

const std::string kIdleEmpty = "The queue lp is idle\nThere are no jobs waiting\n\n";
const std::string kStartLine = "started and waiting for connection on port";
const std::string kControl = "Hclient\nPalice\nJreport\nldfA001client\n";
using Strings = std::vector<std::string>;

// Replaces the file at path in one step, as an editor that saves atomically does, so that the
// server never reads it half written.
void ReplaceFile(const std::string& path, const std::string& contents) {
    WriteFile(path + ".new", contents);
    ASSERT_EQ(0, std::rename((path + ".new").c_str(), path.c_str()));
}

// The harness's settings with the line of "Directory" replaced by line.
std::string SettingsWithDirectoryLine(const TestServer& server, const std::string& line) {
    std::string text = server.SettingsText();
    const std::string harnessLine = "\"Directory\"=\"" + server.SpoolPath() + "\"\n";
    return text.replace(text.find(harnessLine), harnessLine.size(), line);
}

// The job that every group sends: a control file and a data file.
JobFiles Job(const std::string& data) {
    return {kControl, data};
}

// ---------------------------------------------------------------------------------------------
// A spool folder that cannot take files: each file of a job is refused, the server goes on,
// and once "Directory" names a good folder again the next job prints.

class SpoolFolderTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.Start()) << server.Log(); }

    // Points "Directory" at directory, sends a job there and checks that both files are
    // refused; then points it back at the spool folder and checks that a job prints.
    void ExpectRefusedThenRecovered(const std::string& directory) {
        ReplaceFile(server.SettingsPath(),
                    SettingsWithDirectoryLine(server, "\"Directory\"=\"" + directory + "\"\n"));
        EXPECT_EQ("011", SendJob(server.Port(), "lp", Job("refused")));
        EXPECT_EQ(kIdleEmpty, server.WaitForStatus("lp", kIdleEmpty));

        ReplaceFile(server.SettingsPath(), server.SettingsText());
        // Emptied, as each case prints the same job.
        WriteFile(server.OutputPath(), "");
        EXPECT_EQ("00000", SendJob(server.Port(), "lp", Job("printed")));
        ASSERT_TRUE(server.WaitForOutputSize(7));
        EXPECT_EQ("printed", server.Output());
        EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }));
    }

    TestServer server;
};

TEST_F(SpoolFolderTest, FolderThatCannotExistRefusesTheFiles) {
    // The log lives in the same folder, so these refusals are not logged anywhere.
    const struct {
        const char* name;
        std::string directory;
    } cases[] = {
        {"missing folder", server.Dir() + "/missing/"},
        {"folder under a regular file", server.Dir() + "/plain/spool/"},
    };
    WriteFile(server.Dir() + "/plain", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefusedThenRecovered(c.directory);
        EXPECT_FALSE(FileExists(c.directory));
    }
    EXPECT_TRUE(server.Running());
}

TEST_F(SpoolFolderTest, ReadOnlyFolderRefusesTheFilesAndSaysSo) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root";
    }
    // The folder's log exists and stays writable, so its lines show the refusals.
    const std::string directory = server.Dir() + "/readonly/";
    ASSERT_EQ(0, mkdir(directory.c_str(), 0700));
    WriteFile(directory + "ZepLPDServer.log", "");
    ASSERT_EQ(0, chmod(directory.c_str(), 0500));
    ExpectRefusedThenRecovered(directory);
    const std::string log = ReadFile(directory + "ZepLPDServer.log");
    EXPECT_NE(std::string::npos,
              log.find("Failed to open control file " + directory + "cfA001client."));
    EXPECT_NE(std::string::npos,
              log.find("Failed to open data file " + directory + "dfA001client."));
    EXPECT_EQ(std::vector<std::string>{"ZepLPDServer.log"}, ListFolder(directory));
    chmod(directory.c_str(), 0700);
}

// A spool folder in which no file can be made when the server starts: the log is in that folder
// too, so the event log says it, once, as an error event with the folder and the system's text.
// The server runs all the same and refuses the files of each job.
struct UnusableFolder {
    const char* name;
    std::string subfolder;  // of the server's own folder
    std::string text;
    // Makes what is in the way, given the server's own folder.
    std::function<void(const std::string&)> prepare = [](const std::string&) {};
};

void ExpectReportedAtStart(const UnusableFolder& c) {
    SCOPED_TRACE(c.name);
    TestServer server;
    const std::string directory = server.Dir() + c.subfolder;
    c.prepare(server.Dir());
    WriteFile(server.SettingsPath(),
              SettingsWithDirectoryLine(server, "\"Directory\"=\"" + directory + "\"\n"));
    server.Launch();
    ASSERT_TRUE(WaitUntil(10000ms, [&] { return server.Status("lp") == kIdleEmpty; }));
    EXPECT_EQ("011", SendJob(server.Port(), "lp", Job("refused")));
    EXPECT_EQ(0, server.Stop());
    EXPECT_EQ("109 1 " + directory + " " + c.text + "\n105 4 ZepLPDServer\n108 4 ZepLPDServer\n",
              ReadFile(server.EventLogPath()));
}

TEST(SpoolFolderAtStartTest, MissingOrUnderAFileIsAnErrorEvent) {
    const UnusableFolder cases[] = {
        {"missing folder", "/missing/", "No such file or directory"},
        {"folder under a regular file", "/plain/spool/", "Not a directory",
         [](const std::string& dir) { WriteFile(dir + "/plain", ""); }},
    };
    for (const UnusableFolder& c : cases) {
        ExpectReportedAtStart(c);
    }
}

TEST(SpoolFolderAtStartTest, ReadOnlyFolderIsAnErrorEvent) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root";
    }
    ExpectReportedAtStart(
        {"read-only folder", "/readonly/", "Permission denied",
         [](const std::string& dir) { ASSERT_EQ(0, mkdir((dir + "/readonly").c_str(), 0500)); }});
}

// ---------------------------------------------------------------------------------------------
// A device that stops taking bytes in the middle of a job: the failure line, then the retry
// pause with the job still active; the server answers meanwhile and a stop ends it at once,
// leaving no spool file.

class FailingDeviceTest : public ::testing::Test {
  protected:
    // The failure line, which names the queue's output (its name, a DOS device entry), and
    // what the status shows meanwhile.
    void ExpectPausedAfter(const std::string& errorText) {
        EXPECT_TRUE(server.WaitForLog(
            "CLPDJob::Print: Failed to write to printer \"lp\": " + errorText + "\r\n"))
            << server.Log();
        const std::string printing = "   1: alice report printing\nThere are no jobs waiting\n\n";
        EXPECT_EQ(printing, server.WaitForStatus("lp", printing));
        EXPECT_EQ(1, server.CountInLog("CLPDJob::Print: Failed to write to printer"));
        EXPECT_EQ(0, server.CountInLog("CLPDJob::Print: Abandoning job\r\n"));
    }

    void ExpectStoppedAtOnce() {
        server.Signal(SIGTERM);
        EXPECT_EQ(0, server.WaitExit(2000ms));
        EXPECT_TRUE(server.SpoolFiles().empty());
        EXPECT_EQ(1, server.CountInLog("ZepLPDServer stopped\r\n"));
    }

    TestServer server;
    std::string device = server.OutputPath();
};

TEST_F(FailingDeviceTest, FileDeviceAtTheFileSizeLimit) {
    // The limit leaves room for the spool file and the log but not for the whole job on the
    // device, which holds earlier output.
    const std::string earlier(60000, 'e');
    const std::string data = BinaryData(20000);
    const size_t nLimit = 65536;
    WriteFile(device, earlier);
    server.fileSizeLimit = static_cast<long long>(nLimit);
    ASSERT_TRUE(server.Start()) << server.Log();

    EXPECT_EQ("00000", SendJob(server.Port(), "lp", Job(data)));
    ExpectPausedAfter("File too large");
    // What the device took stays there.
    EXPECT_EQ(earlier + data.substr(0, nLimit - earlier.size()), server.Output());
    ExpectStoppedAtOnce();
}

TEST_F(FailingDeviceTest, FifoWhoseReaderGoesAway) {
    device = server.Dir() + "/printer.fifo";
    ASSERT_EQ(0, mkfifo(device.c_str(), 0600));
    server.queues = {{"lp", device}};
    ASSERT_TRUE(server.Start()) << server.Log();
    // Open before the job, so that the device can be opened; then it reads a little and goes.
    int reader = open(device.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    // More than the pipe holds, so that the server is still writing when the reader goes.
    EXPECT_EQ("00000", SendJob(server.Port(), "lp", Job(BinaryData(400000))));
    char buffer[4096];
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return read(reader, buffer, sizeof buffer) > 0; }));
    close(reader);

    ExpectPausedAfter("Broken pipe");
    ExpectStoppedAtOnce();
}

// ---------------------------------------------------------------------------------------------
// A settings file that cannot be read whole ends the start: one ERROR line naming the file, the
// line and what is wrong, in the log and on standard error, event 104, and the file left byte
// for byte. Values of the server's key that are no setting, or of the wrong type, only warn.

const std::string kSettingsError = "LPDCheckSettings: ERROR Cannot read settings file ";

// The server's log where its settings put it, and the log in the temporary-files folder, where
// it goes when "Directory" cannot be read.
std::string BothLogs(const TestServer& server) {
    return server.Log() + ReadFile(server.Dir() + "/ZepLPDServer.log");
}

// Starts the server on the settings file as it is, which must end the start with the error
// line that ends in reason, and leave the file as it was.
void ExpectStartFails(TestServer& server, const std::string& reason) {
    const bool bFile = std::filesystem::is_regular_file(server.SettingsPath());
    const std::string before = bFile ? ReadFile(server.SettingsPath()) : std::string();
    server.Launch();
    EXPECT_EQ(78, server.WaitExit());  // EX_CONFIG; the status keeps 1009
    const std::string error = kSettingsError + server.SettingsPath() + ": " + reason;
    const std::string logs = BothLogs(server);
    EXPECT_NE(std::string::npos, logs.find(error + "\r\n")) << logs;
    EXPECT_EQ(std::string::npos, logs.find(kStartLine)) << logs;
    EXPECT_EQ(std::string::npos, logs.find("Started queue")) << logs;
    EXPECT_NE(std::string::npos, server.StdErr().find(error + "\n")) << server.StdErr();
    EXPECT_EQ(testsupport::SplitLines(ReadFile(server.EventLogPath())), Strings{"104 1"});
    if (bFile) {
        EXPECT_EQ(before, ReadFile(server.SettingsPath()));
    }
}

// Line number (from 1) of the line that starts at offset at.
size_t LineAt(const std::string& text, size_t at) {
    return static_cast<size_t>(std::count(text.begin(), text.begin() + at, '\n')) + 1;
}

using testsupport::Utf16Le;

TEST(SettingsFileTest, MalformedLinesEndTheStart) {
    TestServer server;
    std::string text = server.SettingsText();
    const std::string serverKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n";
    const size_t at = text.find(serverKey) + serverKey.size();
    text.insert(at, "Directory=/elsewhere/\n");
    const std::string queueKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer\\Queue]\n";
    text.insert(text.find(queueKey) + queueKey.size(), "\"Broken\"=dword:xyz\n");
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Unclosed\n";
    WriteFile(server.SettingsPath(), text);
    ExpectStartFails(server, "3 lines are not a key, a value or a comment, the first is line " +
                                 std::to_string(LineAt(text, at)));
}

TEST(SettingsFileTest, TextInNeitherEncodingEndsTheStart) {
    const struct {
        const char* name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"UTF-16BE with its byte-order mark",
         "\xFE\xFF" + Utf16Le("Windows Registry Editor Version 5.00\r\n").substr(1) + '\0',
         "line 1 is not UTF-8 text, and the file does not start with the UTF-16LE byte-order "
         "mark"},
        {"a Latin-1 byte on line 3",
         "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Caf\xE9]\n",
         "line 3 is not UTF-8 text, and the file does not start with the UTF-16LE byte-order "
         "mark"},
        {"UTF-16LE with a lone surrogate on line 2",
         testsupport::Utf16Export("Windows Registry Editor Version 5.00\r\n; ") + "\x3D\xD8" +
             Utf16Le("\r\n"),
         "line 2 is not UTF-16LE text"},
        {"UTF-16LE with an odd last byte",
         testsupport::Utf16Export("Windows Registry Editor Version 5.00\r\n") + "x",
         "line 2 is not UTF-16LE text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        WriteFile(server.SettingsPath(), c.bytes);
        ExpectStartFails(server, c.reason);
    }
}

// regedit's form of an expandable string: UTF-16LE with its NUL, wrapped with backslashes.
std::string HexValueLines(const std::string& name, const std::string& text) {
    const std::string bytes = Utf16Le(text + '\0');
    std::string lines = "\"" + name + "\"=hex(2):";
    for (size_t n = 0; n < bytes.size(); ++n) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(bytes[n]));
        lines += digits;
        if (n + 1 < bytes.size()) {
            lines += n % 16 == 15 ? ",\\\n  " : ",";
        }
    }
    return lines + "\n";
}

TEST(SettingsFileTest, FileCutInAHexContinuationEndsTheStart) {
    const struct {
        const char* name;
        size_t nIntoSecondLine;  // where the file ends, counted from the value's second line
    } cuts[] = {
        {"after a continued line", 0},
        {"inside a byte of a continuation line", 7},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.name);
        TestServer server;
        const std::string whole = SettingsWithDirectoryLine(server, "") +
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n" +
                                  HexValueLines("Directory", "/somewhere/else/entirely/spool/");
        const size_t nValue = whole.rfind("\"Directory\"=hex(2):");
        const size_t nSecondLine = whole.find("\n  ", nValue) + 1;
        WriteFile(server.SettingsPath(), whole.substr(0, nSecondLine + cut.nIntoSecondLine));
        ExpectStartFails(server, "line " + std::to_string(LineAt(whole, nValue)) +
                                     " is not a key, a value or a comment");
    }
}

TEST(SettingsFileTest, Utf16FileWithByteOrderMarkIsReadWithoutWarning) {
    TestServer server;
    std::string bytes = "\xFF\xFE";
    for (char c : server.SettingsText()) {
        if (c == '\n') {
            bytes += std::string("\r\0", 2);
        }
        bytes += c;
        bytes += '\0';
    }
    WriteFile(server.SettingsPath(), bytes);
    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_EQ("00000", SendJob(server.Port(), "lp", Job("printed")));
    ASSERT_TRUE(server.WaitForOutputSize(7));
    EXPECT_EQ("printed", server.Output());
    EXPECT_EQ(0, server.CountInLog("WARNING"));
    EXPECT_EQ("", server.StdErr());
}

TEST(SettingsFileTest, DirectoryAtTheSettingsPath) {
    TestServer server;
    ASSERT_EQ(0, mkdir(server.SettingsPath().c_str(), 0700));
    ExpectStartFails(server, "Is a directory");
    EXPECT_TRUE(ListFolder(server.SettingsPath()).empty());
}

TEST(SettingsFileTest, SettingsFileWithoutReadPermission) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root";
    }
    TestServer server;
    const std::string text = server.SettingsText();
    WriteFile(server.SettingsPath(), text);
    ASSERT_EQ(0, chmod(server.SettingsPath().c_str(), 0));
    ExpectStartFails(server, "Permission denied");
    chmod(server.SettingsPath().c_str(), 0600);
    // Never replaced by the server's own writes, which would lose the settings.
    EXPECT_EQ(text, ReadFile(server.SettingsPath()));
}

// -i registers the event source in the settings file: a file it cannot read whole is left
// byte for byte, nothing is installed, and the status is 1.
TEST(SettingsFileTest, InstallLeavesAFileItCannotReadAlone) {
    TestServer server;
    const std::string bytes = "\xFE\xFF" + Utf16Le("[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n");
    WriteFile(server.SettingsPath(), bytes);
    server.arguments = {"-i"};
    server.Launch();
    EXPECT_EQ(1, server.WaitExit());
    EXPECT_EQ(bytes, ReadFile(server.SettingsPath()));
    EXPECT_FALSE(FileExists(server.UnitDir() + "/ZepLPDServer.service"));
    EXPECT_NE(std::string::npos, server.StdOut().find("Cannot read settings file " +
                                                      server.SettingsPath() + ": line 1 is"))
        << server.StdOut();
    for (const std::string& name : ListFolder(server.Dir())) {
        EXPECT_FALSE(name.starts_with("registry.reg.")) << name;
    }
}

// A value of the wrong type and a misspelled name each warn, in the log and on standard error,
// and the server runs on the defaults for them.
TEST(SettingsFileTest, WrongTypeAndUnknownNameWarn) {
    TestServer server;
    server.extraSettings =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n"
        "\"IdleTimeout\"=\"1\"\n"
        "\"KeepJob\"=dword:00000001\n";
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::string wrongType =
        "LPDCheckSettings: WARNING Value \"IdleTimeout\" of SOFTWARE\\Zep\\ZepLPDServer is not a "
        "dword (REG_DWORD); its default is used";
    const std::string unknown =
        "LPDCheckSettings: WARNING Value \"KeepJob\" of SOFTWARE\\Zep\\ZepLPDServer is no "
        "setting of this server; it is ignored";
    for (const std::string& line : {wrongType, unknown}) {
        EXPECT_EQ(1, server.CountInLog(line + "\r\n")) << server.Log();
        EXPECT_NE(std::string::npos, server.StdErr().find(" : " + line + "\n")) << server.StdErr();
    }
    // Only errors and warnings reach standard error, each as one line without its CR.
    EXPECT_EQ(std::string::npos, server.StdErr().find(kStartLine));
    EXPECT_EQ(std::string::npos, server.StdErr().find('\r'));
    EXPECT_EQ(kIdleEmpty, server.Status("lp"));
}

// ---------------------------------------------------------------------------------------------
// The spool folder, with the log in it, removed while the server runs.

TEST(LogFolderTest, FolderRemovedWhileRunningAndMadeAgain) {
    TestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    std::filesystem::remove_all(server.SpoolPath());

    EXPECT_EQ(kIdleEmpty, server.WaitForStatus("lp", kIdleEmpty));
    EXPECT_EQ("011", SendJob(server.Port(), "lp", Job("refused")));
    EXPECT_FALSE(FileExists(server.SpoolPath()));

    ASSERT_EQ(0, mkdir(server.SpoolPath().c_str(), 0700));
    EXPECT_EQ("00000", SendJob(server.Port(), "lp", Job("printed")));
    ASSERT_TRUE(server.WaitForOutputSize(7));
    EXPECT_EQ("printed", server.Output());
    // A new log, begun by the first line after the folder came back.
    EXPECT_EQ(0, server.CountInLog(kStartLine));
    EXPECT_EQ(1, server.CountInLog("Queue lp, job accepted\r\n"));
    EXPECT_TRUE(server.Running());
}

// A FIFO planted at the log path (the spool folder is the temporary folder when "Directory" is
// missing): the lines are lost, whether or not something reads the FIFO, and the server serves
// and stops as ever.
TEST(LogFolderTest, FifoAtTheLogPathTakesNoLineAndBlocksNothing) {
    for (const bool bReader : {false, true}) {
        SCOPED_TRACE(bReader ? "with a reader" : "without a reader");
        TestServer server;
        ASSERT_EQ(0, mkfifo(server.LogPath().c_str(), 0600));
        const int reader = bReader ? open(server.LogPath().c_str(), O_RDONLY | O_NONBLOCK) : -1;
        server.Launch();
        ASSERT_TRUE(WaitUntil(10000ms, [&] { return server.Status("lp") == kIdleEmpty; }));
        EXPECT_EQ("00000", SendJob(server.Port(), "lp", Job("printed")));
        ASSERT_TRUE(server.WaitForOutputSize(7));
        EXPECT_EQ("printed", server.Output());

        server.Signal(SIGTERM);
        EXPECT_EQ(0, server.WaitExit(2000ms));
        if (reader >= 0) {
            char byte = 0;
            EXPECT_GT(1, read(reader, &byte, 1));
            close(reader);
        }
    }
}

}  // namespace
}  // namespace blackbox
