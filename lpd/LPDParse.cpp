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

}  // namespace

bool LPDParseNumber(const char* text, int* value) {
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    // From here the rules of strtol on a 32-bit long: white space, an optional sign, digits,
    // saturating at the limits; without digits nothing is consumed.
    const char* p = text;
    while (IsConversionSpace(*p)) {
        ++p;
    }
    const bool bNegative = *p == '-';
    if (*p == '+' || *p == '-') {
        ++p;
    }
    if (*p < '0' || *p > '9') {
        *value = 0;
        return *text == '\0';
    }
    // One past the largest magnitude is enough to tell both limits apart.
    constexpr int64_t kCap = int64_t{INT32_MAX} + 2;
    int64_t nMagnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (nMagnitude < kCap) {
            nMagnitude = nMagnitude * 10 + (*p - '0');
        }
    }
    const int64_t nSigned = bNegative ? -nMagnitude : nMagnitude;
    *value = static_cast<int>(nSigned > INT32_MAX   ? INT32_MAX
                              : nSigned < INT32_MIN ? INT32_MIN
                                                    : nSigned);
    return *p == '\0';
}
