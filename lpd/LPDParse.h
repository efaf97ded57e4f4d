// The tokenizer and number parser of LPD lines.
#pragma once

#include <cstdint>

#include "support/LPDProtocol.h"

// Splits line in place into a one-byte code (sign-extended) and at most max operands,
// separated by spaces and line feeds only. Returns the code; 0 with no operands for an empty
// or missing line.
int LPDParseLine(char** operands, int* count, int max, char* line);

// A decimal operand as a signed 32-bit value (saturating); true only when the whole text is
// the number.
bool LPDParseNumber(const char* text, int* value);

// A byte count as a signed 64-bit value, by the same rules; false when the text is not a
// number or the number does not fit, and value is then unchanged.
bool LPDParseCount(const char* text, int64_t* value);
