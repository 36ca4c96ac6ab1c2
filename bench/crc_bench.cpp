// In-process CRC-32 throughput, in bytes per second: the slicing tables (the method UpdateCrc
// used before folding, and still its fallback) beside the carry-less multiplication folding and
// UpdateCrc itself, on a buffer of the stored copy's chunk size (32768 bytes, what FlushOutput
// hands over), a short one and a large one.
//
//     build/bench/bin/crc_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "zip/unzip/crc32.h"
#include "zip/unzip/streams.h"

namespace {

const std::vector<std::uint8_t>& Data() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> bytes(1 << 20);
        std::mt19937 random(1);
        for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
        return bytes;
    }();
    return data;
}

void Run(benchmark::State& state, std::uint32_t (*update)(std::uint32_t, const std::uint8_t*, std::size_t)) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const std::uint8_t* bytes = Data().data();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (auto _ : state) {
        crc = update(crc, bytes, size);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Tables(benchmark::State& state) { Run(state, zip::crc32::UpdateWithTables); }

void Folding(benchmark::State& state) {
    if (!zip::crc32::FoldingAvailable()) {
        state.SkipWithError("this processor has no PCLMULQDQ or SSE4.1");
        return;
    }
    Run(state, zip::crc32::UpdateWithFolding);
}

// The engine's entry point, with its dispatch, on the extraction state.
void UpdateCrc(benchmark::State& state) {
    const std::int32_t size = static_cast<std::int32_t>(state.range(0));
    const std::uint8_t* bytes = Data().data();
    zip::State.RunningCrc = 0xFFFFFFFFu;
    for (auto _ : state) {
        zip::UpdateCrc(bytes, size);
        benchmark::DoNotOptimize(zip::State.RunningCrc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(Tables)->Arg(100)->Arg(32768)->Arg(1 << 20);
BENCHMARK(Folding)->Arg(100)->Arg(32768)->Arg(1 << 20);
BENCHMARK(UpdateCrc)->Arg(100)->Arg(32768)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
