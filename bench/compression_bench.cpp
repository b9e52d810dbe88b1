// Compression speed: the engine's CompressBuffer/DecompressBuffer for every algorithm and mode on
// 1 MB of text-like data, beside plain zlib and bzip2 buffer calls on the same data.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/storage/VellumCompression.h"

using namespace vellum;

namespace {

// 1 << 20 is 1,048,576 bytes. Text() returns exactly this many, so the throughput and ratio
// figures all rest on the same input length.
constexpr size_t kSize = 1 << 20;

// Deterministic text-like data: words of a small vocabulary, punctuation and line breaks.
const std::vector<uint8_t>& Text() {
    // The static local is built on the first call and then shared read-only by every benchmark.
    // Each benchmark calls Text() before its timing loop, so generating the data is not measured.
    static const std::vector<uint8_t> data = [] {
        static const char* const kWords[] = {"the",  "feed",    "item",  "reader",      "title",     "link",
                                             "news", "channel", "of",    "description", "and",       "to",
                                             "a",    "in",      "is",    "published",   "category",  "author",
                                             "RSS",  "Atom",    "2024",  "update",      "<p>",       "</p>",
                                             "http://example.org/feed", "&amp;", "subscription", "unread"};
        // The fixed seed, with plain % instead of a standard distribution, gives the same bytes on
        // every run and with every standard library, which keeps results comparable.
        std::mt19937 rng(12345);
        std::vector<uint8_t> out;
        // The loop can overshoot kSize by at most 23 bytes: the longest word has 23 characters and
        // one separator follows it, starting from kSize - 1 at the latest. The 64 spare bytes
        // therefore avoid a reallocation.
        out.reserve(kSize + 64);
        while (out.size() < kSize) {
            const char* w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
            out.insert(out.end(), w, w + std::strlen(w));
            uint32_t r = rng() % 20;
            // Of the 20 values of r, one each gives a line break, a full stop and a comma; the
            // other 17 give a space.
            out.push_back(r == 0 ? '\n' : r == 1 ? '.' : r == 2 ? ',' : ' ');
        }
        // Trims the overshoot, which may cut the last word short.
        out.resize(kSize);
        return out;
    }();
    return data;
}

void BM_Compress(benchmark::State& state) {
    const auto algorithm = static_cast<TVellumCompressionAlgorithm>(state.range(0));
    const auto mode = static_cast<TVellumCompressionMode>(state.range(1));
    const auto& in = Text();
    TVellumCompressionBuffer out;
    int64_t size = 0;
    for (auto _ : state) {
        if (!CompressBuffer(algorithm, mode, in.data(), static_cast<int64_t>(in.size()), out, size))
            state.SkipWithError("compression failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Speed is counted in uncompressed bytes, here and in the decompression benchmarks, so both
    // directions can be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
    // Compressed size over original size, so smaller is better: 262,144 bytes left of 1,048,576
    // would show as 0.25.
    state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(in.size());
}

void BM_Decompress(benchmark::State& state) {
    const auto algorithm = static_cast<TVellumCompressionAlgorithm>(state.range(0));
    const auto mode = static_cast<TVellumCompressionMode>(state.range(1));
    const auto& in = Text();
    TVellumCompressionBuffer z, out;
    int64_t zsize = 0;
    // The compressed input is prepared once, outside the timed loop. On failure there is nothing
    // valid to decompress, hence the early return.
    if (!CompressBuffer(algorithm, mode, in.data(), static_cast<int64_t>(in.size()), z, zsize)) {
        state.SkipWithError("compression failed");
        return;
    }
    for (auto _ : state) {
        // Set again on every pass, so the call starts from the full uncompressed length each time.
        int64_t size = static_cast<int64_t>(in.size());
        if (!DecompressBuffer(algorithm, z.data(), zsize, size, out)) state.SkipWithError("decompression failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void AllModes(benchmark::internal::Benchmark* b) {
    // The order must match the benchmarks: range(0) is the algorithm and range(1) the mode. The
    // three loops below give 27 runs per benchmark.
    b->ArgNames({"algorithm", "mode"});
    for (int mode = 1; mode <= 9; ++mode) b->Args({caZLIB, mode});
    for (int mode = 1; mode <= 9; ++mode) b->Args({caBZIP, mode});
    for (int mode = 1; mode <= 9; ++mode) b->Args({caPPM, mode});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Compress)->Apply(AllModes);
BENCHMARK(BM_Decompress)->Apply(AllModes);

// Plain library calls on the same data.

void BM_PlainZlibCompress2(benchmark::State& state) {
    const auto& in = Text();
    // compressBound is zlib's worst-case output size, so compress2 cannot run out of room even on
    // incompressible data.
    std::vector<uint8_t> out(compressBound(static_cast<uLong>(in.size())));
    for (auto _ : state) {
        // len goes in as the buffer's capacity and comes back as the compressed length, so it must
        // be reset on each pass.
        uLongf len = static_cast<uLongf>(out.size());
        if (compress2(out.data(), &len, in.data(), static_cast<uLong>(in.size()), static_cast<int>(state.range(0))) !=
            Z_OK)
            state.SkipWithError("compress2 failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_PlainZlibUncompress(benchmark::State& state) {
    const auto& in = Text();
    std::vector<uint8_t> z(compressBound(static_cast<uLong>(in.size()))), out(in.size());
    uLongf zlen = static_cast<uLongf>(z.size());
    compress2(z.data(), &zlen, in.data(), static_cast<uLong>(in.size()), static_cast<int>(state.range(0)));
    for (auto _ : state) {
        uLongf len = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &len, z.data(), zlen) != Z_OK) state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_PlainBzip2Compress(benchmark::State& state) {
    const auto& in = Text();
    // libbz2 asks for 1% more than the input plus 600 bytes: 1,048,576 + 10,485 + 600 = 1,059,661.
    std::vector<char> out(in.size() + in.size() / 100 + 600);
    for (auto _ : state) {
        unsigned len = static_cast<unsigned>(out.size());
        // The cast is needed because libbz2 declares its source as non-const, though it only reads
        // it. The level is the block size in units of 100k, and the final 0 selects the default
        // work factor.
        if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                     static_cast<unsigned>(in.size()), static_cast<int>(state.range(0)), 0,
                                     0) != BZ_OK)
            state.SkipWithError("BZ2_bzBuffToBuffCompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_PlainBzip2Decompress(benchmark::State& state) {
    const auto& in = Text();
    std::vector<char> z(in.size() + in.size() / 100 + 600), out(in.size());
    unsigned zlen = static_cast<unsigned>(z.size());
    BZ2_bzBuffToBuffCompress(z.data(), &zlen, const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                             static_cast<unsigned>(in.size()), static_cast<int>(state.range(0)), 0, 0);
    for (auto _ : state) {
        unsigned len = static_cast<unsigned>(out.size());
        // The first 0 picks the faster decompression method over the one that uses less memory;
        // the second keeps the library quiet.
        if (BZ2_bzBuffToBuffDecompress(out.data(), &len, z.data(), zlen, 0, 0) != BZ_OK)
            state.SkipWithError("BZ2_bzBuffToBuffDecompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void Levels(benchmark::internal::Benchmark* b) {
    b->ArgName("level");
    // Starts at 1 because bzip2 accepts only 1 to 9, while zlib's level 0 would merely store the
    // data.
    for (int level = 1; level <= 9; ++level) b->Arg(level);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PlainZlibCompress2)->Apply(Levels);
// In the two decompression benchmarks the level applies to the untimed preparation of their input,
// not to the decompression call.
BENCHMARK(BM_PlainZlibUncompress)->Apply(Levels);
BENCHMARK(BM_PlainBzip2Compress)->Apply(Levels);
BENCHMARK(BM_PlainBzip2Decompress)->Apply(Levels);

} // namespace
