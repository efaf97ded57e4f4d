// lpdbench: a load generator that speaks RFC 1179 to any LPD server at HOST:PORT.
//
// Each client thread opens one connection per job (or status query) and behaves as the common
// clients do: it closes the connection right after the final acknowledgement of a job, without
// waiting for the server's close, and goes on with its next job. A job is timed from connect to
// that acknowledgement. A job that the server refuses (a negative answer) or whose connection
// ends or is reset before the final acknowledgement is counted as such and not sent again, so
// that the figures show what a client meets. The report is one line of key=value pairs (for
// bench/run).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/Loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string host = "127.0.0.1";
    int port = 515;
    std::string queue = "lp";
    int clients = 1;
    long jobs = 100;
    long long size = 1024;
    std::string mode = "submit";  // submit, status, mix
    bool clientStyle = false;     // terminator in a write of its own, Nagle on
    std::string device;           // wait until the jobs' bytes are in this file
    int timeoutSeconds = 600;
    int rampMs = 0;   // client c starts c * rampMs milliseconds after the first
    long warmup = 0;  // jobs run before the measured ones, left out of every figure
};

// The device counts as done when it has not grown for this long, so that acknowledged jobs
// that are never printed end the wait instead of the time-out.
constexpr auto kDeviceSettle = std::chrono::seconds(3);
// An attempt this slow waited for a retransmission: its connection request was dropped (a
// full listen queue) or a segment was lost.
constexpr double kStallSeconds = 0.5;

struct Results {
    std::mutex lock;
    std::vector<double> jobLatency;  // of the jobs acknowledged
    std::vector<double> statusLatency;
    long acknowledged = 0;
    long refused = 0;      // jobs answered with a negative acknowledgement
    long reset = 0;        // jobs whose connection ended or was reset before the final answer
    long unconnected = 0;  // jobs whose connect failed: this machine's limit, not the server's
    long stalls = 0;       // jobs acknowledged that lasted kStallSeconds or longer
    long statusOk = 0;
    long statusFailed = 0;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: lpdbench [--host H] [--port P] [--queue Q] [--clients 1-64] [--jobs N]\n"
                 "                [--size BYTES[K|M|G]] [--mode submit|status|mix]\n"
                 "                [--client-style] [--device FILE] [--timeout SECONDS]\n"
                 "                [--ramp-ms MS] [--warmup JOBS]\n");
    std::exit(2);
}

long long ParseSize(const char* text) {
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    switch (*end) {
        case 'K':
        case 'k':
            value <<= 10;
            break;
        case 'M':
        case 'm':
            value <<= 20;
            break;
        case 'G':
        case 'g':
            value <<= 30;
            break;
        default:
            break;
    }
    return value;
}

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                Usage();
            }
            return argv[++i];
        };
        if (arg == "--host")
            options.host = next();
        else if (arg == "--port")
            options.port = std::atoi(next());
        else if (arg == "--queue")
            options.queue = next();
        else if (arg == "--clients")
            options.clients = std::atoi(next());
        else if (arg == "--jobs")
            options.jobs = std::atol(next());
        else if (arg == "--size")
            options.size = ParseSize(next());
        else if (arg == "--mode")
            options.mode = next();
        else if (arg == "--client-style")
            options.clientStyle = true;
        else if (arg == "--device")
            options.device = next();
        else if (arg == "--timeout")
            options.timeoutSeconds = std::atoi(next());
        else if (arg == "--ramp-ms")
            options.rampMs = std::atoi(next());
        else if (arg == "--warmup")
            options.warmup = std::atol(next());
        else
            Usage();
    }
    if (options.clients < 1 || options.clients > 64 || options.size < 1 ||
        options.size > (1LL << 30) || options.jobs < 1 || options.rampMs < 0 ||
        options.warmup < 0 ||
        (options.mode != "submit" && options.mode != "status" && options.mode != "mix")) {
        Usage();
    }
    return options;
}

class Connection {
  public:
    Connection(const Options& options) {
        m_Fd = testsupport::ConnectTcp(options.host.c_str(), options.port);
        if (m_Fd < 0) {
            return;
        }
        timeval timeout{options.timeoutSeconds, 0};
        setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        int noDelay = options.clientStyle ? 0 : 1;
        setsockopt(m_Fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    }
    ~Connection() { testsupport::CloseSocket(m_Fd); }
    bool Ok() const { return m_Fd >= 0; }
    bool Send(const char* data, size_t length) { return testsupport::SendAll(m_Fd, data, length); }
    bool Send(const std::string& text) { return Send(text.data(), text.size()); }
    // One answer byte; -1 when the connection ended.
    int Answer() {
        unsigned char byte;
        return ::recv(m_Fd, &byte, 1, 0) == 1 ? byte : -1;
    }
    // Reads until the server closes; the number of bytes read, or -1 on error or time-out.
    // Only for status queries: a job's client closes after its final answer.
    long long DrainToClose() {
        char buffer[4096];
        long long total = 0;
        while (true) {
            ssize_t n = ::recv(m_Fd, buffer, sizeof buffer, 0);
            if (n == 0) {
                return total;
            }
            if (n < 0) {
                return -1;
            }
            total += n;
        }
    }

  private:
    int m_Fd = -1;
};

const std::vector<char>& Pattern() {
    static const std::vector<char> pattern = [] {
        std::vector<char> bytes(1 << 20);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
        }
        return bytes;
    }();
    return pattern;
}

// Sends count bytes of the pattern, then the terminating zero byte: in the same write as the
// last piece, or (as common clients do) in a write of its own.
bool SendFile(Connection& connection, long long count, bool separateTerminator) {
    const std::vector<char>& pattern = Pattern();
    std::vector<char> last;
    while (count > 0) {
        size_t piece = static_cast<size_t>(std::min<long long>(count, pattern.size()));
        count -= static_cast<long long>(piece);
        if (count == 0 && !separateTerminator) {
            last.assign(pattern.begin(), pattern.begin() + static_cast<long>(piece));
            last.push_back('\0');
            return connection.Send(last.data(), last.size());
        }
        if (!connection.Send(pattern.data(), piece)) {
            return false;
        }
    }
    return connection.Send("\0", 1);
}

// Refused: a negative answer; Reset: the connection ended or was reset before the final answer
// (the server's connection table was full, say); Unconnected: the connect failed (no server,
// or this machine out of local ports).
enum class Outcome { Acknowledged, Refused, Reset, Unconnected };

// The outcome of a read answer byte: 0 goes on, a negative acknowledgement refuses, no byte
// at all is a reset.
Outcome FromAnswer(int answer) {
    return answer == 0 ? Outcome::Acknowledged : answer < 0 ? Outcome::Reset : Outcome::Refused;
}

Outcome SubmitJob(const Options& options, long number) {
    Connection connection(options);
    if (!connection.Ok()) {
        return Outcome::Unconnected;
    }
    char name[32];
    std::snprintf(name, sizeof name, "A%03ldbench", number % 1000);
    const std::string control =
        "Hbench\nPbench\nJjob" + std::to_string(number) + "\nldf" + name + "\nUdf" + name + "\n";
    if (!connection.Send("\x02" + options.queue + "\n")) {
        return Outcome::Reset;
    }
    Outcome outcome = FromAnswer(connection.Answer());
    auto file = [&](char code, const std::string& fileName, long long count,
                    const std::string* contents) {
        std::string line(1, code);
        line += std::to_string(count) + " " + fileName + "\n";
        if (!connection.Send(line)) {
            return Outcome::Reset;
        }
        Outcome announced = FromAnswer(connection.Answer());
        if (announced != Outcome::Acknowledged) {
            return announced;
        }
        bool sent =
            contents ? (options.clientStyle ? connection.Send(*contents) && connection.Send("\0", 1)
                                            : connection.Send(*contents + std::string(1, '\0')))
                     : SendFile(connection, count, options.clientStyle);
        return sent ? FromAnswer(connection.Answer()) : Outcome::Reset;
    };
    if (outcome == Outcome::Acknowledged) {
        outcome = file('\x02', std::string("cf") + name, static_cast<long long>(control.size()),
                       &control);
    }
    if (outcome == Outcome::Acknowledged) {
        outcome = file('\x03', std::string("df") + name, options.size, nullptr);
    }
    // The connection closes here, right after the final answer.
    return outcome;
}

// A status query closed without a byte of answer was dropped.
Outcome QueryStatus(const Options& options) {
    Connection connection(options);
    if (!connection.Ok() || !connection.Send("\x03" + options.queue + "\n")) {
        return Outcome::Reset;
    }
    return connection.DrainToClose() > 0 ? Outcome::Acknowledged : Outcome::Reset;
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (double value : values) {
        sum += value;
    }
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

double Maximum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

long long FileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Runs the jobs numbered from next up to count on this client thread, each once.
void RunJobs(const Options& options, std::atomic<long>& next, long count, Results& results) {
    for (long n = next++; n < count; n = next++) {
        const bool status = options.mode == "status" || (options.mode == "mix" && n % 2 == 1);
        const Clock::time_point begin = Clock::now();
        const Outcome outcome = status ? QueryStatus(options) : SubmitJob(options, n);
        const double latency = Seconds(Clock::now() - begin);
        std::lock_guard<std::mutex> guard(results.lock);
        const bool ok = outcome == Outcome::Acknowledged;
        if (ok && latency >= kStallSeconds) {
            results.stalls++;
        }
        if (status) {
            (ok ? results.statusOk : results.statusFailed)++;
            if (ok) {
                results.statusLatency.push_back(latency);
            }
        } else if (ok) {
            results.acknowledged++;
            results.jobLatency.push_back(latency);
        } else {
            (outcome == Outcome::Refused ? results.refused
             : outcome == Outcome::Reset ? results.reset
                                         : results.unconnected)++;
        }
    }
}

// Waits until the device holds expected bytes, has stopped growing for kDeviceSettle, or the
// deadline has passed; true when it holds them. grown receives when it last grew.
bool WaitForDevice(const std::string& device, long long expected, Clock::time_point deadline,
                   Clock::time_point& grown) {
    long long size = FileSize(device);
    grown = Clock::now();
    while (size < expected && Clock::now() < deadline && Clock::now() - grown < kDeviceSettle) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const long long now = FileSize(device);
        if (now != size) {
            size = now;
            grown = Clock::now();
        }
    }
    return size >= expected;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    const Clock::time_point launch = Clock::now();
    const Clock::time_point deadline = launch + std::chrono::seconds(options.timeoutSeconds);

    // The warm-up runs the same clients first and is left out of every figure: the server's
    // first connections pay for new thread stacks and cold caches.
    Results warmup;
    std::atomic<long> nextWarmup{0};
    Results results;
    std::atomic<long> next{0};
    const long long deviceInitial = options.device.empty() ? 0 : FileSize(options.device);
    long long deviceStart = 0;
    Clock::time_point start;
    std::barrier phase(options.clients + 1);
    std::vector<std::thread> clients;
    for (int c = 0; c < options.clients; ++c) {
        clients.emplace_back([&, c] {
            std::this_thread::sleep_until(launch + std::chrono::milliseconds(c * options.rampMs));
            RunJobs(options, nextWarmup, options.warmup, warmup);
            phase.arrive_and_wait();
            phase.arrive_and_wait();
            RunJobs(options, next, options.jobs, results);
        });
    }
    phase.arrive_and_wait();
    Clock::time_point grown;
    if (!options.device.empty()) {
        // The warm-up's jobs are printed before the measured ones are sent.
        if (options.warmup > 0 &&
            !WaitForDevice(options.device, deviceInitial + warmup.acknowledged * options.size,
                           deadline, grown)) {
            std::fprintf(stderr, "lpdbench: the warm-up's jobs were not all printed\n");
        }
        deviceStart = FileSize(options.device);
    }
    start = Clock::now();
    phase.arrive_and_wait();
    for (std::thread& client : clients) {
        client.join();
    }
    const double sent = Seconds(Clock::now() - start);

    // With a device the run ends when the last acknowledged job is printed, and acknowledged
    // jobs that the device never received are counted as lost; -1 without a device.
    double endToEnd = -1;
    long printed = -1;
    long lost = -1;
    if (!options.device.empty()) {
        const long long expected = deviceStart + results.acknowledged * options.size;
        WaitForDevice(options.device, expected, deadline, grown);
        endToEnd = Seconds(grown - start);
        printed = static_cast<long>((FileSize(options.device) - deviceStart) / options.size);
        lost = std::max(0L, results.acknowledged - printed);
    }
    const double elapsed = endToEnd > 0 ? endToEnd : sent;
    const double jobsPerSecond = static_cast<double>(results.acknowledged) / elapsed;
    const double megabytesPerSecond = static_cast<double>(results.acknowledged) *
                                      static_cast<double>(options.size) / (1 << 20) / elapsed;

    std::printf(
        "acknowledged=%ld refused=%ld reset=%ld unconnected=%ld printed=%ld lost=%ld status_ok=%ld "
        "status_failed=%ld seconds=%.6f end_to_end=%.6f jobs_per_s=%.2f mb_per_s=%.2f "
        "job_p50_ms=%.3f job_p99_ms=%.3f job_mean_ms=%.3f job_max_ms=%.3f status_p50_ms=%.3f "
        "status_p99_ms=%.3f status_max_ms=%.3f stalls=%ld\n",
        results.acknowledged, results.refused, results.reset, results.unconnected, printed, lost,
        results.statusOk, results.statusFailed, sent, endToEnd, jobsPerSecond, megabytesPerSecond,
        Percentile(results.jobLatency, 0.5) * 1000, Percentile(results.jobLatency, 0.99) * 1000,
        Mean(results.jobLatency) * 1000, Maximum(results.jobLatency) * 1000,
        Percentile(results.statusLatency, 0.5) * 1000,
        Percentile(results.statusLatency, 0.99) * 1000, Maximum(results.statusLatency) * 1000,
        results.stalls);
    // Refusals and resets are results, not failures of the run: only a run that reached the
    // server not once fails.
    return results.acknowledged + results.statusOk > 0 ? 0 : 1;
}
