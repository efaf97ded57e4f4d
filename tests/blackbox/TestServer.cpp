#include "blackbox/TestServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace blackbox {

namespace {

// How often a waiting test looks again; every wait is bounded by its own time-out.
constexpr auto kPollStep = 5ms;

template <typename Predicate>
bool WaitFor(std::chrono::milliseconds timeout, Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zeplpd-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        std::abort();
    }
    m_Path = buffer.data();
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_Path, ignored);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

bool FileExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

std::vector<char*> CStrings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool WaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    return WaitFor(timeout, done);
}

std::string BinaryData(size_t size) {
    std::string data;
    for (size_t i = 0; data.size() < size; ++i) {
        data += static_cast<char>(i * 37 % 256);
        if (i % 1000 == 999) {
            data += "\r\n";
        }
    }
    data.resize(size);
    if (size > 0) {
        data.front() = '\0';
        data.back() = '\xff';
    }
    return data;
}

Client::Client(int port) {
    m_nFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_nFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(m_nFd);
        m_nFd = -1;
    }
}

Client::~Client() {
    Close();
}

void Client::Send(const std::string& bytes) {
    size_t sent = 0;
    while (m_nFd >= 0 && sent < bytes.size()) {
        ssize_t n = ::send(m_nFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

int Client::ReadByte() {
    if (m_nFd < 0) {
        return -1;
    }
    pollfd entry{m_nFd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(m_Timeout.count())) != 1) {
        return -1;
    }
    unsigned char byte;
    return ::recv(m_nFd, &byte, 1, 0) == 1 ? byte : -1;
}

std::string Client::ReadAll() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + m_Timeout;
    while (m_nFd >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{m_nFd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(m_Timeout.count())) != 1) {
            break;
        }
        char buffer[4096];
        ssize_t n = ::recv(m_nFd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

bool Client::WaitClosed() {
    while (true) {
        int byte = ReadByte();
        if (byte < 0) {
            pollfd entry{m_nFd, POLLIN, 0};
            return m_nFd >= 0 && poll(&entry, 1, 0) == 1;
        }
    }
}

int Client::ReadToEnd(std::string& received) {
    const auto deadline = std::chrono::steady_clock::now() + m_Timeout;
    while (m_nFd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{m_nFd, POLLIN, 0};
        if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) != 1) {
            return -1;
        }
        char buffer[4096];
        ssize_t n = ::recv(m_nFd, buffer, sizeof buffer, 0);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            return errno;
        }
        received.append(buffer, static_cast<size_t>(n));
    }
    return -1;
}

void Client::ShutdownWrite() {
    if (m_nFd >= 0) {
        shutdown(m_nFd, SHUT_WR);
    }
}

void Client::Close() {
    if (m_nFd >= 0) {
        close(m_nFd);
        m_nFd = -1;
    }
}

int Client::LocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(m_nFd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

TestServer::TestServer() : m_nPort(FreePort()) {
    queues.push_back({"lp", OutputPath()});
    mkdir(SpoolPath().c_str(), 0700);
    WriteFile(OutputPath(), "");
}

TestServer::~TestServer() {
    if (m_Pid > 0) {
        Stop();
    }
}

std::string TestServer::SettingsText() const {
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n";
    text += "\"Directory\"=\"" + SpoolPath() + "\"\n";
    text += "\"Port\"=dword:" + Hex(static_cast<uint32_t>(m_nPort)) + "\n";
    text += "\"ListenAddress\"=\"127.0.0.1\"\n\n";
    if (writeQueueKey) {
        text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer\\Queue]\n";
        for (const QueueSetting& queue : queues) {
            text += "\"" + queue.name + "\"=\"\"\n";
        }
        text +=
            "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session "
            "Manager\\DOS Devices]\n";
        for (const QueueSetting& queue : queues) {
            if (!queue.device.empty() && !queue.name.empty()) {
                text += "\"" + queue.name + "\"=\"" + queue.device + "\"\n";
            }
        }
    }
    return text + "\n" + extraSettings;
}

void TestServer::Launch() {
    if (!FileExists(SettingsPath())) {
        WriteFile(SettingsPath(), SettingsText());
    }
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

    m_Pid = fork();
    if (m_Pid == 0) {
        int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        if (fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit),
                               static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> args = CStrings(argv);
        std::vector<char*> env = CStrings(environment);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
}

bool TestServer::Start() {
    Launch();
    return WaitForLog("started and waiting for connection on port");
}

int TestServer::WaitExit(std::chrono::milliseconds timeout) {
    if (m_Pid <= 0) {
        return m_nExitStatus;
    }
    int status = 0;
    bool ended = WaitFor(timeout, [&] { return waitpid(m_Pid, &status, WNOHANG) == m_Pid; });
    if (!ended) {
        return -1;
    }
    m_Pid = -1;
    m_nExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_nExitStatus;
}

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
    return WaitFor(timeout, [&] { return CountInLog(text) >= count; });
}

bool TestServer::WaitForOutputSize(size_t size, std::chrono::milliseconds timeout) const {
    return WaitFor(timeout, [&] { return ReadFile(OutputPath()).size() >= size; });
}

std::vector<std::string> TestServer::SpoolFiles() const {
    std::vector<std::string> names;
    for (const std::string& name : ListDir(SpoolPath())) {
        if (name != "ZepLPDServer.log") {
            names.push_back(name);
        }
    }
    return names;
}

std::string TestServer::Status(const std::string& queue) const {
    return Command(m_nPort, "\x03" + queue + "\n");
}

std::string TestServer::WaitForStatus(const std::string& queue, const std::string& answer,
                                      std::chrono::milliseconds timeout) const {
    std::string last;
    WaitFor(timeout, [&] {
        last = Status(queue);
        return last == answer;
    });
    return last;
}

bool TestServer::PauseQueue(const std::string& queue) {
    if (Command(m_nPort, "\x40" + queue + "\n") != "Queue " + queue + " pausing\r\n") {
        return false;
    }
    const int parked = CountInLog("Datafile missing\r\n");
    Client client(m_nPort);
    client.Send("\x02" + queue + "\n");
    if (ReadAnswer(client) != '0') {
        return false;
    }
    client.ShutdownWrite();
    client.WaitClosed();
    return WaitForLogCount("Datafile missing\r\n", parked + 1);
}

char ReadAnswer(Client& client) {
    int byte = client.ReadByte();
    return byte < 0 ? 'x' : static_cast<char>('0' + byte);
}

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

std::string SendJob(int port, const std::string& queue, const JobFiles& job) {
    Client client(port);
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

std::string Command(int port, const std::string& line) {
    Client client(port);
    client.Send(line);
    return client.ReadAll();
}

}  // namespace blackbox
