// In-process throughput of the Inflate decoder, in bytes of output per second, beside zlib's
// inflate on the same Deflate stream (zlib is a peer here, never part of the product).
//
// The data: about 30 MB of this machine's files in a fixed order, a third each of text
// (/usr/share/doc), C and C++ headers (/usr/include) and shared libraries, deflated once with
// zlib at level 6. Inflate runs as entry extraction runs it: input read from a file in tmpfs in
// 2048-byte blocks, output flushed to /dev/null with the CRC-32 computed. zlib inflates from
// memory into a 32768-byte buffer, with and without a CRC-32 over its output, and with the same
// input blocks, output windows and CRC as Inflate. When the build finds libdeflate, its
// whole-buffer decompression of the same stream (the whole output in one call, with and without
// its CRC-32) runs beside them: the fastest software inflate there is to compare with.
//
//     build/bench/bin/inflate_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#ifdef BRUNELAQUE_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "zip/unzip/decoders.h"
#include "zip/unzip/gears.h"
#include "zip/unzip/results.h"
#include "zip/unzip/streams.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Regular files under `root` whose name passes `wanted`, in path order, up to `budget` bytes.
void Collect(const fs::path& root, bool (*wanted)(const fs::path&), std::size_t budget, Bytes& out) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         it != end; it.increment(error)) {
        if (!error && it->is_regular_file(error) && !it->is_symlink(error) && wanted(it->path())) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    const std::size_t limit = out.size() + budget;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out.insert(out.end(), content.begin(), content.end());
        if (out.size() >= limit) break;
    }
}

struct Corpus {
    Bytes plain;
    Bytes deflated;
    std::string path;  // the deflated stream in tmpfs
};

const Corpus& TheCorpus() {
    static const Corpus corpus = [] {
        Corpus c;
        constexpr std::size_t Third = 10u << 20;
        Collect(
            "/usr/share/doc", [](const fs::path& p) { return p.extension() != ".gz"; }, Third, c.plain);
        Collect(
            "/usr/include", [](const fs::path& p) { return p.extension() == ".h"; }, Third, c.plain);
        Collect(
            "/usr/lib/x86_64-linux-gnu",
            [](const fs::path& p) { return p.filename().string().find(".so") != std::string::npos; }, Third, c.plain);

        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        c.deflated.resize(deflateBound(&z, static_cast<uLong>(c.plain.size())));
        z.next_in = c.plain.data();
        z.avail_in = static_cast<uInt>(c.plain.size());
        z.next_out = c.deflated.data();
        z.avail_out = static_cast<uInt>(c.deflated.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
        c.deflated.resize(z.total_out);
        deflateEnd(&z);

        c.path = "/dev/shm/inflate_bench_" + std::to_string(::getpid()) + ".deflate";
        std::ofstream(c.path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.deflated.data()), static_cast<std::streamsize>(c.deflated.size()));
        return c;
    }();
    return corpus;
}

// One extraction's worth of ExtractionState around Inflate, opened as ExtractEntry opens it.
void InflateOnce(const Corpus& corpus, bool fastGear, benchmark::State& state) {
    using zip::State;
    zip::EntryStart start;
    platform::OpenForReading(corpus.path.c_str(), start.ArchiveFile);
    // The file layer replaces or refuses what is not a regular file; the sink is opened directly.
    start.OutputFile.native = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    start.CompressedSize = static_cast<std::int32_t>(corpus.deflated.size());
    start.UncompressedSize = static_cast<std::int32_t>(corpus.plain.size());
    zip::BeginEntry(start);
    zip::SetGear(fastGear ? zip::BestGear() : zip::Gear::Plain);
    const zip::ExtractResult result = zip::Inflate();
    zip::SetGear(zip::BestGear());
    platform::CloseFile(State.ArchiveFile);
    platform::CloseFile(State.OutputFile);
    State.OutputWindow.reset();
    const auto crc = static_cast<uLong>(~State.RunningCrc);
    if (result != zip::ExtractOk || crc != crc32(0, corpus.plain.data(), static_cast<uInt>(corpus.plain.size()))) {
        state.SkipWithError("Inflate did not reproduce the data");
    }
}

void BM_Inflate(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    for (auto _ : state) InflateOnce(corpus, true, state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.plain.size()));
}

void BM_InflatePlainBitReader(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    for (auto _ : state) InflateOnce(corpus, false, state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.plain.size()));
}

// zlib from memory into a 32768-byte buffer, emptied each time it fills, as an extractor
// would write it out; state.range(0) = 1 adds the CRC-32 of the output.
void BM_ZlibInflate(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    const bool withCrc = state.range(0) != 0;
    Bytes buffer(zip::WindowSize);
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(corpus.deflated.data());
        z.avail_in = static_cast<uInt>(corpus.deflated.size());
        uLong crc = crc32(0, nullptr, 0);
        int status = Z_OK;
        while (status == Z_OK) {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            status = inflate(&z, Z_NO_FLUSH);
            const auto produced = static_cast<uInt>(buffer.size() - z.avail_out);
            if (withCrc) crc = crc32(crc, buffer.data(), produced);
            benchmark::DoNotOptimize(buffer.data());
        }
        if (status != Z_STREAM_END || z.total_out != corpus.plain.size()) state.SkipWithError("zlib failed");
        benchmark::DoNotOptimize(crc);
        inflateEnd(&z);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.plain.size()));
}

// zlib with Inflate's input and output: the stream read from the tmpfs file in 2048-byte
// blocks, the output written to /dev/null in 32768-byte windows, with zlib's CRC-32.
void BM_ZlibInflateSameIo(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    Bytes input(zip::InputBlockSize), window(zip::WindowSize);
    const int sink = ::open("/dev/null", O_WRONLY);
    for (auto _ : state) {
        const int source = ::open(corpus.path.c_str(), O_RDONLY);
        z_stream z{};
        inflateInit2(&z, -15);
        uLong crc = crc32(0, nullptr, 0);
        int status = Z_OK;
        z.next_out = window.data();
        z.avail_out = static_cast<uInt>(window.size());
        while (status == Z_OK) {
            if (z.avail_in == 0) {
                const ssize_t got = ::read(source, input.data(), input.size());
                if (got <= 0) break;
                z.next_in = input.data();
                z.avail_in = static_cast<uInt>(got);
            }
            status = inflate(&z, Z_NO_FLUSH);
            if (z.avail_out == 0 || status == Z_STREAM_END) {
                const auto produced = static_cast<uInt>(window.size() - z.avail_out);
                crc = crc32(crc, window.data(), produced);
                if (::write(sink, window.data(), produced) != static_cast<ssize_t>(produced)) status = Z_ERRNO;
                z.next_out = window.data();
                z.avail_out = static_cast<uInt>(window.size());
            }
        }
        if (status != Z_STREAM_END || z.total_out != corpus.plain.size()) state.SkipWithError("zlib failed");
        benchmark::DoNotOptimize(crc);
        inflateEnd(&z);
        ::close(source);
    }
    ::close(sink);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.plain.size()));
}

#ifdef BRUNELAQUE_BENCH_LIBDEFLATE
// libdeflate from memory into one buffer of the whole output, in one call; state.range(0) = 1
// adds libdeflate's CRC-32 of the output.
void BM_LibdeflateWhole(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    const bool withCrc = state.range(0) != 0;
    Bytes output(corpus.plain.size());
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr) {
        state.SkipWithError("libdeflate_alloc_decompressor failed");
        return;
    }
    for (auto _ : state) {
        if (libdeflate_deflate_decompress(decompressor, corpus.deflated.data(), corpus.deflated.size(), output.data(),
                                          output.size(), nullptr) != LIBDEFLATE_SUCCESS) {
            state.SkipWithError("libdeflate failed");
            break;
        }
        std::uint32_t crc = 0;
        if (withCrc) crc = libdeflate_crc32(0, output.data(), output.size());
        benchmark::DoNotOptimize(output.data());
        benchmark::DoNotOptimize(crc);
    }
    libdeflate_free_decompressor(decompressor);
    if (output != corpus.plain) state.SkipWithError("libdeflate did not reproduce the data");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.plain.size()));
}
BENCHMARK(BM_LibdeflateWhole)->Arg(0)->Arg(1)->ArgName("crc")->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflatePlainBitReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(0)->Arg(1)->ArgName("crc")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflateSameIo)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const Corpus& corpus = TheCorpus();
    std::printf("data: %.1f MB, deflated to %.1f MB by zlib level 6\n", static_cast<double>(corpus.plain.size()) / 1e6,
                static_cast<double>(corpus.deflated.size()) / 1e6);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(corpus.path.c_str());
    return 0;
}
