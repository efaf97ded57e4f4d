// lpdsoak: many concurrent clients send jobs to two queues of a real server, a share of them
// with faults (cut, aborted, bad sub-commands, over-long lines, removed by their owner), while
// status queries, pauses and resumes run beside them. Afterwards every job that received all
// its acknowledgements and closed normally must be on its device exactly once, byte for byte,
// in one piece; no other job may be there (a removed job may be, but only whole); the spool
// folder must hold no job file; descriptors and threads must be back where they started.
//
// usage: lpdsoak --server PATH [--jobs N] [--clients C] [--max-size BYTES] [--seconds S]
//                [--seed N]
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    std::string server;
    long jobs = 500;
    int clients = 8;
    long maxSize = 2 << 20;
    int seconds = 600;
    unsigned seed = 1;
};

const char* const kQueues[2] = {"alpha", "beta"};
constexpr size_t kHeaderSize = 32;
constexpr long kRemovableLimit = 900;  // printed in one chunk: whole or not at all

enum class Fault { None, Cut, Abort, BadSubcommand, LongLine, Remove, Count };

struct JobPlan {
    long id;
    int queue;
    Fault fault;
    long payload;
};

// Job contents: a header naming the job and its length, then bytes derived from the id.
std::string Contents(const JobPlan& plan) {
    char header[kHeaderSize + 1];
    std::snprintf(header, sizeof header, "<soakjob %08ld %012ld>\n", plan.id, plan.payload);
    std::string bytes(header, kHeaderSize);
    bytes.resize(kHeaderSize + static_cast<size_t>(plan.payload));
    uint64_t state = 0x9E3779B97F4A7C15ULL * static_cast<uint64_t>(plan.id + 1);
    for (size_t i = kHeaderSize; i < bytes.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<char>(state & 0xFF);
    }
    return bytes;
}

class Connection {
public:
    explicit Connection(int port) {
        m_Fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(m_Fd);
            m_Fd = -1;
        }
        timeval timeout{30, 0};
        setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Connection() {
        if (m_Fd >= 0) {
            close(m_Fd);
        }
    }
    bool Send(const std::string& bytes) {
        size_t sent = 0;
        while (m_Fd >= 0 && sent < bytes.size()) {
            ssize_t n = ::send(m_Fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return m_Fd >= 0;
    }
    int Answer() {
        unsigned char byte;
        return m_Fd >= 0 && ::recv(m_Fd, &byte, 1, 0) == 1 ? byte : -1;
    }
    std::string ReadAll() {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while (m_Fd >= 0 && (n = ::recv(m_Fd, buffer, sizeof buffer, 0)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    // True when the server closed the connection normally after our half-close.
    bool CloseNormally() {
        shutdown(m_Fd, SHUT_WR);
        char byte;
        return ::recv(m_Fd, &byte, 1, 0) == 0;
    }

private:
    int m_Fd = -1;
};

std::string Command(int port, const std::string& line) {
    Connection connection(port);
    connection.Send(line);
    return connection.ReadAll();
}

std::string UserOf(long id) { return "soak" + std::to_string(id % 7); }

// Sends one job; true when it received every acknowledgement and closed normally, which
// obliges the server to print it.
bool SendJob(int port, const JobPlan& plan, std::string& trace) {
    Connection c(port);
    const std::string data = Contents(plan);
    const std::string name = "A" + std::to_string(plan.id % 1000) + "soak";
    const std::string control = "Hsoakhost\nP" + UserOf(plan.id) + "\nJjob" +
                                std::to_string(plan.id) + "\nldf" + name + "\n";
    if (!c.Send(std::string("\x02") + kQueues[plan.queue] + "\n")) {
        return false;
    }
    int answer = c.Answer();
    if (answer != 0) {
        trace = answer < 0 ? "no answer to the command" : "refused at the command";
        return false;
    }
    if (plan.fault == Fault::BadSubcommand) {
        c.Send("\x07what\n");
        if (c.Answer() != 1) {
            trace = "bad sub-command not refused";
            return false;
        }
    }
    if (plan.fault == Fault::LongLine) {
        c.Send(std::string(300, 'Z') + "\n");
        if (c.Answer() != 1 || c.Answer() != 1) {
            trace = "over-long line not refused twice";
            return false;
        }
    }
    auto file = [&](char code, const std::string& fileName, const std::string& bytes) {
        c.Send(std::string(1, code) + std::to_string(bytes.size()) + " " + fileName + "\n");
        if (c.Answer() != 0) {
            return false;
        }
        if (plan.fault == Fault::Cut && code == '\x03') {
            c.Send(bytes.substr(0, bytes.size() / 2));
            return false;
        }
        c.Send(bytes + std::string(1, '\0'));
        return c.Answer() == 0;
    };
    if (!file('\x02', "cf" + name, control) || !file('\x03', "df" + name, data)) {
        trace = "a file was refused or cut";
        return false;
    }
    if (plan.fault == Fault::Abort) {
        c.Send("\x01\n");
        return false;
    }
    if (!c.CloseNormally()) {
        trace = "the server did not close normally";
        return false;
    }
    if (plan.fault == Fault::Remove) {
        // Find the job's number in the status answer, then remove it as its owner.
        std::string status = Command(port, std::string("\x03") + kQueues[plan.queue] + "\n");
        std::istringstream lines(status);
        std::string line;
        const std::string wanted = " " + UserOf(plan.id) + " job" + std::to_string(plan.id);
        while (std::getline(lines, line)) {
            size_t at = line.find(wanted);
            if (at != std::string::npos && (line.size() == at + wanted.size() ||
                                            line[at + wanted.size()] == ' ')) {
                Command(port, std::string("\x05") + kQueues[plan.queue] + " " + UserOf(plan.id) +
                                  " " + std::to_string(std::atoi(line.c_str())) + "\n");
                break;
            }
        }
        return false;
    }
    return true;
}

struct Server {
    std::string dir;
    pid_t pid = -1;
    int port = 0;
    std::string Spool() const { return dir + "/spool/"; }
    std::string Device(int queue) const { return dir + "/" + kQueues[queue] + ".prn"; }
};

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

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

template <typename Predicate>
bool WaitFor(std::chrono::milliseconds timeout, Predicate done) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool StartServer(const Options& options, Server& server) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zeplpd-soak-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        return false;
    }
    server.dir = buffer.data();
    server.port = FreePort();
    mkdir(server.Spool().c_str(), 0700);
    std::ofstream settings(server.dir + "/registry.reg");
    char port[16];
    std::snprintf(port, sizeof port, "%08x", server.port);
    settings << "Windows Registry Editor Version 5.00\n\n"
             << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n"
             << "\"Directory\"=\"" << server.Spool() << "\"\n"
             << "\"Port\"=dword:" << port << "\n\"ListenAddress\"=\"127.0.0.1\"\n\n"
             << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer\\Queue]\n";
    for (const char* queue : kQueues) {
        settings << "\"" << queue << "\"=\"\"\n";
    }
    settings << "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session "
                "Manager\\DOS Devices]\n";
    for (int q = 0; q < 2; ++q) {
        settings << "\"" << kQueues[q] << "\"=\"" << server.Device(q) << "\"\n";
        std::ofstream(server.Device(q)).flush();
    }
    settings.close();
    const std::string registry = "ZEPLPD_REGISTRY=" + server.dir + "/registry.reg";
    const std::string events = "ZEPLPD_EVENTLOG=" + server.dir + "/events.log";
    server.pid = fork();
    if (server.pid == 0) {
        char* argv[] = {const_cast<char*>(options.server.c_str()), nullptr};
        char* env[] = {const_cast<char*>(registry.c_str()), const_cast<char*>(events.c_str()),
                       nullptr};
        execve(argv[0], argv, env);
        _exit(127);
    }
    return WaitFor(20s, [&] {
        return ReadFile(server.Spool() + "ZepLPDServer.log").find("started and waiting") !=
               std::string::npos;
    });
}

int CountEntries(const std::string& path) {
    int count = 0;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
    }
    return count;
}

long StatusField(pid_t pid, const char* name) {
    std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(name, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(name));
        }
    }
    return -1;
}

// Parses a device file into jobs; false when anything in it is not a whole job.
bool ParseDevice(const std::string& bytes, std::map<long, int>& seen, std::string& error) {
    size_t at = 0;
    while (at < bytes.size()) {
        long id = -1;
        long payload = -1;
        if (bytes.size() - at < kHeaderSize ||
            std::sscanf(bytes.c_str() + at, "<soakjob %8ld %12ld>", &id, &payload) != 2 ||
            id < 0 || payload < 0) {
            error = "garbage at byte " + std::to_string(at);
            return false;
        }
        JobPlan plan{id, 0, Fault::None, payload};
        const std::string expected = Contents(plan);
        if (bytes.compare(at, expected.size(), expected) != 0) {
            error = "job " + std::to_string(id) + " is not whole at byte " + std::to_string(at);
            return false;
        }
        seen[id]++;
        at += expected.size();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--server") options.server = argv[i + 1];
        else if (arg == "--jobs") options.jobs = std::atol(argv[i + 1]);
        else if (arg == "--clients") options.clients = std::atoi(argv[i + 1]);
        else if (arg == "--max-size") options.maxSize = std::atol(argv[i + 1]);
        else if (arg == "--seconds") options.seconds = std::atoi(argv[i + 1]);
        else if (arg == "--seed") options.seed = static_cast<unsigned>(std::atol(argv[i + 1]));
    }
    if (options.server.empty()) {
        std::fprintf(stderr, "usage: lpdsoak --server PATH [--jobs N] [--clients C] "
                             "[--max-size BYTES] [--seconds S] [--seed N]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);

    Server server;
    if (!StartServer(options, server)) {
        std::fprintf(stderr, "lpdsoak: the server did not start\n");
        return 1;
    }
    auto idle = [&] {
        for (const char* queue : kQueues) {
            std::string status = Command(server.port, std::string("\x03") + queue + "\n");
            if (status.find("is idle\nThere are no jobs waiting\n") == std::string::npos) {
                return false;
            }
        }
        return true;
    };

    // A few plain jobs first, so that what the process makes once on first use (a sanitizer's
    // own thread, for one) is in the figures taken before the run.
    std::set<long> obliged;
    std::vector<JobPlan> plans;
    constexpr long kWarmUpJobs = 8;
    for (long id = 0; id < kWarmUpJobs; ++id) {
        plans.push_back({id, static_cast<int>(id % 2), Fault::None, 1000});
        std::string trace;
        if (SendJob(server.port, plans.back(), trace)) {
            obliged.insert(id);
        }
    }
    WaitFor(std::chrono::seconds(60), idle);

    const std::string fdPath = "/proc/" + std::to_string(server.pid) + "/fd";
    const int fdsBefore = CountEntries(fdPath);
    const long threadsBefore = StatusField(server.pid, "Threads:");
    const long rssBefore = StatusField(server.pid, "VmRSS:");

    // The plan: sizes and faults drawn from the seed.
    std::mt19937 random(options.seed);
    for (long id = kWarmUpJobs; id < kWarmUpJobs + options.jobs; ++id) {
        JobPlan plan{id, static_cast<int>(random() % 2), Fault::None, 0};
        unsigned roll = random() % 100;
        plan.fault = roll < 70 ? Fault::None : static_cast<Fault>(1 + roll % 5);
        unsigned shape = random() % 10;
        plan.payload = shape < 2 ? 0
                       : shape < 8 ? static_cast<long>(random() % 8192)
                                   : static_cast<long>(random() % options.maxSize);
        if (plan.fault == Fault::Remove) {
            plan.payload %= kRemovableLimit;
        }
        plans.push_back(plan);
    }

    std::mutex lock;
    std::set<long> removable;
    std::atomic<long> next{kWarmUpJobs};
    std::atomic<bool> loadDone{false};
    std::atomic<long> peakRss{rssBefore};
    const auto deadline = Clock::now() + std::chrono::seconds(options.seconds);

    std::vector<std::thread> clients;
    for (int c = 0; c < options.clients; ++c) {
        clients.emplace_back([&] {
            for (long n = next++; n < kWarmUpJobs + options.jobs && Clock::now() < deadline;
                 n = next++) {
                std::string trace;
                bool mustPrint = SendJob(server.port, plans[static_cast<size_t>(n)], trace);
                std::lock_guard<std::mutex> guard(lock);
                if (mustPrint) {
                    obliged.insert(n);
                } else if (plans[static_cast<size_t>(n)].fault == Fault::Remove) {
                    removable.insert(n);
                }
            }
        });
    }
    std::thread beside([&] {
        std::mt19937 local(options.seed + 1);
        while (!loadDone) {
            const std::string queue = kQueues[local() % 2];
            switch (local() % 4) {
                case 0: Command(server.port, "\x03" + queue + "\n"); break;
                case 1: Command(server.port, "\x04" + queue + "\n"); break;
                case 2:
                    Command(server.port, "@" + queue + "\n");
                    std::this_thread::sleep_for(std::chrono::milliseconds(local() % 20));
                    Command(server.port, "A" + queue + "\n");
                    break;
                default: break;
            }
            long rss = StatusField(server.pid, "VmRSS:");
            if (rss > peakRss) {
                peakRss = rss;
            }
            std::this_thread::sleep_for(5ms);
        }
        for (const char* queue : kQueues) {
            Command(server.port, std::string("A") + queue + "\n");
        }
    });
    for (std::thread& client : clients) {
        client.join();
    }
    loadDone = true;
    beside.join();

    // Wait until both queues are idle with nothing waiting and the devices stop growing.
    bool drained = WaitFor(std::chrono::seconds(120), idle);
    bool settled = WaitFor(30s, [&] {
        return CountEntries(fdPath) <= fdsBefore && StatusField(server.pid, "Threads:") <= threadsBefore;
    });
    const int fdsAfter = CountEntries(fdPath);
    const long threadsAfter = StatusField(server.pid, "Threads:");
    const long rssAfter = StatusField(server.pid, "VmRSS:");

    kill(server.pid, SIGTERM);
    int status = 0;
    bool ended = WaitFor(10s, [&] { return waitpid(server.pid, &status, WNOHANG) == server.pid; });
    if (!ended) {
        kill(server.pid, SIGKILL);
        waitpid(server.pid, &status, 0);
    }

    std::map<long, int> seen;
    std::string error;
    bool parsed = ParseDevice(ReadFile(server.Device(0)), seen, error) &&
                  ParseDevice(ReadFile(server.Device(1)), seen, error);
    long printedIntact = 0;
    long lost = 0;
    long unexpected = 0;
    for (long id : obliged) {
        if (seen.count(id) && seen[id] == 1) {
            printedIntact++;
        } else {
            lost++;
            std::fprintf(stderr, "lpdsoak: job %ld printed %d times\n", id, seen[id]);
        }
    }
    for (const auto& [id, count] : seen) {
        if (!obliged.count(id) && !(removable.count(id) && count == 1)) {
            unexpected++;
            std::fprintf(stderr, "lpdsoak: job %ld should not be on the device\n", id);
        }
    }
    int leftBehind = CountEntries(server.Spool()) - 1;  // the log stays
    const std::string log = ReadFile(server.Spool() + "ZepLPDServer.log");
    bool stoppedLine = log.size() >= 22 && log.rfind("ZepLPDServer stopped\r\n") == log.size() - 22;

    std::printf("jobs_planned=%ld obliged=%zu printed_intact=%ld lost=%ld unexpected=%ld "
                "left_behind=%d removable=%zu\n",
                options.jobs, obliged.size(), printedIntact, lost, unexpected, leftBehind,
                removable.size());
    std::printf("fds_before=%d fds_after=%d threads_before=%ld threads_after=%ld "
                "rss_before_kb=%ld rss_peak_kb=%ld rss_after_kb=%ld exit_status=%d\n",
                fdsBefore, fdsAfter, threadsBefore, threadsAfter, rssBefore, peakRss.load(),
                rssAfter, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    bool ok = parsed && drained && settled && ended && lost == 0 && unexpected == 0 &&
              leftBehind == 0 && stoppedLine && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!parsed) std::fprintf(stderr, "lpdsoak: device: %s\n", error.c_str());
    if (!drained) std::fprintf(stderr, "lpdsoak: the queues did not drain\n");
    if (!settled) std::fprintf(stderr, "lpdsoak: descriptors or threads did not come back\n");
    if (!stoppedLine) std::fprintf(stderr, "lpdsoak: the log does not end with the stop line\n");
    if (ok) {
        std::filesystem::remove_all(server.dir);
    } else {
        std::fprintf(stderr, "lpdsoak: FAILED; the server's folder stays: %s\n", server.dir.c_str());
    }
    return ok ? 0 : 1;
}
