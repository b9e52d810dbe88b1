#include "engine/storage/VellumMemory.h"

#include <gtest/gtest.h>
#include "tests/support/EngineErrors.h"
#include "tests/support/MemoryLimit.h"

#include <cstring>
#include <vector>

using namespace vellum;

using vellum::test_support::CodeOf;

TEST(EVellumException, MessageForms)
{
    EXPECT_EQ(EVellumException(7, "x").Message, "x - Native error: 00007");
    EXPECT_EQ(EVellumException(7, "x", {}).Message, "x - Native error:     7");
    EXPECT_EQ(EVellumException(123456, "x").Message, "x - Native error: 123456");
    EXPECT_EQ(EVellumException(123456, "x", {}).Message, "x - Native error: 123456");
    EXPECT_EQ(EVellumException(30004, "Limit = %d bytes", {10}).Message,
              "Limit = 10 bytes - Native error: 30004");
    // A format that does not fit its arguments keeps its text and says so.
    EXPECT_EQ(EVellumException(5, "n=%d", {"s"}).Message,
              "n=%d Arguments are invalid! - Native error:     5");
    EXPECT_EQ(EVellumException(5, "x").NativeError, 5);
}

TEST(MemoryManager, CountsUserBytesAndFreesToNil)
{
    auto& mm = MemoryManager();
    int64_t before = mm.AllocatedBytes();
    void* p = mm.GetMem(100);
    EXPECT_EQ(mm.GetMemSize(p), 100);
    EXPECT_EQ(mm.AllocatedBytes(), before + 100);
    EXPECT_GE(mm.PeakAllocatedBytes(), before + 100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    mm.FreeAndNillMem(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mm.AllocatedBytes(), before);
    EXPECT_EQ(mm.GetMemSize(nullptr), 0);
}

TEST(MemoryManager, ZeroBytesAreRefusedAndNothingIsCounted)
{
    auto& mm = MemoryManager();
    int64_t before = mm.AllocatedBytes();
    std::string msg;
    EXPECT_EQ(CodeOf([&] { mm.GetMem(0); }, &msg), 30286);
    EXPECT_EQ(msg, "Cannot alocate 0 bytes - Native error: 30286");
    EXPECT_EQ(CodeOf([&] { mm.AllocMem(0); }), 30286);
    EXPECT_EQ(mm.AllocatedBytes(), before);
}

TEST(MemoryManager, OverrunIsReportedAfterTheBlockIsReleased)
{
    auto& mm = MemoryManager();
    int64_t before = mm.AllocatedBytes();
    void* p = mm.GetMem(10);
    static_cast<uint8_t*>(p)[10] = 0;  // one byte past the user area, into the tail guard
    std::string msg;
    EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(p); }, &msg), 30137);
    EXPECT_EQ(msg, "Memory overrun detected - Native error: 30137");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mm.AllocatedBytes(), before);
}

TEST(MemoryManager, BrokenHeadGuardIsAnInvalidPointer)
{
    auto& mm = MemoryManager();
    void* p = mm.GetMem(8);
    uint8_t saved[4];
    auto* head = static_cast<uint8_t*>(p) - 4;
    std::memcpy(saved, head, 4);
    std::memset(head, 0, 4);
    EXPECT_EQ(CodeOf([&] { mm.GetMemSize(p); }), 30005);
    EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(p); }), 30001);
    std::string msg;
    EXPECT_EQ(CodeOf([&] { mm.ReallocMem(p, 16); }, &msg), 30014);
    EXPECT_EQ(msg, "ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014");
    std::memcpy(head, saved, 4);
    mm.FreeAndNillMem(p);
}

TEST(MemoryManager, ReallocKeepsContentAndZeroFills)
{
    auto& mm = MemoryManager();
    int64_t before = mm.AllocatedBytes();
    void* p = mm.GetMem(10);
    std::memset(p, 0x5A, 10);
    mm.ReallocMemZeroed(p, 20);
    ASSERT_EQ(mm.GetMemSize(p), 20);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<uint8_t*>(p)[i], 0x5A);
    for (int i = 10; i < 20; ++i) EXPECT_EQ(static_cast<uint8_t*>(p)[i], 0);
    mm.ReallocMem(p, 10);
    EXPECT_EQ(mm.GetMemSize(p), 10);
    EXPECT_EQ(static_cast<uint8_t*>(p)[9], 0x5A);
    EXPECT_EQ(mm.AllocatedBytes(), before + 10);

    // Large blocks, which the heap resizes by moving their pages, keep their content too.
    void* large = mm.GetMem(1 << 20);
    for (int i = 0; i < (1 << 20); i += 4096) static_cast<uint8_t*>(large)[i] = static_cast<uint8_t>(i >> 12);
    mm.ReallocMemZeroed(large, 8 << 20);
    EXPECT_EQ(mm.GetMemSize(large), 8 << 20);
    for (int i = 0; i < (1 << 20); i += 4096) ASSERT_EQ(static_cast<uint8_t*>(large)[i], static_cast<uint8_t>(i >> 12));
    EXPECT_EQ(static_cast<uint8_t*>(large)[(8 << 20) - 1], 0);
    mm.ReallocMem(large, 4096);
    EXPECT_EQ(static_cast<uint8_t*>(large)[4095], 0);
    EXPECT_EQ(static_cast<uint8_t*>(large)[0], 0);
    EXPECT_EQ(mm.AllocatedBytes(), before + 10 + 4096);
    mm.FreeAndNillMem(large);

    // A new size of 0 fails inside and leaves the old block with the caller.
    std::string msg;
    EXPECT_EQ(CodeOf([&] { mm.ReallocMem(p, 0); }, &msg), 30014);
    EXPECT_EQ(msg, "ReallocMem error: Cannot alocate 0 bytes - Native error: 30286 - Native error: 30014");
    EXPECT_EQ(mm.GetMemSize(p), 10);
    mm.FreeAndNillMem(p);
    EXPECT_EQ(mm.AllocatedBytes(), before);
}

TEST(MemoryManager, RetainedBlocksServeTheNextBlockOfTheirSizeClass)
{
    auto& mm = MemoryManager();
    const int64_t before = mm.AllocatedBytes();
    void* p = mm.GetRetainedMem(100000);
    ASSERT_EQ(mm.GetMemSize(p), 100000);
    EXPECT_EQ(mm.AllocatedBytes(), before + 100000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    std::memset(p, 0x5A, 100000);
    void* const kept = p;
    const int64_t retained = mm.RetainedBytes();
    mm.FreeAndNillMem(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mm.AllocatedBytes(), before);
    const int64_t withKept = mm.RetainedBytes();
    EXPECT_GT(withKept, retained);

    // A size of the same class takes the kept block back, with its own size and guards.
    void* q = mm.GetRetainedMem(99000);
    EXPECT_EQ(q, kept);
    EXPECT_EQ(mm.GetMemSize(q), 99000);
    EXPECT_EQ(mm.RetainedBytes(), retained);
    EXPECT_EQ(mm.AllocatedBytes(), before + 99000);
    // Resized, it becomes a heap block with its bytes and the old block is kept again.
    mm.ReallocMem(q, 300000);
    EXPECT_EQ(mm.GetMemSize(q), 300000);
    EXPECT_EQ(static_cast<uint8_t*>(q)[98999], 0x5A);
    mm.FreeAndNillMem(q);
    EXPECT_EQ(mm.RetainedBytes(), withKept);

    // Larger than a block: a heap block, gone when freed.
    void* large = mm.GetRetainedMem(TVellumMemoryManager::RetainedBlockSize + 1);
    mm.FreeAndNillMem(large);
    EXPECT_EQ(mm.RetainedBytes(), withKept);

    // An overrun is reported as for any block, and that block is not kept.
    void* overrun = mm.GetRetainedMem(1000);
    static_cast<uint8_t*>(overrun)[1000] = 0;
    EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(overrun); }), 30137);
    EXPECT_EQ(mm.RetainedBytes(), withKept);

    // The limit counts retained blocks like any other.
    {
        test_support::ScopedMemoryLimit limit(test_support::ScopedMemoryLimit::Above(1000));
        EXPECT_EQ(CodeOf([&] { mm.GetRetainedMem(5000); }), 30004);
    }
    EXPECT_EQ(mm.AllocatedBytes(), before);
}

TEST(MemoryManager, ArenaCarvesRetainedBlocksAndGivesEachChunkBackWithItsLastBlock)
{
    auto& mm = MemoryManager();
    const int64_t before = mm.AllocatedBytes();
    const int64_t mapped = mm.ArenaBytes();
    std::vector<void*> blocks;
    void* heap = nullptr;
    {
        TVellumMemoryArena arena;
        {
            TVellumMemoryArena::Use use(arena);
            // Enough 100 KB blocks for more than one 2 MB chunk; each a block of its own.
            for (int i = 0; i < 30; ++i) {
                blocks.push_back(mm.GetRetainedMem(100000));
                std::memset(blocks.back(), i, 100000);
            }
            // Only retained blocks come from the arena.
            heap = mm.GetMem(100);
        }
        EXPECT_GE(mm.ArenaBytes(), mapped + 2 * 2 * 1024 * 1024);
        // Outside the guard blocks come from the heap again.
        void* outside = mm.GetRetainedMem(100000);
        const int64_t withOutside = mm.ArenaBytes();
        mm.FreeAndNillMem(outside);
        EXPECT_EQ(mm.ArenaBytes(), withOutside);
    }
    mm.FreeAndNillMem(heap);
    EXPECT_EQ(mm.AllocatedBytes(), before + 30 * 100000);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % 16, 0u);
        ASSERT_EQ(mm.GetMemSize(blocks[i]), 100000);
        EXPECT_EQ(static_cast<uint8_t*>(blocks[i])[0], i);
        EXPECT_EQ(static_cast<uint8_t*>(blocks[i])[99999], i);
    }
    // Resized, a block leaves the arena with its bytes.
    mm.ReallocMem(blocks[0], 200000);
    EXPECT_EQ(static_cast<uint8_t*>(blocks[0])[99999], 0);
    // An overrun is reported as for any block.
    static_cast<uint8_t*>(blocks[1])[100000] = 0;
    EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(blocks[1]); }), 30137);
    // Every chunk goes back once its last block is freed.
    for (void*& block : blocks)
        if (block) mm.FreeAndNillMem(block);
    EXPECT_EQ(mm.ArenaBytes(), mapped);
    EXPECT_EQ(mm.AllocatedBytes(), before);
}

TEST(MemoryManager, LimitRefusesAndFailedReallocReleasesItsNewBlock)
{
    auto& mm = MemoryManager();
    int64_t before = mm.AllocatedBytes();
    test_support::ScopedMemoryLimit limit(before + 100);
    void* p = mm.GetMem(60);
    std::string msg;
    EXPECT_EQ(CodeOf([&] { mm.GetMem(50); }, &msg), 30004);
    EXPECT_EQ(msg, "Memory limit exceeded (Limit = " + std::to_string(before + 100) +
                       " bytes) - Native error: 30004");
    // Both blocks count while moving: 60 + 60 passes the limit, nothing is lost.
    EXPECT_EQ(CodeOf([&] { mm.ReallocMem(p, 60); }), 30014);
    EXPECT_EQ(mm.AllocatedBytes(), before + 60);
    EXPECT_LE(mm.GetFreeMemory(), 100);
    limit.Lift();
    mm.FreeAndNillMem(p);
    EXPECT_EQ(mm.AllocatedBytes(), before);
}

TEST(MemoryManager, CountersAreSixtyFourBit)
{
    auto& mm = MemoryManager();
    // Three blocks of 1 GiB would wrap a 32-bit counter; only touch the counters, not the pages.
    int64_t before = mm.AllocatedBytes();
    void* blocks[3] = {};
    for (auto& b : blocks) b = mm.GetMem(int64_t(1) << 30);
    EXPECT_EQ(mm.AllocatedBytes(), before + 3 * (int64_t(1) << 30));
    for (auto& b : blocks) mm.FreeAndNillMem(b);
    EXPECT_EQ(mm.AllocatedBytes(), before);
    EXPECT_GE(mm.GetFreeMemory(), 0);
}

TEST(MemoryManager, MoveOverlappedShiftsWithoutRepeating)
{
    char buf[8] = {'a', 'b', 'c', 'd', 'e', 0, 0, 0};
    TVellumMemoryManager::MoveOverlapped(buf, buf + 1, 5);
    EXPECT_EQ(std::string(buf + 1, 5), "abcde");
    TVellumMemoryManager::MoveOverlapped(buf + 1, buf, 5);
    EXPECT_EQ(std::string(buf, 5), "abcde");
}
