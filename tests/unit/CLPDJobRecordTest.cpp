// The job record's text: what it keeps of a job, values from the network that cannot break it,
// and the texts that are cut, malformed, of another version or not a record at all.
#include "spool/CLPDJobRecord.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

CLPDJobRecord Accepted() {
    CLPDJobRecord record;
    record.bAccepted = true;
    record.nOrder = 42;
    record.queue = "lp";
    record.host = "client";
    record.user = "alice";
    record.jobName = "report";
    record.fileName = "report.txt";
    record.dataFiles = {"dfA001client.0042", "dfB001client.0043"};
    record.otherFiles = {"cfA001client.0041"};
    return record;
}

void ExpectSame(const CLPDJobRecord& expected, const CLPDJobRecord& actual) {
    EXPECT_EQ(expected.bAccepted, actual.bAccepted);
    EXPECT_EQ(expected.nOrder, actual.nOrder);
    EXPECT_EQ(expected.queue, actual.queue);
    EXPECT_EQ(expected.host, actual.host);
    EXPECT_EQ(expected.user, actual.user);
    EXPECT_EQ(expected.jobName, actual.jobName);
    EXPECT_EQ(expected.fileName, actual.fileName);
    EXPECT_EQ(expected.dataFiles, actual.dataFiles);
    EXPECT_EQ(expected.otherFiles, actual.otherFiles);
}

TEST(CLPDJobRecordTest, AcceptedRecordIsOneItemPerLine) {
    EXPECT_EQ(
        "ZepLPDServer job record 1\n"
        "state accepted\n"
        "order 42\n"
        "queue lp\n"
        "host client\n"
        "user alice\n"
        "name report\n"
        "source report.txt\n"
        "data dfA001client.0042\n"
        "data dfB001client.0043\n"
        "other cfA001client.0041\n"
        "end\n",
        LPDFormatJobRecord(Accepted()));
}

TEST(CLPDJobRecordTest, ReceivingRecordNamesOnlyItsFiles) {
    CLPDJobRecord record;
    record.otherFiles = {"cfA001client.0041", "dfA001client.0042"};
    const std::string text = LPDFormatJobRecord(record);
    EXPECT_EQ(
        "ZepLPDServer job record 1\nstate receiving\nother cfA001client.0041\n"
        "other dfA001client.0042\nend\n",
        text);
    CLPDJobRecord read;
    ASSERT_EQ(LPDRecordText::Whole, LPDParseJobRecord(text, read));
    ExpectSame(record, read);
}

TEST(CLPDJobRecordTest, ValuesFromTheNetworkComeBackByteForByte) {
    struct Case {
        const char* what;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"line feed and a forged line", "x\nstate receiving\nother ZepLPDServer.log"},
        {"carriage return", "a\rb"},
        {"blank and tab", "two words\there"},
        {"per cent sign and escapes", "100% %41 %"},
        {"bytes above 127", "\xe9t\xe9\xff"},
        {"control bytes", "\x01\x1b[2J\x7f"},
        {"path", "../../etc/passwd"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        CLPDJobRecord record = Accepted();
        record.queue = "q" + c.value;
        record.host = c.value;
        record.user = c.value;
        record.jobName = c.value;
        record.fileName = c.value;
        // A client's file name may hold any byte but a blank, a line feed and a separator.
        record.dataFiles = {"dfA\x01\xff%%\r.0001"};
        const std::string text = LPDFormatJobRecord(record);
        // Every line is the format's own: a key, a blank and one encoded value.
        size_t nLines = 0;
        for (const char ch : text) {
            nLines += ch == '\n';
            EXPECT_TRUE(ch == '\n' || ch == ' ' || (ch >= '!' && ch <= '~')) << c.what;
        }
        EXPECT_EQ(11u, nLines) << c.what;
        CLPDJobRecord read;
        ASSERT_EQ(LPDRecordText::Whole, LPDParseJobRecord(text, read)) << c.what;
        ExpectSame(record, read);
    }
}

TEST(CLPDJobRecordTest, SpoolFileNamesArePlainNamesWithTheirTick) {
    struct Case {
        std::string name;
        bool bSpoolName;
    };
    const std::vector<Case> cases = {
        {"dfA001client.0042", true},
        {"x.0000", true},
        {"df\xff\x01%.9999", true},
        {".0042", false},
        {"dfA001client", false},
        {"dfA001client.042", false},
        {"dfA001client.00a2", false},
        {"ZepLPDServer.log", false},
        {"ZepLPDServer.0001.job", false},
        {"../dfA001client.0042", false},
        {"a..b.0042", false},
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
    const std::string whole = LPDFormatJobRecord(Accepted());
    const std::string header = "ZepLPDServer job record 1\n";
    struct Case {
        const char* what;
        std::string text;
        LPDRecordText expected;
    };
    const std::vector<Case> cases = {
        {"empty file", "", LPDRecordText::NotARecord},
        {"a file of someone else", "hello\nend\n", LPDRecordText::NotARecord},
        {"header without its version", "ZepLPDServer job record\nend\n", LPDRecordText::NotARecord},
        {"a later version", "ZepLPDServer job record 2\nstate accepted\nend\n",
         LPDRecordText::OtherFormat},
        {"cut before its end line", whole.substr(0, whole.size() - 4), LPDRecordText::Damaged},
        {"cut in the middle of a line", whole.substr(0, whole.find("data") + 8),
         LPDRecordText::Damaged},
        {"end line without its line feed", whole.substr(0, whole.size() - 1),
         LPDRecordText::Damaged},
        {"header only", header, LPDRecordText::Damaged},
        {"something after the end", whole + "data dfX.0001\n", LPDRecordText::Damaged},
        {"unknown item", header + "state receiving\ncolour blue\nend\n", LPDRecordText::Damaged},
        {"state twice", header + "state receiving\nstate receiving\nend\n", LPDRecordText::Damaged},
        {"unknown state", header + "state printing\nend\n", LPDRecordText::Damaged},
        {"state not first", header + "other dfA.0001\nstate receiving\nend\n",
         LPDRecordText::Damaged},
        {"order in a receiving record", header + "state receiving\norder 3\nend\n",
         LPDRecordText::Damaged},
        {"lower-case escape", header + "state receiving\nother df%e9.0001\nend\n",
         LPDRecordText::Damaged},
        {"escaped zero byte", header + "state receiving\nother df%00.0001\nend\n",
         LPDRecordText::Damaged},
        {"escape of a plain byte", header + "state receiving\nother df%41.0001\nend\n",
         LPDRecordText::Damaged},
        {"escape cut short", header + "state receiving\nother df.0001%4\nend\n",
         LPDRecordText::Damaged},
        {"bare blank in a value", header + "state receiving\nother df A.0001\nend\n",
         LPDRecordText::Damaged},
        {"a path for a file", header + "state receiving\nother ..%2Fetc%2Fpasswd.0001\nend\n",
         LPDRecordText::Damaged},
        {"the log for a file", header + "state receiving\nother ZepLPDServer.log\nend\n",
         LPDRecordText::Damaged},
    };
    for (const Case& c : cases) {
        CLPDJobRecord record;
        EXPECT_EQ(c.expected, LPDParseJobRecord(c.text, record)) << c.what;
        EXPECT_FALSE(record.bAccepted) << c.what;
    }
}

TEST(CLPDJobRecordTest, AcceptedRecordsNeedEveryValue) {
    for (const char* pszDropped :
         {"order 42\n", "queue lp\n", "host client\n", "source report.txt\n"}) {
        std::string text = LPDFormatJobRecord(Accepted());
        text.erase(text.find(pszDropped), std::string(pszDropped).size());
        CLPDJobRecord record;
        EXPECT_EQ(LPDRecordText::Damaged, LPDParseJobRecord(text, record)) << pszDropped;
    }
    for (const char* pszOrder :
         {"order 0\n", "order 042\n", "order -1\n", "order 18446744073709551616\n",
          "order 99999999999999999999\n", "order 4x\n"}) {
        std::string text = LPDFormatJobRecord(Accepted());
        text.replace(text.find("order 42\n"), 9, pszOrder);
        CLPDJobRecord record;
        EXPECT_EQ(LPDRecordText::Damaged, LPDParseJobRecord(text, record)) << pszOrder;
    }
    CLPDJobRecord noData = Accepted();
    noData.dataFiles.clear();
    CLPDJobRecord record;
    EXPECT_EQ(LPDRecordText::Damaged, LPDParseJobRecord(LPDFormatJobRecord(noData), record));
}

TEST(CLPDJobRecordTest, EveryOrderReadsBack) {
    for (const uint64_t nOrder :
         {uint64_t{1}, uint64_t{9999999999999999999u}, uint64_t{10000000000000000000u},
          std::numeric_limits<uint64_t>::max()}) {
        CLPDJobRecord record = Accepted();
        record.nOrder = nOrder;
        CLPDJobRecord read;
        ASSERT_EQ(LPDRecordText::Whole, LPDParseJobRecord(LPDFormatJobRecord(record), read))
            << nOrder;
        ExpectSame(record, read);
    }
}

TEST(CLPDJobRecordTest, DamagedRecordKeepsTheFilesOfItsSoundLines) {
    const std::string text =
        "ZepLPDServer job record 1\nstate accepted\norder 7\nqueue lp\n"
        "data dfA001client.0042\nother ../../etc%2Fpasswd\nother cfA001client.0041\ndata dfB0";
    CLPDJobRecord record;
    ASSERT_EQ(LPDRecordText::Damaged, LPDParseJobRecord(text, record));
    EXPECT_EQ(std::vector<std::string>{"dfA001client.0042"}, record.dataFiles);
    EXPECT_EQ(std::vector<std::string>{"cfA001client.0041"}, record.otherFiles);
    EXPECT_TRUE(record.queue.empty());
    EXPECT_EQ(0u, record.nOrder);
}

}  // namespace
