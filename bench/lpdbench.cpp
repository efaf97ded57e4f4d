// lpdbench: a load generator that speaks RFC 1179 to any LPD server at HOST:PORT.
//
// Each client thread opens one connection per job (or status query), as LPD clients do, and
// times it from connect to the server's close. The report is one line of key=value pairs
// (for bench/run) followed by a readable summary.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
};

struct Results {
    std::mutex lock;
    std::vector<double> jobLatency;
    std::vector<double> statusLatency;
    long acknowledged = 0;
    long refused = 0;
    long failed = 0;
    long statusOk = 0;
    long statusFailed = 0;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: lpdbench [--host H] [--port P] [--queue Q] [--clients 1-64] [--jobs N]\n"
                 "                [--size BYTES[K|M|G]] [--mode submit|status|mix]\n"
                 "                [--client-style] [--device FILE] [--timeout SECONDS]\n");
    std::exit(2);
}

long long ParseSize(const char* text) {
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    switch (*end) {
        case 'K': case 'k': value <<= 10; break;
        case 'M': case 'm': value <<= 20; break;
        case 'G': case 'g': value <<= 30; break;
        default: break;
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
        if (arg == "--host") options.host = next();
        else if (arg == "--port") options.port = std::atoi(next());
        else if (arg == "--queue") options.queue = next();
        else if (arg == "--clients") options.clients = std::atoi(next());
        else if (arg == "--jobs") options.jobs = std::atol(next());
        else if (arg == "--size") options.size = ParseSize(next());
        else if (arg == "--mode") options.mode = next();
        else if (arg == "--client-style") options.clientStyle = true;
        else if (arg == "--device") options.device = next();
        else if (arg == "--timeout") options.timeoutSeconds = std::atoi(next());
        else Usage();
    }
    if (options.clients < 1 || options.clients > 64 || options.size < 1 ||
        options.size > (1LL << 30) || options.jobs < 1 ||
        (options.mode != "submit" && options.mode != "status" && options.mode != "mix")) {
        Usage();
    }
    return options;
}

class Connection {
public:
    Connection(const Options& options) {
        m_Fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(options.port));
        inet_pton(AF_INET, options.host.c_str(), &address.sin_addr);
        if (connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(m_Fd);
            m_Fd = -1;
            return;
        }
        timeval timeout{options.timeoutSeconds, 0};
        setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        int noDelay = options.clientStyle ? 0 : 1;
        setsockopt(m_Fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    }
    ~Connection() {
        if (m_Fd >= 0) {
            close(m_Fd);
        }
    }
    bool Ok() const { return m_Fd >= 0; }
    bool Send(const char* data, size_t length) {
        while (length > 0) {
            ssize_t n = ::send(m_Fd, data, length, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    bool Send(const std::string& text) { return Send(text.data(), text.size()); }
    // One answer byte; -1 when the connection ended.
    int Answer() {
        unsigned char byte;
        return ::recv(m_Fd, &byte, 1, 0) == 1 ? byte : -1;
    }
    // Reads until the server closes; false on error or time-out.
    bool DrainToClose() {
        char buffer[4096];
        while (true) {
            ssize_t n = ::recv(m_Fd, buffer, sizeof buffer, 0);
            if (n == 0) {
                return true;
            }
            if (n < 0) {
                return false;
            }
        }
    }
    void ShutdownWrite() { shutdown(m_Fd, SHUT_WR); }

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

enum class Outcome { Acknowledged, Refused, Failed };

Outcome SubmitJob(const Options& options, long number) {
    Connection connection(options);
    if (!connection.Ok()) {
        return Outcome::Failed;
    }
    char name[32];
    std::snprintf(name, sizeof name, "A%03ldbench", number % 1000);
    const std::string control = "Hbench\nPbench\nJjob" + std::to_string(number) + "\nldf" +
                                name + "\nUdf" + name + "\n";
    if (!connection.Send("\x02" + options.queue + "\n")) {
        return Outcome::Failed;
    }
    int answer = connection.Answer();
    if (answer != 0) {
        return answer < 0 ? Outcome::Failed : Outcome::Refused;
    }
    auto file = [&](char code, const std::string& fileName, long long count,
                    const std::string* contents) {
        std::string line(1, code);
        line += std::to_string(count) + " " + fileName + "\n";
        if (!connection.Send(line) || connection.Answer() != 0) {
            return false;
        }
        bool sent = contents ? (options.clientStyle
                                    ? connection.Send(*contents) && connection.Send("\0", 1)
                                    : connection.Send(*contents + std::string(1, '\0')))
                             : SendFile(connection, count, options.clientStyle);
        return sent && connection.Answer() == 0;
    };
    if (!file('\x02', std::string("cf") + name,
              static_cast<long long>(control.size()), &control) ||
        !file('\x03', std::string("df") + name, options.size, nullptr)) {
        return Outcome::Refused;
    }
    connection.ShutdownWrite();
    return connection.DrainToClose() ? Outcome::Acknowledged : Outcome::Failed;
}

bool QueryStatus(const Options& options) {
    Connection connection(options);
    return connection.Ok() && connection.Send("\x03" + options.queue + "\n") &&
           connection.DrainToClose();
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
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

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    Results results;
    std::atomic<long> next{0};
    const long long deviceStart = options.device.empty() ? 0 : FileSize(options.device);

    const Clock::time_point start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < options.clients; ++c) {
        clients.emplace_back([&] {
            for (long n = next++; n < options.jobs; n = next++) {
                bool status = options.mode == "status" || (options.mode == "mix" && n % 2 == 1);
                Clock::time_point begin = Clock::now();
                if (status) {
                    bool ok = QueryStatus(options);
                    double latency = Seconds(Clock::now() - begin);
                    std::lock_guard<std::mutex> guard(results.lock);
                    (ok ? results.statusOk : results.statusFailed)++;
                    results.statusLatency.push_back(latency);
                    continue;
                }
                Outcome outcome = SubmitJob(options, n);
                double latency = Seconds(Clock::now() - begin);
                std::lock_guard<std::mutex> guard(results.lock);
                switch (outcome) {
                    case Outcome::Acknowledged:
                        results.acknowledged++;
                        results.jobLatency.push_back(latency);
                        break;
                    case Outcome::Refused: results.refused++; break;
                    case Outcome::Failed: results.failed++; break;
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    const double sent = Seconds(Clock::now() - start);

    double endToEnd = 0;
    if (!options.device.empty()) {
        const long long expected = deviceStart + results.acknowledged * options.size;
        const Clock::time_point deadline = start + std::chrono::seconds(options.timeoutSeconds);
        while (FileSize(options.device) < expected && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        endToEnd = Seconds(Clock::now() - start);
        if (FileSize(options.device) < expected) {
            std::fprintf(stderr, "lpdbench: device holds %lld of %lld bytes at the time-out\n",
                         FileSize(options.device) - deviceStart, expected - deviceStart);
            endToEnd = -1;
        }
    }
    const double elapsed = endToEnd > 0 ? endToEnd : sent;
    const double jobsPerSecond = static_cast<double>(results.acknowledged) / elapsed;
    const double megabytesPerSecond =
        static_cast<double>(results.acknowledged) * static_cast<double>(options.size) /
        (1 << 20) / elapsed;

    std::printf(
        "acknowledged=%ld refused=%ld failed=%ld status_ok=%ld status_failed=%ld "
        "seconds=%.6f end_to_end=%.6f jobs_per_s=%.2f mb_per_s=%.2f job_p50_ms=%.3f "
        "job_p99_ms=%.3f status_p50_ms=%.3f status_p99_ms=%.3f\n",
        results.acknowledged, results.refused, results.failed, results.statusOk,
        results.statusFailed, sent, endToEnd, jobsPerSecond, megabytesPerSecond,
        Percentile(results.jobLatency, 0.5) * 1000, Percentile(results.jobLatency, 0.99) * 1000,
        Percentile(results.statusLatency, 0.5) * 1000,
        Percentile(results.statusLatency, 0.99) * 1000);
    return results.failed == 0 && results.statusFailed == 0 ? 0 : 1;
}
