/*
 * Runs the server as a child process with its own folder and port, and plays the client's side of
 * the LPD protocol against it. The constructor reserves the port and makes the spool folder and
 * the output file; Launch writes the settings if there are none and forks the server. From then on
 * tests watch it by polling its log, output and spool files, or by sending it commands. m_Pid ties
 * the process methods together: it is above zero from the fork until WaitExit or Stop has reaped
 * the child, after which Launch can be called again.
 */
#include "blackbox/TestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/common/SettingsText.h"

namespace blackbox {

// The pointers lead into the strings' own buffers, so texts must outlive the result and stay
// unchanged. The null pointer at the end is what execve needs to find the end of a list.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// As 37 is odd, the pattern runs through all 256 byte values before it repeats: 0, 37, 74 and so
// on, with 259 % 256 = 3 for i = 7. A size of 1 gives just 0xff, since the last byte is set after
// the first.
std::string BinaryData(size_t size) {
    std::string data;
    for (size_t i = 0; data.size() < size; ++i) {
        data += static_cast<char>(i * 37 % 256);
        if (i % 1000 == 999) {
            data += "\r\n";
        }
    }
    // The line ends can overshoot: a size of 1000 builds 1002 bytes, and this cuts them back.
    data.resize(size);
    if (size > 0) {
        data.front() = '\0';
        data.back() = '\xff';
    }
    return data;
}

namespace {

// A socket bound to a free loopback port that never listens. While it is open, no other
// test's free port and no outgoing connection's local port is that port, and a connect to it
// is refused; the server, whose listener reuses the address, still listens on it.
int HoldFreePort() {
    const int nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in address is still 0, so bind lets the system choose a free one. SO_REUSEADDR has
    // to be set before the bind to count for it.
    if (nSocket < 0 || setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::abort();
    }
    return nSocket;
}

}  // namespace

// Members are initialised in the order of their declaration, so m_Dir must be declared before
// m_DirPath, and m_nPortHold before m_nPort. With an empty path, size() - 1 wraps to the largest
// value and substr still returns an empty string, so the check can wait for the body.
TestServer::TestServer()
    : m_DirPath(m_Dir.Path().substr(0, m_Dir.Path().size() - 1)),
      m_nPortHold(HoldFreePort()),
      m_nPort(testsupport::LocalPort(m_nPortHold)) {
    if (m_Dir.Path().empty()) {
        std::abort();
    }
    queues.push_back({"lp", OutputPath()});
    mkdir(SpoolPath().c_str(), 0700);
    WriteFile(OutputPath(), "");
}

// The child ends before the port is released and before the members, m_Dir among them, are
// destroyed.
TestServer::~TestServer() {
    if (m_Pid > 0) {
        Stop();
    }
    close(m_nPortHold);
}

std::string TestServer::SettingsText() const {
    testsupport::SettingsText text("\n");
    text.Key(testsupport::kServerKey)
        .String("Directory", SpoolPath())
        .Dword("Port", static_cast<uint32_t>(m_nPort))
        .String("ListenAddress", listenAddress);
    if (writeQueueKey) {
        text.Key(testsupport::kQueueKey);
        for (const QueueSetting& queue : queues) {
            text.String(queue.name, "");
        }
        text.Key(testsupport::kDosDevicesKey);
        for (const QueueSetting& queue : queues) {
            // A queue without a device or without a name appears under the queue key only.
            if (!queue.device.empty() && !queue.name.empty()) {
                text.String(queue.name, queue.device);
            }
        }
    }
    return text.Line("").Text() + extraSettings;
}

void TestServer::Launch() {
    // An existing file wins, be it a test's own or that of an earlier launch, so changing queues
    // or other settings after the first launch has no effect on it.
    if (!FileExists(SettingsPath())) {
        WriteFile(SettingsPath(), SettingsText());
    }
    // The child gets these variables and extraEnvironment, and inherits nothing from the test's
    // own environment.
    std::vector<std::string> environment = {
        "ZEPLPD_REGISTRY=" + SettingsPath(),
        "ZEPLPD_EVENTLOG=" + EventLogPath(),
        "ZEPLPD_SERVICE_DIR=" + UnitDir(),
        "TMPDIR=" + Dir(),
        "PATH=/usr/bin:/bin",
    };
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string stdoutPath = Dir() + "/stdout.txt";
    const std::string stderrPath = Dir() + "/stderr.txt";

    m_Pid = fork();
    if (m_Pid == 0) {
        int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        const int err = stderrDescriptor >= 0
                            ? stderrDescriptor
                            : open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        // A negative value means no limit. It is set in the child, so the test process itself can
        // still write larger files.
        if (fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit),
                               static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> args = CStrings(argv);
        std::vector<char*> env = CStrings(environment);
        execve(args[0], args.data(), env.data());
        // Reached only if execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process; WaitExit then reports 127.
        _exit(127);
    }
}

bool TestServer::Start() {
    Launch();
    return WaitForLog("started and waiting for connection on port");
}

// Returns the exit status, or 128 plus the signal number: 137 after SIGKILL (9). On a timeout it
// returns -1 and keeps m_Pid, so the caller can wait again or call Stop. Once the child is reaped,
// further calls repeat the stored status.
int TestServer::WaitExit(std::chrono::milliseconds timeout) {
    if (m_Pid <= 0) {
        return m_nExitStatus;
    }
    int status = 0;
    bool ended = WaitUntil(timeout, [&] { return waitpid(m_Pid, &status, WNOHANG) == m_Pid; });
    if (!ended) {
        return -1;
    }
    // The system may give a reaped pid to another process, so it must not be signalled again.
    m_Pid = -1;
    m_nExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_nExitStatus;
}

// A child that outlasts SIGTERM by ten seconds is killed and reaped, and the result is -1, which
// no real exit status equals.
int TestServer::Stop() {
    if (m_Pid <= 0) {
        return m_nExitStatus;
    }
    kill(m_Pid, SIGTERM);
    int status = WaitExit(10000ms);
    if (status < 0) {
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, nullptr, 0);
        m_Pid = -1;
    }
    return status;
}

void TestServer::Signal(int signal) {
    if (m_Pid > 0) {
        kill(m_Pid, signal);
    }
}

bool TestServer::Running() {
    return m_Pid > 0 && waitpid(m_Pid, nullptr, WNOHANG) == 0;
}

std::string TestServer::Log() const {
    return ReadFile(LogPath());
}

int TestServer::CountInLog(const std::string& text) const {
    const std::string log = Log();
    int count = 0;
    // Going on from at + 1 also counts overlapping matches.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++count;
    }
    return count;
}

bool TestServer::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitForLogCount(text, 1, timeout);
}

bool TestServer::WaitForLogCount(const std::string& text, int count,
                                 std::chrono::milliseconds timeout) const {
    // The count covers the whole log, so to wait for a new line, take the count first and ask for
    // one more, as PauseQueue does.
    return WaitUntil(timeout, [&] { return CountInLog(text) >= count; });
}

bool TestServer::WaitForOutputSize(size_t size, std::chrono::milliseconds timeout) const {
    // More bytes than asked for also end the wait, so the caller still has to compare the
    // contents.
    return WaitUntil(timeout, [&] { return ReadFile(OutputPath()).size() >= size; });
}

std::vector<std::string> TestServer::SpoolFiles() const {
    std::vector<std::string> names;
    for (const std::string& name : ListFolder(SpoolPath())) {
        if (name != "ZepLPDServer.log" && !testsupport::IsFreeJobRecord(SpoolPath(), name)) {
            names.push_back(name);
        }
    }
    return names;
}

namespace {

// A file of the server's own whose name ends in suffix.
bool IsServerFile(const std::string& name, const std::string& suffix) {
    // rfind from position 0 tests only the start of the name. Prefix and suffix may share the dot:
    // "ZepLPDServer.job" is a match for ".job".
    return name.rfind("ZepLPDServer.", 0) == 0 && name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsJobRecord(const std::string& name) {
    return IsServerFile(name, ".job");
}

bool IsPauseMarker(const std::string& name) {
    return IsServerFile(name, ".paused");
}

// Decided by exclusion, so an unexpected file in the spool folder counts as received.
bool IsReceivedFile(const std::string& name) {
    return !IsJobRecord(name) && !IsPauseMarker(name);
}

std::vector<std::string> Matching(const std::vector<std::string>& names,
                                  bool (*pMatches)(const std::string&)) {
    std::vector<std::string> matching;
    for (const std::string& name : names) {
        if (pMatches(name)) {
            matching.push_back(name);
        }
    }
    return matching;
}

}  // namespace

std::vector<std::string> TestServer::JobRecords() const {
    return Matching(SpoolFiles(), IsJobRecord);
}

std::vector<std::string> TestServer::PauseMarkers() const {
    return Matching(SpoolFiles(), IsPauseMarker);
}

std::vector<std::string> TestServer::ReceivedFiles() const {
    return Matching(SpoolFiles(), IsReceivedFile);
}

std::string TestServer::Status(const std::string& queue) const {
    return Command(m_nPort, "\x03" + queue + "\n");
}

// Each try asks over a new connection. The last answer is returned even on a timeout, so a failed
// comparison shows what the server said.
std::string TestServer::WaitForStatus(const std::string& queue, const std::string& answer,
                                      std::chrono::milliseconds timeout) const {
    std::string last;
    WaitUntil(timeout, [&] {
        last = Status(queue);
        return last == answer;
    });
    return last;
}

bool TestServer::PauseQueue(const std::string& queue) {
    if (Command(m_nPort, "\x40" + queue + "\n") != "Queue " + queue + " pausing\r\n") {
        return false;
    }
    // Counted before the empty job below is sent, or its line might already be included and the
    // wait would be for one that never comes. With 2 lines here, the method waits for the third.
    const int parked = CountInLog("Datafile missing\r\n");
    Client client(m_nPort);
    client.Send("\x02" + queue + "\n");
    if (ReadAnswer(client) != '0') {
        return false;
    }
    // Ends the job without any file, while the read side stays open to see the server close.
    client.ShutdownWrite();
    client.WaitClosed();
    return WaitForLogCount("Datafile missing\r\n", parked + 1);
}

// Answer byte 0 becomes '0' and 1 becomes '1'; 'x' means that no byte came.
char ReadAnswer(Client& client) {
    int byte = client.ReadByte();
    return byte < 0 ? 'x' : static_cast<char>('0' + byte);
}

// Returns "00" when both the header line and the contents are accepted. If the header is refused,
// the contents are not sent and the result is a single character.
std::string SendFile(Client& client, char code, const std::string& name,
                     const std::string& contents) {
    client.Send(std::string(1, code) + std::to_string(contents.size()) + " " + name + "\n");
    std::string answers(1, ReadAnswer(client));
    if (answers.back() == '0') {
        client.Send(contents + std::string(1, '\0'));
        answers += ReadAnswer(client);
    }
    return answers;
}

// Full success is "00000": one answer for the queue and two for each file, or "000" without a
// control file. A refused queue ends the job at once, but after a refused control file the data
// file is still sent, giving for example "0100".
std::string SendJob(int port, const std::string& queue, const JobFiles& job,
                    const std::string& address) {
    Client client(address, port);
    std::string answers;
    client.Send("\x02" + queue + "\n");
    answers += ReadAnswer(client);
    if (answers.back() != '0') {
        return answers;
    }
    if (!job.control.empty()) {
        answers += SendFile(client, '\x02', job.controlName, job.control);
    }
    answers += SendFile(client, '\x03', job.dataName, job.data);
    client.ShutdownWrite();
    client.WaitClosed();
    return answers;
}

// The port stays 0, so the bind fails only for want of IPv6 or its loopback address, not because a
// port is taken.
bool HasIpv6Loopback() {
    const int nSocket = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bBound =
        nSocket >= 0 && bind(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (nSocket >= 0) {
        close(nSocket);
    }
    return bBound;
}

// The line is sent as it stands, so the caller supplies the command byte and the newline.
std::string Command(int port, const std::string& line, const std::string& address) {
    Client client(address, port);
    client.Send(line);
    return client.ReadAll();
}

}  // namespace blackbox
