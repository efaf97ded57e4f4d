// The settings file's text on its own: parsing, queries and line-preserving edits, from bytes in
// memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/RegistryFile.h"
#include "tests/common/SettingsText.h"

namespace {

using platform::RegistryFile;
using Edit = RegistryFile::EditResult;
using Type = RegistryFile::ValueType;

using testsupport::Utf16Export;

// A key that is missing makes the test fail here but does not stop it, and the names gathered so
// far are still returned. A test that expects a missing key therefore has to call ValueNames
// itself.
std::vector<std::string> Names(const RegistryFile& file, const char* key) {
    std::vector<std::string> names;
    EXPECT_TRUE(file.ValueNames(key, names)) << key;
    return names;
}

// Gives the text of a plain or expandable string. A missing value and a value of another type both
// come back as nullopt, so a check against nullopt cannot tell the two apart.
std::optional<std::string> String(const RegistryFile& file, const char* key, const char* name) {
    const RegistryFile::Value* pValue = file.FindValue(key, name);
    if (!pValue || (pValue->type != Type::String && pValue->type != Type::ExpandString)) {
        return std::nullopt;
    }
    return pValue->text;
}

// Two sections name the same key, one by its full root and one as hklm in other case, and they are
// read as one key. A repeated name keeps the place and spelling of its first line but takes the
// data of its last: "alpha" stays second in the list and reads "second". The line "gone"=- removes
// the value set above it.
TEST(RegistryFileTest, ValuesKeepTheFileOrderAcrossSectionsAndCase) {
    const RegistryFile file(
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer\\Queue]\n"
        "\"zeta\"=\"\"\n"
        "\"alpha\"=\"first\"\n"
        "@=\"\"\n"
        "\"gone\"=\"\"\n"
        "\"Mid\"=\"\"\n"
        "\"ALPHA\"=\"second\"\n"
        "\"gone\"=-\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
        "\"elsewhere\"=\"\"\n"
        "\n"
        "[hklm\\software\\zep\\zeplpdserver\\QUEUE]\n"
        "\"beta\"=\"\"\n"
        "\"mid\"=\"later\"\n");
    EXPECT_EQ(Names(file, "SOFTWARE\\Zep\\ZepLPDServer\\Queue"),
              (std::vector<std::string>{"zeta", "alpha", "", "Mid", "beta"}));
    EXPECT_EQ(String(file, "software\\zep\\zeplpdserver\\queue", "Alpha"), "second");
    // The list spells the value "Mid" after its first line, while the data comes from "mid" in the
    // later section.
    EXPECT_EQ(String(file, "SOFTWARE\\Zep\\ZepLPDServer\\Queue", "MID"), "later");
    EXPECT_EQ(String(file, "SOFTWARE\\Zep\\ZepLPDServer\\Queue", "gone"), std::nullopt);
}

// The names are neither ascending nor descending, so a container that sorts them would fail the
// comparison.
TEST(RegistryFileTest, NineValuesStayInOrder) {
    std::string text = "[HKEY_LOCAL_MACHINE\\Q]\n";
    std::vector<std::string> expected;
    for (const char* name : {"p9", "p1", "p8", "p2", "p7", "p3", "p6", "p4", "p5"}) {
        text += std::string("\"") + name + "\"=\"\"\n";
        expected.push_back(name);
    }
    EXPECT_EQ(Names(RegistryFile(text), "Q"), expected);
}

// A key exists when a section names it or names something below it, unless a later [-...] section
// removed it. Removal takes the children along, which is why Gone\Child is missing too, and a
// later section can create the key again, as for Back.
TEST(RegistryFileTest, KeysExistByTheirSectionsOrTheirDescendants) {
    const RegistryFile file(
        "[HKEY_LOCAL_MACHINE\\A\\B\\C]\n"
        "[hklm\\Other]\n"
        "[HKEY_CURRENT_USER\\Software\\User]\n"
        "\"user\"=\"u\"\n"
        "[HKEY_LOCAL_MACHINE\\Gone\\Child]\n"
        "[-HKEY_LOCAL_MACHINE\\Gone]\n"
        "[HKEY_LOCAL_MACHINE\\Back]\n"
        "\"old\"=\"x\"\n"
        "[-HKEY_LOCAL_MACHINE\\Back]\n"
        "\"ignored\"=\"x\"\n"
        "[HKEY_LOCAL_MACHINE\\Back]\n"
        "\"new\"=\"y\"\n"
        "[HKEY_LOCAL_MACHINE_X\\Wrong]\n");
    // Paths are relative to HKEY_LOCAL_MACHINE, so a path that repeats the root finds nothing, and
    // the empty path is the root itself. Doubled and trailing backslashes are ignored. "A\Bc"
    // guards against comparing by prefix without regard to the separator, and "Wrong" against
    // doing the same with the root's name.
    const struct {
        const char* key;
        bool bExists;
    } cases[] = {
        {"", true},
        {"A", true},
        {"a\\b", true},
        {"A\\B\\C", true},
        {"A\\\\B\\", true},
        {"A\\B\\C\\D", false},
        {"A\\Bc", false},
        {"other", true},
        {"Software\\User", false},
        {"Gone", false},
        {"Gone\\Child", false},
        {"Back", true},
        {"Wrong", false},
        {"HKEY_LOCAL_MACHINE\\A", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file.KeyExists(c.key), c.bExists) << c.key;
    }
    // "old" went with the removed key, and "ignored" stands under the removing section, which
    // holds no values. What remains is the line written after the key was created again.
    EXPECT_EQ(Names(file, "Back"), std::vector<std::string>{"new"});
    // A has no section of its own and exists through A\B\C, so the query succeeds with an empty
    // list.
    EXPECT_TRUE(Names(file, "A").empty());
    std::vector<std::string> names;
    // Unlike A, a removed key makes the query itself return false.
    EXPECT_FALSE(file.ValueNames("Gone", names));
}

TEST(RegistryFileTest, ValueLines) {
    // In quoted text a backslash escapes a backslash or a quote and otherwise stands for itself,
    // so \d stays \d. String data in hex is UTF-16 with the low byte first and ends at the first
    // zero unit: e9,00,ac,20,00,00,43,00 gives two characters in UTF-8 and drops the 43. In
    // hex(4), 0f,01,00,00 is 0x10F. A type without its own form is still found, as Other with
    // empty text and zero. A malformed line yields no value at all.
    const struct {
        const char* line;
        const char* name;
        std::optional<Type> type;  // nullopt: no such value
        const char* text;
        uint32_t dword;
    } cases[] = {
        {"\"v\"=\"plain\"", "v", Type::String, "plain", 0},
        {"\"v\"=\"a\\\\b\\\"c\\d\"", "v", Type::String, "a\\b\"c\\d", 0},
        {"\"a\\\"b\"=\"q\"", "a\"b", Type::String, "q", 0},
        {"  \"v\" = \"spaced\"  ; comment", "v", Type::String, "spaced", 0},
        {"@=\"default\"", "", Type::String, "default", 0},
        {"\"v\"=dword:0000000f", "v", Type::Dword, "", 15},
        {"\"v\"=DWORD:FFFFFFFF", "v", Type::Dword, "", 0xFFFFFFFF},
        {"\"v\"=hex(2):41,00,42,00,00,00", "v", Type::ExpandString, "AB", 0},
        {"\"v\"=hex(2):e9,00,ac,20,00,00,43,00", "v", Type::ExpandString, "\xC3\xA9\xE2\x82\xAC",
         0},
        {"\"v\"=hex(1):41,00,00,00", "v", Type::String, "A", 0},
        {"\"v\"=hex(4):0f,01,00,00", "v", Type::Dword, "", 0x10F},
        {"\"v\"=hex:01,02", "v", Type::Other, "", 0},
        {"\"v\"=hex(7):41,00,00,00,00,00", "v", Type::Other, "", 0},
        {"\"v\"=dword:123456789", "v", std::nullopt, "", 0},
        {"\"v\"=dword:", "v", std::nullopt, "", 0},
        {"\"v\"=dword:0000000g", "v", std::nullopt, "", 0},
        {"\"v\"=hex(2):4g,00", "v", std::nullopt, "", 0},
        {"\"v\"=hex(2):41,,00", "v", std::nullopt, "", 0},
        {"\"v\"=\"unterminated", "v", std::nullopt, "", 0},
        {"\"v\"=\"x\" trailing", "v", std::nullopt, "", 0},
        {"\"v\"=something", "v", std::nullopt, "", 0},
        {"\"v\"", "v", std::nullopt, "", 0},
        {"\"v\"=-", "v", std::nullopt, "", 0},
        {";\"v\"=\"commented out\"", "v", std::nullopt, "", 0},
    };
    for (const auto& c : cases) {
        // Each line gets a document of its own, so a malformed one cannot affect the next row.
        const RegistryFile file(std::string("[HKEY_LOCAL_MACHINE\\K]\n") + c.line + "\n");
        const RegistryFile::Value* pValue = file.FindValue("K", c.name);
        // This has to end the test on a mismatch: past it, a found value guarantees that c.type
        // holds something to dereference.
        ASSERT_EQ(pValue != nullptr, c.type.has_value()) << c.line;
        if (pValue) {
            EXPECT_EQ(pValue->type, *c.type) << c.line;
            EXPECT_EQ(pValue->text, c.text) << c.line;
            EXPECT_EQ(pValue->dword, c.dword) << c.line;
        }
    }
}

// A backslash at the end of a line carries hex data on to the next, with either line end, with
// blanks after the backslash and with spaces or a tab before the next bytes. The last line has no
// line end and must still be read.
TEST(RegistryFileTest, HexDataContinuesOverLines) {
    for (const std::string lineEnd : {"\n", "\r\n"}) {
        const RegistryFile file(
            "[HKEY_LOCAL_MACHINE\\K]" + lineEnd +
            "\"Path\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\\" +
            lineEnd + "  00,25,00,00,00" + lineEnd + "\"After\"=hex(2):41,00,\\  " + lineEnd +
            "\t00,00");
        EXPECT_EQ(String(file, "K", "Path"), "%SystemRoot%");
        EXPECT_EQ(String(file, "K", "After"), "A");
        // Continuation lines belong to the value above them and must not show up as values or
        // swallow "After".
        EXPECT_EQ(Names(file, "K"), (std::vector<std::string>{"Path", "After"}));
    }
}

// Under the REGEDIT4 header each byte of string data is one character, so 41,42,00 is "AB", where
// the newer format would take 41,42 as a single unit. Writing follows the header as well: "CD"
// becomes 43,44,00 and not 43,00,44,00,00,00.
TEST(RegistryFileTest, Regedit4StringsAreSingleBytes) {
    RegistryFile file("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex(2):41,42,00\n");
    EXPECT_EQ(String(file, "K", "v"), "AB");
    EXPECT_EQ(file.SetString("K", "w", "CD", true), Edit::Changed);
    EXPECT_EQ(file.Serialize(),
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex(2):41,42,00\n"
              "\"w\"=hex(2):43,44,00\n");
}

TEST(RegistryFileTest, SettingAValueReplacesItsLinesInPlace) {
    RegistryFile file(
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "; the server\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep]\n"
        "\"Path\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\\\n"
        "  00,25,00,00,00\n"
        "  ;  spool\n"
        "\"Directory\"=\"/var/spool/\"\n"
        "\"directory\"=\"/later/\"\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Else]\n"
        "\"x\"=\"y\"\n");
    // Both physical lines of the old hex data have to go. If the continuation line stayed behind,
    // it would be a stray line in the section.
    EXPECT_EQ(file.SetString("software\\zep", "PATH", "C:\\", false), Edit::Changed);
    // Of two lines for one value the last is replaced, since that is the one that counts when
    // reading. Changing the first would leave "/later/" in force. The new line takes the spelling
    // of the value's first line, "Directory", not that of the call or of the line it replaces.
    EXPECT_EQ(file.SetString("SOFTWARE\\Zep", "DIRECTORY", "/new/", false), Edit::Changed);
    EXPECT_EQ(file.Serialize(),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "; the server\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep]\n"
              "\"Path\"=\"C:\\\\\"\n"
              "  ;  spool\n"
              "\"Directory\"=\"/var/spool/\"\n"
              "\"Directory\"=\"/new/\"\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Else]\n"
              "\"x\"=\"y\"\n");
    EXPECT_EQ(Names(file, "SOFTWARE\\Zep"), (std::vector<std::string>{"Path", "Directory"}));
    EXPECT_EQ(String(file, "SOFTWARE\\Zep", "path"), "C:\\");
}

// A value set to the type and data it already has leaves the document as it was, whatever
// the form its lines have; another type or other data replaces it.
TEST(RegistryFileTest, SettingTheSameValueChangesNothing) {
    // The values use forms that the writer would not choose for them, such as hex(1) over two
    // lines for "AB". Rewriting an equal value would therefore show up in the bytes.
    const std::string original =
        "[HKEY_LOCAL_MACHINE\\K]\n"
        "\"Plain\"=hex(1):41,00,\\\n  42,00,00,00\n"
        "\"Path\"=hex(2):2f,00,75,00,00,00\n"
        "\"Port\"=dword:00000203\n";
    // Equality needs both type and data. 0x203 is 515, so setting Port to 515 changes nothing,
    // while the string "515" replaces the dword.
    const struct {
        const char* name;
        std::optional<std::string> text;  // a string value, or else the dword below
        bool bExpandable;
        uint32_t dword;
        Edit result;
    } cases[] = {
        {"plain", "AB", false, 0, Edit::Unchanged},
        {"Path", "/u", true, 0, Edit::Unchanged},
        {"PORT", std::nullopt, false, 515, Edit::Unchanged},
        {"Plain", "AB", true, 0, Edit::Changed},
        {"Path", "/u", false, 0, Edit::Changed},
        {"Path", "/usr", true, 0, Edit::Changed},
        {"Port", std::nullopt, false, 516, Edit::Changed},
        {"Port", "515", false, 0, Edit::Changed},
        {"Path", std::nullopt, false, 0, Edit::Changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from the original text, so an edit in one row does not influence the
        // next.
        RegistryFile file(original);
        const Edit result = c.text ? file.SetString("k", c.name, *c.text, c.bExpandable)
                                   : file.SetDword("k", c.name, c.dword);
        EXPECT_EQ(result, c.result);
        // Checks both directions: an unchanged result leaves the bytes identical, and a changed
        // result must really alter them.
        EXPECT_EQ(file.Serialize() == original, c.result == Edit::Unchanged);
    }
}

TEST(RegistryFileTest, NewValueFollowsTheLastValueOfTheKeysLastSection) {
    RegistryFile file(
        "[HKEY_LOCAL_MACHINE\\K]\n"
        "\"a\"=\"1\"\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\K]\n"
        "\"b\"=\"2\"\n"
        "\"c\"=-\n"
        "; trailing comment\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Empty]\n"
        "; nothing yet\n");
    // The new line has to come after "c"=-, because a value written above that line would be
    // deleted again on reading. It goes into the key's second section and stays ahead of the
    // comment that follows the values.
    EXPECT_EQ(file.SetDword("K", "c", 515), Edit::Changed);
    // A section without values takes the new one directly below its header. The empty name is
    // written as @.
    EXPECT_EQ(file.SetString("Empty", "", "default", false), Edit::Changed);
    EXPECT_EQ(file.Serialize(),
              "[HKEY_LOCAL_MACHINE\\K]\n"
              "\"a\"=\"1\"\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\K]\n"
              "\"b\"=\"2\"\n"
              "\"c\"=-\n"
              "\"c\"=dword:00000203\n"
              "; trailing comment\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Empty]\n"
              "@=\"default\"\n"
              "; nothing yet\n");

    // Hex data that ends the file in a backslash must not continue into the new value.
    RegistryFile dangling("[HKEY_LOCAL_MACHINE\\K]\n\"a\"=hex:01,\\");
    EXPECT_EQ(dangling.SetString("K", "n", "", false), Edit::Changed);
    // The first line end closes the unfinished line, and the empty line after it uses up the
    // continuation. With only one line end, "n" would be read as more hex data.
    EXPECT_EQ(dangling.Serialize(), "[HKEY_LOCAL_MACHINE\\K]\n\"a\"=hex:01,\\\n\n\"n\"=\"\"\n");
    EXPECT_EQ(Names(RegistryFile(dangling.Serialize()), "K"), (std::vector<std::string>{"a", "n"}));
}

TEST(RegistryFileTest, NewKeysAreSectionsAtTheEnd) {
    // A document made from nothing gets the version 5.00 header with its first key.
    RegistryFile empty;
    EXPECT_EQ(empty.SetDword("SOFTWARE\\Zep", "Port", 515), Edit::Changed);
    // The trailing backslash is dropped from the section's name, and an empty line separates the
    // new section from the one before.
    EXPECT_EQ(empty.CreateKey("SOFTWARE\\Zep\\Queue\\"), Edit::Changed);
    EXPECT_EQ(empty.Serialize(),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep]\n"
              "\"Port\"=dword:00000203\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\Queue]\n");

    RegistryFile unterminated("[HKEY_LOCAL_MACHINE\\A\\B]\n\"v\"=\"w\"");
    // The key already exists through A\B, so no section is added for it.
    EXPECT_EQ(unterminated.CreateKey("a"), Edit::Unchanged);
    // The last line has no line end, so one is added before the empty line and the new section.
    EXPECT_EQ(unterminated.CreateKey("Gone\\"), Edit::Changed);
    EXPECT_EQ(unterminated.Serialize(),
              "[HKEY_LOCAL_MACHINE\\A\\B]\n\"v\"=\"w\"\n\n[HKEY_LOCAL_MACHINE\\Gone]\n");
    // A line break in a key or value name would split its line in two, so the edit is refused. In
    // a value's data it is allowed, and the value is then written as hex.
    EXPECT_EQ(unterminated.CreateKey("bad\nkey"), Edit::Rejected);
    EXPECT_EQ(unterminated.SetString("A", "bad\rname", "", false), Edit::Rejected);
}

TEST(RegistryFileTest, ValuesAreWrittenInRegeditsForms) {
    // An empty expandable string still carries its two-byte terminator. Long hex data breaks
    // between bytes, even inside a character: the first Path line is 14 characters of prefix, 21
    // bytes of three characters each and the backslash, 78 in all, and one more byte would make
    // 81. The text "1\n2" cannot stand in a quoted line, so it becomes hex(1), which keeps its
    // type a plain string.
    const struct {
        const char* name;
        std::string text;
        bool bExpandable;
        const char* line;
    } cases[] = {
        {"a\"b\\c", "x\\y\"z", false, "\"a\\\"b\\\\c\"=\"x\\\\y\\\"z\""},
        {"", "", false, "@=\"\""},
        {"e", "", true, "\"e\"=hex(2):00,00"},
        {"Path", "%SystemRoot%\\system32;%SystemRoot%", true,
         "\"Path\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\\\n"
         "  00,25,00,5c,00,73,00,79,00,73,00,74,00,65,00,6d,00,33,00,32,00,3b,00,25,00,\\\n"
         "  53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,00,00,00"},
        {"two", "1\n2", false, "\"two\"=hex(1):31,00,0a,00,32,00,00,00"},
    };
    for (const auto& c : cases) {
        RegistryFile file("[HKEY_LOCAL_MACHINE\\K]\n");
        EXPECT_EQ(file.SetString("K", c.name, c.text, c.bExpandable), Edit::Changed);
        EXPECT_EQ(file.Serialize(), std::string("[HKEY_LOCAL_MACHINE\\K]\n") + c.line + "\n");
        // Reading the output back shows that escaping, wrapping and the terminator are undone by
        // the parser, apart from the exact form compared above.
        const RegistryFile reread(file.Serialize());
        const RegistryFile::Value* pValue = reread.FindValue("K", c.name);
        ASSERT_NE(pValue, nullptr) << c.line;
        EXPECT_EQ(pValue->type, c.bExpandable ? Type::ExpandString : Type::String);
        EXPECT_EQ(pValue->text, c.text);
    }
}

TEST(RegistryFileTest, Utf16WithCrLfStaysSo) {
    const std::string original = Utf16Export(
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\r\n"
        "\"Directory\"=\"C:\\\\Spool\\\\\"\r\n"
        "\"Port\"=dword:00000203\r\n"
        "\r\n");
    RegistryFile file(original);
    // Without an edit the bytes come back exactly, before any change is tried.
    EXPECT_EQ(file.Serialize(), original);
    EXPECT_EQ(String(file, "SOFTWARE\\Zep\\ZepLPDServer", "Directory"), "C:\\Spool\\");
    // 10515 is 0x2913, and the new number takes the place of the old line.
    EXPECT_EQ(file.SetDword("SOFTWARE\\Zep\\ZepLPDServer", "Port", 10515), Edit::Changed);
    // Text is passed in as UTF-8, so the two bytes C3 A9 are one character and must become the
    // single unit E9 in the UTF-16 output.
    EXPECT_EQ(file.SetString("SOFTWARE\\Zep\\ZepLPDServer", "Name", "caf\xC3\xA9", false),
              Edit::Changed);
    EXPECT_EQ(file.Serialize(), Utf16Export("Windows Registry Editor Version 5.00\r\n"
                                            "\r\n"
                                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\r\n"
                                            "\"Directory\"=\"C:\\\\Spool\\\\\"\r\n"
                                            "\"Port\"=dword:00002913\r\n"
                                            "\"Name\"=\"caf\xE9\"\r\n"
                                            "\r\n"));
}

TEST(RegistryFileTest, NewLinesTakeTheLineEndTheFileMostlyUses) {
    // Only the added line is given the commoner line end, and the mixed ones already there stay as
    // they are. The first row has two CR LF against one LF, so the new line ends in CR LF. The
    // second has one against two and gets LF. The third also keeps its UTF-8 byte-order mark.
    const struct {
        std::string original;
        std::string expected;
    } cases[] = {
        {"[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=\"\"\r\n\"b\"=\"\"\n",
         "[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=\"\"\r\n\"b\"=\"\"\n\"n\"=\"\"\r\n"},
        {"[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=\"\"\n\"b\"=\"\"\n",
         "[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=\"\"\n\"b\"=\"\"\n\"n\"=\"\"\n"},
        {"\xEF\xBB\xBF[HKEY_LOCAL_MACHINE\\K]\r\n",
         "\xEF\xBB\xBF[HKEY_LOCAL_MACHINE\\K]\r\n\"n\"=\"\"\r\n"},
    };
    for (const auto& c : cases) {
        RegistryFile file(c.original);
        EXPECT_EQ(file.SetString("K", "n", "", false), Edit::Changed);
        EXPECT_EQ(file.Serialize(), c.expected);
    }
}

// A file cut anywhere: every byte is kept, and the values whose lines are complete are read.
TEST(RegistryFileTest, TruncatedFileKeepsWhatParses) {
    const std::string whole =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n"
        "\"one\"=\"1\"\r\n\"two\"=hex(2):41,00,\\\r\n  42,00,00,00\r\n\"three\"=dword:00000003\r\n";
    for (const std::string& bytes : {whole, Utf16Export(whole)}) {
        // The loop includes both the empty and the whole file. In the UTF-16 form, an odd length
        // cuts a unit in half, and that lone byte must be written back too.
        for (size_t n = 0; n <= bytes.size(); ++n) {
            const RegistryFile file(bytes.substr(0, n));
            EXPECT_EQ(file.Serialize(), bytes.substr(0, n));
            // The offset where the "two" line starts, and so the shortest length at which the line
            // of "one" is complete with its line end. For UTF-16, substr(2) drops the two bytes
            // that come before the text, which do not occur again in the middle of the file.
            const size_t nAfterOne =
                bytes.find(bytes == whole ? "\"two\"" : Utf16Export("\"two\"").substr(2));
            if (n >= nAfterOne) {
                EXPECT_EQ(String(file, "K", "one"), "1") << n;
            }
        }
    }
}

// Random bytes built from the format's own tokens: parsing never fails, serialising gives the
// bytes back, and edits take effect and read back the same from the edited bytes.
TEST(RegistryFileTest, AnyBytesParseAndEdit) {
    using namespace std::string_view_literals;
    // The tokens, separated by '|'.
    constexpr std::string_view kTokens =
        "[|]|\\|\"|=|@|-|;|,| |\r|\n|\r\n|\xFF\xFE|\xEF\xBB\xBF|\xFF|\0|\xD8|\xDC|HKLM|"
        "HKEY_LOCAL_MACHINE|K|k|n|hex(2):|hex:|dword:|00|4|41,00,\\\n|hex:01,\\|REGEDIT4|"
        "[HKLM\\K]\n|[-HKLM\\K]\n|\"n\"="sv;
    // One token contains a zero byte, so the list needs the sv suffix: built from a plain
    // character pointer, the view would end at that byte.
    std::vector<std::string_view> tokens;
    for (size_t nStart = 0; nStart <= kTokens.size();) {
        // After the last token find returns npos, which min turns into the list's size. nStart
        // then becomes one more than the size and ends the loop.
        const size_t nEnd = std::min(kTokens.find('|', nStart), kTokens.size());
        tokens.push_back(kTokens.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    // The fixed seed gives the same sequence on every run, so a failing case can be repeated.
    // Plain remainders are used because the standard distributions may give different results from
    // one library to another.
    std::mt19937 random(1179);
    for (int nCase = 0; nCase < 500; ++nCase) {
        std::string bytes;
        const size_t nTokens = random() % 40;
        for (size_t n = 0; n < nTokens; ++n) {
            bytes += tokens[random() % tokens.size()];
        }
        RegistryFile file(bytes);
        ASSERT_EQ(file.Serialize(), bytes);
        std::vector<std::string> names;
        // The result is ignored because the random bytes may or may not contain K. The call only
        // has to cope with them.
        file.ValueNames("K", names);

        // The text needs both escapes when quoted, and every other case writes it as hex instead.
        // Changed is certain because no token has the letter v or the digits 7 and 6 that would
        // spell it in hex.
        ASSERT_EQ(file.SetString("K", "n", "v\\\"", nCase % 2 == 0), Edit::Changed);
        ASSERT_EQ(file.SetDword("k\\Sub", "d", 7), Edit::Changed);
        ASSERT_NE(file.CreateKey("New"), Edit::Rejected);
        // A lone C3 is an incomplete UTF-8 sequence. The edit must accept it, but its stored form
        // is left open: the check below asks only that the edited document and its reread bytes
        // agree.
        ASSERT_EQ(file.SetString("K", "bad", "\xC3", false), Edit::Changed);
        const RegistryFile reread(file.Serialize());
        ASSERT_EQ(String(file, "K", "bad"), String(reread, "K", "bad"));
        // The list holds copies of both documents, so this also shows that a copy keeps the edits.
        // The lookups use other case than the calls that set the values.
        for (const RegistryFile& edited : {file, reread}) {
            ASSERT_EQ(String(edited, "K", "n"), "v\\\"") << bytes;
            const RegistryFile::Value* pDword = edited.FindValue("K\\sub", "D");
            ASSERT_TRUE(pDword && pDword->type == Type::Dword && pDword->dword == 7) << bytes;
            ASSERT_TRUE(edited.KeyExists("new")) << bytes;
        }
    }
}

}  // namespace
