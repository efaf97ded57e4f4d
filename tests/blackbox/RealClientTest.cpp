// Jobs printed by real LPD clients: CUPS's lpd backend, from Debian's package cups, found at
// the path that ZEPLPD_CUPS_LPD_BACKEND names, and LPRng's lpr, from Debian's package lprng,
// at the path that ZEPLPD_LPRNG_LPR names (scripts/test unpacks both into the build tree).
#include <fcntl.h>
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

}  // namespace
}  // namespace blackbox
