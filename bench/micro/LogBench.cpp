// The log line and what it reads first: the spool directory from the settings store. Every
// job logs two lines and names two spool files, each reading the directory afresh.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/micro/MicroSupport.h"
#include "platform/Settings.h"
#include "support/LPDLog.h"
#include "support/LPDSettings.h"

namespace {

void BM_SettingsGetString(benchmark::State& state) {
    micro::Folder();
    std::string value;
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::SettingsGetString(LPD_SERVER_KEY, "Directory", value));
    }
}
BENCHMARK(BM_SettingsGetString)->ThreadRange(1, 16)->UseRealTime();

void BM_LPDGetDirectory(benchmark::State& state) {
    micro::Folder();
    for (auto _ : state) {
        benchmark::DoNotOptimize(LPDGetDirectory());
    }
}
BENCHMARK(BM_LPDGetDirectory)->ThreadRange(1, 16)->UseRealTime();

// One line as a job logs it: the directory, the time stamp, and the file opened, appended to
// and closed.
void BM_LPDLog(benchmark::State& state) {
    micro::Folder();
    for (auto _ : state) {
        LPDLog("Queue %s, job accepted\r\n", "lp");
    }
}
BENCHMARK(BM_LPDLog)->ThreadRange(1, 16)->UseRealTime();

}  // namespace
