// Jobs printed, listed and removed by real LPD clients: CUPS's lpd backend, from Debian's
// package cups, found at the path that ZEPLPD_CUPS_LPD_BACKEND names; LPRng's lpr, lprm and lpq,
// from Debian's package lprng, at the paths that ZEPLPD_LPRNG_LPR, ZEPLPD_LPRNG_LPRM and
// ZEPLPD_LPRNG_LPQ name; BSD's lprm, from Debian's package lpr, at the path that ZEPLPD_BSD_LPRM
// names; rlpr's rlprm at the path that ZEPLPD_RLPRM names (scripts/test unpacks them into the
// build tree).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox/TestServer.h"

namespace blackbox {
namespace {

// The program that the environment variable names, or empty when it names no executable.
std::string ClientProgram(const char* variable) {
    const char* path = std::getenv(variable);
    return path != nullptr && *path != '\0' && access(path, X_OK) == 0 ? path : "";
}

// Runs a client in folder with the arguments and environment given, its output going to the
// file messages, and waits at most 30 s for it to end (then kills it). Its exit status, or -1
// when it did not end normally.
int RunClient(std::vector<std::string> argv, std::vector<std::string> environment,
              const std::string& folder, const std::string& messages) {
    // Prepared before the fork, so that the child only duplicates descriptors and executes.
    std::vector<char*> args = CStrings(argv);
    std::vector<char*> env = CStrings(environment);
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        const int out = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // The CUPS backend's side channel; without it the backend loops.
        dup2(null, 4);
        if (chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    int status = -1;
    const bool ended = WaitUntil(30000ms, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RealClientTest, CupsLpdBackendPrintsAJob) {
    const std::string backend = ClientProgram("ZEPLPD_CUPS_LPD_BACKEND");
    if (backend.empty()) {
        GTEST_SKIP() << "CUPS's lpd backend is not present: set ZEPLPD_CUPS_LPD_BACKEND to "
                        "usr/lib/cups/backend-available/lpd unpacked from Debian's package cups";
    }
    TestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(server.PauseQueue("lp"));
    const std::string data = BinaryData(50000);
    const std::string file = server.Dir() + "/job.bin";
    const std::string messages = server.Dir() + "/backend.txt";
    WriteFile(file, data);

    ASSERT_EQ(0,
              RunClient({backend, "1", "user", "title", "1", "", file},
                        {
                            "DEVICE_URI=lpd://127.0.0.1:" + std::to_string(server.Port()) + "/lp",
                            "PATH=/usr/bin:/bin",
                            "TMPDIR=" + server.Dir(),
                        },
                        server.Dir(), messages))
        << ReadFile(messages);

    // The backend's control file names the user and the title.
    const std::string waiting = "The queue lp is paused\n   1: user title\n\n";
    EXPECT_EQ(waiting, server.WaitForStatus("lp", waiting));
    EXPECT_EQ("Queue lp starting\r\n", Command(server.Port(), "\x41lp\n"));
    ASSERT_TRUE(server.WaitForOutputSize(data.size()));
    EXPECT_EQ(data, server.Output());
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }));
}

TEST(RealClientTest, LprngLprPrintsEachFileInOrderAsOneJob) {
    const std::string lpr = ClientProgram("ZEPLPD_LPRNG_LPR");
    if (lpr.empty()) {
        GTEST_SKIP() << "LPRng's lpr is not present: set ZEPLPD_LPRNG_LPR to usr/bin/lpr "
                        "unpacked from Debian's package lprng, reading lpd.conf from its working "
                        "directory (see scripts/test)";
    }
    TestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(server.PauseQueue("lp"));
    const std::string first = BinaryData(70000);
    const std::string second = "the second file\r\n";
    WriteFile(server.Dir() + "/a", first);
    WriteFile(server.Dir() + "/b", second);
    // Without printcap or configuration files of its own, lpr sends straight to the server.
    WriteFile(server.Dir() + "/lpd.conf", "require_configfiles@\n");
    const std::string messages = server.Dir() + "/lpr.txt";

    ASSERT_EQ(0, RunClient({lpr, "-P", "lp@127.0.0.1%" + std::to_string(server.Port()), "-J",
                            "twofiles", "a", "b"},
                           {"PATH=/usr/bin:/bin", "HOME=" + server.Dir()}, server.Dir(), messages))
        << ReadFile(messages);

    // One job for both files.
    std::string status;
    EXPECT_TRUE(WaitUntil(10000ms, [&] {
        status = server.Status("lp");
        return status.find(" twofiles\n") != std::string::npos;
    })) << status;
    EXPECT_EQ(std::string::npos, status.find("   2:")) << status;
    EXPECT_NE(std::string::npos, status.find("   1: ")) << status;
    EXPECT_EQ("Queue lp starting\r\n", Command(server.Port(), "\x41lp\n"));
    ASSERT_TRUE(server.WaitForOutputSize(first.size() + second.size()));
    EXPECT_EQ(first + second, server.Output());
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }));
}

// The printer service's port, the only one BSD's lprm connects to.
constexpr int LPD_PORT_FOR_BSD = 515;

// The user name that the clients send as the agent: the one running the test.
std::string UserName() {
    const passwd* pEntry = getpwuid(getuid());
    return pEntry != nullptr ? pEntry->pw_name : "";
}

// A server with a paused queue lp holding a job of the user running the test (1), one of bob
// (2) and another of the user (3), for the clients that list and remove jobs.
class RealClientListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_User.empty());
        ASSERT_TRUE(server.Start()) << server.Log();
        ASSERT_TRUE(server.PauseQueue("lp"));
        for (const std::string& user : {m_User, std::string("bob"), m_User}) {
            ASSERT_EQ("00000", SendJob(server.Port(), "lp", {"P" + user + "\n", user}));
        }
        ASSERT_EQ(Waiting({1, 2, 3}), server.WaitForStatus("lp", Waiting({1, 2, 3})));
        // Without printcap or configuration files of its own, LPRng sends straight to the
        // server.
        WriteFile(server.Dir() + "/lpd.conf", "require_configfiles@\n");
    }

    // The short status answer while the jobs numbered wait.
    std::string Waiting(const std::vector<int>& numbers) const {
        std::string answer = "The queue lp is paused\n";
        for (const int number : numbers) {
            answer +=
                "   " + std::to_string(number) + ": " + (number == 2 ? "bob" : m_User) + " \n";
        }
        return answer + (numbers.empty() ? "There are no jobs waiting\n\n" : "\n");
    }
    // Runs a client with its arguments in the test's folder; its exit status, its output in
    // *pOutput.
    int Run(const std::string& program, const std::vector<std::string>& arguments,
            std::string* pOutput) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const std::string messages = server.Dir() + "/client.txt";
        const int nStatus =
            RunClient(argv, {"PATH=/usr/bin:/bin", "HOME=" + server.Dir()}, server.Dir(), messages);
        *pOutput = ReadFile(messages);
        return nStatus;
    }
    std::string LprngPrinter() const { return "lp@127.0.0.1%" + std::to_string(server.Port()); }

    TestServer server;
    const std::string m_User = UserName();
};

TEST_F(RealClientListTest, LprngLpqAndLprmNameUsers) {
    const std::string lpq = ClientProgram("ZEPLPD_LPRNG_LPQ");
    const std::string lprm = ClientProgram("ZEPLPD_LPRNG_LPRM");
    if (lpq.empty() || lprm.empty()) {
        GTEST_SKIP() << "LPRng's lpq or lprm is not present: set ZEPLPD_LPRNG_LPQ and "
                        "ZEPLPD_LPRNG_LPRM to copies of usr/bin/lpq and usr/bin/lprm from "
                        "Debian's package lprng, reading lpd.conf from their working directory "
                        "(see scripts/test)";
    }
    std::string output;
    // lpq bob: only bob's job.
    ASSERT_EQ(0, Run(lpq, {"-P", LprngPrinter(), "bob"}, &output)) << output;
    EXPECT_NE(std::string::npos, output.find("   2: bob")) << output;
    EXPECT_EQ(std::string::npos, output.find("   1: ")) << output;
    EXPECT_EQ(std::string::npos, output.find("   3: ")) << output;

    // lprm with the user's own name removes the user's jobs, waiting or not.
    ASSERT_EQ(0, Run(lprm, {"-P", LprngPrinter(), m_User}, &output)) << output;
    EXPECT_EQ(Waiting({2}), server.WaitForStatus("lp", Waiting({2}))) << output;
    // lprm all removes what the user may remove: bob's job only for root.
    ASSERT_EQ(0, Run(lprm, {"-P", LprngPrinter(), "all"}, &output)) << output;
    const std::string left = Waiting(m_User == "root" ? std::vector<int>{} : std::vector<int>{2});
    EXPECT_EQ(left, server.WaitForStatus("lp", left)) << output;
}

TEST_F(RealClientListTest, RlprmRemovesAUsersJobs) {
    const std::string rlprm = ClientProgram("ZEPLPD_RLPRM");
    if (rlprm.empty()) {
        GTEST_SKIP() << "rlpr's rlprm is not present: set ZEPLPD_RLPRM to usr/bin/rlprm from "
                        "Debian's package rlpr (see scripts/test)";
    }
    std::string output;
    ASSERT_EQ(0,
              Run(rlprm, {"-H127.0.0.1", "--port=" + std::to_string(server.Port()), "-Plp", m_User},
                  &output))
        << output;
    EXPECT_EQ(Waiting({2}), server.WaitForStatus("lp", Waiting({2}))) << output;
    EXPECT_EQ(2, server.CountInLog(" deleted\r\n"));
}

// Whether a server could listen on port 515 of address: this process may bind it (root) and
// nothing listens there.
bool PrinterPortFree(const char* address) {
    const int nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(LPD_PORT_FOR_BSD);
    inet_pton(AF_INET, address, &local.sin_addr);
    const int on = 1;
    const bool bFree = nSocket >= 0 &&
                       setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                       bind(nSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    if (nSocket >= 0) {
        close(nSocket);
    }
    return bFree;
}

// BSD's lprm knows no port: it connects to the printer service's port 515, from a reserved
// port, so the test needs root. It takes the printcap's host for this machine, and then no
// network at all, when the host is one of its names; 127.0.0.2 is a loopback address that
// is not.
TEST(RealClientTest, BsdLprmDashRemovesTheJobsTheAskingHostSent) {
    const std::string lprm = ClientProgram("ZEPLPD_BSD_LPRM");
    if (lprm.empty()) {
        GTEST_SKIP() << "BSD's lprm is not present: set ZEPLPD_BSD_LPRM to a copy of usr/bin/lprm "
                        "from Debian's package lpr reading printcap from its working directory "
                        "(see scripts/test)";
    }
    if (geteuid() != 0 || !PrinterPortFree("127.0.0.2")) {
        GTEST_SKIP() << "BSD's lprm needs root and port 515 of 127.0.0.2 free";
    }
    TestServer server;
    server.listenAddress = "127.0.0.2";
    server.UsePort(LPD_PORT_FOR_BSD);
    ASSERT_TRUE(server.Start()) << server.Log();
    auto command = [](const std::string& line) {
        return Command(LPD_PORT_FOR_BSD, line, "127.0.0.2");
    };
    // Paused before the jobs come: a job that arrives while paused is not taken.
    ASSERT_EQ("Queue lp pausing\r\n", command("\x40lp\n"));
    for (const char* user : {"alice", "bob"}) {
        ASSERT_EQ("00000", SendJob(LPD_PORT_FOR_BSD, "lp", {std::string("P") + user + "\n", user},
                                   "127.0.0.2"));
    }
    const std::string waiting = "The queue lp is paused\n   1: alice \n   2: bob \n\n";
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return command("\x03lp\n") == waiting; }));
    // lprm looks into its local spool folder as the user daemon: an empty one it can enter.
    const std::string spool = server.Dir() + "/bsdspool";
    ASSERT_EQ(0, mkdir(spool.c_str(), 0755));
    ASSERT_EQ(0, chmod(server.Dir().c_str(), 0711));
    WriteFile(server.Dir() + "/printcap",
              "lp:rm=127.0.0.2:rp=lp:sd=" + spool + ":lf=" + spool + "/log:\n");
    const std::string messages = server.Dir() + "/client.txt";

    ASSERT_EQ(0, RunClient({lprm, "-Plp", "-"}, {"PATH=/usr/bin:/bin"}, server.Dir(), messages))
        << ReadFile(messages);

    EXPECT_NE(std::string::npos, server.Log().find("Remove Job command received from 127.0.0.1"));
    EXPECT_EQ("The queue lp is paused\nThere are no jobs waiting\n\n", command("\x03lp\n"));
    EXPECT_EQ(1, server.CountInLog("Queue lp: job 1 deleted\r\n"));
    EXPECT_EQ(1, server.CountInLog("Queue lp: job 2 deleted\r\n"));
}

}  // namespace
}  // namespace blackbox
