/*
 * Runs the line splitter and the two number parsers over tables of inputs, with a few direct calls
 * for pointers, limits and missing arguments. The splitter takes the first byte as the code and
 * cuts the rest into operands inside the caller's buffer, so each test gives it a writable line.
 * The two number parsers differ on purpose in what they do with text they cannot take whole:
 * LPDParseNumber clamps to the range of int and stores what it has read, while LPDParseCount
 * refuses and stores nothing. Quote makes the control bytes of an input readable in failure
 * messages.
 */
#include "lpd/LPDParse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct LineCase {
    const char* name;
    std::string line;
    int code;
    std::vector<std::string> operands;
};

std::string Quote(const std::string& text) {
    std::string quoted;
    // Unsigned, because a negative char would be widened and printed as FFFFFFC1, which does not
    // fit the buffer. As it is, "\x03lp\r" becomes "[03]lp[0D]".
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            quoted += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "[%02X]", c);
            quoted += hex;
        }
    }
    return quoted;
}

// Twenty operands, four more than are taken. The literal is split because a hex escape takes in
// every hex digit after it: "\x05a" would be one escape.
const std::string kTwentyOperands =
    "\x05"
    "a b c d e f g h i j k l m n o p q r s t";

// The first operand starts right after the code, so a space there ends an empty one. A space or
// line feed ends an operand and the spaces after it are skipped, but a line feed met next ends
// another, empty operand: "lp \nroot" gives "lp", "" and "root". The code is a signed byte: 0xC1
// is 193 - 256 = -63.
const LineCase kLineCases[] = {
    {"Empty line is code 0", "", 0, {}},
    {"Code alone", "\x03", 3, {}},
    {"Queue name", "\x03lp", 3, {"lp"}},
    {"Line feed ends the operand", "\x03lp\n", 3, {"lp"}},
    {"Carriage return stays in the operand", "\x03lp\r", 3, {"lp\r"}},
    {"Spaces only give one empty operand", "\x03   ", 3, {""}},
    {"Space after the code gives an empty first operand", "\x03 lp", 3, {"", "lp"}},
    {"Runs of spaces separate once", "\x05lp   root   12", 5, {"lp", "root", "12"}},
    {"Trailing spaces give no empty operand", "\x03lp   ", 3, {"lp"}},
    {"Tab does not separate", "\x05lp\troot", 5, {"lp\troot"}},
    {"Line feed separates",
     "\x02"
     "12 dfA001\nrest",
     2,
     {"12", "dfA001", "rest"}},
    {"Spaces after a line feed are skipped", "\x05lp\n  root", 5, {"lp", "root"}},
    {"Line feed after a space gives an empty operand", "\x05lp \nroot", 5, {"lp", "", "root"}},
    {"High byte is sign-extended", "\xC1lp", -63, {"lp"}},
    {"Byte 0x80 is the lowest code", "\x80", -128, {}},
    {"Sixteen of twenty operands",
     kTwentyOperands,
     5,
     {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"}},
};

TEST(LPDParseLineTest, SplitsCodeAndOperands) {
    for (const LineCase& test : kLineCases) {
        SCOPED_TRACE(std::string(test.name) + ": " + Quote(test.line));
        // A copy with its own terminator, since the parser writes into the line and the table is
        // const.
        std::vector<char> line(test.line.begin(), test.line.end());
        line.push_back('\0');
        char* operands[LPD_MAX_OPERANDS] = {};
        int count = -1;
        EXPECT_EQ(test.code, LPDParseLine(operands, &count, LPD_MAX_OPERANDS, line.data()));
        std::vector<std::string> got;
        for (int i = 0; i < count; ++i) {
            got.emplace_back(operands[i]);
        }
        EXPECT_EQ(test.operands, got);
    }
}

TEST(LPDParseLineTest, OperandsPointIntoTheLine) {
    char line[] = "\x05lp root";
    char* operands[LPD_MAX_OPERANDS] = {};
    int count = 0;
    ASSERT_EQ(5, LPDParseLine(operands, &count, LPD_MAX_OPERANDS, line));
    ASSERT_EQ(2, count);
    // Nothing is copied: "lp" starts at 1, "root" at 4, and the space at 3 has become the
    // terminator of "lp". The operands are therefore valid only as long as the line is.
    EXPECT_EQ(line + 1, operands[0]);
    EXPECT_EQ(line + 4, operands[1]);
    EXPECT_EQ('\0', line[3]);
}

TEST(LPDParseLineTest, MaxLimitsTheOperands) {
    char line[] = "\x05lp root 12";
    char* operands[LPD_MAX_OPERANDS] = {};
    int count = 0;
    ASSERT_EQ(5, LPDParseLine(operands, &count, 2, line));
    ASSERT_EQ(2, count);
    EXPECT_STREQ("lp", operands[0]);
    EXPECT_STREQ("root", operands[1]);
    // The third operand is still in the line, at 9, but the count of 2 does not tell the caller
    // that anything was left over.
    EXPECT_STREQ("12", line + 9);
}

TEST(LPDParseLineTest, MissingArgumentsGiveZero) {
    char line[] = "\x03lp";
    char* operands[LPD_MAX_OPERANDS] = {};
    int count = 7;
    // Without a place for the operands or the count, the call returns before it writes anything.
    // The 0 is also the code of an empty line, so the result alone does not tell the two apart.
    EXPECT_EQ(0, LPDParseLine(nullptr, &count, LPD_MAX_OPERANDS, line));
    EXPECT_EQ(0, LPDParseLine(operands, nullptr, LPD_MAX_OPERANDS, line));
    EXPECT_EQ(7, count);
    EXPECT_STREQ("\x03lp", line);
    // A missing or empty line has no operands: no count of an earlier line stays.
    EXPECT_EQ(0, LPDParseLine(operands, &count, LPD_MAX_OPERANDS, nullptr));
    EXPECT_EQ(0, count);
    char empty[] = "";
    // Set again so that the 0 expected below has to come from this call.
    count = 7;
    EXPECT_EQ(0, LPDParseLine(operands, &count, LPD_MAX_OPERANDS, empty));
    EXPECT_EQ(0, count);
}

struct NumberCase {
    std::string text;
    bool valid;
    int value;
};

// Refused text still gives the digits read before the bad character: "12x" is false with 12. Blank
// text is a valid 0, yet " \r" is refused, although a carriage return before digits is skipped.
// Too large a number is valid and clamped: "2147483648" gives 2147483647. The lowest int is
// written as -2147483647 - 1 because 2147483648 is no int literal.
const NumberCase kNumberCases[] = {
    {"12", true, 12},
    {" 12", true, 12},
    {"\t12", true, 12},
    {"+12", true, 12},
    {"-1", true, -1},
    {"0", true, 0},
    {"", true, 0},
    {" \t ", true, 0},
    {"12x", false, 12},
    {"-", false, 0},
    {"+", false, 0},
    {"12\r", false, 12},
    {"12 ", false, 12},
    {"\r12", true, 12},
    {"\n-7", true, -7},
    {" \r", false, 0},
    {"x12", false, 0},
    {"--1", false, 0},
    {"2147483647", true, 2147483647},
    {"2147483648", true, 2147483647},
    {"99999999999999999999", true, 2147483647},
    {"-2147483648", true, -2147483647 - 1},
    {"-2147483649", true, -2147483647 - 1},
    {"-99999999999999999999", true, -2147483647 - 1},
};

TEST(LPDParseNumberTest, WholeTextIsTheNumber) {
    for (const NumberCase& test : kNumberCases) {
        SCOPED_TRACE(Quote(test.text));
        // No case expects 12345, so a call that stores nothing fails, for refused text too.
        int value = 12345;
        EXPECT_EQ(test.valid, LPDParseNumber(test.text.c_str(), &value));
        EXPECT_EQ(test.value, value);
    }
}

}  // namespace

namespace {

struct CountCase {
    std::string text;
    bool valid;
    int64_t value;  // 77 when not valid: the value is left as it was
};

// 2147483648, which LPDParseNumber clamps, is an ordinary count here. One past either 64-bit limit
// is refused, and so is 18446744073709551616, which is 2^64 and would pass as 0 if the sum were
// allowed to wrap.
TEST(LPDParseCountTest, CountsAreSixtyFourBitAndOneThatDoesNotFitIsRefused) {
    for (const CountCase& test : {
             CountCase{"12", true, 12},
             CountCase{" -5", true, -5},
             CountCase{"0", true, 0},
             CountCase{"2147483648", true, 2147483648},
             CountCase{"2148532224", true, 2148532224},
             CountCase{"9223372036854775807", true, INT64_MAX},
             CountCase{"-9223372036854775808", true, INT64_MIN},
             CountCase{"9223372036854775808", false, 77},
             CountCase{"-9223372036854775809", false, 77},
             CountCase{"18446744073709551616", false, 77},
             CountCase{"99999999999999999999999999", false, 77},
             CountCase{"12x", false, 77},
             CountCase{"-", false, 77},
         }) {
        SCOPED_TRACE(Quote(test.text));
        int64_t value = 77;
        EXPECT_EQ(test.valid, LPDParseCount(test.text.c_str(), &value));
        EXPECT_EQ(test.value, value);
    }
}

}  // namespace
