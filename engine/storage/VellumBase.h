// Small containers shared by the table engine, the page stores, the expression code and the
// query operators: record IDs, scan search conditions with the hooks through which the table
// layer reaches the expression code, growable int32 and record-ID arrays, a bit array with a
// stream form, bit access on plain buffers and made-up unique names.
//
// None of them locks: each container belongs to one owner and is used under that owner's lock
// or on the owner's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw {
class TStream;
}

namespace vellum {

class TVellumConstraintDefForeignKeyAction;
class TVellumCursor;
class TVellumExpression;
class TVellumExprNodeComparison;
class TVellumIndexDef;
class TVellumIndexDefs;

// ---------------------------------------------------------------------------------------------
// Record ID: 6 bytes, int32 PageNo then int16 PageItemNo, no padding. A memory table uses the
// record's slot and 0, a temporary table its 0-based insertion number.
struct __attribute__((packed)) TVellumRecordID {
    int32_t PageNo = 0;
    int16_t PageItemNo = 0;
};
static_assert(sizeof(TVellumRecordID) == 6, "record IDs are stored packed at 6 bytes");

inline bool operator==(const TVellumRecordID& a, const TVellumRecordID& b)
{
    return a.PageNo == b.PageNo && a.PageItemNo == b.PageItemNo;
}

// Record order: by page, then by item.
inline bool operator<(const TVellumRecordID& a, const TVellumRecordID& b)
{
    return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.PageItemNo < b.PageItemNo;
}

// ---------------------------------------------------------------------------------------------
// Scan search conditions: the key comparisons a table scan walks an index with, or whole
// expressions it evaluates record by record.

// Comparison kinds, always in the order of the index's keys.
inline constexpr uint8_t ScanKindExpression = 0;      // no key comparison: Expression is set
inline constexpr uint8_t ScanKindEqual = 1;           // key = KeyBuffer
inline constexpr uint8_t ScanKindLess = 2;            // key < KeyBuffer (exclusive upper bound)
inline constexpr uint8_t ScanKindGreater = 3;         // key > KeyBuffer (exclusive lower bound)
inline constexpr uint8_t ScanKindLessOrEqual = 4;     // key <= KeyBuffer (inclusive upper bound)
inline constexpr uint8_t ScanKindGreaterOrEqual = 5;  // key >= KeyBuffer (inclusive lower bound)
inline constexpr uint8_t ScanKindKeyList = 6;         // key = one of KeyList; KeyBuffer unused

class TVellumScanSearchCondition {
public:
    uint8_t Kind = ScanKindExpression;
    void* KeyBuffer = nullptr;         // key record in the table's record layout; not owned
    int32_t KeyFieldCount = 0;         // leading index columns the key covers
    int32_t IndexID = -1;              // object id of the index; -1: no index
    TVellumExpression* Expression = nullptr;  // whole expression to evaluate; not owned
    std::vector<void*> KeyList;        // ScanKindKeyList: one key record per value; not owned
    // ScanKindKeyList: the expression the list's keys answer for every record they find, which
    // then needs no test of its own; null when there is none. Not owned.
    TVellumExpression* Answers = nullptr;

    void Assign(const TVellumScanSearchCondition& source) { *this = source; }
    // Usable by a scan: it has an expression or an index.
    bool IsValid() const { return Expression != nullptr || IndexID != -1; }
};

// One comparison that the expression code took out of an expression and turned into a scan
// condition. It owns the comparison node and the key buffer (a memory-manager block) until
// RestoreConditions puts the comparison back into its expression.
struct ExtractedCondition {
    void* KeyBuffer = nullptr;
    TVellumExprNodeComparison* Comparison = nullptr;
    TVellumExpression* Expression = nullptr;

    ExtractedCondition() = default;
    ExtractedCondition(void* keyBuffer, TVellumExprNodeComparison* comparison, TVellumExpression* expression)
        : KeyBuffer(keyBuffer), Comparison(comparison), Expression(expression) {}
    ExtractedCondition(const ExtractedCondition&) = delete;
    ExtractedCondition& operator=(const ExtractedCondition&) = delete;
    // Frees a key buffer still held (a holder that was never restored).
    ~ExtractedCondition();
};
using TVellumExtractedConditionList = std::vector<std::unique_ptr<ExtractedCondition>>;

class TVellumScanSearchConditionArray;

// The calls the table layer makes into the expression code, which storage sees only as
// TVellumExpression pointers: index conditions taken out of an expression and put back, the
// per-record test of what stays in it, and the key conditions of foreign keys. The condition
// unit of the SQL layer implements it; InitLocalEngine installs it (a test of one layer installs
// it or a fake itself). Without hooks BuildForIndexes extracts nothing, and a scan or a foreign
// key that needs an expression raises.
class TVellumScanConditionHooks {
public:
    virtual ~TVellumScanConditionHooks() = default;
    // Moves the comparisons an index of indexDefs can serve out of the expression: each one
    // becomes a condition appended to conditions and a holder appended to extracted.
    virtual void ExtractScanConditions(TVellumExpression* expression, TVellumIndexDefs* indexDefs,
                                       TVellumScanSearchConditionArray& conditions,
                                       TVellumExtractedConditionList& extracted) = 0;
    // Puts a comparison back into the expression it was taken from.
    virtual void AddCondition(TVellumExpression* expression, TVellumExprNodeComparison* comparison) = 0;
    // Frees a comparison that could not be put back.
    virtual void FreeComparison(TVellumExprNodeComparison* comparison) noexcept = 0;

    // When the whole expression is one equality that fixes the one field of a unique index of
    // indexDefs to a value which is not NULL and which the field's key holds as it is: writes the
    // value into key (a record buffer of the table whose fields the caller set to NULL) and
    // returns the index's object id. -1 otherwise; the base never finds one. At most one record
    // passes such a condition: the one the index finds for the key.
    virtual int32_t UniqueKeyOf(TVellumExpression* expression, TVellumIndexDefs* indexDefs, void* key)
    {
        (void)expression;
        (void)indexDefs;
        (void)key;
        return -1;
    }

    // Whether no stored value can satisfy the expression, so that a scan reads nothing.
    virtual bool HasUnsatisfiableCondition(TVellumExpression* expression) = 0;
    // The expression's field references read from buffer from now on.
    virtual void BindToRecordBuffer(TVellumExpression* expression, void* buffer) = 0;
    // An empty expression (every comparison taken out) tests nothing.
    virtual bool IsEmpty(TVellumExpression* expression) = 0;
    virtual bool IsTrue(TVellumExpression* expression) = 0;

    // New expressions the caller frees through FreeExpression, or hands to a cursor as its bound
    // filter. BuildKeyCondition finds the record of referenced that the source cursor's current
    // record refers to; BuildKeyConditionByNames the records of referencing that refer to it.
    // Both cursors must be ones the expression code can bind to (20054 otherwise).
    virtual TVellumExpression* BuildKeyCondition(TVellumCursor* referenced, TVellumCursor* source,
                                                 const TVellumIndexDef& primaryIndex,
                                                 const TVellumConstraintDefForeignKeyAction& foreignKey) = 0;
    virtual TVellumExpression* BuildKeyConditionByNames(TVellumCursor* referencing, TVellumCursor* source,
                                                        const TVellumIndexDef& index,
                                                        const TVellumConstraintDefForeignKeyAction& foreignKey) = 0;
    virtual void FreeExpression(TVellumExpression* expression) noexcept = 0;
};

// Installs the process-wide hooks (nullptr removes them); the caller keeps ownership and keeps
// the object alive while conditions are built. Returns the hooks installed before.
TVellumScanConditionHooks* SetScanConditionHooks(TVellumScanConditionHooks* hooks);
TVellumScanConditionHooks* ScanConditionHooks();
// The installed hooks; raises std::logic_error when none are.
TVellumScanConditionHooks& RequiredScanConditionHooks();

class TVellumScanSearchConditionArray {
public:
    // Exactly Count() entries; the array owns them. A user may rearrange or swap the entries
    // wholesale (the scan's merge does), but a slot is never expected to be empty.
    std::vector<std::unique_ptr<TVellumScanSearchCondition>> Items;
    // The key records of the key-list conditions, freed with the array (nothing goes back into
    // an expression for them).
    TVellumExtractedConditionList KeyListBuffers;

    TVellumScanSearchConditionArray() = default;
    TVellumScanSearchConditionArray(const TVellumScanSearchConditionArray&) = delete;
    TVellumScanSearchConditionArray& operator=(const TVellumScanSearchConditionArray&) = delete;

    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
    TVellumScanSearchCondition* operator[](int32_t itemNo) const { return Items[static_cast<size_t>(itemNo)].get(); }

    // Appends a condition standing for the whole expression.
    void AddFromExpression(TVellumExpression* expression);
    // Appends a copy of the condition (no merging); raises 10388 when it has neither an
    // expression nor an index.
    void Add(const TVellumScanSearchCondition& condition);
    // Frees the condition and closes the gap; raises 10413 outside 0..Count()-1, 10414 for an
    // empty slot.
    void Delete(int32_t itemNo);
    // For each expression condition present at the start, lets its expression extract the
    // comparisons an index of indexDefs can serve (through the installed hooks).
    void BuildForIndexes(TVellumIndexDefs* indexDefs, TVellumExtractedConditionList& extracted);
    // Undoes BuildForIndexes: puts every comparison back into its expression, in list order,
    // and frees the holders and their key buffers. Raises 20060/20061/20062 for a holder
    // without expression/comparison/key buffer; the holders before it are restored and gone
    // from the list, that one and the ones after stay.
    void RestoreConditions(TVellumExtractedConditionList& extracted);
};

// Index conditions for the life of a scan: builds them from the array's expressions, and puts
// every extracted comparison back when the scope ends, on every path out of the scan.
class TVellumScanConditionScope {
public:
    TVellumScanConditionScope(TVellumScanSearchConditionArray& conditions, TVellumIndexDefs* indexDefs);
    ~TVellumScanConditionScope();
    TVellumScanConditionScope(const TVellumScanConditionScope&) = delete;
    TVellumScanConditionScope& operator=(const TVellumScanConditionScope&) = delete;

    // Restores now; raises what RestoreConditions raises (the holders not restored are freed
    // with their comparisons, so nothing leaks).
    void Restore();
    TVellumExtractedConditionList& Extracted() { return extracted_; }

private:
    void RestoreQuietly() noexcept;

    TVellumScanSearchConditionArray& conditions_;
    TVellumExtractedConditionList extracted_;
};

// ---------------------------------------------------------------------------------------------
// Growable arrays with doubling steps: the growth and shrink steps double before each use,
// capped by MaxStep. Entries beyond Count() up to Capacity() exist and read as 0 when new.
template <class T>
class TVellumStepArray {
public:
    TVellumStepArray(int32_t initialCount, int32_t step, int32_t maxStep);

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    int32_t GrowStep() const { return growStep_; }
    int32_t ShrinkStep() const { return shrinkStep_; }
    int32_t MaxStep() const { return maxStep_; }

    // Raises tw::EListError for a negative count.
    void SetCount(int32_t newCount);

    // Unchecked access to entries 0..Capacity()-1, like the storage itself.
    T& operator[](int32_t i) { return items_[static_cast<size_t>(i)]; }
    const T& operator[](int32_t i) const { return items_[static_cast<size_t>(i)]; }
    T* Items() { return items_.data(); }
    const T* Items() const { return items_.data(); }

protected:
    void Append(const T& value);
    void Resize(int32_t entries);

    // Emptied, an array keeps storage of at most this many entries.
    static constexpr int32_t kKeptOnEmpty = 8;

    std::vector<T> items_;  // always exactly capacity_ entries
    int32_t count_ = 0;
    int32_t growStep_ = 0;
    int32_t shrinkStep_ = 0;
    int32_t maxStep_ = 0;
    int32_t capacity_ = 0;
};

extern template class TVellumStepArray<int32_t>;
extern template class TVellumStepArray<TVellumRecordID>;

// int32 values: column numbers of query operators, free-page lists, sort and join columns.
class TVellumIntegerArray : public TVellumStepArray<int32_t> {
public:
    TVellumIntegerArray(int32_t initialCount, int32_t step, int32_t maxStep)
        : TVellumStepArray(initialCount, step, maxStep) {}

    void Add(int32_t value) { Append(value); }
    bool Contains(int32_t value) const;
};

// Record IDs, packed at 6 bytes, with three compare modes: the storage of record bitmaps and
// the matched inner rows of a full outer join.
class TVellumRecordIDArray : public TVellumStepArray<TVellumRecordID> {
public:
    // Known to be ascending in the compare mode; only the constructor and Sort set it, only
    // the array's user clears it.
    bool Sorted = true;
    bool ComparePageNoOnly = false;  // PageNo only, signed
    bool CompareAsNumber = false;    // PageItemNo:PageNo as one unsigned 48-bit number
    TVellumRecordID LastAppended;    // kept for the record bitmap, not used here

    TVellumRecordIDArray(int32_t initialCount, int32_t step, int32_t maxStep)
        : TVellumStepArray(initialCount, step, maxStep) {}

    void Add(const TVellumRecordID& id) { Append(id); }
    // Stores the ID at the position, moving the entries from there up; a position at or beyond
    // the last entry appends. Raises tw::EListError for a negative position.
    void Insert(int32_t position, const TVellumRecordID& id);
    // Closes the gap; the storage stays unless the array becomes empty. Raises tw::EListError
    // for a position outside 0..Count()-1.
    void Delete(int32_t position);
    // -1, 0 or 1 in the compare mode.
    int Compare(const TVellumRecordID& a, const TVellumRecordID& b) const;
    // Binary search in the compare mode: position of an equal entry or -1.
    int32_t Find(const TVellumRecordID& id) const;
    // Quicksort in the compare mode; sets Sorted.
    void Sort();
    // Find when Sorted and more than 10 entries, else a linear search for an exact match.
    int32_t IndexOf(const TVellumRecordID& id) const;

private:
    void QuickSort(int32_t lo, int32_t hi);
};

// ---------------------------------------------------------------------------------------------
// Bit array with a running count of set bits: the used-page map of the page managers.
// Bit n is bit (n mod 8), least significant first, of byte (n div 8).
//
// Stream form (little-endian): int32 BitCount (written 10398, read 10401), int32 SetBitCount
// (10427 / 10426), then ceil(BitCount / 8) bytes of bits when BitCount >= 1 (10400 / 10402).
class TVellumBitsArray {
public:
    TVellumBitsArray();
    ~TVellumBitsArray();
    TVellumBitsArray(const TVellumBitsArray&) = delete;
    TVellumBitsArray& operator=(const TVellumBitsArray&) = delete;

    const uint8_t* Bits() const { return bits_; }  // nullptr when BitCount() is 0
    int32_t BitCount() const { return bitCount_; }
    int32_t SetBitCount() const { return setBitCount_; }  // the number of 1 bits

    // New bits are 0; shrinking recounts the set bits. Raises tw::ERangeError for n < 0.
    void SetSize(int32_t n);
    // Raise 10394 / 10395 for a bit number outside 0..BitCount()-1.
    bool GetBit(int32_t bitNo) const;
    void SetBit(int32_t bitNo, bool value);
    // The lowest bit equal to value; false when there is none.
    bool FindBit(bool value, int32_t& bitNo) const;
    int32_t CountSetBits() const;

    void SaveToStream(tw::TStream& stream) const;
    // Checks the stored counts against their limits and the bytes left in the stream before
    // anything is allocated; on any failure the array is unchanged.
    void LoadFromStream(tw::TStream& stream);

private:
    uint8_t* bits_ = nullptr;
    int32_t bitCount_ = 0;
    int32_t setBitCount_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Bit access on a plain byte buffer (the null bitmap at the start of record and key buffers).
// No bounds check: the caller passes a bit number inside its buffer.
inline bool GetBufferBit(int32_t bitNo, const void* buffer)
{
    return (static_cast<const uint8_t*>(buffer)[bitNo >> 3] >> (bitNo & 7)) & 1u;
}

inline void SetBufferBit(bool value, int32_t bitNo, void* buffer)
{
    uint8_t& byte = static_cast<uint8_t*>(buffer)[bitNo >> 3];
    const auto mask = static_cast<uint8_t>(1u << (bitNo & 7));
    byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// prefix followed by the decimal digits of a random number 0..2147483646. Safe to call from
// several threads; the name is not checked against anything.
std::string MakeUniqueName(std::string_view prefix);

// A plain pointer list in insertion order (the metadata lists and the expression code use it).
using TVellumSortedStringPtrArray = std::vector<void*>;

} // namespace vellum
