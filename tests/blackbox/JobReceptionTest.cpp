// Print command 02 and its sub-command dialogue, byte for byte against the running server.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox/TestServer.h"

namespace blackbox {
namespace {

// True when the log holds text followed by the four tick digits of a spool name and suffix.
bool LogHasSpoolLine(const std::string& log, const std::string& text, const std::string& suffix) {
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        const size_t digits = at + text.size();
        bool bDigits = digits + 4 <= log.size();
        for (size_t i = digits; bDigits && i < digits + 4; ++i) {
            bDigits = std::isdigit(static_cast<unsigned char>(log[i])) != 0;
        }
        if (bDigits && log.compare(digits + 4, suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}

// A sub-command line without its line feed: the code byte and the operands.
std::string Sub(char code, const std::string& operands) {
    return std::string(1, code) + operands;
}

std::string JobLine(int number, const std::string& user, const std::string& jobName) {
    char line[512];
    std::snprintf(line, sizeof line, "%4i: %s %s\n", number, user.c_str(), jobName.c_str());
    return line;
}

const std::string kPausedEmpty = "The queue lp is paused\nThere are no jobs waiting\n\n";

class JobReceptionTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.Start()) << server.Log(); }

    // Opens a job on queue lp; the client then sends the sub-commands.
    void Open(Client& client, const std::string& queue = "lp") {
        client.Send("\x02" + queue + "\n");
        ASSERT_EQ('0', ReadAnswer(client));
    }

    // Ends a job from the client's side and waits until the server has closed it.
    static void Finish(Client& client) {
        client.ShutdownWrite();
        EXPECT_TRUE(client.WaitClosed());
    }

    bool SpoolEmpties() const {
        return WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); });
    }

    TestServer server;
};

TEST_F(JobReceptionTest, JobIsPrintedByteForByte) {
    const std::string data = BinaryData(100000);
    Client client(server.Port());
    // The queue is found without regard to case; the log names it as configured.
    Open(client, "LP");
    EXPECT_EQ("00", SendFile(client, '\x02', "cfA001client",
                             "Hclient\nPalice\nJreport\nNreport.txt\nldfA001client\n"));
    client.Send("\x03" + std::to_string(data.size()) + " dfA001client\n");
    ASSERT_EQ('0', ReadAnswer(client));
    // In many small pieces, each appended in order.
    for (size_t at = 0; at < data.size(); at += 777) {
        client.Send(data.substr(at, 777));
    }
    client.Send(std::string(1, '\0'));
    EXPECT_EQ('0', ReadAnswer(client));
    Finish(client);

    ASSERT_TRUE(server.WaitForOutputSize(data.size()));
    EXPECT_EQ(data, server.Output());
    EXPECT_TRUE(SpoolEmpties());
    const std::string log = server.Log();
    EXPECT_NE(std::string::npos, log.find("Print command received from 127.0.0.1\r\n"));
    EXPECT_NE(std::string::npos, log.find("Queue lp, job accepted\r\n"));
}

TEST_F(JobReceptionTest, MalformedSubCommandsAreRefusedAndTheJobGoesOn) {
    // The longest name whose spool path, with its full stop and four digits, has 260
    // characters.
    const int longest = 260 - 5 - static_cast<int>(server.SpoolPath().size());
    ASSERT_GT(longest, 0);
    struct Case {
        const char* what;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"control file of count zero", Sub('\x02', "0 cfA001client")},
        {"data file of count zero", Sub('\x03', "0 dfA001client")},
        {"count not a number", Sub('\x03', "12x dfA001client")},
        {"sign without digits", Sub('\x03', "- dfA001client")},
        {"count over 64 bits", Sub('\x03', "9223372036854775808 dfA001client")},
        {"negative count over 64 bits", Sub('\x03', "-9223372036854775809 dfA001client")},
        {"one operand", Sub('\x03', "12")},
        {"no operand", Sub('\x03', "")},
        {"slash in the name", Sub('\x03', "5 df/A001client")},
        {"backslash in the name", Sub('\x03', "5 df\\A001client")},
        {"colon in the name", Sub('\x03', "5 df:A001client")},
        {"two full stops in the name", Sub('\x03', "5 df..A001client")},
        {"name leading out of the spool folder", Sub('\x02', "5 ../escaped")},
        {"path over 260 characters", Sub('\x03', "5 ") + std::string(longest + 1, 'n')},
        {"unknown sub-command", Sub('\x04', "5 dfA001client")},
        {"empty line", ""},
    };
    Client client(server.Port());
    Open(client);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client.Send(c.line + "\n");
        EXPECT_EQ('1', ReadAnswer(client));
        EXPECT_TRUE(server.SpoolFiles().empty());
    }
    EXPECT_EQ("00", SendFile(client, '\x03', std::string(longest, 'n'), "data"));
    Finish(client);

    ASSERT_TRUE(server.WaitForOutputSize(4));
    EXPECT_EQ("data", server.Output());
    EXPECT_EQ(0, server.CountInLog("Failed to open"));
    for (const std::string& name : ListFolder(server.Dir())) {
        EXPECT_NE(0u, name.rfind("escaped", 0)) << name;
    }
}

// A negative count is refused before anything is acknowledged: taken as a file of no bytes,
// the client's data would be read as sub-commands.
TEST_F(JobReceptionTest, NegativeCountIsRefusedBeforeAnythingIsAcknowledged) {
    ASSERT_TRUE(server.PauseQueue("lp"));
    Client client(server.Port());
    Open(client);
    client.Send("\x03-5 dfA001client\n");
    EXPECT_EQ('1', ReadAnswer(client));
    EXPECT_TRUE(server.ReceivedFiles().empty());
    // The same file with its count is taken.
    EXPECT_EQ("00", SendFile(client, '\x03', "dfA001client", "data"));
    EXPECT_EQ("00", SendFile(client, '\x02', "cfA001client", "Palice\nJnegative\nldfA001client\n"));
    Finish(client);
    EXPECT_EQ("The queue lp is paused\n" + JobLine(1, "alice", "negative") + "\n",
              server.WaitForStatus(
                  "lp", "The queue lp is paused\n" + JobLine(1, "alice", "negative") + "\n"));
    EXPECT_EQ("Queue lp starting\r\n", Command(server.Port(), "\x41lp\n"));
    EXPECT_TRUE(SpoolEmpties());
    EXPECT_EQ("data", server.Output());
}

TEST_F(JobReceptionTest, AbortDropsEveryFileSilently) {
    ASSERT_TRUE(server.PauseQueue("lp"));
    Client client(server.Port());
    Open(client);
    EXPECT_EQ("00", SendFile(client, '\x02', "cfA001client", "Palice\n"));
    EXPECT_EQ("00", SendFile(client, '\x03', "dfA001client", "data"));
    client.Send("\x01\n");
    std::string received;
    EXPECT_EQ(0, client.ReadToEnd(received));
    EXPECT_EQ("", received);

    EXPECT_TRUE(SpoolEmpties());
    EXPECT_EQ(kPausedEmpty, server.WaitForStatus("lp", kPausedEmpty));
    // Only the job-less command that parked the queue logged its end.
    EXPECT_EQ(1, server.CountInLog("Datafile missing\r\n"));
    EXPECT_EQ(0, server.CountInLog("Failed"));
}

TEST_F(JobReceptionTest, ControlFileAloneQueuesNothing) {
    ASSERT_TRUE(server.PauseQueue("lp"));
    Client client(server.Port());
    Open(client);
    EXPECT_EQ("00", SendFile(client, '\x02', "cfA001client", "Palice\nJreport\n"));
    Finish(client);

    EXPECT_TRUE(server.WaitForLogCount("Datafile missing\r\n", 2));
    // The control file went as soon as it had been read.
    EXPECT_TRUE(server.SpoolFiles().empty());
    EXPECT_EQ(kPausedEmpty, server.WaitForStatus("lp", kPausedEmpty));
}

TEST_F(JobReceptionTest, DataFileAloneTakesThePeerAddress) {
    ASSERT_TRUE(server.PauseQueue("lp"));
    Client client(server.Port());
    Open(client);
    EXPECT_EQ("00", SendFile(client, '\x03', "dfA001client", "data"));
    // The job is queued only once the client has ended the connection.
    EXPECT_EQ(kPausedEmpty, server.WaitForStatus("lp", kPausedEmpty));
    Finish(client);

    // Host and user are the client's address; there is no job name.
    const std::string expected = "The queue lp is paused\n" + JobLine(1, "127.0.0.1", "") + "\n";
    EXPECT_EQ(expected, server.WaitForStatus("lp", expected));
}

TEST_F(JobReceptionTest, ControlFileLinesFillTheJob) {
    struct Case {
        const char* what;
        std::string control;
        std::string user;
        std::string jobName;
    };
    const std::vector<Case> cases = {
        {"all four lines", "Hclient\nPalice\nJmonthly report\nNreport.txt\nldfA001client\n",
         "alice", "monthly"},
        {"job name from the file name", "Nreport.txt\n", "127.0.0.1", "report.txt"},
        {"file name cut for the job name", "N" + std::string(130, 'n') + "\n", "127.0.0.1",
         std::string(98, 'n')},
        {"host and job name cut", "H" + std::string(40, 'h') + "\nJ" + std::string(120, 'j') + "\n",
         std::string(30, 'h'), std::string(98, 'j')},
        {"user cut", "P" + std::string(40, 'p') + "\n", std::string(30, 'p'), ""},
        {"user from the host", "Hsomehost\n", "somehost", ""},
        {"empty H line brings back the default", "Hsomehost\nH\n", "127.0.0.1", ""},
        {"carriage returns", "Palice\r\nJreport\r\n", "alice", "report"},
        {"line without an operand", "Jfirst\nJ", "127.0.0.1", "first"},
        {"first operand only", "Pbob carol\nJa b c\n", "bob", "a"},
        {"long line read in pieces", "P" + std::string(253, 'a') + "Jtail\n", std::string(30, 'a'),
         "tail"},
        {"tab inside a value", "Palice\tbob\n", "alice\tbob", ""},
        {"other lines ignored", "lfoo\nUdfA001client\nMroot\nSx y\n", "127.0.0.1", ""},
    };
    ASSERT_TRUE(server.PauseQueue("lp"));
    std::string lines;
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ("00000", SendJob(server.Port(), "lp", {c.control, "data"}));
        lines += JobLine(++number, c.user, c.jobName);
        // Each job is listed before the next is sent, so that the numbers follow the table.
        const std::string expected = "The queue lp is paused\n" + lines + "\n";
        EXPECT_EQ(expected, server.WaitForStatus("lp", expected));
    }
}

// The N value keeps its 130 bytes, as the job's record shows while the job waits.
TEST_F(JobReceptionTest, SourceNameKeeps130Bytes) {
    ASSERT_TRUE(server.PauseQueue("lp"));
    EXPECT_EQ("00000", SendJob(server.Port(), "lp",
                               {"Jreport\nN" + std::string(140, 'n') + "\nldfA001client\n", "d"}));
    const std::string expected =
        "The queue lp is paused\n" + JobLine(1, "127.0.0.1", "report") + "\n";
    EXPECT_EQ(expected, server.WaitForStatus("lp", expected));
    ASSERT_EQ(1u, server.JobRecords().size());
    const std::string record = ReadFile(server.SpoolPath() + server.JobRecords()[0]);
    EXPECT_NE(std::string::npos, record.find("\nsource " + std::string(130, 'n') + "\n")) << record;
}

// A count beyond 32 bits is taken whole: the few bytes sent are a cut file, not a whole one.
TEST_F(JobReceptionTest, CountBeyond32BitsIsNotCutShort) {
    ASSERT_TRUE(server.PauseQueue("lp"));
    Client client(server.Port());
    Open(client);
    client.Send(
        "\x03"
        "4294967299 dfA001client\n");
    ASSERT_EQ('0', ReadAnswer(client));
    client.Send("abc");
    client.ShutdownWrite();
    EXPECT_EQ('1', ReadAnswer(client));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(server.WaitForLog("Datafile missing\r\n"));
    EXPECT_EQ(kPausedEmpty, server.Status("lp"));
    EXPECT_TRUE(SpoolEmpties());
}

TEST_F(JobReceptionTest, SeveralDataFilesPrintInOrderAsOneJob) {
    const std::string first = BinaryData(3000);
    const std::string second = "second";
    ASSERT_TRUE(server.PauseQueue("lp"));
    Client client(server.Port());
    Open(client);
    EXPECT_EQ("00", SendFile(client, '\x02', "cfA001client", "Palice\nJreport\n"));
    EXPECT_EQ("00", SendFile(client, '\x03', "dfA001client", first));
    EXPECT_EQ("00", SendFile(client, '\x03', "dfB001client", second));
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.ReceivedFiles().size() == 2; }));
    Finish(client);

    // One job: one number, one line.
    const std::string expected = "The queue lp is paused\n" + JobLine(1, "alice", "report") + "\n";
    EXPECT_EQ(expected, server.WaitForStatus("lp", expected));
    EXPECT_EQ("Queue lp starting\r\n", Command(server.Port(), "\x41lp\n"));
    ASSERT_TRUE(server.WaitForOutputSize(first.size() + second.size()));
    EXPECT_EQ(first + second, server.Output());
    EXPECT_TRUE(SpoolEmpties());
}

TEST_F(JobReceptionTest, DataFileSentAgainUnderItsNameReplacesTheEarlier) {
    Client client(server.Port());
    Open(client);
    EXPECT_EQ("00", SendFile(client, '\x03', "dfA001client", "first"));
    EXPECT_EQ("00", SendFile(client, '\x03', "dfB001client", "second"));
    EXPECT_EQ("00", SendFile(client, '\x03', "dfA001client", "again"));
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.ReceivedFiles().size() == 2; }));
    Finish(client);

    ASSERT_TRUE(server.WaitForOutputSize(11));
    EXPECT_TRUE(SpoolEmpties());
    EXPECT_EQ("againsecond", server.Output());
}

TEST_F(JobReceptionTest, RemovalCancelsEveryFileOfTheJob) {
    ASSERT_TRUE(server.PauseQueue("lp"));
    Client client(server.Port());
    Open(client);
    EXPECT_EQ("00", SendFile(client, '\x02', "cfA001client", "Palice\nJreport\n"));
    for (const char* name : {"dfA001client", "dfB001client", "dfC001client"}) {
        EXPECT_EQ("00", SendFile(client, '\x03', name, name));
    }
    Finish(client);
    const std::string listed = "The queue lp is paused\n" + JobLine(1, "alice", "report") + "\n";
    EXPECT_EQ(listed, server.WaitForStatus("lp", listed));
    EXPECT_EQ(3u, server.ReceivedFiles().size());
    EXPECT_EQ(1u, server.JobRecords().size());

    EXPECT_EQ("Queue lp: job 1 deleted\n", Command(server.Port(), "\x05lp alice 1\n"));
    EXPECT_TRUE(SpoolEmpties());
    EXPECT_EQ(kPausedEmpty, server.WaitForStatus("lp", kPausedEmpty));
}

TEST_F(JobReceptionTest, LaterControlFileOverridesOnlyItsLines) {
    ASSERT_TRUE(server.PauseQueue("lp"));
    Client client(server.Port());
    Open(client);
    EXPECT_EQ("00", SendFile(client, '\x02', "cfA001client", "Hclient\nPalice\nJmonthly\n"));
    EXPECT_EQ("00", SendFile(client, '\x02', "cfA001client", "Pbob\n"));
    EXPECT_EQ("00", SendFile(client, '\x03', "dfA001client", "data"));
    Finish(client);

    const std::string expected = "The queue lp is paused\n" + JobLine(1, "bob", "monthly") + "\n";
    EXPECT_EQ(expected, server.WaitForStatus("lp", expected));
}

TEST_F(JobReceptionTest, CutTransferIsRefused) {
    struct Case {
        char code;
        const char* kind;
        const char* name;
    };
    ASSERT_TRUE(server.PauseQueue("lp"));
    int ended = 1;
    for (const Case& c :
         {Case{'\x02', "control", "cfA001client"}, Case{'\x03', "data", "dfA001client"}}) {
        SCOPED_TRACE(c.kind);
        Client client(server.Port());
        Open(client);
        client.Send(std::string(1, c.code) + "1000 " + c.name + "\n");
        ASSERT_EQ('0', ReadAnswer(client));
        client.Send("only a few bytes");
        client.ShutdownWrite();
        EXPECT_EQ('1', ReadAnswer(client));
        // The partial file went before the answer.
        EXPECT_TRUE(server.SpoolFiles().empty());
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_TRUE(LogHasSpoolLine(server.Log(),
                                    std::string("Failed to read all the ") + c.kind +
                                        " file data " + server.SpoolPath() + c.name + ".",
                                    "\r\n"));
        EXPECT_TRUE(server.WaitForLogCount("Datafile missing\r\n", ++ended));
    }
    EXPECT_EQ(kPausedEmpty, server.WaitForStatus("lp", kPausedEmpty));
}

// A job is never printed in part: once one of its files is cut or refused, the files it
// received before are gone too.
TEST_F(JobReceptionTest, CutOrRefusedFileDropsTheEarlierFiles) {
    struct Case {
        const char* what;
        std::string line;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"cut data file", Sub('\x03', "1000 dfB001client"), "part"},
        {"cut control file", Sub('\x02', "1000 cfA001client"), "part"},
        {"refused name", Sub('\x03', "5 df/B001client"), ""},
        {"refused count", Sub('\x03', "0 dfB001client"), ""},
    };
    ASSERT_TRUE(server.PauseQueue("lp"));
    int ended = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client(server.Port());
        Open(client);
        EXPECT_EQ("00", SendFile(client, '\x03', "dfA001client", "first"));
        client.Send(c.line + "\n");
        if (!c.content.empty()) {
            ASSERT_EQ('0', ReadAnswer(client));
            client.Send(c.content);
            client.ShutdownWrite();
        }
        EXPECT_EQ('1', ReadAnswer(client));
        EXPECT_TRUE(server.SpoolFiles().empty());
        if (c.content.empty()) {
            Finish(client);
        } else {
            EXPECT_TRUE(client.WaitClosed());
        }
        EXPECT_TRUE(server.WaitForLogCount("Datafile missing\r\n", ++ended));
    }
    EXPECT_EQ(kPausedEmpty, server.WaitForStatus("lp", kPausedEmpty));
}

TEST_F(JobReceptionTest, FullQueueRefusesAtTheCommandOnly) {
    const std::string paused = "The queue lp is paused\n";
    std::string lines;
    int number = 0;
    // Sends the rest of an opened job for user and waits until the queue lists it.
    auto complete = [&](Client& client, const std::string& user) {
        EXPECT_EQ("00", SendFile(client, '\x02', "cfA001client", "P" + user + "\n"));
        EXPECT_EQ("00", SendFile(client, '\x03', "dfA001client", "data"));
        Finish(client);
        lines += JobLine(++number, user, "");
        const std::string full = paused + lines + "\n";
        EXPECT_EQ(full, server.WaitForStatus("lp", full));
    };
    // The asking connection alone is left: the others have ended their commands.
    auto othersGone = [&] {
        return WaitUntil(10000ms, [&] {
            return Command(server.Port(), "\x04lp\n").find("\n1 active connection\r\n") !=
                   std::string::npos;
        });
    };
    ASSERT_TRUE(server.PauseQueue("lp"));
    for (int i = 0; i < 15; ++i) {
        Client client(server.Port());
        Open(client);
        complete(client, "user" + std::to_string(i + 1));
    }

    // Two receptions begin while 15 jobs wait: a reception in progress is no waiting job, and
    // each keeps its place, so both jobs are taken although the second is the 17th.
    Client first(server.Port());
    Client second(server.Port());
    Open(first);
    Open(second);
    complete(first, "first");
    complete(second, "second");
    EXPECT_EQ(17, number);

    // With 16 jobs or more waiting the command is refused, before any file.
    Client refused(server.Port());
    refused.Send("\x02lp\n");
    EXPECT_EQ('1', ReadAnswer(refused));
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_TRUE(server.WaitForLog("Rejecting command, queue lp full\r\n"));
    EXPECT_EQ("1", SendJob(server.Port(), "lp", {"", "data"}));
    EXPECT_EQ(2, server.CountInLog("Rejecting command, queue lp full\r\n"));

    // Two jobs removed leave 15: a reception that ends without a job takes none of them.
    EXPECT_EQ("Queue lp: job 1 deleted\n", Command(server.Port(), "\x05lp root 1\n"));
    EXPECT_EQ("Queue lp: job 2 deleted\n", Command(server.Port(), "\x05lp root 2\n"));
    Client aborted(server.Port());
    Open(aborted);
    aborted.Send("\x01\n");
    EXPECT_TRUE(aborted.WaitClosed());
    ASSERT_TRUE(othersGone());
    Client last(server.Port());
    Open(last);
    EXPECT_EQ("00", SendFile(last, '\x03', "dfA001client", "data"));
    Finish(last);
    const std::string expected =
        paused + lines.substr(JobLine(1, "user1", "").size() + JobLine(2, "user2", "").size()) +
        JobLine(18, "127.0.0.1", "") + "\n";
    EXPECT_EQ(expected, server.WaitForStatus("lp", expected));
}

// Sixteen clients whose jobs are complete and acknowledged, and that have not closed yet, keep
// no new client out: it takes the oldest one's place, and every job is printed.
TEST_F(JobReceptionTest, ClientsThatHaveNotClosedAfterTheirLastAckLeaveRoomForANewOne) {
    ASSERT_TRUE(server.PauseQueue("lp"));
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < 16; ++i) {
        waiting.push_back(std::make_unique<Client>(server.Port()));
        Open(*waiting.back());
        EXPECT_EQ("00",
                  SendFile(*waiting.back(), '\x02', "cfA001client", "Pwaiting\nldfA001client\n"));
        EXPECT_EQ("00", SendFile(*waiting.back(), '\x03', "dfA001client", "wait"));
    }
    EXPECT_EQ("00000", SendJob(server.Port(), "lp", {"Pnew\nldfA001client\n", "new!"}));
    EXPECT_EQ(0, server.CountInLog("LPDNewConnection: Limit of 16 connections exceeded\r\n"));
    for (auto& client : waiting) {
        Finish(*client);
    }
    EXPECT_EQ("Queue lp starting\r\n", Command(server.Port(), "\x41lp\n"));
    ASSERT_TRUE(server.WaitForOutputSize(17 * 4)) << server.Log();
    const std::string output = server.Output();
    EXPECT_EQ(1u, static_cast<size_t>(std::count(output.begin(), output.end(), '!')));
    EXPECT_TRUE(SpoolEmpties());
}

TEST_F(JobReceptionTest, SpoolNameInUseIsNeverTouched) {
    // Every spool name of dfA001client but one is taken by a file, a link to a file outside
    // the spool folder or a dangling link.
    const std::string victim = server.Dir() + "/victim";
    const std::string nowhere = server.Dir() + "/nowhere";
    WriteFile(victim, "victim");
    constexpr int kFree = 4321;
    auto spoolName = [&](int tick) {
        char name[32];
        std::snprintf(name, sizeof name, "dfA001client.%04i", tick);
        return server.SpoolPath() + name;
    };
    auto plant = [&](int tick) {
        const std::string path = spoolName(tick);
        if (tick % 3 == 0) {
            WriteFile(path, "planted " + std::to_string(tick));
        } else {
            ASSERT_EQ(0, symlink((tick % 3 == 1 ? victim : nowhere).c_str(), path.c_str()));
        }
    };
    // The first planted entry that is not as it was planted, or "".
    auto firstChanged = [&](bool bFreePlanted) -> std::string {
        for (int tick = 0; tick < 10000; ++tick) {
            if (tick == kFree && !bFreePlanted) {
                continue;
            }
            const std::string path = spoolName(tick);
            struct stat info {};
            if (lstat(path.c_str(), &info) != 0) {
                return path + " is gone";
            }
            if (tick % 3 == 0) {
                if (!S_ISREG(info.st_mode) || ReadFile(path) != "planted " + std::to_string(tick)) {
                    return path + " changed";
                }
                continue;
            }
            char target[512] = {};
            if (!S_ISLNK(info.st_mode) || readlink(path.c_str(), target, sizeof target - 1) < 0 ||
                target != (tick % 3 == 1 ? victim : nowhere)) {
                return path + " is no longer the link planted";
            }
        }
        if (ReadFile(victim) != "victim" || FileExists(nowhere)) {
            return "a link was followed";
        }
        return "";
    };
    for (int tick = 0; tick < 10000; ++tick) {
        if (tick != kFree) {
            plant(tick);
        }
    }

    ASSERT_TRUE(server.PauseQueue("lp"));
    EXPECT_EQ("000", SendJob(server.Port(), "lp", {"", "payload"}));
    // The one free name of the form holds the job.
    EXPECT_TRUE(FileExists(spoolName(kFree)));
    EXPECT_EQ("", firstChanged(false));
    const std::string waiting = "The queue lp is paused\n" + JobLine(1, "127.0.0.1", "") + "\n";
    EXPECT_EQ(waiting, server.WaitForStatus("lp", waiting));
    EXPECT_EQ("Queue lp starting\r\n", Command(server.Port(), "\x41lp\n"));
    ASSERT_TRUE(server.WaitForOutputSize(7));
    EXPECT_EQ("payload", server.Output());
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return !FileExists(spoolName(kFree)); }));

    // With every name taken the file is refused and the job goes on without it.
    plant(kFree);
    EXPECT_EQ("01", SendJob(server.Port(), "lp", {"", "payload"}));
    EXPECT_TRUE(LogHasSpoolLine(
        server.Log(), "Failed to open data file " + server.SpoolPath() + "dfA001client.", "\r\n"));
    EXPECT_TRUE(server.WaitForLogCount("Datafile missing\r\n", 2));
    EXPECT_EQ("", firstChanged(true));
    EXPECT_EQ("payload", server.Output());
}

TEST_F(JobReceptionTest, NoSpoolFileOutlivesItsJob) {
    ASSERT_TRUE(server.PauseQueue("lp"));
    // Two jobs wait; the second is removed.
    EXPECT_EQ("00000", SendJob(server.Port(), "lp", {"Palice\n", "one"}));
    const std::string first = "The queue lp is paused\n" + JobLine(1, "alice", "") + "\n";
    EXPECT_EQ(first, server.WaitForStatus("lp", first));
    EXPECT_EQ("00000", SendJob(server.Port(), "lp", {"Pbob\n", "two"}));
    // A refused file, then an abort.
    {
        Client client(server.Port());
        Open(client);
        client.Send(Sub('\x03', "0 dfA001client\n"));
        EXPECT_EQ('1', ReadAnswer(client));
        EXPECT_EQ("00", SendFile(client, '\x03', "dfA001client", "three"));
        client.Send("\x01\n");
        EXPECT_TRUE(client.WaitClosed());
    }
    // A cut transfer after a whole data file: the job loses both.
    {
        Client client(server.Port());
        Open(client);
        EXPECT_EQ("00", SendFile(client, '\x03', "dfA001client", "four"));
        client.Send(Sub('\x03', "100 dfB001client\n"));
        EXPECT_EQ('0', ReadAnswer(client));
        client.Send("cut");
        client.ShutdownWrite();
        EXPECT_EQ('1', ReadAnswer(client));
        EXPECT_TRUE(client.WaitClosed());
    }
    // A control file alone.
    {
        Client client(server.Port());
        Open(client);
        EXPECT_EQ("00", SendFile(client, '\x02', "cfA001client", "Pcarol\n"));
        Finish(client);
    }
    EXPECT_TRUE(server.WaitForLogCount("Datafile missing\r\n", 3));
    const std::string two =
        "The queue lp is paused\n" + JobLine(1, "alice", "") + JobLine(2, "bob", "") + "\n";
    EXPECT_EQ(two, server.WaitForStatus("lp", two));
    EXPECT_EQ("Queue lp: job 2 deleted\n", Command(server.Port(), "\x05lp root 2\n"));
    EXPECT_EQ("Queue lp starting\r\n", Command(server.Port(), "\x41lp\n"));

    ASSERT_TRUE(server.WaitForOutputSize(3));
    const std::string idle = "The queue lp is idle\nThere are no jobs waiting\n\n";
    EXPECT_EQ(idle, server.WaitForStatus("lp", idle));
    EXPECT_TRUE(SpoolEmpties());
    EXPECT_EQ("one", server.Output());
}

// A printed job's record stays, free, and the next job's lines follow in it, so that jobs one
// after another use one record; the stop deletes it.
TEST_F(JobReceptionTest, PrintedJobsRecordServesTheNextJobAndGoesAtTheStop) {
    std::string record;
    int nPrinted = 0;
    for (const char* pszData : {"one", "two"}) {
        EXPECT_EQ("00000", SendJob(server.Port(), "lp", {"Palice\n", pszData}));
        ASSERT_TRUE(server.WaitForLogCount("printed: queue lp, user alice", ++nPrinted));
        ASSERT_TRUE(SpoolEmpties());
        std::vector<std::string> records;
        ASSERT_TRUE(WaitUntil(10000ms, [&] {
            records.clear();
            for (const std::string& name : ListFolder(server.SpoolPath())) {
                if (name != "ZepLPDServer.log") {
                    records.push_back(name);
                }
            }
            return records.size() == 1 &&
                   testsupport::IsFreeJobRecord(server.SpoolPath(), records[0]);
        })) << testing::PrintToString(records);
        EXPECT_TRUE(record.empty() || record == records[0]) << record << " " << records[0];
        record = records[0];
    }
    EXPECT_EQ("onetwo", server.Output());
    const std::vector<std::string> lines =
        testsupport::SplitLines(ReadFile(server.SpoolPath() + record));
    EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "done"));

    EXPECT_EQ(0, server.Stop());
    EXPECT_EQ(std::vector<std::string>{"ZepLPDServer.log"}, ListFolder(server.SpoolPath()));
}

TEST_F(JobReceptionTest, StopDuringReceptionLeavesNoSpoolFile) {
    // One job holds a whole data file and is in the middle of a second one; another has just
    // been opened.
    Client receiving(server.Port());
    Open(receiving);
    EXPECT_EQ("00", SendFile(receiving, '\x03', "dfA001client", "whole"));
    receiving.Send(Sub('\x03', "1000 dfB001client\n"));
    ASSERT_EQ('0', ReadAnswer(receiving));
    receiving.Send("part");
    ASSERT_TRUE(WaitUntil(10000ms, [&] { return server.ReceivedFiles().size() == 2; }));
    Client opened(server.Port());
    Open(opened);

    EXPECT_GE(server.Stop(), 0);
    EXPECT_TRUE(server.SpoolFiles().empty());
    EXPECT_EQ("", server.Output());
}

// The server runs with a limit on the size of the files it writes.
// A data file of many spool buffers, sent in pieces of uneven lengths, so that the socket's
// pieces seldom end where a buffer does: printed byte for byte, with KeepJobs (whose file goes
// to the disk while it arrives) and without.
TEST(JobReceptionLargeFileTest, FileOfManyBuffersIsPrintedByteForByte) {
    const std::string data = BinaryData((9 << 20) + 12345);
    const std::vector<size_t> pieces = {777, 65536, 16385, 1, 300000};
    for (const char* pszKeepJobs : {"00000000", "00000001"}) {
        SCOPED_TRACE(std::string("KeepJobs ") + pszKeepJobs);
        TestServer server;
        server.extraSettings = std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n") +
                               "\"KeepJobs\"=dword:" + pszKeepJobs + "\n";
        ASSERT_TRUE(server.Start()) << server.Log();
        Client client(server.Port());
        client.Send("\x02lp\n");
        ASSERT_EQ('0', ReadAnswer(client));
        EXPECT_EQ("00",
                  SendFile(client, '\x02', "cfA001client", "Hclient\nPalice\nldfA001client\n"));
        client.Send("\x03" + std::to_string(data.size()) + " dfA001client\n");
        ASSERT_EQ('0', ReadAnswer(client));
        size_t nAt = 0;
        for (size_t nPiece = 0; nAt < data.size(); ++nPiece) {
            const size_t nLength = std::min(pieces[nPiece % pieces.size()], data.size() - nAt);
            client.Send(data.substr(nAt, nLength));
            nAt += nLength;
        }
        client.Send(std::string(1, '\0'));
        EXPECT_EQ('0', ReadAnswer(client));
        client.ShutdownWrite();
        EXPECT_TRUE(client.WaitClosed());

        ASSERT_TRUE(server.WaitForOutputSize(data.size()));
        EXPECT_TRUE(server.Output() == data) << "the output differs from the data sent";
        EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }));
    }
}

TEST(JobReceptionWriteTest, FailedWriteIsRefusedAndTheJobGoesOn) {
    TestServer server;
    server.fileSizeLimit = 65536;
    ASSERT_TRUE(server.Start()) << server.Log();
    Client client(server.Port());
    client.Send("\x02lp\n");
    ASSERT_EQ('0', ReadAnswer(client));
    // The whole file and its terminating byte are read before the refusal.
    EXPECT_EQ("01", SendFile(client, '\x03', "dfA001client", BinaryData(200000)));
    EXPECT_TRUE(server.SpoolFiles().empty());
    EXPECT_TRUE(LogHasSpoolLine(server.Log(),
                                "Failed to write data file " + server.SpoolPath() + "dfA001client.",
                                ": File too large\r\n"));
    EXPECT_EQ("00", SendFile(client, '\x03', "dfB001client", "small"));
    client.ShutdownWrite();
    EXPECT_TRUE(client.WaitClosed());

    ASSERT_TRUE(server.WaitForOutputSize(5));
    EXPECT_EQ("small", server.Output());
    EXPECT_TRUE(WaitUntil(10000ms, [&] { return server.SpoolFiles().empty(); }));
    EXPECT_TRUE(server.Running());
}

}  // namespace
}  // namespace blackbox
