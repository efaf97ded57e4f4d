// The tokenizer that every command line, sub-command line and control-file line goes through.
#include <benchmark/benchmark.h>

#include <cstring>

#include "lpd/LPDParse.h"

namespace {

void BM_LPDParseLine(benchmark::State& state) {
    // The literal is split after \x03 because a hex escape takes in every hex digit after it:
    // joined, it would swallow the 1024.
    static const char kLine[] =
        "\x03"
        "1024 dfA123workstation.example.org\n";
    char line[sizeof kLine];
    char* operands[LPD_MAX_OPERANDS];
    int nOperands = 0;
    for (auto _ : state) {
        // The parser gets a writable buffer, so each round starts from a fresh copy, whose cost is
        // in the figure.
        std::memcpy(line, kLine, sizeof kLine);
        benchmark::DoNotOptimize(LPDParseLine(operands, &nOperands, LPD_MAX_OPERANDS, line));
        benchmark::DoNotOptimize(nOperands);
    }
}
BENCHMARK(BM_LPDParseLine);

void BM_LPDParseNumber(benchmark::State& state) {
    int nValue = 0;
    for (auto _ : state) {
        // 268435456 is 2^28, so it still fits a 32-bit int.
        benchmark::DoNotOptimize(LPDParseNumber("268435456", &nValue));
        benchmark::DoNotOptimize(nValue);
    }
}
BENCHMARK(BM_LPDParseNumber);

}  // namespace
