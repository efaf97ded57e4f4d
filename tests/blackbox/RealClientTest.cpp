// Jobs printed, listed and removed by real LPD clients: CUPS's lpd backend, from Debian's
// package cups, found at the path that ZEPLPD_CUPS_LPD_BACKEND names; LPRng's lpr, lprm and lpq,
// from Debian's package lprng, at the paths that ZEPLPD_LPRNG_LPR, ZEPLPD_LPRNG_LPRM and
// ZEPLPD_LPRNG_LPQ name; rlpr's rlprm at the path that ZEPLPD_RLPRM names (scripts/test unpacks
// them into the build tree).
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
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

}  // namespace
}  // namespace blackbox
