// A running build/ZepLPDServer for black-box tests: its own folder with a settings file, a
// spool folder and an output file, a loopback port kept for it, and raw LPD clients.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/Files.h"
#include "tests/common/Loopback.h"
#include "tests/common/Wait.h"

namespace blackbox {

using namespace std::chrono_literals;

using testsupport::Client;
using testsupport::FileExists;
using testsupport::ListFolder;
using testsupport::ReadFile;
using testsupport::ScratchFolder;
using testsupport::WriteFile;

// The texts as an argument or environment vector for exec, ended by a null pointer; they
// point into texts.
std::vector<char*> CStrings(std::vector<std::string>& texts);
// Waits until done() holds, looking again every few milliseconds (a look may read the log or
// ask the server); false after the time-out.
inline bool WaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    return testsupport::WaitUntil(timeout, done, 5ms);
}
// size bytes of every value, 0x00 and 0xFF among them, with CR LF pairs in between; it
// begins with 0x00 and ends with 0xFF.
std::string BinaryData(size_t size);

struct QueueSetting {
    std::string name;
    std::string device;  // a DOS device entry for the name when not empty
};

// The server process with its settings, spool folder and log.
class TestServer {
  public:
    TestServer();
    ~TestServer();  // ends the process by its id if it still runs

    // The server program; by default the one this build made.
    std::string program = ZEPLPD_SERVER_PATH;
    // Settings used by Start; queues default to one queue "lp" printing to OutputPath().
    std::vector<QueueSetting> queues;
    std::string listenAddress = "127.0.0.1";  // the "ListenAddress" setting
    std::string extraSettings;  // more lines of the settings file, appended as they are
    bool writeQueueKey = true;
    std::vector<std::string> extraEnvironment;  // NAME=value
    std::vector<std::string> arguments;
    // RLIMIT_FSIZE of the server process in bytes; negative leaves it unlimited.
    long long fileSizeLimit = -1;
    // The server's standard error: this descriptor of the test when not negative, else the
    // file StdErr reads.
    int stderrDescriptor = -1;

    // Writes the settings file, starts the server and waits for its start line in the log.
    // False when the line does not appear (the process may have ended).
    bool Start();
    // Starts without waiting for anything.
    void Launch();
    // SIGTERM, then waits for the process to end; returns its exit status (-1 on time-out,
    // after which it is killed).
    int Stop();
    // Waits for the process to end by itself; its exit status, or -1 on time-out.
    int WaitExit(std::chrono::milliseconds timeout = 10000ms);
    void Signal(int signal);
    bool Running();

    std::string Log() const;
    // Waits until the log contains text; false after the time-out.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = 10000ms) const;
    // Waits until the log holds text count times.
    bool WaitForLogCount(const std::string& text, int count,
                         std::chrono::milliseconds timeout = 10000ms) const;
    int CountInLog(const std::string& text) const;
    std::string Output() const { return ReadFile(OutputPath()); }
    // Waits until the output file holds at least size bytes.
    bool WaitForOutputSize(size_t size, std::chrono::milliseconds timeout = 10000ms) const;
    // Spool folder entries other than the log and the free job records, which hold no job.
    std::vector<std::string> SpoolFiles() const;
    // The job records of the spool folder ("ZepLPDServer.NNNN.job"), its queues' pause markers
    // ("ZepLPDServer.<hex>.paused"), and the other entries but the log: the received files.
    std::vector<std::string> JobRecords() const;
    std::vector<std::string> PauseMarkers() const;
    std::vector<std::string> ReceivedFiles() const;
    // The short status answer of a queue.
    std::string Status(const std::string& queue) const;
    // Waits until the short status answer of queue is answer; returns the last answer seen.
    std::string WaitForStatus(const std::string& queue, const std::string& answer,
                              std::chrono::milliseconds timeout = 10000ms) const;
    // Pauses an idle queue and waits until its printing thread has stopped before its next
    // job: a print command without files wakes it and lets it reach the pause. False when an
    // answer is not the expected one.
    bool PauseQueue(const std::string& queue);

    // The test's folder, without a separator at its end.
    const std::string& Dir() const { return m_DirPath; }
    std::string SpoolPath() const { return Dir() + "/spool/"; }
    std::string LogPath() const { return SpoolPath() + "ZepLPDServer.log"; }
    std::string SettingsPath() const { return Dir() + "/registry.reg"; }
    std::string OutputPath() const { return Dir() + "/output.prn"; }
    std::string EventLogPath() const { return Dir() + "/events.log"; }
    std::string UnitDir() const { return Dir() + "/units"; }
    int Port() const { return m_nPort; }
    // Listens on port instead of the free port kept for the server (before Start).
    void UsePort(int port) { m_nPort = port; }
    pid_t Pid() const { return m_Pid; }
    std::string StdOut() const { return ReadFile(Dir() + "/stdout.txt"); }
    std::string StdErr() const { return ReadFile(Dir() + "/stderr.txt"); }

    // The settings file text that Start writes.
    std::string SettingsText() const;

  private:
    ScratchFolder m_Dir;
    std::string m_DirPath;
    int m_nPortHold;  // keeps the port for this server while the object lives
    int m_nPort;
    pid_t m_Pid = -1;
    int m_nExitStatus = -1;
};

// A job sent the way an RFC 1179 client sends it. Returns the acknowledgement bytes received,
// one character per answer ('0' for 0x00, '1' for 0x01, 'x' for none).
struct JobFiles {
    std::string control;  // empty: no control file is sent
    std::string data;
    std::string controlName = "cfA001client";
    std::string dataName = "dfA001client";
};
std::string SendJob(int port, const std::string& queue, const JobFiles& job,
                    const std::string& address = "127.0.0.1");
// One acknowledgement as SendJob writes it: '0', '1', or 'x' for none.
char ReadAnswer(Client& client);
// Announces a file with code (0x02 control, 0x03 data), then sends its contents and the
// terminating zero byte when the announcement is acknowledged; the answers, as SendJob's.
std::string SendFile(Client& client, char code, const std::string& name,
                     const std::string& contents);

// Whether this machine has the IPv6 loopback address ::1.
bool HasIpv6Loopback();
// Skips the test with a message where the machine has no ::1.
#define SKIP_WITHOUT_IPV6()                                                \
    if (!::blackbox::HasIpv6Loopback()) {                                  \
        GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)"; \
    }

// Sends a one-line command and returns everything the server answers until it closes.
std::string Command(int port, const std::string& line, const std::string& address = "127.0.0.1");

}  // namespace blackbox
