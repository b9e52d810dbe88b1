/*
 * Compresses and restores byte buffers with an adaptive context model (prediction by partial
 * matching) that drives a range coder. For each byte the coder tries the longest known context,
 * and every escape moves it along the suffix links to a shorter one until the byte is found; an
 * escape past order 0 ends the stream. The model then learns from the byte before the next is
 * coded. Encoder and decoder share the allocator, the contexts and the update steps, so both sides
 * must make the same changes in the same order. PPMCompress puts a four-byte header with order and
 * memory size in front, and PPMDecompress rebuilds an identical model from it.
 */
#include "engine/storage/VellumPPM.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vellum {

namespace {

// ---------------------------------------------------------------------------------------------
// Constants of the model and the coder

constexpr uint32_t kUnitSize = 12;
// This is 16384 * 12 = 196608 bytes. The smallest model of 1 MB has 87381 units, so the reserve
// fits in every permitted size.
constexpr uint32_t kReserveUnits = 16384; // held back until the unit area first runs out
constexpr int kIndexes = 38;
// Frequencies are stored in one byte and grow by 4. A count of at most 124 reaches at most 128
// before Rescale halves it, so the byte cannot wrap.
constexpr int kMaxFreq = 124;
constexpr uint32_t kBinScale = 1u << 14;
// Must stay the base-2 logarithm of kBinScale, because binary symbols divide the range by shifting
// instead of dividing.
constexpr int kTotBits = 14;
constexpr int kPeriodBits = 7;
constexpr int kInterval = 128;
constexpr uint32_t kTop = 1u << 24;
// Normalize leaves Range at 2^15 or more, so the 14-bit shift of a binary symbol still yields at
// least 2. Larger scales from SummFreq can exceed it, hence the collapse checks.
constexpr uint32_t kBot = 1u << 15;
constexpr uint32_t kVariant = 6; // 'G' counted from 'A'
constexpr int kEndSymbol = -1;   // no context holds it: coding it escapes past order 0
constexpr int kMaxCollected = 64;

constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                      0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

struct StaticTables {
    // Block size in units for each size class: 1 to 4 in steps of 1, 6 to 12 in steps of 2, 15 to
    // 24 in steps of 3, and 28 to 128 in steps of 4.
    uint8_t Indx2Units[kIndexes];
    // Indexed by units minus one; gives the smallest class that holds them. A request for 5 units
    // maps to class 4, which has 6 units.
    uint8_t Units2Indx[128];
    // Row of SEE2Cont for a number of unmasked symbols minus one. Small counts get a row each,
    // larger ones share: 255 gives (255 - 44) / 8 + 16 = 42, the last of 43 rows.
    uint8_t NS2Indx[256];
    // Column base of BinSumm for the suffix's symbol count minus one. The values are even so that
    // PrevSuccess, 0 or 1, can be added, which keeps columns within 0 to 15.
    uint8_t NS2BSIndx[256];
};

// Runs at compile time. The k++ between the loops starts each size group one further on: the first
// loop leaves k at 5, so the second begins at 6.
constexpr StaticTables MakeTables() {
    StaticTables t{};
    int i = 0, k = 1;
    for (; i < 4; ++i, k += 1) t.Indx2Units[i] = static_cast<uint8_t>(k);
    for (k++; i < 8; ++i, k += 2) t.Indx2Units[i] = static_cast<uint8_t>(k);
    for (k++; i < 12; ++i, k += 3) t.Indx2Units[i] = static_cast<uint8_t>(k);
    for (k++; i < kIndexes; ++i, k += 4) t.Indx2Units[i] = static_cast<uint8_t>(k);
    for (k = 0, i = 0; k < 128; ++k) {
        if (t.Indx2Units[i] < k + 1) ++i;
        t.Units2Indx[k] = static_cast<uint8_t>(i);
    }
    for (int n = 0; n < 256; ++n) {
        if (n < 4) t.NS2Indx[n] = static_cast<uint8_t>(n);
        else if (n < 12) t.NS2Indx[n] = static_cast<uint8_t>(n / 2 + 2);
        else if (n < 44) t.NS2Indx[n] = static_cast<uint8_t>(n / 4 + 5);
        else t.NS2Indx[n] = static_cast<uint8_t>((n - 44) / 8 + 16);
        if (n < 6) t.NS2BSIndx[n] = static_cast<uint8_t>(2 * n);
        else if (n < 50) t.NS2BSIndx[n] = 12;
        else t.NS2BSIndx[n] = 14;
    }
    return t;
}

constexpr StaticTables kTables = MakeTables();
static_assert(kTables.Indx2Units[0] == 1 && kTables.Indx2Units[3] == 4 && kTables.Indx2Units[4] == 6 &&
              kTables.Indx2Units[7] == 12 && kTables.Indx2Units[8] == 15 && kTables.Indx2Units[11] == 24 &&
              kTables.Indx2Units[12] == 28 && kTables.Indx2Units[kIndexes - 1] == 128);
static_assert(kTables.Units2Indx[0] == 0 && kTables.Units2Indx[4] == 4 && kTables.Units2Indx[5] == 4 &&
              kTables.Units2Indx[127] == kIndexes - 1);
static_assert(kTables.NS2Indx[255] == 42 && kTables.NS2BSIndx[255] == 14);

inline uint32_t U2B(uint32_t units) { return units * kUnitSize; }

struct FreeDeleter {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};

// Adaptive estimate of the escape frequency for one class of contexts. Summ holds the estimate
// scaled by 2^Shift; escapes add to it, and each Mean call takes a share away.
struct SEE2Context {
    uint16_t Summ = 0;
    uint8_t Shift = 0;
    uint8_t Count = 0;

    // Reading also decays the estimate, so it must run exactly once per coded symbol on both
    // sides. With Summ 80 and Shift 3 it returns 10 and leaves 70. Zero is raised to 1 so that the
    // escape keeps a share of the range.
    uint32_t Mean() {
        uint32_t r = static_cast<uint32_t>(Summ >> Shift);
        Summ = static_cast<uint16_t>(Summ - r);
        r &= 1023;
        return r ? r : 1;
    }
    // Makes the estimate adapt more slowly with use. From Shift 3 and Count 3, the third call
    // doubles Summ, sets Count to 3 << 3 = 24 and Shift to 4. Doubling Summ along with Shift keeps
    // the mean unchanged, and at Shift 7 the process stops.
    void Update() {
        if (Shift < kPeriodBits && --Count == 0) {
            Summ = static_cast<uint16_t>(Summ * 2);
            Count = static_cast<uint8_t>(3 << Shift++);
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Range coder (carry-less): the encoder writes into a bounded buffer, the decoder reads past the
// end of its input as 0xFF bytes.

struct RangeEncoder {
    uint32_t Low = 0, Range = 0xFFFFFFFFu;
    uint8_t* Out = nullptr;
    uint8_t* End = nullptr;
    bool Overflow = false;

    // A full buffer sets Overflow and drops the byte, so callers can test the flag once per symbol
    // rather than after every byte.
    void Put(uint8_t b) {
        if (Out == End) {
            Overflow = true;
            return;
        }
        *Out++ = b;
    }
    void Normalize() {
        // A byte leaves once the top bytes of both interval ends agree. If Range gets below kBot
        // while they still differ, it is cut back to the next 2^15 boundary, so no carry can reach
        // bytes already written. The decoder has to apply the same cut to stay in step.
        while ((Low ^ (Low + Range)) < kTop || (Range < kBot && ((Range = (0u - Low) & (kBot - 1)), true))) {
            Put(static_cast<uint8_t>(Low >> 24));
            Range <<= 8;
            Low <<= 8;
        }
    }
    // False when the range has collapsed (the caller fails the run).
    bool Encode(uint32_t lo, uint32_t hi, uint32_t scale) {
        // The division rounds down, and the unused remainder at the top of the range is given up.
        // Range then holds the width of one frequency unit until it is multiplied by the symbol's
        // share.
        Range /= scale;
        if (Range == 0) return false;
        Low += lo * Range;
        Range *= hi - lo;
        return true;
    }
    bool EncodeShift(uint32_t lo, uint32_t hi, int shift) {
        Range >>= shift;
        if (Range == 0) return false;
        Low += lo * Range;
        Range *= hi - lo;
        return true;
    }
    // Writes all four bytes of Low, which places the decoder's code value inside the final
    // interval.
    void Flush() {
        for (int i = 0; i < 4; ++i) {
            Put(static_cast<uint8_t>(Low >> 24));
            Low <<= 8;
        }
    }
};

struct RangeDecoder {
    uint32_t Low = 0, Range = 0xFFFFFFFFu, Code = 0;
    const uint8_t* In = nullptr;
    const uint8_t* End = nullptr;

    // Like the stream reader of the original coder: end of input reads as -1, which ORed into the
    // code sets it to all ones.
    void Shift() {
        if (In < End) Code = (Code << 8) | *In++;
        else Code = 0xFFFFFFFFu;
    }
    void Init() {
        Low = 0;
        Range = 0xFFFFFFFFu;
        Code = 0;
        // Loads four bytes to fill Code before the first GetCount, matching the four bytes that
        // Flush writes at the end.
        for (int i = 0; i < 4; ++i) Shift();
    }
    void Normalize() {
        while ((Low ^ (Low + Range)) < kTop || (Range < kBot && ((Range = (0u - Low) & (kBot - 1)), true))) {
            Shift();
            Range <<= 8;
            Low <<= 8;
        }
    }
    // False when the range has collapsed.
    bool GetCount(uint32_t scale, uint32_t& count) {
        // Leaves Range divided by scale, and Remove depends on that. Each successful GetCount or
        // GetShiftCount must therefore be followed by one Remove before Normalize.
        Range /= scale;
        if (Range == 0) return false;
        count = (Code - Low) / Range;
        return true;
    }
    bool GetShiftCount(int shift, uint32_t& count) {
        Range >>= shift;
        if (Range == 0) return false;
        count = (Code - Low) / Range;
        return true;
    }
    void Remove(uint32_t lo, uint32_t hi) {
        Low += Range * lo;
        Range *= hi - lo;
    }
};

// ---------------------------------------------------------------------------------------------
// The model. All records live in one block addressed by 32-bit offsets; offset 0 is nil, so the
// block starts with one unused unit and the model memory proper begins at kUnitSize.
//
// Context (one unit): +0 NumStats u16; +2 SummFreq u16 | inline state; +4 Stats u32; +8 Suffix u32.
// State (6 bytes): +0 Symbol u8; +1 Freq u8; +2 Successor u32.

class PPMModel {
public:
    PPMModel(int maxOrder, uint32_t memoryBytes) : MaxOrder(maxOrder), HeapSize(memoryBytes) {}

    bool StartSubAllocator() {
        // The extra unit pays for the unused one at offset 0, so the model still gets the full
        // HeapSize. The block is released with free because it comes from calloc.
        Heap.reset(static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(HeapSize) + kUnitSize)));
        B = Heap.get();
        return B != nullptr;
    }

    size_t Encode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outCap);
    size_t Decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outCap);

    TVellumPPMRunInfo Info;

private:
    // --- raw access
    uint16_t Rd16(uint32_t o) const { uint16_t v; std::memcpy(&v, B + o, 2); return v; }
    // Copies through memcpy because successors sit at offset 2 of 6-byte states and are not
    // aligned to four bytes.
    uint32_t Rd32(uint32_t o) const { uint32_t v; std::memcpy(&v, B + o, 4); return v; }
    void Wr16(uint32_t o, uint32_t v) { uint16_t x = static_cast<uint16_t>(v); std::memcpy(B + o, &x, 2); }
    void Wr32(uint32_t o, uint32_t v) { std::memcpy(B + o, &v, 4); }

    uint32_t NumStats(uint32_t c) const { return Rd16(c); }
    void SetNumStats(uint32_t c, uint32_t v) { Wr16(c, v); }
    uint32_t Summ(uint32_t c) const { return Rd16(c + 2); }
    void SetSumm(uint32_t c, uint32_t v) { Wr16(c + 2, v); }
    uint32_t Stats(uint32_t c) const { return Rd32(c + 4); }
    void SetStats(uint32_t c, uint32_t v) { Wr32(c + 4, v); }
    uint32_t Suffix(uint32_t c) const { return Rd32(c + 8); }
    void SetSuffix(uint32_t c, uint32_t v) { Wr32(c + 8, v); }
    // A context with one symbol keeps its state in place, over the SummFreq and Stats fields.
    // SetSumm or SetStats on such a context overwrites the state, so it has to be copied out
    // first.
    static uint32_t OneState(uint32_t c) { return c + 2; }

    // The reference points straight into the heap. It stays tied to the slot, not to the symbol,
    // so after a swap or a move the state's offset must be worked out again.
    uint8_t& Sym(uint32_t s) { return B[s]; }
    uint8_t& Freq(uint32_t s) { return B[s + 1]; }
    uint32_t Succ(uint32_t s) const { return Rd32(s + 2); }
    void SetSucc(uint32_t s, uint32_t v) { Wr32(s + 2, v); }
    void SetState(uint32_t s, uint8_t sym, uint8_t freq, uint32_t succ) {
        B[s] = sym;
        B[s + 1] = freq;
        Wr32(s + 2, succ);
    }
    void SwapStates(uint32_t a, uint32_t b) {
        uint8_t t[6];
        std::memcpy(t, B + a, 6);
        std::memcpy(B + a, B + b, 6);
        std::memcpy(B + b, t, 6);
    }
    // A context with NumStats 0 is pending: it marks a position in the text and holds the symbol
    // that followed, but cannot be coded in yet.
    bool IsReal(uint32_t c) const { return c != 0 && NumStats(c) != 0; }

    // --- sub-allocator
    void InsertNode(uint32_t p, int indx) {
        // The link to the next free block overwrites the first four bytes of the block, so
        // anything still needed from it must be read before it is freed.
        Wr32(p, FreeList[indx]);
        FreeList[indx] = p;
    }
    uint32_t RemoveNode(int indx) {
        uint32_t p = FreeList[indx];
        FreeList[indx] = Rd32(p);
        return p;
    }
    // Table blocks grow up from LoUnit and contexts grow down from HiUnit until the two meet. Both
    // move by whole units, which lets AllocContext test for plain inequality.
    void InitSubAllocator() {
        FreeList.fill(0);
        HeapStart = kUnitSize;
        UnitsStart = HeapStart + U2B(kReserveUnits);
        LoUnit = UnitsStart;
        HiUnit = HeapStart + U2B(HeapSize / kUnitSize);
        ReserveHeld = true;
    }
    // Keeps the front of the block and files the tail in at most two free lists. Splitting 15
    // units down to 4 leaves 11, which is no class size, so it becomes 10 and 1. Class sizes lie
    // at most 4 apart, so the rest is 1 to 3 units and matches a class exactly.
    void SplitBlock(uint32_t p, int oldIndx, int newIndx) {
        uint32_t uDiff = kTables.Indx2Units[oldIndx] - kTables.Indx2Units[newIndx];
        p += U2B(kTables.Indx2Units[newIndx]);
        int i = kTables.Units2Indx[uDiff - 1];
        if (kTables.Indx2Units[i] != uDiff) {
            InsertNode(p, --i);
            uint32_t k = kTables.Indx2Units[i];
            p += U2B(k);
            uDiff -= k;
        }
        InsertNode(p, kTables.Units2Indx[uDiff - 1]);
    }
    uint32_t AllocUnitsRare(int indx) {
        if (ReserveHeld) {
            // The unit area is exhausted for the first time: hand the reserve out as 128-unit blocks.
            ReserveHeld = false;
            for (uint32_t k = 0; k < kReserveUnits / 128; ++k) InsertNode(HeapStart + U2B(k * 128), kIndexes - 1);
            // Matters for 128-unit requests: the search below starts one class higher and would
            // miss the blocks just added.
            if (FreeList[indx]) return RemoveNode(indx);
        }
        int i = indx;
        do {
            if (++i == kIndexes) return 0;
        } while (!FreeList[i]);
        uint32_t p = RemoveNode(i);
        SplitBlock(p, i, indx);
        return p;
    }
    uint32_t AllocContext() {
        if (HiUnit != LoUnit) return HiUnit -= kUnitSize;
        if (FreeList[0]) return RemoveNode(0);
        return AllocUnitsRare(0);
    }
    // Expects 1 to 128 units, where one unit holds two states. The block may be larger than asked
    // for, and ExpandUnits later uses that slack.
    uint32_t AllocUnits(uint32_t nu) {
        int indx = kTables.Units2Indx[nu - 1];
        if (FreeList[indx]) return RemoveNode(indx);
        uint32_t p = LoUnit;
        uint32_t bytes = U2B(kTables.Indx2Units[indx]);
        if (HiUnit - LoUnit >= bytes) {
            LoUnit += bytes;
            return p;
        }
        return AllocUnitsRare(indx);
    }
    // Makes room for one more unit. Growing from 5 to 6 units stays in the same class and returns
    // the old block; otherwise the table moves. On failure it returns 0 and the old block is left
    // untouched.
    uint32_t ExpandUnits(uint32_t old, uint32_t oldNU) {
        int i0 = kTables.Units2Indx[oldNU - 1], i1 = kTables.Units2Indx[oldNU];
        if (i0 == i1) return old;
        uint32_t p = AllocUnits(oldNU + 1);
        if (p) {
            std::memmove(B + p, B + old, U2B(oldNU));
            InsertNode(old, i0);
        }
        return p;
    }
    uint32_t ShrinkUnits(uint32_t old, uint32_t oldNU, uint32_t newNU) {
        int i0 = kTables.Units2Indx[oldNU - 1], i1 = kTables.Units2Indx[newNU - 1];
        if (i0 == i1) return old;
        // Moving to a free block of the right class keeps the larger block whole for reuse.
        // Without one the block is split in place. The caller must store the returned offset,
        // since it may differ.
        if (FreeList[i1]) {
            uint32_t p = RemoveNode(i1);
            std::memmove(B + p, B + old, U2B(newNU));
            InsertNode(old, i0);
            return p;
        }
        SplitBlock(old, i0, i1);
        return old;
    }
    void FreeUnits(uint32_t p, uint32_t nu) { InsertNode(p, kTables.Units2Indx[nu - 1]); }

    // --- model
    void RestartModel();
    // A symbol counts as masked when its CharMask entry equals EscCount. Raising EscCount thus
    // unmasks everything at once, and the table needs clearing just when the byte wraps to 0.
    void ClearMask() {
        EscCount = 1;
        CharMask.fill(0);
    }
    void Rescale();
    void Update1(uint32_t p);
    void Update2(uint32_t p);
    SEE2Context* MakeEscFreq2(uint32_t diff, uint32_t& escFreq);
    uint32_t FindState(uint32_t ctx, uint8_t sym);
    uint32_t CreateSuccessors(int mode, uint32_t p1);
    void UpdateModel();
    // Throws away everything learnt and starts afresh. The decoder runs the same code on the same
    // memory size, so it restarts at the same symbol and needs no mark in the stream. Setting
    // EscCount to 0 makes AfterSymbol clear the mask.
    void RestartAfterFailure(bool anomaly) {
        if (anomaly) ++Info.Anomalies;
        ++Info.Restarts;
        RestartModel();
        EscCount = 0;
    }
    // Model step after a symbol was found (shared by the encoder and the decoder).
    void AfterSymbol() {
        uint32_t succ = Succ(FoundState);
        // At the highest order a real successor already is the next context, so no update is
        // needed. After an escape OrderFall is above 0 and the full update runs.
        if (OrderFall == 0 && IsReal(succ)) {
            MinContext = MaxContext = succ;
        } else {
            UpdateModel();
            if (EscCount == 0) ClearMask();
        }
    }
    // Next suffix worth coding in after an escape; false when the escape left order 0.
    bool StepToSuffix() {
        // Symbols of a context also occur in its suffix, so a suffix with no more symbols than are
        // masked offers nothing new. Skipping it also guarantees at least one unmasked symbol for
        // the next coding step.
        do {
            ++OrderFall;
            MinContext = Suffix(MinContext);
            if (!MinContext) return false;
        } while (NumStats(MinContext) <= NumMasked);
        return true;
    }
    // Picks the adaptive probability by the state's frequency, the suffix's symbol count and
    // PrevSuccess. Frequency 3, a suffix with 5 symbols and PrevSuccess 1 give row 2 and column 8
    // + 1 = 9. Call it before changing any of these, as both coders do.
    uint16_t& BinSummFor(uint32_t ctx) {
        uint32_t suffix = Suffix(ctx);
        uint32_t sufNS = suffix ? NumStats(suffix) : 1;
        uint32_t f = Freq(OneState(ctx));
        if (f == 0) f = 1;
        if (f > 128) f = 128;
        uint32_t col = PrevSuccess + kTables.NS2BSIndx[(sufNS ? sufNS : 1) - 1];
        return BinSumm[f - 1][col];
    }

    // encoder
    bool EncodeBinSymbol(int symbol);
    bool EncodeSymbol1(int symbol);
    bool EncodeSymbol2(int symbol);
    // decoder
    bool DecodeBinSymbol();
    bool DecodeSymbol1();
    bool DecodeSymbol2();

    int MaxOrder;
    uint32_t HeapSize;
    std::unique_ptr<uint8_t, FreeDeleter> Heap;
    uint8_t* B = nullptr;
    uint32_t HeapStart = 0, UnitsStart = 0, LoUnit = 0, HiUnit = 0;
    bool ReserveHeld = true;
    bool LastCreateAnomaly = false;
    std::array<uint32_t, kIndexes> FreeList{};

    // MaxContext is where coding of the current symbol began and MinContext is where it stands
    // after escapes. FoundState is 0 after an escape. NewestPending is the context still waiting
    // for the symbol that follows it.
    uint32_t MinContext = 0, MaxContext = 0, FoundState = 0, NewestPending = 0;
    // Number of orders the current context lies below the maximum; 0 means the highest order.
    int OrderFall = 0;
    uint8_t EscCount = 1;
    uint32_t NumMasked = 0;
    // Starting escape share for a one-symbol context that is about to gain its second symbol, set
    // when that context escapes.
    uint32_t InitEsc = 0;
    uint32_t PrevSuccess = 0;
    std::array<uint8_t, 256> CharMask{};
    uint16_t BinSumm[128][16] = {};
    SEE2Context SEE2Cont[43][8];
    SEE2Context DummySEE2Cont;

    RangeEncoder Enc;
    RangeDecoder Dec;
};

void PPMModel::RestartModel() {
    InitSubAllocator();

    // Order 0: every byte with frequency 1.
    uint32_t c0 = AllocContext();
    uint32_t stats = AllocUnits(256 / 2);
    SetNumStats(c0, 256);
    // 256 symbols with frequency 1 plus 1 for the escape. The escape frequency is not stored
    // anywhere: it is SummFreq minus the sum of the state frequencies.
    SetSumm(c0, 257);
    SetStats(c0, stats);
    SetSuffix(c0, 0);
    for (uint32_t i = 0; i < 256; ++i) SetState(stats + 6 * i, static_cast<uint8_t>(i), 1, 0);

    // A chain of orders 1..MaxOrder as if the text began with zero bytes; the last one is the
    // first pending successor.
    OrderFall = 1;
    PrevSuccess = 0;
    uint32_t prev = c0, prevState = stats;
    for (int k = 1; k <= MaxOrder; ++k) {
        uint32_t c = AllocContext();
        SetNumStats(c, 1);
        SetState(OneState(c), 0, 1, 0);
        SetSuffix(c, prev);
        SetSucc(prevState, c);
        prev = c;
        prevState = OneState(c);
    }
    // Turns the last context of the chain into a pending one. Coding starts in its suffix, one
    // order below the maximum, which is why OrderFall begins at 1.
    SetNumStats(prev, 0);
    NewestPending = prev;
    MinContext = MaxContext = Suffix(prev);
    FoundState = 0;

    // Higher frequencies start with a higher hit probability. Row 0, column 0 gives 16384 - 15581
    // / 2 = 8594 out of 16384. The escape estimates start at means of 10, 14, 18 and so on per
    // row.
    for (int i = 0; i < 128; ++i)
        for (int k = 0; k < 16; ++k)
            BinSumm[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
    for (int i = 0; i < 43; ++i)
        for (int k = 0; k < 8; ++k) SEE2Cont[i][k] = SEE2Context{static_cast<uint16_t>(32 * i + 80), 3, 3};
    // With Shift already at kPeriodBits, Update leaves this entry alone.
    DummySEE2Cont = SEE2Context{0, kPeriodBits, 0};
    ClearMask();
}

// Halves all frequencies of MinContext, restores their order and drops symbols that reach zero.
// States may move, the table may shrink, and the context may fall back to a single in-place state,
// so FoundState is set again before returning.
void PPMModel::Rescale() {
    uint32_t ctx = MinContext;
    uint32_t oldNS = NumStats(ctx);
    uint32_t stats = Stats(ctx);
    uint8_t foundSym = Sym(FoundState);
    // Below the highest order halving rounds up, so a count of 1 survives. At the highest order it
    // rounds down: 5 becomes 2, and 1 becomes 0 and is dropped.
    uint32_t adder = OrderFall != 0 ? 1 : 0;

    uint32_t sumOld = 0;
    for (uint32_t i = 0; i < oldNS; ++i) sumOld += Freq(stats + 6 * i);
    // Has to be taken before the loop below changes the frequencies, since the escape share exists
    // just as this difference.
    uint32_t escFreq = Summ(ctx) - sumOld;

    uint32_t summ = 0;
    for (uint32_t i = 0; i < oldNS; ++i) {
        uint32_t p = stats + 6 * i;
        Freq(p) = static_cast<uint8_t>((Freq(p) + adder) >> 1);
        summ += Freq(p);
        // Keep the states ordered by falling frequency (stable among equals).
        if (i > 0 && Freq(p) > Freq(p - 6)) {
            uint8_t tmp[6];
            std::memcpy(tmp, B + p, 6);
            uint32_t q = p;
            do {
                std::memcpy(B + q, B + q - 6, 6);
                q -= 6;
            } while (q != stats && tmp[1] > Freq(q - 6));
            std::memcpy(B + q, tmp, 6);
        }
    }
    uint32_t ns = oldNS;
    uint32_t dropped = 0;
    while (ns > 1 && Freq(stats + 6 * (ns - 1)) == 0) {
        --ns;
        ++dropped;
    }
    // Each dropped symbol adds 1 to the escape share, as it will have to be coded by escaping
    // again.
    escFreq += dropped;
    if (dropped) {
        SetNumStats(ctx, ns);
        if (ns == 1) {
            uint8_t sym = Sym(stats);
            uint32_t freq = Freq(stats);
            uint32_t succ = Succ(stats);
            // One symbol remains, and its frequency is scaled down along with the escape share.
            // With frequency 64 and escape 5, two rounds give 32 and 2, then 16 and 1, so 16 is
            // kept.
            do {
                freq -= freq >> 1;
                escFreq >>= 1;
            } while (escFreq > 1);
            // Comes after symbol, frequency and successor were read, because the free-list link
            // overwrites the first state of the block.
            FreeUnits(stats, (oldNS + 1) >> 1);
            SetState(OneState(ctx), sym, static_cast<uint8_t>(freq), succ);
            FoundState = OneState(ctx);
            return;
        }
    }
    escFreq -= escFreq >> 1;
    SetSumm(ctx, summ + escFreq);
    uint32_t n0 = (oldNS + 1) >> 1, n1 = (ns + 1) >> 1;
    if (n0 != n1) {
        stats = ShrinkUnits(stats, n0, n1);
        SetStats(ctx, stats);
    }
    // Sorting and shrinking may have moved the found state, so it is looked up again by its
    // symbol.
    FoundState = stats;
    for (uint32_t i = 0; i < ns; ++i)
        if (Sym(stats + 6 * i) == foundSym) {
            FoundState = stats + 6 * i;
            break;
        }
}

// Used for a hit past the first state, so p - 6 is a valid state. A symbol that overtakes its
// neighbour moves one place forward, which shortens later searches.
void PPMModel::Update1(uint32_t p) {
    uint32_t ctx = MinContext;
    FoundState = p;
    Freq(p) = static_cast<uint8_t>(Freq(p) + 4);
    SetSumm(ctx, Summ(ctx) + 4);
    if (Freq(p) > Freq(p - 6)) {
        SwapStates(p, p - 6);
        FoundState = p - 6;
    }
    if (Freq(FoundState) > kMaxFreq) Rescale();
}

void PPMModel::Update2(uint32_t p) {
    uint32_t ctx = MinContext;
    FoundState = p;
    Freq(p) = static_cast<uint8_t>(Freq(p) + 4);
    SetSumm(ctx, Summ(ctx) + 4);
    if (Freq(p) > kMaxFreq) Rescale();
    // Drops the mask of this symbol's escapes. If the byte wraps to 0, AfterSymbol clears the
    // table, because old entries could otherwise match again.
    ++EscCount;
}

// Chooses the escape estimate for a context whose symbols are partly masked. diff is the number of
// unmasked symbols and must be at least 1, which StepToSuffix ensures.
SEE2Context* PPMModel::MakeEscFreq2(uint32_t diff, uint32_t& escFreq) {
    uint32_t ctx = MinContext;
    uint32_t ns = NumStats(ctx);
    if (ns != 256) {
        uint32_t suffix = Suffix(ctx);
        int sufNS = suffix ? static_cast<int>(NumStats(suffix)) : 0;
        // Three yes-or-no tests form the column. With 10 symbols, 3 masked, diff 7, SummFreq 90
        // and a suffix of 30: 7 < 20 adds 1, 90 < 110 adds 2, and 3 > 7 adds nothing, so the
        // column is 3 in row 5.
        int col = (static_cast<int>(diff) < sufNS - static_cast<int>(ns) ? 1 : 0) +
                  2 * (Summ(ctx) < 11 * ns ? 1 : 0) + 4 * (NumMasked > diff ? 1 : 0);
        SEE2Context* see = &SEE2Cont[kTables.NS2Indx[diff - 1]][col];
        escFreq = see->Mean();
        return see;
    }
    // A context with all 256 byte values has no byte left to escape for, so the escape gets the
    // smallest share and no learning.
    escFreq = 1;
    return &DummySEE2Cont;
}

uint32_t PPMModel::FindState(uint32_t ctx, uint8_t sym) {
    uint32_t ns = NumStats(ctx);
    if (ns == 1) return Sym(OneState(ctx)) == sym ? OneState(ctx) : 0;
    uint32_t p = Stats(ctx);
    for (uint32_t i = 0; i < ns; ++i, p += 6)
        if (Sym(p) == sym) return p;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Encoder

bool PPMModel::EncodeBinSymbol(int symbol) {
    uint32_t rs = OneState(MinContext);
    // Taken by reference before Freq and PrevSuccess change, since both select the entry; the
    // update must go to the entry used for coding.
    uint16_t& bs = BinSummFor(MinContext);
    if (Sym(rs) == symbol) {
        if (!Enc.EncodeShift(0, bs, kTotBits)) return false;
        FoundState = rs;
        Freq(rs) = static_cast<uint8_t>(Freq(rs) + (Freq(rs) < 128 ? 1 : 0));
        // Moves the probability about 1/128 of the way towards the outcome: 8594 becomes 8655 on a
        // hit and 8527 on a miss. The rounding stops it short of both 0 and kBinScale, so neither
        // outcome loses its share of the range.
        bs = static_cast<uint16_t>(bs + kInterval - ((bs + 32) >> 7));
        PrevSuccess = 1;
    } else {
        if (!Enc.EncodeShift(bs, kBinScale, kTotBits)) return false;
        bs = static_cast<uint16_t>(bs - ((bs + 32) >> 7));
        // The top four bits of the updated probability pick the value: 8527 >> 10 = 8 gives 4. The
        // likelier the single symbol was, the smaller the escape share.
        InitEsc = kExpEscape[bs >> 10];
        NumMasked = 1;
        CharMask[Sym(rs)] = EscCount;
        PrevSuccess = 0;
        FoundState = 0;
    }
    return true;
}

// Codes in a context with nothing masked, over the whole SummFreq. The first state is handled
// apart because it has no predecessor to swap with and because it alone can set PrevSuccess.
bool PPMModel::EncodeSymbol1(int symbol) {
    uint32_t ctx = MinContext;
    uint32_t scale = Summ(ctx);
    uint32_t ns = NumStats(ctx);
    uint32_t p = Stats(ctx);
    if (Sym(p) == symbol) {
        uint32_t hi = Freq(p);
        if (!Enc.Encode(0, hi, scale)) return false;
        // Set to 1 when the first symbol held more than half of the total before its own
        // increment.
        PrevSuccess = 2 * hi > scale ? 1 : 0;
        FoundState = p;
        Freq(p) = static_cast<uint8_t>(Freq(p) + 4);
        SetSumm(ctx, Summ(ctx) + 4);
        if (Freq(p) > kMaxFreq) Rescale();
        return true;
    }
    PrevSuccess = 0;
    uint32_t lo = Freq(p);
    for (uint32_t i = 1; i < ns; ++i) {
        p += 6;
        if (Sym(p) == symbol) {
            if (!Enc.Encode(lo, lo + Freq(p), scale)) return false;
            Update1(p);
            return true;
        }
        lo += Freq(p);
    }
    // What is left of scale above all symbols is the escape's share, and it must not be empty.
    if (lo >= scale || !Enc.Encode(lo, scale, scale)) return false;
    p = Stats(ctx);
    for (uint32_t i = 0; i < ns; ++i, p += 6) CharMask[Sym(p)] = EscCount;
    NumMasked = ns;
    FoundState = 0;
    return true;
}

// Codes after an escape. Symbols already ruled out in longer contexts take no part of the range,
// and the escape frequency comes from the shared estimate instead of SummFreq.
bool PPMModel::EncodeSymbol2(int symbol) {
    uint32_t ctx = MinContext;
    uint32_t ns = NumStats(ctx);
    uint32_t diff = ns - NumMasked;
    uint32_t escFreq;
    SEE2Context* see = MakeEscFreq2(diff, escFreq);

    uint32_t count = 0, total = 0, lo = 0, hit = 0;
    uint32_t p = Stats(ctx);
    // Stops once all unmasked symbols are seen. lo is the sum of unmasked frequencies before the
    // symbol, so the walk order must match the decoder's.
    for (uint32_t i = 0; i < ns && count < diff; ++i, p += 6) {
        if (CharMask[Sym(p)] == EscCount) continue;
        if (!hit && Sym(p) == symbol) {
            hit = p;
            lo = total;
        }
        ++count;
        total += Freq(p);
    }
    uint32_t scale = escFreq + total;
    if (hit) {
        if (!Enc.Encode(lo, lo + Freq(hit), scale)) return false;
        see->Update();
        Update2(hit);
        return true;
    }
    if (!Enc.Encode(total, scale, scale)) return false;
    p = Stats(ctx);
    for (uint32_t i = 0; i < ns; ++i, p += 6) CharMask[Sym(p)] = EscCount;
    // An escape raises the estimate by the total just used, while a hit goes through Update and
    // adds nothing.
    see->Summ = static_cast<uint16_t>(see->Summ + scale);
    NumMasked = ns;
    FoundState = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Decoder (the mirror of the encoder)

bool PPMModel::DecodeBinSymbol() {
    uint32_t rs = OneState(MinContext);
    uint16_t& bs = BinSummFor(MinContext);
    uint32_t count;
    if (!Dec.GetShiftCount(kTotBits, count)) return false;
    // The lower part of the range stands for the symbol and the upper for the escape, as in the
    // encoder. The updates below must match EncodeBinSymbol step for step.
    if (count < bs) {
        Dec.Remove(0, bs);
        FoundState = rs;
        Freq(rs) = static_cast<uint8_t>(Freq(rs) + (Freq(rs) < 128 ? 1 : 0));
        bs = static_cast<uint16_t>(bs + kInterval - ((bs + 32) >> 7));
        PrevSuccess = 1;
    } else {
        Dec.Remove(bs, kBinScale);
        bs = static_cast<uint16_t>(bs - ((bs + 32) >> 7));
        InitEsc = kExpEscape[bs >> 10];
        NumMasked = 1;
        CharMask[Sym(rs)] = EscCount;
        PrevSuccess = 0;
        FoundState = 0;
    }
    return true;
}

bool PPMModel::DecodeSymbol1() {
    uint32_t ctx = MinContext;
    uint32_t scale = Summ(ctx);
    uint32_t ns = NumStats(ctx);
    uint32_t p = Stats(ctx);
    uint32_t count;
    if (!Dec.GetCount(scale, count)) return false;
    uint32_t hi = Freq(p);
    if (count < hi) {
        Dec.Remove(0, hi);
        PrevSuccess = 2 * hi > scale ? 1 : 0;
        FoundState = p;
        Freq(p) = static_cast<uint8_t>(Freq(p) + 4);
        SetSumm(ctx, Summ(ctx) + 4);
        if (Freq(p) > kMaxFreq) Rescale();
        return true;
    }
    PrevSuccess = 0;
    // hi is the running upper bound, and the first state whose bound exceeds count is the symbol.
    // With frequencies 5, 3 and 2, count 6 falls in the second, which covers 5 to 7.
    for (uint32_t i = 1; i < ns; ++i) {
        p += 6;
        hi += Freq(p);
        if (count < hi) {
            Dec.Remove(hi - Freq(p), hi);
            Update1(p);
            return true;
        }
    }
    if (hi >= scale) return false; // no room for the escape: not a stream of ours
    Dec.Remove(hi, scale);
    p = Stats(ctx);
    for (uint32_t i = 0; i < ns; ++i, p += 6) CharMask[Sym(p)] = EscCount;
    NumMasked = ns;
    FoundState = 0;
    return true;
}

bool PPMModel::DecodeSymbol2() {
    uint32_t ctx = MinContext;
    uint32_t ns = NumStats(ctx);
    uint32_t diff = ns - NumMasked;
    uint32_t escFreq;
    SEE2Context* see = MakeEscFreq2(diff, escFreq);

    // Offsets of the unmasked states in table order. The total must be known before count can be
    // read, so the search needs a second pass over them.
    uint32_t list[256];
    uint32_t n = 0, total = 0;
    uint32_t p = Stats(ctx);
    for (uint32_t i = 0; i < ns && n < diff; ++i, p += 6) {
        if (CharMask[Sym(p)] == EscCount) continue;
        list[n++] = p;
        total += Freq(p);
    }
    uint32_t scale = escFreq + total;
    uint32_t count;
    if (!Dec.GetCount(scale, count)) return false;
    // This test guarantees that the search loop ends, because the listed frequencies add up to
    // total.
    if (count < total) {
        uint32_t hi = 0;
        uint32_t k = 0;
        for (;; ++k) {
            hi += Freq(list[k]);
            if (count < hi) break;
        }
        Dec.Remove(hi - Freq(list[k]), hi);
        see->Update();
        Update2(list[k]);
        return true;
    }
    Dec.Remove(total, scale);
    p = Stats(ctx);
    for (uint32_t i = 0; i < ns; ++i, p += 6) CharMask[Sym(p)] = EscCount;
    see->Summ = static_cast<uint16_t>(see->Summ + scale);
    NumMasked = ns;
    FoundState = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Model update

enum CreateMode { kCollectFound = 0, kRealiseFromSuffix = 1, kRealiseAtMaxOrder = 2 };

// Turns the pending successor P of the found state into real contexts. Returns the context that
// becomes the found state's successor, or 0 when memory ran out or the model cannot be followed
// (Anomaly is then set).
uint32_t PPMModel::CreateSuccessors(int mode, uint32_t p1) {
    uint32_t pending = Succ(FoundState);
    uint8_t sym = Sym(FoundState);
    uint32_t collected[kMaxCollected];
    int nCollected = 0;
    LastCreateAnomaly = false;

    uint32_t prev = MinContext;
    if (mode == kCollectFound) collected[nCollected++] = FoundState;
    // At the highest order the suffix's state leads to the same pending context, which is made
    // real in place at the end. The walk therefore starts one suffix further down and the caller's
    // p1 no longer fits.
    if (mode == kRealiseAtMaxOrder) {
        prev = Suffix(MinContext);
        p1 = 0;
        if (!prev) {
            LastCreateAnomaly = true;
            return 0;
        }
    }
    uint32_t c = 0;
    uint32_t pc = Suffix(prev);
    bool first = true;
    // Walks down the suffixes and gathers the states that still share the pending successor. It
    // ends at the first with a real successor, which becomes the suffix of the new chain. p1 saves
    // the first search when UpdateModel has already found that state.
    while (pc) {
        uint32_t p = (first && p1) ? p1 : FindState(pc, sym);
        first = false;
        if (!p) {
            LastCreateAnomaly = true;
            return 0;
        }
        if (Succ(p) != pending) {
            c = Succ(p);
            if (!IsReal(c)) {
                LastCreateAnomaly = true;
                return 0;
            }
            break;
        }
        if (nCollected == kMaxCollected) {
            LastCreateAnomaly = true;
            return 0;
        }
        collected[nCollected++] = p;
        prev = pc;
        pc = Suffix(pc);
    }
    // The walk passed order 0, so the order 0 context itself is the suffix.
    if (!c) c = prev;

    // The state that follows: the symbol and successor held by the pending context.
    uint8_t upSym = Sym(OneState(pending));
    // Read before the loop below, and valid because UpdateModel fills in the newest pending
    // context before calling here.
    uint32_t upSucc = Succ(OneState(pending));
    uint32_t upFreq;
    if (NumStats(c) == 1) {
        upFreq = Freq(OneState(c));
    } else {
        uint32_t p = FindState(c, upSym);
        if (!p) {
            LastCreateAnomaly = true;
            return 0;
        }
        // Estimates the starting frequency from the symbol's weight in the shorter context.
        // Frequency 21, SummFreq 60 and 10 symbols give cf = 20 and s0 = 30, so the result is 1 +
        // (40 + 90 - 1) / 60 = 3.
        uint32_t cf = Freq(p) - 1u;
        uint32_t s0 = Summ(c) - NumStats(c) - cf;
        if (s0 == 0) s0 = 1;
        upFreq = 1 + ((2 * cf <= s0) ? (5 * cf > s0 ? 1u : 0u) : ((2 * cf + 3 * s0 - 1) / (2 * s0)));
    }

    // Takes the states from the lowest order upwards, so each new context can serve as suffix of
    // the next.
    while (nCollected > 0) {
        uint32_t ctx = AllocContext();
        if (!ctx) return 0;
        SetNumStats(ctx, 1);
        SetState(OneState(ctx), upSym, static_cast<uint8_t>(upFreq), upSucc);
        SetSuffix(ctx, c);
        SetSucc(collected[--nCollected], ctx);
        c = ctx;
    }
    // In this mode the found state was collected first and handled last, so c is the context just
    // linked to it. The pending one is left as it was.
    if (mode == kCollectFound) return c;
    // The pending context itself becomes the real one.
    SetNumStats(pending, 1);
    Freq(OneState(pending)) = static_cast<uint8_t>(upFreq);
    SetSuffix(pending, c);
    return pending;
}

// Learns from the symbol just coded: strengthens it in the suffix, adds it to every context
// escaped from, and moves to the next context. It relies on MinContext, MaxContext, FoundState and
// OrderFall as the coding step left them. Any failure restarts the model at once, so half-finished
// changes do not matter.
void PPMModel::UpdateModel() {
    const uint32_t fs = FoundState;
    const uint8_t fsSym = Sym(fs);
    const uint32_t fsFreq = Freq(fs);
    const uint32_t u = Succ(fs);
    uint32_t p = 0;

    // 1. The symbol gains in the suffix too.
    uint32_t pc = Suffix(MinContext);
    if (fsFreq < kMaxFreq / 4 && pc) {
        if (NumStats(pc) != 1) {
            p = Stats(pc);
            if (Sym(p) != fsSym) {
                p = FindState(pc, fsSym);
                if (!p) return RestartAfterFailure(true);
                // Moves the state forward before its increment. p must follow the swap, since
                // CreateSuccessors may use it later.
                if (Freq(p) >= Freq(p - 6)) {
                    SwapStates(p, p - 6);
                    p -= 6;
                }
            }
            // SummFreq rises by the same 2, which leaves the escape share unchanged. The limit
            // keeps the count at 109 or less here, so no rescale is needed.
            if (Freq(p) < kMaxFreq - 16) {
                Freq(p) = static_cast<uint8_t>(Freq(p) + 2);
                SetSumm(pc, Summ(pc) + 2);
            }
        } else {
            p = OneState(pc);
            if (Freq(p) < 32) Freq(p) = static_cast<uint8_t>(Freq(p) + 1);
        }
    }

    // 2. At the highest order the pending successor becomes a real context.
    if (OrderFall == 0) {
        if (!u || IsReal(u)) return RestartAfterFailure(true);
        uint32_t created = CreateSuccessors(kRealiseAtMaxOrder, p);
        if (!created) return RestartAfterFailure(LastCreateAnomaly);
        MinContext = MaxContext = created;
        return;
    }

    // 3. Add the symbol to the contexts escaped from.
    const int fallBefore = OrderFall;
    // With a successor, the next context is one order higher. Without one, coding goes on in the
    // present context and the distance stays the same.
    if (u) --OrderFall;
    const bool reachesTop = u && fallBefore == 1;
    uint32_t n;
    // The next context reaches the highest order, so the longer contexts share u as successor, and
    // it is made real below at the same offset. Otherwise they all point to a new pending context.
    if (reachesTop) {
        n = u;
    } else {
        n = AllocContext();
        if (!n) return RestartAfterFailure(false);
        SetNumStats(n, 0);
        SetState(OneState(n), 0, 0, 0);
        SetSuffix(n, 0);
    }
    // Tells the previous pending context which symbol followed it. This must come before
    // CreateSuccessors, which may read that very context.
    if (NewestPending && NumStats(NewestPending) == 0) {
        Sym(OneState(NewestPending)) = fsSym;
        SetSucc(OneState(NewestPending), n);
    }

    const uint32_t ns = NumStats(MinContext);
    // Weight of the other symbols in MinContext. For a single-state context this reads state
    // bytes, but then no escape took place and the loop below does not run.
    const uint32_t s0 = Summ(MinContext) - ns - (fsFreq - 1);
    for (pc = MaxContext; pc != MinContext; pc = Suffix(pc)) {
        if (!pc) return RestartAfterFailure(true);
        uint32_t ns1 = NumStats(pc);
        if (ns1 != 1) {
            // A unit holds two states, so an even count means the last unit is full and one more
            // is needed.
            if ((ns1 & 1) == 0) {
                uint32_t stats = ExpandUnits(Stats(pc), ns1 >> 1);
                if (!stats) return RestartAfterFailure(false);
                SetStats(pc, stats);
            }
            uint32_t summ = Summ(pc);
            // Raises the escape share of contexts with far fewer symbols than MinContext. With 2
            // against 10 symbols and a sum of 12, it adds 1 + 2 and gives 15.
            summ += (2 * ns1 < ns ? 1 : 0) + 2 * ((4 * ns1 <= ns ? 1 : 0) & (summ <= 8 * ns1 ? 1 : 0));
            SetSumm(pc, summ);
        } else {
            uint32_t stats = AllocUnits(1);
            if (!stats) return RestartAfterFailure(false);
            std::memcpy(B + stats, B + OneState(pc), 6);
            SetStats(pc, stats);
            uint32_t f = Freq(stats);
            // Leaves the one-symbol scale: counts below 30 double, higher ones become 120, which
            // stays under kMaxFreq.
            Freq(stats) = static_cast<uint8_t>(f < kMaxFreq / 4 - 1 ? f + f : kMaxFreq - 4);
            SetSumm(pc, Freq(stats) + InitEsc + (ns > 3 ? 1 : 0));
        }
        uint32_t summ = Summ(pc);
        // Sets the new symbol's first frequency from its share in MinContext. With fsFreq 5, summ
        // 20 and s0 40, cf = 260 and sf = 60; 260 is below 360, above 60 and at least 240, so the
        // frequency is 3. The other branch gives 4 to 7.
        uint32_t cf = 2 * fsFreq * (summ + 6);
        uint32_t sf = s0 + summ;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
            summ += 3;
        } else {
            cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
            summ += cf;
        }
        SetSumm(pc, summ);
        // Writes one slot past the last state, which the steps above made room for; the count is
        // raised afterwards.
        SetState(Stats(pc) + 6 * ns1, fsSym, static_cast<uint8_t>(cf), n);
        SetNumStats(pc, ns1 + 1);
    }

    if (!u) {
        SetSucc(fs, n);
    } else {
        if (!IsReal(u)) {
            uint32_t created = CreateSuccessors(reachesTop ? kRealiseFromSuffix : kCollectFound, p);
            if (!created) return RestartAfterFailure(LastCreateAnomaly);
        }
        // Read again from the state, because CreateSuccessors may have replaced its successor.
        MinContext = Succ(fs);
    }
    MaxContext = MinContext;
    NewestPending = n;
}

// ---------------------------------------------------------------------------------------------
// Runs

size_t PPMModel::Encode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outCap) {
    // Returns the bytes written, or 0 on failure. Success yields at least the four flushed bytes,
    // so 0 is unambiguous here.
    Enc.Out = out;
    Enc.End = out + outCap;
    Enc.Low = 0;
    Enc.Range = 0xFFFFFFFFu;
    RestartModel();
    for (size_t pos = 0;; ++pos) {
        // One extra round after the last byte codes the end symbol. It is -1 and matches no stored
        // byte, so it escapes from every context.
        const int c = pos < inSize ? in[pos] : kEndSymbol;
        bool ok = NumStats(MinContext) != 1 ? EncodeSymbol1(c) : EncodeBinSymbol(c);
        if (!ok) return 0;
        while (!FoundState) {
            Enc.Normalize();
            if (!StepToSuffix()) {
                // Only the end symbol may leave order 0; a byte that does cannot be decoded.
                if (c != kEndSymbol) return 0;
                Enc.Flush();
                return Enc.Overflow ? 0 : static_cast<size_t>(Enc.Out - out);
            }
            if (!EncodeSymbol2(c)) return 0;
        }
        if (c == kEndSymbol) return 0;
        // The model may change before Normalize, since the interval is already fixed in the coder.
        // What matters is one Normalize after each coded interval, before the next begins.
        AfterSymbol();
        Enc.Normalize();
        if (Enc.Overflow) return 0;
    }
}

size_t PPMModel::Decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outCap) {
    Dec.In = in;
    Dec.End = in + inSize;
    Dec.Init();
    RestartModel();
    size_t written = 0;
    for (;;) {
        bool ok = NumStats(MinContext) != 1 ? DecodeSymbol1() : DecodeBinSymbol();
        if (!ok) return 0;
        while (!FoundState) {
            Dec.Normalize();
            // Escaping past order 0 is the end mark and the one successful way out. An empty text
            // therefore returns 0, the same value as a failure.
            if (!StepToSuffix()) return written;
            if (!DecodeSymbol2()) return 0;
        }
        if (written == outCap) return 0; // the stream holds more than the caller expects
        out[written++] = Sym(FoundState);
        AfterSymbol();
        Dec.Normalize();
    }
}

} // namespace

uint32_t PPMHeaderWord(int Order, int MemoryMB) {
    // Bits 0 to 3 hold order minus 1, bits 4 to 11 the megabytes minus 1, and the variant sits
    // from bit 12. Order 6 with 16 MB gives 5 + 240 + 24576 = 0x60F5. The limits checked in
    // PPMCompress keep the fields from overlapping.
    return static_cast<uint32_t>(Order - 1) | (static_cast<uint32_t>(MemoryMB - 1) << 4) | (kVariant << 12);
}

size_t PPMCompress(const uint8_t* InBuf, size_t InSize, uint8_t* OutBuf, size_t OutCapacity, int Order,
                   int MemoryMB, TVellumPPMRunInfo* Info) {
    if (Order < 1 || Order > 16 || MemoryMB < 1 || MemoryMB > 256) return 0;
    if (OutCapacity < 4 || (InSize > 0 && InBuf == nullptr) || OutBuf == nullptr) return 0;
    uint32_t word = PPMHeaderWord(Order, MemoryMB);
    // Stored low byte first whatever the machine's byte order, and read back the same way.
    for (int i = 0; i < 4; ++i) OutBuf[i] = static_cast<uint8_t>(word >> (8 * i));

    auto model = std::make_unique<PPMModel>(Order, static_cast<uint32_t>(MemoryMB) << 20);
    if (!model->StartSubAllocator()) return 0;
    size_t n = model->Encode(InBuf, InSize, OutBuf + 4, OutCapacity - 4);
    // Filled in even when coding failed, but left untouched by the earlier returns.
    if (Info) *Info = model->Info;
    return n ? n + 4 : 0;
}

size_t PPMDecompress(const uint8_t* InBuf, size_t InSize, uint8_t* OutBuf, size_t OutCapacity,
                     TVellumPPMRunInfo* Info) {
    if (InBuf == nullptr || InSize < 4) return 0;
    uint32_t word = static_cast<uint32_t>(InBuf[0]) | (static_cast<uint32_t>(InBuf[1]) << 8) |
                    (static_cast<uint32_t>(InBuf[2]) << 16) | (static_cast<uint32_t>(InBuf[3]) << 24);
    // Compares all upper 20 bits, so the two high bytes must be zero as well.
    if ((word >> 12) != kVariant) return 0;
    // The masks limit order to 1 to 16 and memory to 1 to 256 MB, the same ranges PPMCompress
    // accepts. Both must equal the encoder's values, because the memory size decides when the
    // model restarts.
    int order = static_cast<int>(word & 15) + 1;
    int memoryMB = static_cast<int>((word >> 4) & 255) + 1;
    if (OutCapacity > 0 && OutBuf == nullptr) return 0;

    auto model = std::make_unique<PPMModel>(order, static_cast<uint32_t>(memoryMB) << 20);
    if (!model->StartSubAllocator()) return 0;
    size_t n = model->Decode(InBuf + 4, InSize - 4, OutBuf, OutCapacity);
    if (Info) *Info = model->Info;
    return n;
}

} // namespace vellum
