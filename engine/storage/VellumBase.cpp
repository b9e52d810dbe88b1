/*
 * Implements the containers behind scans and page bookkeeping: scan conditions, growable arrays, a
 * bit map and generated names. A scan opens a condition scope, which asks the installed hooks to
 * move comparisons out of expressions into index conditions. The extracted holders then carry the
 * comparisons and key buffers until the scope puts them back or frees them. The hooks pointer is
 * process-wide and must be installed before conditions are built if extraction is to happen. The
 * arrays keep count, capacity and step sizes apart so that repeated small changes seldom
 * reallocate, and the bit map keeps its set-bit total in step with its bytes.
 */
#include "engine/storage/VellumBase.h"

#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumStreams.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <charconv>
#include <random>
#include <stdexcept>

namespace vellum {

// ---------------------------------------------------------------------------------------------
// Scan search conditions

namespace {
// Atomic because threads may read the pointer while another installs hooks; it says nothing about
// the lifetime of the object, which stays with the installer.
std::atomic<TVellumScanConditionHooks*> g_scanConditionHooks{nullptr};
} // namespace

TVellumScanConditionHooks* SetScanConditionHooks(TVellumScanConditionHooks* hooks)
{
    // The release half publishes the hooks object's contents to a thread that loads the pointer
    // with acquire. Returning the old pointer lets a caller put the earlier hooks back.
    return g_scanConditionHooks.exchange(hooks, std::memory_order_acq_rel);
}

TVellumScanConditionHooks* ScanConditionHooks()
{
    return g_scanConditionHooks.load(std::memory_order_acquire);
}

TVellumScanConditionHooks& RequiredScanConditionHooks()
{
    TVellumScanConditionHooks* hooks = ScanConditionHooks();
    if (!hooks) throw std::logic_error("scan-condition hooks are not installed");
    return *hooks;
}

// Releases the key buffer but not Comparison, which can be freed only through the hooks. Whoever
// drops a holder whose Comparison is still set must pass it to FreeComparison first, as
// TVellumScanConditionScope::Restore does.
ExtractedCondition::~ExtractedCondition()
{
    if (!KeyBuffer) return;
    try {
        MemoryManager().FreeAndNillMem(KeyBuffer);
    } catch (...) {
        // A broken guard is reported where the buffer is freed on purpose; never here.
    }
}

// The new entry keeps Kind at ScanKindExpression and IndexID at -1, so it counts as valid through
// its expression alone. A null expression is stored too, and BuildForIndexes skips such an entry.
void TVellumScanSearchConditionArray::AddFromExpression(TVellumExpression* expression)
{
    auto condition = std::make_unique<TVellumScanSearchCondition>();
    condition->Expression = expression;
    Items.push_back(std::move(condition));
}

void TVellumScanSearchConditionArray::Add(const TVellumScanSearchCondition& condition)
{
    if (!condition.IsValid())
        throw EVellumException(10388, "Invalid scan condition - indexID = %d, count = %d",
                               {condition.IndexID, Count()});
    // The copy is shallow: KeyBuffer, the KeyList records and the expressions are shared with the
    // source and must outlive this entry. The unique_ptr frees the copy if push_back raises.
    auto copy = std::make_unique<TVellumScanSearchCondition>();
    copy->Assign(condition);
    Items.push_back(std::move(copy));
}

void TVellumScanSearchConditionArray::Delete(int32_t itemNo)
{
    if (itemNo < 0 || itemNo >= Count())
        throw EVellumException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", {itemNo, Count()});
    if (!Items[static_cast<size_t>(itemNo)]) throw EVellumException(10414, "Nil pointer occured");
    Items.erase(Items.begin() + itemNo);
}

void TVellumScanSearchConditionArray::BuildForIndexes(TVellumIndexDefs* indexDefs,
                                                      TVellumExtractedConditionList& extracted)
{
    TVellumScanConditionHooks* hooks = ScanConditionHooks();
    if (!hooks) return;
    // Only the conditions present now: the ones extracted below are index conditions anyway.
    const int32_t present = Count();
    // Walks by index because the hook appends to Items, which may reallocate the vector and would
    // invalidate an iterator. The condition object itself stays where it is on the heap.
    for (int32_t i = 0; i < present; ++i) {
        TVellumScanSearchCondition* condition = Items[static_cast<size_t>(i)].get();
        if (condition && condition->Expression)
            hooks->ExtractScanConditions(condition->Expression, indexDefs, *this, extracted);
    }
}

void TVellumScanSearchConditionArray::RestoreConditions(TVellumExtractedConditionList& extracted)
{
    // Counts the holders fully restored, and the guard below erases exactly that many. With three
    // holders of which the second has no key buffer, done is 1 when 20062 is raised, so the first
    // is erased and the other two stay.
    size_t done = 0;
    // Drops the restored holders from the front, also when a later one raises.
    struct EraseDone {
        TVellumExtractedConditionList& list;
        size_t& done;
        ~EraseDone() { list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(done)); }
    } eraseDone{extracted, done};

    for (; done < extracted.size(); ++done) {
        ExtractedCondition* holder = extracted[done].get();
        if (!holder || !holder->Expression) throw EVellumException(20060, "Pointer is nil");
        if (!holder->Comparison) throw EVellumException(20061, "Pointer is nil");
        if (!holder->KeyBuffer) throw EVellumException(20062, "Pointer is nil");
        // May raise, and the holder then still has its Comparison, so the caller can free it.
        RequiredScanConditionHooks().AddCondition(holder->Expression, holder->Comparison);
        holder->Comparison = nullptr;  // the expression owns it again
        // Comes after Comparison is cleared because the free can raise. The holder would then stay
        // in the list without a comparison, and Restore's failure path could not free a node that
        // the expression already has back.
        MemoryManager().FreeAndNillMem(holder->KeyBuffer);
        extracted[done].reset();
    }
}

TVellumScanConditionScope::TVellumScanConditionScope(TVellumScanSearchConditionArray& conditions,
                                                     TVellumIndexDefs* indexDefs)
    : conditions_(conditions)
{
    // A constructor that raises never gets its destructor run, so comparisons extracted before the
    // failure must be put back here or their expressions would stay incomplete.
    try {
        conditions_.BuildForIndexes(indexDefs, extracted_);
    } catch (...) {
        RestoreQuietly();
        throw;
    }
}

TVellumScanConditionScope::~TVellumScanConditionScope()
{
    RestoreQuietly();
}

// Can be called more than once: both outcomes leave extracted_ empty, so the destructor's later
// call finds nothing to do.
void TVellumScanConditionScope::Restore()
{
    try {
        conditions_.RestoreConditions(extracted_);
    } catch (...) {
        // What could not go back is freed here rather than leaked.
        if (TVellumScanConditionHooks* hooks = ScanConditionHooks())
            for (auto& holder : extracted_)
                if (holder && holder->Comparison) {
                    hooks->FreeComparison(holder->Comparison);
                    holder->Comparison = nullptr;
                }
        // Destroying the holders frees their key buffers. The comparisons had to go first, since
        // the holder's destructor does not free them.
        extracted_.clear();
        throw;
    }
}

void TVellumScanConditionScope::RestoreQuietly() noexcept
{
    try {
        Restore();
    } catch (...) {
        // A destructor reports nothing; Restore already freed what was left.
    }
}

// ---------------------------------------------------------------------------------------------
// Growable arrays

template <class T>
TVellumStepArray<T>::TVellumStepArray(int32_t initialCount, int32_t step, int32_t maxStep)
    : growStep_(step), shrinkStep_(step), maxStep_(maxStep)
{
    // Goes through the growth path from capacity 0, so a non-zero initial count already doubles
    // the step. With initialCount 10, step 10 and maxStep 1000, the step becomes 20 and the
    // capacity 20, while the count is 10.
    SetCount(initialCount);
}

template <class T>
void TVellumStepArray<T>::Resize(int32_t entries)
{
    // Exactly the entries asked for: the capacity is this array's own bookkeeping.
    std::vector<T> resized(static_cast<size_t>(entries));
    // Copies the smaller of the two sizes, so this serves growing and shrinking alike; further
    // entries keep the zeros they were created with. The old storage is replaced only after the
    // new one is complete.
    std::copy_n(items_.begin(), std::min(items_.size(), resized.size()), resized.begin());
    items_.swap(resized);
    capacity_ = entries;
}

namespace {
int32_t DoubledStep(int32_t step, int32_t maxStep)
{
    // Doubles in 64 bits so that a large step cannot overflow before the cap applies.
    return static_cast<int32_t>(std::min<int64_t>(int64_t{step} * 2, maxStep));
}
} // namespace

template <class T>
void TVellumStepArray<T>::SetCount(int32_t newCount)
{
    if (newCount < 0) throw tw::EListError(tw::Format("List count out of bounds (%d)", {newCount}));
    if (newCount == 0) {
        // A few entries stay for the next fill, reading as new ones do: a view of one record is
        // emptied and filled again for every run of its statement.
        if (capacity_ > kKeptOnEmpty) {
            std::vector<T>().swap(items_);
            capacity_ = 0;
        } else {
            std::fill(items_.begin(), items_.end(), T{});
        }
    } else if (newCount > capacity_) {
        // The step doubles before it is used. From capacity 20 with step 20, SetCount(21) makes
        // the step 40 and the capacity 60, whereas SetCount(100) allocates exactly 100 because 60
        // is not enough.
        growStep_ = DoubledStep(growStep_, maxStep_);
        if (int64_t{capacity_} + growStep_ > newCount)
            Resize(capacity_ + growStep_);
        else
            Resize(newCount);
    } else if (newCount < count_) {
        // Gives storage back only when the slack exceeds the current shrink step, which keeps a
        // count that wavers from reallocating each time. With capacity 100 and step 10, a count of
        // 95 keeps the storage, while 80 reallocates to 80 and raises the step to 20. Storage that
        // is kept still holds the old values beyond the count.
        if (capacity_ - newCount > shrinkStep_) {
            shrinkStep_ = DoubledStep(shrinkStep_, maxStep_);
            Resize(newCount);
        }
    }
    count_ = newCount;
}

template <class T>
void TVellumStepArray<T>::Append(const T& value)
{
    const T copy = value;  // value may live in the storage that SetCount moves
    SetCount(count_ + 1);
    items_[static_cast<size_t>(count_ - 1)] = copy;
}

template class TVellumStepArray<int32_t>;
template class TVellumStepArray<TVellumRecordID>;

bool TVellumIntegerArray::Contains(int32_t value) const
{
    // Stops at count_ rather than items_.end(), because the spare entries would otherwise match,
    // for example when looking for 0.
    return std::find(items_.begin(), items_.begin() + count_, value) != items_.begin() + count_;
}

void TVellumRecordIDArray::Insert(int32_t position, const TVellumRecordID& id)
{
    if (position < 0) throw tw::EListError(tw::Format("List index out of bounds (%d)", {position}));
    const TVellumRecordID copy = id;
    SetCount(count_ + 1);
    // count_ already includes the new entry. Inserting at 1 into three entries makes it 4, so 4 -
    // 1 - 1 = 2 entries move up; memmove is needed because the ranges overlap.
    if (count_ > 1 && position < count_ - 1) {
        TVellumRecordID* at = items_.data() + position;
        std::memmove(static_cast<void*>(at + 1), at, static_cast<size_t>(count_ - 1 - position) * sizeof(TVellumRecordID));
        *at = copy;
    } else {
        items_[static_cast<size_t>(count_ - 1)] = copy;
    }
}

void TVellumRecordIDArray::Delete(int32_t position)
{
    if (position < 0 || position >= count_)
        throw tw::EListError(tw::Format("List index out of bounds (%d)", {position}));
    // Removing the last entry goes through SetCount so that the storage is zeroed or released as
    // for any emptied array. Otherwise just the count drops, and capacity and steps stay.
    if (count_ == 1) {
        SetCount(0);
        return;
    }
    TVellumRecordID* at = items_.data() + position;
    std::memmove(static_cast<void*>(at), at + 1, static_cast<size_t>(count_ - 1 - position) * sizeof(TVellumRecordID));
    --count_;
}

int TVellumRecordIDArray::Compare(const TVellumRecordID& a, const TVellumRecordID& b) const
{
    // Copies the fields out because a packed record may be unaligned, so no reference or pointer
    // to its fields should be formed.
    const int32_t pa = a.PageNo, pb = b.PageNo;
    if (ComparePageNoOnly) return (pa > pb) - (pa < pb);
    if (CompareAsNumber) {
        // The item number forms the high part, so it outranks the page: page 5, item 1 gives
        // 4294967301 and sorts after page 9, item 0, which gives 9. Both parts are taken as
        // unsigned, so negative pages sort after positive ones here.
        const uint64_t na = (uint64_t{static_cast<uint16_t>(a.PageItemNo)} << 32) | static_cast<uint32_t>(pa);
        const uint64_t nb = (uint64_t{static_cast<uint16_t>(b.PageItemNo)} << 32) | static_cast<uint32_t>(pb);
        return (na > nb) - (na < nb);
    }
    if (pa != pb) return pa > pb ? 1 : -1;
    // Items compare as unsigned, unlike in operator<: an item of -1 counts as 65535 and sorts last
    // on its page.
    const uint16_t ia = static_cast<uint16_t>(a.PageItemNo), ib = static_cast<uint16_t>(b.PageItemNo);
    return (ia > ib) - (ia < ib);
}

// Needs the entries ascending in the current compare mode. Among equal entries it returns
// whichever the halving meets first, and with ComparePageNoOnly any entry on the page counts as
// equal.
int32_t TVellumRecordIDArray::Find(const TVellumRecordID& id) const
{
    int32_t lo = 0, hi = count_ - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int c = Compare(items_[static_cast<size_t>(mid)], id);
        if (c == 0) return mid;
        if (c > 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

void TVellumRecordIDArray::Sort()
{
    if (count_ > 1) QuickSort(0, count_ - 1);
    Sorted = true;
}

void TVellumRecordIDArray::QuickSort(int32_t lo, int32_t hi)
{
    // Partitions as a plain recursive quicksort would, but recurses into the smaller part and
    // loops over the larger one, so the depth stays logarithmic on any input.
    while (lo < hi) {
        // Held by value, since the swaps below may move the pivot entry.
        const TVellumRecordID pivot = items_[static_cast<size_t>(lo + (hi - lo) / 2)];
        int32_t i = lo, j = hi;
        do {
            while (Compare(items_[static_cast<size_t>(i)], pivot) < 0 && i < hi) ++i;
            while (Compare(items_[static_cast<size_t>(j)], pivot) > 0 && j > 0) --j;
            // Equality must be included: when i and j meet, both still have to step past each
            // other or the loop would not end. Pages 3, 1, 2 with pivot 1 become 1, 3, 2 with i =
            // 1 and j = 0, which leaves positions 1 to 2 to sort.
            if (i <= j) {
                std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - lo < hi - i) {
            if (lo < j) QuickSort(lo, j);
            lo = i;
        } else {
            if (i < hi) QuickSort(i, hi);
            hi = j;
        }
    }
}

int32_t TVellumRecordIDArray::IndexOf(const TVellumRecordID& id) const
{
    if (Sorted && count_ > 10) return Find(id);
    for (int32_t i = 0; i < count_; ++i)
        if (items_[static_cast<size_t>(i)] == id) return i;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Bits array

namespace {
// Rounds up without adding to n first, which could overflow near the int32 limit: 8 bits take 1
// byte and 9 take 2.
int32_t BytesForBits(int32_t n) { return n / 8 + (n % 8 > 0 ? 1 : 0); }

// Clears the bits at n and above in the last byte, so that growing again brings back zeros.
void ClearTailBits(uint8_t* bits, int32_t n)
{
    // For n = 10 the mask is 3, which keeps bits 8 and 9 in byte 1. When n is a multiple of 8
    // there is no partial byte, and bits[n / 8] would lie past the end.
    if (bits && n % 8) bits[n / 8] &= static_cast<uint8_t>((1u << (n % 8)) - 1u);
}
} // namespace

TVellumBitsArray::TVellumBitsArray() { SetSize(0); }

TVellumBitsArray::~TVellumBitsArray()
{
    if (!bits_) return;
    try {
        void* p = bits_;
        bits_ = nullptr;
        MemoryManager().FreeAndNillMem(p);
    } catch (...) {
        // A broken guard cannot be reported from a destructor.
    }
}

void TVellumBitsArray::SetSize(int32_t n)
{
    if (n < 0) throw tw::ERangeError(tw::Format("Invalid number of bits = %d", {n}));
    const int32_t bytes = BytesForBits(n);
    if (n == 0) {
        if (bits_) {
            void* p = bits_;
            MemoryManager().FreeAndNillMem(p);
            bits_ = nullptr;
        }
        setBitCount_ = 0;
    } else if (bits_) {
        void* p = bits_;
        MemoryManager().ReallocMem(p, bytes, true);
        bits_ = static_cast<uint8_t*>(p);
    } else {
        bits_ = static_cast<uint8_t*>(MemoryManager().AllocMem(bytes));
    }
    // Shrinking may drop set bits, so they are counted again. bitCount_ must be set first because
    // CountSetBits counts up to it.
    if (n < bitCount_ && n > 0) {
        ClearTailBits(bits_, n);
        bitCount_ = n;
        setBitCount_ = CountSetBits();
    }
    bitCount_ = n;
}

bool TVellumBitsArray::GetBit(int32_t bitNo) const
{
    if (bitNo < 0 || bitNo >= bitCount_)
        throw EVellumException(10394, "Invalid bit no = %d, number of bits = %d", {bitNo, bitCount_});
    return GetBufferBit(bitNo, bits_);
}

void TVellumBitsArray::SetBit(int32_t bitNo, bool value)
{
    if (bitNo < 0 || bitNo >= bitCount_)
        throw EVellumException(10395, "Invalid bit no = %d, number of bits = %d", {bitNo, bitCount_});
    // Returning when nothing changes keeps setBitCount_ right: setting the same bit twice counts
    // once.
    if (GetBufferBit(bitNo, bits_) == value) return;
    setBitCount_ += value ? 1 : -1;
    SetBufferBit(value, bitNo, bits_);
}

bool TVellumBitsArray::FindBit(bool value, int32_t& bitNo) const
{
    if (bitCount_ <= 0) return false;
    const uint8_t skip = value ? 0x00 : 0xFF;  // a byte that holds no matching bit
    const int32_t bytes = BytesForBits(bitCount_);
    for (int32_t b = 0; b < bytes; ++b) {
        if (bits_[b] == skip) continue;
        // The bitCount_ limit matters in the last byte. With 10 bits all set, byte 1 is 0x03 and
        // is not skipped in a search for 0, but bits 10 to 15 are not part of the array, so the
        // result is false and bitNo stays untouched.
        for (int32_t n = b * 8; n < bitCount_ && n < b * 8 + 8; ++n) {
            if (GetBufferBit(n, bits_) == value) {
                bitNo = n;
                return true;
            }
        }
    }
    return false;
}

int32_t TVellumBitsArray::CountSetBits() const
{
    if (bitCount_ < 1) return 0;
    const int32_t whole = bitCount_ / 8;
    int32_t count = 0;
    for (int32_t b = 0; b < whole; ++b) count += std::popcount(bits_[b]);
    // Masks the partial byte itself, and skips it when the count is a multiple of 8, where
    // bits_[whole] would be past the end.
    if (bitCount_ % 8)
        count += std::popcount(static_cast<uint8_t>(bits_[whole] & ((1u << (bitCount_ % 8)) - 1u)));
    return count;
}

namespace {
// A memory-manager block that is freed unless it is handed over.
struct OwnedBlock {
    // Setting p to null hands the block over; otherwise it is freed when the scope ends.
    void* p = nullptr;
    ~OwnedBlock()
    {
        if (!p) return;
        try {
            MemoryManager().FreeAndNillMem(p);
        } catch (...) {
        }
    }
};
} // namespace

void TVellumBitsArray::SaveToStream(tw::TStream& stream) const
{
    if (bitCount_ >= 1 && !bits_) throw EVellumException(10399, "Nil pointer occured");
    WriteInt32(stream, bitCount_, 10398);
    WriteInt32(stream, setBitCount_, 10427);
    if (bitCount_ >= 1) SaveDataToStream(bits_, BytesForBits(bitCount_), stream, 10400);
}

void TVellumBitsArray::LoadFromStream(tw::TStream& stream)
{
    const int32_t bitCount = ReadInt32(stream, 10401);
    if (bitCount < 0)
        throw EVellumException(10401, "Invalid number of bits in stream - BitCount = %d", {bitCount});
    const int32_t setBitCount = ReadInt32(stream, 10426);
    if (setBitCount < 0 || setBitCount > bitCount)
        throw EVellumException(10426, "Invalid number of set bits in stream - SetBitCount = %d, BitCount = %d",
                               {setBitCount, bitCount});
    // The bits must all be there before a block of their size is taken.
    const int32_t bytes = BytesForBits(bitCount);
    // Compared in 64 bits against what the stream can still deliver. A stored count of 2147483647
    // would ask for 268435456 bytes, and a short stream is refused here.
    const int64_t left = stream.GetSize() - stream.GetPosition();
    if (bytes > left)
        throw EVellumException(10401, "Invalid number of bits in stream - BitCount = %d, bytes left = %d",
                               {bitCount, std::max<int64_t>(left, 0)});

    OwnedBlock loaded;
    if (bytes > 0) {
        loaded.p = MemoryManager().AllocMem(bytes);
        LoadDataFromStream(loaded.p, bytes, stream, 10402);
        // Stray bits above the count in the stored last byte would otherwise show up as set bits
        // once the array grows.
        ClearTailBits(static_cast<uint8_t*>(loaded.p), bitCount);
    }
    // Everything is read: only now does the array change.
    if (bits_) {
        void* old = bits_;
        bits_ = nullptr;
        MemoryManager().FreeAndNillMem(old);
    }
    bits_ = static_cast<uint8_t*>(loaded.p);
    // Without this, loaded would free the block that the array now holds.
    loaded.p = nullptr;
    bitCount_ = bitCount;
    setBitCount_ = setBitCount;
}

// ---------------------------------------------------------------------------------------------
// Unique names

namespace {
// One generator per thread, each seeded from the system's entropy: no shared state to race on.
// A name needs no more than a well-spread number, so a splitmix step does instead of a Mersenne
// twister and a distribution: each statement names its unnamed columns with it.
uint64_t NextThreadRandom()
{
    thread_local uint64_t state = [] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device();
    }();
    // The odd increment takes the state through all 64-bit values before it repeats, and the
    // mixing steps below work on a copy, so they leave that sequence alone.
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}
} // namespace

std::string MakeUniqueName(std::string_view prefix)
{
    // 0 .. 2147483646, the upper bits scaled onto the range.
    const uint64_t draw = ((NextThreadRandom() >> 32) * 2147483647ULL) >> 32;
    // The largest draw, 2147483646, has ten digits, so to_chars cannot run out of room and its
    // error code needs no check. It writes no terminator, hence the end pointer.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, draw).ptr;
    std::string name;
    name.reserve(prefix.size() + static_cast<size_t>(end - digits));
    name.append(prefix);
    name.append(digits, end);
    return name;
}

} // namespace vellum
