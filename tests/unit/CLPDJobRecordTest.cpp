// The job record's text: what it keeps of a job as lines are appended, values from the network
// that cannot break it, texts that are cut, malformed, of another version or not a record at
// all, and the previous format, still read.
#include "spool/CLPDJobRecord.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// Builds job record texts with the LPDRecord functions, reads them back with LPDParseJobRecord and
// compares the state, the values and the file lists that come out. In formats 2 and 3 a record
// grows line by line: file and gone lines while a job arrives, a block of values closed by "end",
// then "printed", and in format 3 "done", after which the next job may follow. Several tests start
// from the sample job made here, turn it into text with CompleteText and then cut, extend or
// replace parts of it; others spell their texts out by hand.
CLPDJobRecord Values() {
    CLPDJobRecord record;
    record.nOrder = 42;
    record.queue = "lp";
    record.host = "client";
    record.user = "alice";
    record.jobName = "report";
    record.fileName = "report.txt";
    record.dataFiles = {"dfA001client.0042", "dfB001client.0043"};
    return record;
}

// A record of a job received as clients send it: the control file, read and given up, then
// the data files, then the block.
std::string CompleteText(const CLPDJobRecord& values = Values()) {
    // The control file is named first and given up before the block, so a reader must report it in
    // givenUp and leave it out of files.
    std::string text = LPDRecordHeader() + LPDRecordFileLine("file", "cfA001client.0041");
    for (const std::string& name : values.dataFiles) {
        text += LPDRecordFileLine("file", name);
    }
    return text + LPDRecordFileLine("gone", "cfA001client.0041") + LPDRecordBlock(values);
}

// Compares only what the block carries. The state, the format, files and givenUp follow from the
// lines around it and are checked by the tests themselves.
void ExpectValues(const CLPDJobRecord& expected, const CLPDJobRecord& actual) {
    EXPECT_EQ(expected.nOrder, actual.nOrder);
    EXPECT_EQ(expected.queue, actual.queue);
    EXPECT_EQ(expected.host, actual.host);
    EXPECT_EQ(expected.user, actual.user);
    EXPECT_EQ(expected.jobName, actual.jobName);
    EXPECT_EQ(expected.fileName, actual.fileName);
    EXPECT_EQ(expected.dataFiles, actual.dataFiles);
}

TEST(CLPDJobRecordTest, CompleteRecordIsOneItemPerLineAppended) {
    // The whole text is spelled out, so a change in a key or in the order of lines fails here even
    // when writer and reader still agree with each other.
    EXPECT_EQ(
        "ZepLPDServer job record 3\n"
        "file cfA001client.0041\n"
        "file dfA001client.0042\n"
        "file dfB001client.0043\n"
        "gone cfA001client.0041\n"
        "queue lp\n"
        "host client\n"
        "user alice\n"
        "name report\n"
        "source report.txt\n"
        "order 42\n"
        "data dfA001client.0042\n"
        "data dfB001client.0043\n"
        "end\n",
        CompleteText());
    CLPDJobRecord record;
    ASSERT_EQ(LPDRecordText::Whole, LPDParseJobRecord(CompleteText(), record));
    EXPECT_EQ(LPDJobState::Complete, record.state);
    EXPECT_EQ(3, record.nFormat);
    ExpectValues(Values(), record);
    // dataFiles is what the block lists; files is what the "file" lines name less what was given
    // up. In a complete record of this kind the two are equal.
    EXPECT_EQ((std::vector<std::string>{"dfA001client.0042", "dfB001client.0043"}), record.files);
    EXPECT_EQ(std::vector<std::string>{"cfA001client.0041"}, record.givenUp);
}

// What each stage of a job's record says: the state follows the last lines.
TEST(CLPDJobRecordTest, StateFollowsTheLinesAppended) {
    const std::string complete = CompleteText();
    struct Case {
        const char* what;
        std::string text;
        LPDJobState state;
        std::vector<std::string> files;
    };
    // A line counts only with its line feed. Cutting 4 bytes removes "end\n" and cutting 1 leaves
    // a bare "end"; both leave the job Receiving. In the same way "print" leaves it Complete and
    // "don" leaves it Printed. A "file" or "gone" line after the block takes a complete job back
    // to Receiving, and "busy" takes a name out of files again. The row with two jobs strips the
    // header from the second text, because a record has one header however many jobs it has held.
    const std::vector<Case> cases = {
        {"first file only",
         LPDRecordHeader() + LPDRecordFileLine("file", "cfA.0001"),
         LPDJobState::Receiving,
         {"cfA.0001"}},
        {"a name found taken",
         LPDRecordHeader() + "file dfA.0001\nbusy dfA.0001\nfile dfA.0002\n",
         LPDJobState::Receiving,
         {"dfA.0002"}},
        {"block cut by a crash",
         complete.substr(0, complete.size() - 4),
         LPDJobState::Receiving,
         {"dfA001client.0042", "dfB001client.0043"}},
        {"block's last line without its line feed",
         complete.substr(0, complete.size() - 1),
         LPDJobState::Receiving,
         {"dfA001client.0042", "dfB001client.0043"}},
        {"a file after the block",
         complete + "file dfC001client.0044\n",
         LPDJobState::Receiving,
         {"dfA001client.0042", "dfB001client.0043", "dfC001client.0044"}},
        {"a data file given up after the block",
         complete + "gone dfB001client.0043\n",
         LPDJobState::Receiving,
         {"dfA001client.0042"}},
        {"printed",
         complete + LPDRecordPrintedLine(),
         LPDJobState::Printed,
         {"dfA001client.0042", "dfB001client.0043"}},
        {"printed line cut",
         complete + "print",
         LPDJobState::Complete,
         {"dfA001client.0042", "dfB001client.0043"}},
        {"free once its printed job's files are gone",
         complete + LPDRecordPrintedLine() + LPDRecordDoneLine(),
         LPDJobState::Free,
         {}},
        {"done line cut",
         complete + LPDRecordPrintedLine() + "don",
         LPDJobState::Printed,
         {"dfA001client.0042", "dfB001client.0043"}},
        {"the next job's first file",
         complete + LPDRecordPrintedLine() + LPDRecordDoneLine() + "file cfC001client.0044\n",
         LPDJobState::Receiving,
         {"cfC001client.0044"}},
        {"free again after two jobs",
         complete + LPDRecordPrintedLine() + LPDRecordDoneLine() +
             complete.substr(LPDRecordHeader().size()) + LPDRecordPrintedLine() +
             LPDRecordDoneLine(),
         LPDJobState::Free,
         {}},
    };
    for (const Case& c : cases) {
        CLPDJobRecord record;
        // The cut texts must read as Whole too: an unfinished last line is what an interrupted
        // append leaves behind, and it does not count as damage.
        ASSERT_EQ(LPDRecordText::Whole, LPDParseJobRecord(c.text, record)) << c.what;
        EXPECT_EQ(c.state, record.state) << c.what;
        EXPECT_EQ(c.files, record.files) << c.what;
    }
}

TEST(CLPDJobRecordTest, ValuesFromTheNetworkComeBackByteForByte) {
    struct Case {
        const char* what;
        std::string value;
    };
    // Written as it is, the first value would close the block early and add a "printed" and a
    // "file" line of its own. The value with %41 must come back as those three characters and not
    // as the letter A, so the per cent sign itself has to be escaped.
    const std::vector<Case> cases = {
        {"line feed and a forged line", "x\nend\nprinted\nfile ZepLPDServer.log"},
        {"carriage return", "a\rb"},
        {"blank and tab", "two words\there"},
        {"per cent sign and escapes", "100% %41 %"},
        {"bytes above 127", "\xe9t\xe9\xff"},
        {"control bytes", "\x01\x1b[2J\x7f"},
        {"path", "../../etc/passwd"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        CLPDJobRecord record = Values();
        // The leading q keeps the queue from being empty in the last row, since a block with an
        // empty queue reads as Damaged.
        record.queue = "q" + c.value;
        record.host = c.value;
        record.user = c.value;
        record.jobName = c.value;
        record.fileName = c.value;
        // A client's file name may hold any byte but a blank, a line feed and a separator, and
        // may end in a full stop.
        record.dataFiles = {"dfA\x01\xff%%\r.0001", "dfB001client..0002"};
        const std::string text = CompleteText(record);
        // Every line is the format's own: a key, a blank and one encoded value.
        size_t nLines = 0;
        for (const char ch : text) {
            nLines += ch == '\n';
            // The range from '!' to '~' is 0x21 to 0x7E, so 0x7F and higher bytes must be escaped.
            // The test holds whether char is signed or not: a high byte is then either below '!'
            // or above '~'.
            EXPECT_TRUE(ch == '\n' || ch == ' ' || (ch >= '!' && ch <= '~')) << c.what;
        }
        // One header, three "file" lines, one "gone", six values from queue to order, two "data"
        // lines and "end" make 14. A raw line feed in a value would raise the count.
        EXPECT_EQ(14u, nLines) << c.what;
        CLPDJobRecord read;
        ASSERT_EQ(LPDRecordText::Whole, LPDParseJobRecord(text, read)) << c.what;
        EXPECT_EQ(LPDJobState::Complete, read.state) << c.what;
        ExpectValues(record, read);
    }
}

TEST(CLPDJobRecordTest, SpoolFileNamesArePlainNamesWithTheirTick) {
    struct Case {
        std::string name;
        bool bSpoolName;
    };
    // A name needs at least one character, then a full stop and exactly four decimal digits at its
    // very end. "dfA001client..0042" passes because its first full stop belongs to the name, while
    // ".0042" has nothing before the tick. Slash, backslash and colon are refused wherever the
    // name ends in a good tick. The last entry gives its length, 9, because a string built from
    // the literal alone would stop at the zero byte.
    const std::vector<Case> cases = {
        {"dfA001client.0042", true},
        {"x.0000", true},
        {"df\xff\x01%.9999", true},
        {"dfA001client..0042", true},
        {".0042", false},
        {"dfA001client", false},
        {"dfA001client.042", false},
        {"dfA001client.00a2", false},
        {"ZepLPDServer.log", false},
        {"ZepLPDServer.0001.job", false},
        {"../dfA001client.0042", false},
        {"sub/dfA.0042", false},
        {"sub\\dfA.0042", false},
        {"c:dfA.0042", false},
        {std::string("df\0A.0042", 9), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bSpoolName, LPDIsSpoolFileName(c.name)) << c.name;
    }
}

TEST(CLPDJobRecordTest, TextsThatAreNotWholeRecords) {
    const std::string complete = CompleteText();
    const std::string header = LPDRecordHeader();
    struct Case {
        const char* what;
        std::string text;
        LPDRecordText expected;
    };
    // An empty text or the mere beginning of a header is Damaged, a different first line is
    // NotARecord, and the known header with an unknown number is OtherFormat. Escapes have one
    // spelling per byte: %e9 fails for its lower case and %41 because a plain A needs no escape.
    // File names are judged after decoding: "..%2Fetc%2Fpasswd.0001" ends in a proper tick but
    // decodes to a path. A "data" line must name a file that a "file" line gave the job.
    const std::vector<Case> cases = {
        {"empty file", "", LPDRecordText::Damaged},
        {"header cut", header.substr(0, 10), LPDRecordText::Damaged},
        {"a file of someone else", "hello\nend\n", LPDRecordText::NotARecord},
        {"header without its version", "ZepLPDServer job record\nend\n", LPDRecordText::NotARecord},
        {"a later version", "ZepLPDServer job record 4\nfile dfA.0001\n",
         LPDRecordText::OtherFormat},
        {"done before printed", complete + LPDRecordDoneLine(), LPDRecordText::Damaged},
        {"done in format 2",
         "ZepLPDServer job record 2\nfile dfA.0001\nqueue lp\nhost h\nuser u\nname n\n"
         "source s\norder 1\ndata dfA.0001\nend\nprinted\ndone\n",
         LPDRecordText::Damaged},
        {"something after printed", complete + "printed\nfile dfX.0001\n", LPDRecordText::Damaged},
        {"printed before complete", header + "file dfA.0001\nprinted\n", LPDRecordText::Damaged},
        {"unknown item", header + "file dfA.0001\ncolour blue\n", LPDRecordText::Damaged},
        {"block without data",
         header + "file dfA.0001\nqueue lp\nhost h\nuser u\nname n\n"
                  "source s\norder 1\nend\n",
         LPDRecordText::Damaged},
        {"block naming a file the job has not",
         header + "queue lp\nhost h\nuser u\nname n\n"
                  "source s\norder 1\ndata dfA.0001\nend\n",
         LPDRecordText::Damaged},
        {"block with a value missing",
         header + "file dfA.0001\nqueue lp\nhost h\nname n\n"
                  "source s\norder 1\ndata dfA.0001\nend\n",
         LPDRecordText::Damaged},
        {"block with an empty queue",
         header + "file dfA.0001\nqueue \nhost h\nuser u\nname n\n"
                  "source s\norder 1\ndata dfA.0001\nend\n",
         LPDRecordText::Damaged},
        {"lower-case escape", header + "file df%e9.0001\n", LPDRecordText::Damaged},
        {"escaped zero byte", header + "file df%00.0001\n", LPDRecordText::Damaged},
        {"escape of a plain byte", header + "file df%41.0001\n", LPDRecordText::Damaged},
        {"bare blank in a value", header + "file df A.0001\n", LPDRecordText::Damaged},
        {"a path for a file", header + "file ..%2Fetc%2Fpasswd.0001\n", LPDRecordText::Damaged},
        {"the log for a file", header + "file ZepLPDServer.log\n", LPDRecordText::Damaged},
    };
    for (const Case& c : cases) {
        CLPDJobRecord record;
        EXPECT_EQ(c.expected, LPDParseJobRecord(c.text, record)) << c.what;
        // Damage takes Complete away even when it follows a sound block, as in the row where
        // "done" comes without "printed".
        EXPECT_NE(LPDJobState::Complete, record.state) << c.what;
    }
}

TEST(CLPDJobRecordTest, BlockNeedsAnOrderThatReadsBack) {
    // 18446744073709551616 is 2 to the power 64, one more than uint64_t holds, and must not wrap
    // round to 0. "042" has a value that fits but is not how 42 is written.
    for (const char* pszOrder :
         {"order 0\n", "order 042\n", "order -1\n", "order 18446744073709551616\n", "order 4x\n"}) {
        std::string text = CompleteText();
        // The 9 is the length of "order 42\n" with its line feed, so the replacement brings a line
        // feed of its own.
        text.replace(text.find("order 42\n"), 9, pszOrder);
        CLPDJobRecord record;
        EXPECT_EQ(LPDRecordText::Damaged, LPDParseJobRecord(text, record)) << pszOrder;
    }
    // The middle value is above the largest signed 64-bit number, 9223372036854775807, so reading
    // the order through a signed type would fail here.
    for (const uint64_t nOrder :
         {uint64_t{1}, uint64_t{9999999999999999999u}, std::numeric_limits<uint64_t>::max()}) {
        CLPDJobRecord values = Values();
        values.nOrder = nOrder;
        CLPDJobRecord read;
        ASSERT_EQ(LPDRecordText::Whole, LPDParseJobRecord(CompleteText(values), read)) << nOrder;
        EXPECT_EQ(nOrder, read.nOrder);
    }
}

TEST(CLPDJobRecordTest, DamagedRecordKeepsTheFilesOfItsSoundLines) {
    // Two lines are bad: the path in the second "file" line and the unknown last one. The sound
    // lines between them still count, so the control file is first listed and then given up. The
    // block was begun but never reached "end", and its queue must not be handed out.
    const std::string text = LPDRecordHeader() +
                             "file dfA001client.0042\nfile ../../etc%2Fpasswd\n"
                             "file cfA001client.0041\ngone cfA001client.0041\nqueue lp\nbad\n";
    CLPDJobRecord record;
    ASSERT_EQ(LPDRecordText::Damaged, LPDParseJobRecord(text, record));
    EXPECT_EQ(std::vector<std::string>{"dfA001client.0042"}, record.files);
    EXPECT_EQ(std::vector<std::string>{"cfA001client.0041"}, record.givenUp);
    EXPECT_TRUE(record.queue.empty());
}

// A record used by one job after another: only the lines after the last "done" count, damage
// before it included, so the second job is read as if its record were its own.
TEST(CLPDJobRecordTest, RecordOfAnEarlierJobHoldsTheNextJobAfterDone) {
    CLPDJobRecord second = Values();
    second.nOrder = 43;
    second.dataFiles = {"dfC001client.0044"};
    // The line "bad" would make the record Damaged if it came after the last "done". The first
    // job's dfA and dfB drop out of files at "done" without a "gone" line for either, and the one
    // header at the top serves both jobs.
    const std::string text =
        LPDRecordHeader() + "file dfA001client.0042\nfile dfB001client.0043\nbad\n" +
        LPDRecordBlock(Values()) + LPDRecordPrintedLine() + LPDRecordDoneLine() +
        LPDRecordFileLine("file", "dfC001client.0044") + LPDRecordBlock(second);
    CLPDJobRecord record;
    ASSERT_EQ(LPDRecordText::Whole, LPDParseJobRecord(text, record));
    EXPECT_EQ(LPDJobState::Complete, record.state);
    ExpectValues(second, record);
    EXPECT_EQ(std::vector<std::string>{"dfC001client.0044"}, record.files);
    EXPECT_TRUE(record.givenUp.empty());
}

// Records of format 2, one per job, as the build before wrote them.
TEST(CLPDJobRecordTest, Format2RecordsAreStillRead) {
    // Up to "end" the lines of formats 2 and 3 are the same, so swapping the header turns the
    // sample into a format 2 record.
    const std::string text =
        "ZepLPDServer job record 2\n" + CompleteText().substr(LPDRecordHeader().size());
    CLPDJobRecord record;
    ASSERT_EQ(LPDRecordText::Whole, LPDParseJobRecord(text, record));
    EXPECT_EQ(2, record.nFormat);
    EXPECT_EQ(LPDJobState::Complete, record.state);
    ExpectValues(Values(), record);
    // Cut in its header by a crash, right after its creation.
    EXPECT_EQ(LPDRecordText::Damaged, LPDParseJobRecord("ZepLPDServer job record 2", record));
}

// Records that the first format wrote, rewritten whole at each change.
TEST(CLPDJobRecordTest, Format1RecordsAreStillRead) {
    // Format 1 has a "state" line instead of deriving the state from the last lines, and names
    // files that are not for printing in "other" lines. Once the job is accepted such a file is
    // reported in givenUp.
    const std::string accepted =
        "ZepLPDServer job record 1\nstate accepted\norder 7\nqueue lp\nhost client\n"
        "user alice\nname report\nsource report.txt\ndata dfA001client.0042\n"
        "other cfA001client.0041\nend\n";
    CLPDJobRecord record;
    ASSERT_EQ(LPDRecordText::Whole, LPDParseJobRecord(accepted, record));
    EXPECT_EQ(1, record.nFormat);
    EXPECT_EQ(LPDJobState::Complete, record.state);
    EXPECT_EQ(7u, record.nOrder);
    EXPECT_EQ("alice", record.user);
    EXPECT_EQ(std::vector<std::string>{"dfA001client.0042"}, record.dataFiles);
    EXPECT_EQ(std::vector<std::string>{"dfA001client.0042"}, record.files);
    EXPECT_EQ(std::vector<std::string>{"cfA001client.0041"}, record.givenUp);

    // While the job is still being received, an "other" file belongs to files and not to givenUp.
    // The same record object is parsed into again, so the data file of the text before must be
    // gone from it.
    ASSERT_EQ(LPDRecordText::Whole, LPDParseJobRecord("ZepLPDServer job record 1\nstate receiving\n"
                                                      "other cfA001client.0041\nend\n",
                                                      record));
    EXPECT_EQ(LPDJobState::Receiving, record.state);
    EXPECT_EQ(std::vector<std::string>{"cfA001client.0041"}, record.files);

    // A format 1 record was written whole or not at all: one cut, or with lines after its end
    // (a job of this format that printed says so), is damaged.
    for (const std::string& text :
         {accepted.substr(0, accepted.size() - 4), accepted + LPDRecordPrintedLine()}) {
        // Read whole, the accepted text puts the "other" file in givenUp. Once the text is
        // damaged, files must name it as well, after the data file. The first text lacks its last
        // 4 bytes, "end\n".
        EXPECT_EQ(LPDRecordText::Damaged, LPDParseJobRecord(text, record)) << text;
        EXPECT_EQ((std::vector<std::string>{"dfA001client.0042", "cfA001client.0041"}),
                  record.files)
            << text;
    }
}

}  // namespace
