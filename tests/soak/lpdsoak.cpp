// lpdsoak: many concurrent clients send jobs to two queues of a real server, a share of them
// with faults (cut, aborted, bad sub-commands, over-long lines, removed by their owner), while
// status queries, pauses and resumes run beside them. Afterwards every job that received all
// its acknowledgements and closed normally must be on its device exactly once, byte for byte,
// in one piece; no other job may be there (a removed job may be, but only whole); the spool
// folder must hold no job file; descriptors and threads must be back where they started.
//
// usage: lpdsoak [--server PATH] [--jobs N] [--clients C] [--max-size BYTES] [--seconds S]
//                [--seed N]
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "blackbox/TestServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The number of seconds limits how long new jobs are started, not the whole run: the waits for the
// queues and descriptors come on top.
struct Options {
    std::string server;
    long jobs = 500;
    int clients = 8;
    long maxSize = 2 << 20;
    int seconds = 600;
    unsigned seed = 1;
};

const char* const kQueues[2] = {"alpha", "beta"};
// The header's exact length: "<soakjob " is 9, the id 8, a space 1, the payload length 12, then
// ">" and a newline, 32 in all.
constexpr size_t kHeaderSize = 32;
constexpr long kRemovableLimit = 900;  // printed in one chunk: whole or not at all

// Count marks the end of the list and is not drawn for a job.
enum class Fault { None, Cut, Abort, BadSubcommand, LongLine, Remove, Count };

// The payload does not count the header, so a job with payload 0 still sends 32 bytes.
struct JobPlan {
    long id;
    int queue;
    Fault fault;
    long payload;
};

// Job contents: a header naming the job and its length, then bytes derived from the id.
std::string Contents(const JobPlan& plan) {
    // The extra byte takes the final zero of snprintf, which is not copied into the contents.
    char header[kHeaderSize + 1];
    std::snprintf(header, sizeof header, "<soakjob %08ld %012ld>\n", plan.id, plan.payload);
    std::string bytes(header, kHeaderSize);
    bytes.resize(kHeaderSize + static_cast<size_t>(plan.payload));
    // The shifts below would keep a state of zero at zero for good. Adding 1 gives job 0 a nonzero
    // state too, and the same id gives the same bytes each time, which ParseDevice relies on.
    uint64_t state = 0x9E3779B97F4A7C15ULL * static_cast<uint64_t>(plan.id + 1);
    for (size_t i = kHeaderSize; i < bytes.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<char>(state & 0xFF);
    }
    return bytes;
}

using blackbox::Client;
using blackbox::Command;

// True when the server closes the connection normally after the client's half-close.
bool CloseNormally(Client& client) {
    client.ShutdownWrite();
    std::string rest;
    return client.ReadToEnd(rest) == 0;
}

// Seven users share the jobs: job 12 belongs to soak5. The control file and the removal must both
// take the name from here, or the owner would not match.
std::string UserOf(long id) {
    return "soak" + std::to_string(id % 7);
}

// Sends one job; true when it received every acknowledgement and closed normally, which
// obliges the server to print it.
bool SendJob(int port, const JobPlan& plan, std::string& trace) {
    Client c(port);
    const std::string data = Contents(plan);
    // File names repeat after 1000 jobs: 5 and 1005 both use A5soak. The job name in the control
    // file keeps the full id.
    const std::string name = "A" + std::to_string(plan.id % 1000) + "soak";
    const std::string control = "Hsoakhost\nP" + UserOf(plan.id) + "\nJjob" +
                                std::to_string(plan.id) + "\nldf" + name + "\n";
    c.Send(std::string("\x02") + kQueues[plan.queue] + "\n");
    int answer = c.ReadByte();
    if (answer != 0) {
        trace = answer < 0 ? "no answer to the command" : "refused at the command";
        return false;
    }
    // After the refusal the job goes on over the same connection, so a job with this fault must
    // still be printed. The same holds for the over-long line below.
    if (plan.fault == Fault::BadSubcommand) {
        c.Send("\x07what\n");
        if (c.ReadByte() != 1) {
            trace = "bad sub-command not refused";
            return false;
        }
    }
    if (plan.fault == Fault::LongLine) {
        c.Send(std::string(300, 'Z') + "\n");
        if (c.ReadByte() != 1 || c.ReadByte() != 1) {
            trace = "over-long line not refused twice";
            return false;
        }
    }
    // Sends one file and returns true only when both its announcing line and its contents, ended
    // by a zero byte, were acknowledged.
    auto file = [&](char code, const std::string& fileName, const std::string& bytes) {
        c.Send(std::string(1, code) + std::to_string(bytes.size()) + " " + fileName + "\n");
        if (c.ReadByte() != 0) {
            return false;
        }
        // The cut falls in the data file, after the control file was acknowledged. With an empty
        // payload 16 of the 32 bytes are sent, and the connection is then given up.
        if (plan.fault == Fault::Cut && code == '\x03') {
            c.Send(bytes.substr(0, bytes.size() / 2));
            return false;
        }
        c.Send(bytes + std::string(1, '\0'));
        return c.ReadByte() == 0;
    };
    if (!file('\x02', "cf" + name, control) || !file('\x03', "df" + name, data)) {
        trace = "a file was refused or cut";
        return false;
    }
    // Both files are acknowledged by now, yet false is returned, so this job counts as unexpected
    // if it reaches a device.
    if (plan.fault == Fault::Abort) {
        c.Send("\x01\n");
        return false;
    }
    if (!CloseNormally(c)) {
        trace = "the server did not close normally";
        return false;
    }
    if (plan.fault == Fault::Remove) {
        // Find the job's number in the status answer, then remove it as its owner.
        std::string status = Command(port, std::string("\x03") + kQueues[plan.queue] + "\n");
        std::istringstream lines(status);
        std::string line;
        // The character after the match must be a space or the line's end. Jobs 1 and 15 both
        // belong to soak1, so " soak1 job1" is also found in the line of job 15.
        const std::string wanted = " " + UserOf(plan.id) + " job" + std::to_string(plan.id);
        while (std::getline(lines, line)) {
            size_t at = line.find(wanted);
            if (at != std::string::npos &&
                (line.size() == at + wanted.size() || line[at + wanted.size()] == ' ')) {
                // atoi takes the number at the start of the line and stops at the first character
                // that is no digit.
                Command(port, std::string("\x05") + kQueues[plan.queue] + " " + UserOf(plan.id) +
                                  " " + std::to_string(std::atoi(line.c_str())) + "\n");
                break;
            }
        }
        // The removal may come too late, so the job is not obliged to print; main keeps it among
        // those that may be there once.
        return false;
    }
    return true;
}

// The name is given with its colon and must start the line. atol skips the blanks after it and
// stops before a unit such as kB; -1 means that no line matched.
long StatusField(pid_t pid, const char* name) {
    std::istringstream lines(blackbox::ReadFile("/proc/" + std::to_string(pid) + "/status"));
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
            std::sscanf(bytes.c_str() + at, "<soakjob %8ld %12ld>", &id, &payload) != 2 || id < 0 ||
            payload < 0) {
            error = "garbage at byte " + std::to_string(at);
            return false;
        }
        // The id and length are enough to build the whole job again; queue and fault do not enter
        // its contents. The comparison also covers the header's end, which the count from sscanf
        // does not vouch for.
        JobPlan plan{id, 0, Fault::None, payload};
        const std::string expected = Contents(plan);
        if (bytes.compare(at, expected.size(), expected) != 0) {
            error = "job " + std::to_string(id) + " is not whole at byte " + std::to_string(at);
            return false;
        }
        // main passes the same map for both devices, so a job printed once on each counts as two.
        seen[id]++;
        at += expected.size();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Options come in pairs of name and value, so with the program's name argc must be odd.
    bool bValid = argc % 2 == 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--server")
            options.server = argv[i + 1];
        else if (arg == "--jobs")
            options.jobs = std::atol(argv[i + 1]);
        else if (arg == "--clients")
            options.clients = std::atoi(argv[i + 1]);
        else if (arg == "--max-size")
            options.maxSize = std::atol(argv[i + 1]);
        else if (arg == "--seconds")
            options.seconds = std::atoi(argv[i + 1]);
        else if (arg == "--seed")
            options.seed = static_cast<unsigned>(std::atol(argv[i + 1]));
        else
            bValid = false;
    }
    if (!bValid) {
        std::fprintf(stderr,
                     "usage: lpdsoak [--server PATH] [--jobs N] [--clients C] "
                     "[--max-size BYTES] [--seconds S] [--seed N]\n");
        return 2;
    }
    // Without this, a write to a connection that the server has closed could end the whole process
    // instead of failing in that call.
    signal(SIGPIPE, SIG_IGN);

    blackbox::TestServer server;
    if (!options.server.empty()) {
        server.program = options.server;
    }
    server.queues.clear();
    auto devicePath = [&](int queue) { return server.Dir() + "/" + kQueues[queue] + ".prn"; };
    for (int queue = 0; queue < 2; ++queue) {
        blackbox::WriteFile(devicePath(queue), "");
        server.queues.push_back({kQueues[queue], devicePath(queue)});
    }
    if (!server.Start()) {
        std::fprintf(stderr, "lpdsoak: the server did not start\n");
        return 1;
    }
    const int port = server.Port();
    const pid_t pid = server.Pid();
    // Holds only when both queues report idle with nothing waiting; one busy queue is enough for
    // false.
    auto idle = [&] {
        for (const char* queue : kQueues) {
            std::string status = Command(port, std::string("\x03") + queue + "\n");
            if (status.find("is idle\nThere are no jobs waiting\n") == std::string::npos) {
                return false;
            }
        }
        return true;
    };

    // A few plain jobs first, so that what the process makes once on first use (a sanitizer's
    // own thread, for one) is in the figures taken before the run.
    std::set<long> obliged;
    // The position in this list is the job's id: the warm-up fills 0 to 7 and the plan goes on
    // from 8. The client threads look jobs up by that number.
    std::vector<JobPlan> plans;
    constexpr long kWarmUpJobs = 8;
    for (long id = 0; id < kWarmUpJobs; ++id) {
        plans.push_back({id, static_cast<int>(id % 2), Fault::None, 1000});
        std::string trace;
        if (SendJob(port, plans.back(), trace)) {
            obliged.insert(id);
        }
    }
    blackbox::WaitUntil(std::chrono::seconds(60), idle);

    const std::string fdPath = "/proc/" + std::to_string(pid) + "/fd";
    auto descriptors = [&] { return static_cast<int>(blackbox::ListFolder(fdPath).size()); };
    const int fdsBefore = descriptors();
    const long threadsBefore = StatusField(pid, "Threads:");
    const long rssBefore = StatusField(pid, "VmRSS:");

    // The plan: sizes and faults drawn from the seed.
    std::mt19937 random(options.seed);
    // The whole plan is drawn before any client starts, so it depends on the options alone and not
    // on how the threads take turns.
    for (long id = kWarmUpJobs; id < kWarmUpJobs + options.jobs; ++id) {
        JobPlan plan{id, static_cast<int>(random() % 2), Fault::None, 0};
        unsigned roll = random() % 100;
        // Rolls 70 to 99 give the five faults six rolls each, so 6 in 100 jobs per fault: 70 gives
        // Cut, 74 gives Remove.
        plan.fault = roll < 70 ? Fault::None : static_cast<Fault>(1 + roll % 5);
        unsigned shape = random() % 10;
        // Of ten shapes, two are empty, six stay below 8192 bytes and two range up to the limit
        // from the options.
        plan.payload = shape < 2   ? 0
                       : shape < 8 ? static_cast<long>(random() % 8192)
                                   : static_cast<long>(random() % options.maxSize);
        if (plan.fault == Fault::Remove) {
            plan.payload %= kRemovableLimit;
        }
        plans.push_back(plan);
    }

    // Guards both obliged and removable while the clients run.
    std::mutex lock;
    std::set<long> removable;
    std::atomic<long> next{kWarmUpJobs};
    std::atomic<bool> loadDone{false};
    std::atomic<long> peakRss{rssBefore};
    const auto deadline = Clock::now() + std::chrono::seconds(options.seconds);

    std::vector<std::thread> clients;
    for (int c = 0; c < options.clients; ++c) {
        clients.emplace_back([&] {
            // Each client takes the next unused number, so no job is sent twice. The deadline is
            // checked before a job starts; one under way is finished, and a job never started is
            // not obliged.
            for (long n = next++; n < kWarmUpJobs + options.jobs && Clock::now() < deadline;
                 n = next++) {
                std::string trace;
                // The job is sent before the lock is taken, otherwise the clients would wait for
                // one another.
                bool mustPrint = SendJob(port, plans[static_cast<size_t>(n)], trace);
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
        // This thread has a generator of its own, as a std::mt19937 must not be shared between
        // threads without a lock.
        std::mt19937 local(options.seed + 1);
        while (!loadDone) {
            const std::string queue = kQueues[local() % 2];
            switch (local() % 4) {
                case 0:
                    Command(port, "\x03" + queue + "\n");
                    break;
                case 1:
                    Command(port, "\x04" + queue + "\n");
                    break;
                case 2:
                    // The queue is held for 0 to 19 ms between the pause and the resume, which
                    // always follows in the same round.
                    Command(port, "@" + queue + "\n");
                    std::this_thread::sleep_for(std::chrono::milliseconds(local() % 20));
                    Command(port, "A" + queue + "\n");
                    break;
                default:
                    break;
            }
            long rss = StatusField(pid, "VmRSS:");
            // Only this thread stores the peak, so a separate comparison and store lose no higher
            // value.
            if (rss > peakRss) {
                peakRss = rss;
            }
            std::this_thread::sleep_for(5ms);
        }
        // Each queue gets a last resume, since a paused one would keep its jobs and the wait for
        // idle would run out.
        for (const char* queue : kQueues) {
            Command(port, std::string("A") + queue + "\n");
        }
    });
    for (std::thread& client : clients) {
        client.join();
    }
    // Set only after every client is done, so the side commands run beside the whole load. Once
    // this thread is joined too, only main talks to the server.
    loadDone = true;
    beside.join();

    // Wait until both queues are idle with nothing waiting and the devices stop growing.
    bool drained = blackbox::WaitUntil(std::chrono::seconds(120), idle);
    // Threads and connections may take a moment to end after the last job, hence the wait. Fewer
    // than before is accepted, more is not.
    bool settled = blackbox::WaitUntil(30s, [&] {
        return descriptors() <= fdsBefore && StatusField(pid, "Threads:") <= threadsBefore;
    });
    // These figures must be read before Stop, because the process's folder under /proc goes away
    // with it.
    const int fdsAfter = descriptors();
    const long threadsAfter = StatusField(pid, "Threads:");
    const long rssAfter = StatusField(pid, "VmRSS:");

    // The server is stopped before the devices are read, so that nothing more is written to them.
    const int exitStatus = server.Stop();

    std::map<long, int> seen;
    std::string error;
    bool parsed = ParseDevice(blackbox::ReadFile(devicePath(0)), seen, error) &&
                  ParseDevice(blackbox::ReadFile(devicePath(1)), seen, error);
    long printedIntact = 0;
    long lost = 0;
    long unexpected = 0;
    for (long id : obliged) {
        // A job printed twice counts as lost too, since exactly one copy is owed.
        if (seen.count(id) && seen[id] == 1) {
            printedIntact++;
        } else {
            lost++;
            // For a missing job seen[id] adds an entry with 0. The next loop passes over it
            // because the id is obliged.
            std::fprintf(stderr, "lpdsoak: job %ld printed %d times\n", id, seen[id]);
        }
    }
    for (const auto& [id, count] : seen) {
        // A removed job may be there once; a second copy makes it unexpected.
        if (!obliged.count(id) && !(removable.count(id) && count == 1)) {
            unexpected++;
            std::fprintf(stderr, "lpdsoak: job %ld should not be on the device\n", id);
        }
    }
    const int leftBehind = static_cast<int>(server.SpoolFiles().size());
    const std::string log = server.Log();
    // The stop line has 20 characters and a line end of 2, so it must begin 22 before the log's
    // end. The size is checked first because the subtraction would wrap around on a shorter log.
    bool stoppedLine = log.size() >= 22 && log.rfind("ZepLPDServer stopped\r\n") == log.size() - 22;

    std::printf(
        "jobs_planned=%ld obliged=%zu printed_intact=%ld lost=%ld unexpected=%ld "
        "left_behind=%d removable=%zu\n",
        options.jobs, obliged.size(), printedIntact, lost, unexpected, leftBehind,
        removable.size());
    std::printf(
        "fds_before=%d fds_after=%d threads_before=%ld threads_after=%ld "
        "rss_before_kb=%ld rss_peak_kb=%ld rss_after_kb=%ld exit_status=%d\n",
        fdsBefore, fdsAfter, threadsBefore, threadsAfter, rssBefore, peakRss.load(), rssAfter,
        exitStatus);
    // The memory figures are printed for the reader but do not decide the result.
    bool ok = parsed && drained && settled && lost == 0 && unexpected == 0 && leftBehind == 0 &&
              stoppedLine && exitStatus == 0;
    if (!parsed)
        std::fprintf(stderr, "lpdsoak: device: %s\n", error.c_str());
    if (!drained)
        std::fprintf(stderr, "lpdsoak: the queues did not drain\n");
    if (!settled)
        std::fprintf(stderr, "lpdsoak: descriptors or threads did not come back\n");
    if (!stoppedLine)
        std::fprintf(stderr, "lpdsoak: the log does not end with the stop line\n");
    if (!ok) {
        std::fprintf(stderr, "lpdsoak: FAILED; the end of the server's log:\n%s\n",
                     log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
    }
    return ok ? 0 : 1;
}
