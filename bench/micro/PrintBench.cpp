// The print job's copy of its data file to the output device, in 1024-byte chunks, and the
// spool file that reception writes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/micro/MicroSupport.h"
#include "spool/CLPDJob.h"
#include "spool/CLPDSpoolFile.h"

namespace {

// A file of size bytes at path.
void MakeFile(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string block(65536, 'x');
    for (size_t nDone = 0; nDone < size; nDone += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - nDone)));
    }
}

// Arguments: the data file's size; 0 prints to /dev/null, 1 to a regular file of the folder.
void BM_Print(benchmark::State& state) {
    const size_t nSize = static_cast<size_t>(state.range(0));
    const bool bToFile = state.range(1) != 0;
    const std::string& folder = micro::Folder().Path();
    const std::string master = folder + "master" + std::to_string(nSize);
    const std::string data = folder + "dfA001bench.0001";
    // Only a file of the folder is ever emptied or deleted here.
    const std::string file = folder + "device.prn";
    const std::string device = bToFile ? file : "/dev/null";
    MakeFile(master, nSize);
    if (bToFile) {
        MakeFile(file, 0);
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Print deletes the file its job names: each round prints a new name of the same file.
        if (link(master.c_str(), data.c_str()) != 0) {
            state.SkipWithError("link failed");
            break;
        }
        if (bToFile && (state.iterations() % 256) == 0) {
            MakeFile(file, 0);
        }
        CLPDJob job(nullptr);
        job.AddDataFile(data.c_str(), "dfA001bench");
        state.ResumeTiming();
        if (job.Print(device.c_str()) != 1) {
            state.SkipWithError("Print failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nSize));
    std::remove(master.c_str());
    std::remove(file.c_str());
}
BENCHMARK(BM_Print)
    ->Args({1024, 0})
    ->Args({1 << 20, 0})
    ->Args({1024, 1})
    ->Args({1 << 20, 1})
    ->Unit(benchmark::kMicrosecond);

// A spool file as reception writes it: created, written in pieces of up to 16384 bytes,
// closed, and (here) deleted again.
void BM_SpoolFile(benchmark::State& state) {
    const size_t nSize = static_cast<size_t>(state.range(0));
    const std::string& folder = micro::Folder().Path();
    const std::string piece(LPD_RECEIVE_CHUNK, 'x');
    uint32_t nTick = 0;
    for (auto _ : state) {
        CLPDSpoolFile file;
        if (!file.Create(folder.c_str(), "dfA001bench", ++nTick)) {
            state.SkipWithError("create failed");
            break;
        }
        for (size_t nDone = 0; nDone < nSize; nDone += piece.size()) {
            file.Write(piece.data(), std::min(piece.size(), nSize - nDone));
        }
        benchmark::DoNotOptimize(file.Close());
        file.Discard();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nSize));
}
BENCHMARK(BM_SpoolFile)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
