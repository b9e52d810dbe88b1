// What the decompressors allocate for an expected size taken from a stored header. This unit
// replaces the global operator new to see the largest single request, so it has its own
// executable.
#include "engine/storage/VellumCompression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<size_t> largestRequest{0};

void* Take(size_t size)
{
    size_t seen = largestRequest.load();
    while (size > seen && !largestRequest.compare_exchange_weak(seen, size)) {
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(size_t size) { return Take(size); }
void* operator new[](size_t size) { return Take(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace vellum {
namespace {

// A few compressed bytes whose header claims 600 MB: the output room follows the real output,
// not the claim, and the real size comes back.
TEST(VellumCompressionMemory, FalseExpectedSizeAllocatesOnlyWhatTheOutputNeeds)
{
    const std::string text(1000, 'a');
    for (TVellumCompressionAlgorithm algorithm : {caZLIB, caBZIP}) {
        SCOPED_TRACE(GetCompressionAlgorithmName(algorithm));
        TVellumCompressionBuffer packed;
        int64_t packedSize = 0;
        ASSERT_TRUE(CompressBuffer(algorithm, 6, text.data(), static_cast<int64_t>(text.size()), packed, packedSize));
        ASSERT_LT(packedSize, 200);

        largestRequest = 0;
        TVellumCompressionBuffer out;
        int64_t outSize = 600 * 1024 * 1024;
        ASSERT_TRUE(DecompressBuffer(algorithm, packed.data(), packedSize, outSize, out));
        EXPECT_EQ(outSize, 1000);
        EXPECT_EQ(std::string(out.begin(), out.end()), text);
        EXPECT_LT(largestRequest.load(), size_t{1} << 20);

        // A true expected size still comes back whole.
        outSize = 1000;
        ASSERT_TRUE(DecompressBuffer(algorithm, packed.data(), packedSize, outSize, out));
        EXPECT_EQ(std::string(out.begin(), out.end()), text);
    }
}

// A large value whose expected size is right grows to it by doubling and arrives whole.
TEST(VellumCompressionMemory, HighlyCompressedValueArrivesWhole)
{
    std::string text(8 * 1024 * 1024, 'z');
    text[12345] = 'q';
    for (TVellumCompressionAlgorithm algorithm : {caZLIB, caBZIP}) {
        SCOPED_TRACE(GetCompressionAlgorithmName(algorithm));
        TVellumCompressionBuffer packed;
        int64_t packedSize = 0;
        ASSERT_TRUE(CompressBuffer(algorithm, 9, text.data(), static_cast<int64_t>(text.size()), packed, packedSize));
        {
            const auto expected = static_cast<int64_t>(text.size());
            TVellumCompressionBuffer out;
            int64_t outSize = expected;
            ASSERT_TRUE(DecompressBuffer(algorithm, packed.data(), packedSize, outSize, out));
            ASSERT_EQ(outSize, static_cast<int64_t>(text.size()));
            EXPECT_TRUE(std::equal(out.begin(), out.end(), text.begin()));
        }
    }
}

} // namespace
} // namespace vellum
