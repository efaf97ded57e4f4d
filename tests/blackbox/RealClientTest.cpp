// A job printed by a real LPD client: CUPS's lpd backend, from Debian's package cups, found
// at the path that ZEPLPD_CUPS_LPD_BACKEND names.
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

TEST(RealClientTest, CupsLpdBackendPrintsAJob) {
    const char* backend = std::getenv("ZEPLPD_CUPS_LPD_BACKEND");
    if (backend == nullptr || *backend == '\0' || access(backend, X_OK) != 0) {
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

    // Prepared before the fork, so that the child only duplicates descriptors and executes.
    std::vector<std::string> argv = {backend, "1", "user", "title", "1", "", file};
    std::vector<std::string> environment = {
        "DEVICE_URI=lpd://127.0.0.1:" + std::to_string(server.Port()) + "/lp",
        "PATH=/usr/bin:/bin",
        "TMPDIR=" + server.Dir(),
    };
    std::vector<char*> args = CStrings(argv);
    std::vector<char*> env = CStrings(environment);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        const int out = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // The backend's side channel; without it the backend loops.
        dup2(null, 4);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    int status = -1;
    const bool ended = WaitUntil(30000ms, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << ReadFile(messages);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(messages);

    // The backend's control file names the user and the title.
    const std::string waiting = "The queue lp is paused\n   1: user title\n\n";
    EXPECT_EQ(waiting, server.WaitForStatus("lp", waiting));
    EXPECT_EQ("Queue lp starting\r\n", Command(server.Port(), "\x41lp\n"));
    ASSERT_TRUE(server.WaitForOutputSize(data.size()));
    EXPECT_EQ(data, server.Output());
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }));
}

}  // namespace
}  // namespace blackbox
