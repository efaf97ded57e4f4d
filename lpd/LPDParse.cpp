#include "lpd/LPDParse.h"

#include <cstdint>

int LPDParseLine(char** operands, int* count, int max, char* line) {
    if (operands == nullptr || count == nullptr) {
        return 0;
    }
    // An empty line has no operands; the count is written so that no earlier count stays.
    *count = 0;
    if (line == nullptr || *line == '\0') {
        return 0;
    }
    // The code byte is signed: bytes 0x80 to 0xFF give -128 to -1.
    const int code = static_cast<signed char>(*line);
    char* p = line + 1;
    while (*p != '\0' && *count < max) {
        operands[(*count)++] = p;
        while (*p != ' ' && *p != '\n' && *p != '\0') {
            ++p;
        }
        if (*p != '\0') {
            *p++ = '\0';
        }
        while (*p == ' ') {
            ++p;
        }
    }
    return code;
}

namespace {

bool IsConversionSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal operand read by the rules of strtol: blanks and tabs, then white space, an
// optional sign and digits; without digits nothing is consumed.
struct Decimal {
    bool bWhole;          // the whole text is the number
    bool bNegative;       // a minus sign came before the digits
    uint64_t nMagnitude;  // the digits' value, at most the cap given
};

Decimal ParseDecimal(const char* text, uint64_t nCap) {
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    const char* p = text;
    while (IsConversionSpace(*p)) {
        ++p;
    }
    const bool bNegative = *p == '-';
    if (*p == '+' || *p == '-') {
        ++p;
    }
    if (*p < '0' || *p > '9') {
        return {*text == '\0', false, 0};
    }
    uint64_t nMagnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const auto nDigit = static_cast<uint64_t>(*p - '0');
        nMagnitude = nMagnitude > (nCap - nDigit) / 10 ? nCap : nMagnitude * 10 + nDigit;
    }
    return {*p == '\0', bNegative, nMagnitude};
}

}  // namespace

bool LPDParseNumber(const char* text, int* value) {
    // One past the largest magnitude is enough to tell both limits apart.
    const Decimal number = ParseDecimal(text, uint64_t{INT32_MAX} + 2);
    const int64_t nSigned = number.bNegative ? -static_cast<int64_t>(number.nMagnitude)
                                             : static_cast<int64_t>(number.nMagnitude);
    *value = static_cast<int>(nSigned > INT32_MAX   ? INT32_MAX
                              : nSigned < INT32_MIN ? INT32_MIN
                                                    : nSigned);
    return number.bWhole;
}

bool LPDParseCount(const char* text, int64_t* value) {
    // One past the largest negative magnitude tells a count that does not fit.
    constexpr uint64_t kLargest = uint64_t{INT64_MAX};
    const Decimal number = ParseDecimal(text, kLargest + 2);
    if (!number.bWhole || number.nMagnitude > kLargest + (number.bNegative ? 1 : 0)) {
        return false;
    }
    *value = number.bNegative ? static_cast<int64_t>(0 - number.nMagnitude)
                              : static_cast<int64_t>(number.nMagnitude);
    return true;
}
