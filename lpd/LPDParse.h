// The tokenizer and number parser of LPD lines, and the protocol's constants.
#pragma once

constexpr int LPD_MAX_CONNECTIONS = 16;
constexpr int LPD_MAX_OPERANDS = 16;
constexpr int LPD_MAX_LINE = 255;
constexpr int LPD_PORT = 515;
constexpr int LPD_BACKLOG = 5;
constexpr int LPD_LINGER_SECONDS = 10;
constexpr char LPD_ACK = 0x00;
constexpr char LPD_NAK = 0x01;

// Splits line in place into a one-byte code (sign-extended) and at most max operands,
// separated by spaces and line feeds only. Returns the code; 0 with no operands for an empty
// or missing line.
int LPDParseLine(char** operands, int* count, int max, char* line);

// A decimal operand as a signed 32-bit value (saturating); true only when the whole text is
// the number.
bool LPDParseNumber(const char* text, int* value);
