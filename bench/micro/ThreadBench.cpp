// What starting a connection's worker costs the accept thread: a Thread started with a
// routine that releases its own Thread at its end, as a connection's worker does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Thread.h"

namespace {

void BM_ThreadStartSelfReleasing(benchmark::State& state) {
    std::atomic<long> nEnded{0};
    long nStarted = 0;
    for (auto _ : state) {
        auto* pThread = new platform::Thread;
        if (!pThread->Start([pThread, &nEnded] {
                delete pThread;
                ++nEnded;
            })) {
            delete pThread;
            state.SkipWithError("start failed");
            break;
        }
        ++nStarted;
        // At most as many at once as the server has connections.
        state.PauseTiming();
        while (nStarted - nEnded > 16) {
            std::this_thread::yield();
        }
        state.ResumeTiming();
    }
    while (nEnded < nStarted) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}
BENCHMARK(BM_ThreadStartSelfReleasing)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ThreadStartJoin(benchmark::State& state) {
    for (auto _ : state) {
        platform::Thread thread;
        thread.Start([] {});
        thread.Join();
    }
}
BENCHMARK(BM_ThreadStartJoin)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
