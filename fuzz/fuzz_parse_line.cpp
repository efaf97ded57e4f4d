// LPDParseLine and LPDParseNumber over any line of up to 255 bytes: every operand lies inside
// the line and ends there, and the count never exceeds the maximum.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lpd/LPDParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char line[LPD_MAX_LINE + 1];
    size_t length = size < LPD_MAX_LINE ? size : LPD_MAX_LINE;
    std::memcpy(line, data, length);
    line[length] = '\0';

    char* operands[LPD_MAX_OPERANDS];
    int count = -1;
    LPDParseLine(operands, &count, LPD_MAX_OPERANDS, line);
    if (count < 0 || count > LPD_MAX_OPERANDS) {
        std::abort();
    }
    for (int i = 0; i < count; ++i) {
        if (operands[i] < line || operands[i] > line + length) {
            std::abort();
        }
        int value = 0;
        LPDParseNumber(operands[i], &value);
    }
    return 0;
}
