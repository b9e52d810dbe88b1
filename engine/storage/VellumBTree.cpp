/*
 * Keeps an index as a B-tree of pages whose entries are a fixed-size key followed by a reference:
 * record reference bytes in a leaf, a child page number in an inner page. Calls enter through a
 * page wrapper, which passes them to the leaf or the inner-page controller by the page's leaf
 * flag, and inner pages descend by calling the same operation on a child. The key path records the
 * page and entry taken at each level; splits and merges climb it again to correct the parent.
 * Entry 0's key in an inner page bounds nothing, so searches there start at entry 1. A page
 * obtained from the page access has to be released, which the hold objects do even when an
 * exception passes.
 */
#include "engine/storage/VellumBTree.h"

#include "engine/storage/VellumConverts.h"
#include "engine/storage/VellumDefs.h"
#include "engine/storage/VellumTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vellum {

namespace {

// FindKey modes and outcomes.
constexpr int FindFirst = 0;
constexpr int FindLast = 1;
constexpr int FindAny = 2;
// Outcomes of FindKey. With KeyNotFound the returned index is the place where the key would be
// inserted; with PageEmpty it is 0.
constexpr int KeyFound = 1;
constexpr int KeyNotFound = 2;
constexpr int PageEmpty = 5;

[[noreturn]] void RaiseInternal(int32_t code)
{
    throw EVellumException(code, "Internal index error");
}

[[noreturn]] void RaiseCorrupt(int32_t pageNo)
{
    throw EVellumException(20035, "Index page is corrupted. PageNo=%d", {pageNo});
}

// The callers' codes: 20028 entries out of order in a leaf, 20029 separators out of order, 20030 a
// left child reaching above its separator, 20031 a right child starting below it, 20032 a page met
// twice on one path, 20033 and 20034 a child whose previous or next link disagrees with its
// parent.
[[noreturn]] void RaiseIntegrity(int32_t code, int32_t pageNo, int32_t entryNo)
{
    const char* text = "Index integrity violated. PageNo=%d EntryNo=%d";
    if (code == 20032)
        text = "Index integrity violated. Circular links. PageNo=%d EntryNo=%d";
    else if (code == 20033 || code == 20034)
        text = "Index integrity violated. Invlaid leaf link. PageNo=%d EntryNo=%d";
    throw EVellumException(code, text, {pageNo, entryNo});
}

[[noreturn]] void RaiseLevel(int32_t level)
{
    throw EVellumException(20041, "Invalid index key path level %d", {level});
}

[[noreturn]] void RaiseRange()
{
    throw tw::ERangeError("Range check error");
}

// A key column: its flag byte and the field's data.
int32_t PartSizeOf(const TVellumFieldDef& field)
{
    // A negative size, or one to which the flag byte cannot be added without overflow, counts as
    // the largest 32-bit number, so the sum of the parts grows huge and meets the size limit
    // instead of wrapping to a small value.
    return field.DataSize < 0 || field.DataSize == std::numeric_limits<int32_t>::max()
               ? std::numeric_limits<int32_t>::max()
               : field.DataSize + 1;
}

// Two entries must fit a page, or a split could not bring a full page back within its size.
void RefuseKeySize(const TVellumIndexDef& indexDef, int64_t size)
{
    if (size > BTreeMaxKeySize)
        throw EVellumException(20026, "Cannot create index '%s'. Key size %d exceeds the limit of %d bytes",
                               {indexDef.Name, static_cast<long long>(size), BTreeMaxKeySize});
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TVellumBTreeKeyRef

void TVellumBTreeKeyRef::Init(const TVellumIndexDef& indexDef, const TVellumFieldDefs* fieldDefs)
{
    const int32_t count = indexDef.ColumnCount();
    Columns.assign(static_cast<size_t>(count), TVellumKeyColumnRef{});
    ColumnCount = count;
    // Stays 0 until every column is resolved and the total has passed the limit, so an exception
    // on the way leaves a key size of 0 behind.
    KeySize = 0;
    if (fieldDefs == nullptr) throw EVellumException(20045, "Pointer is nil");

    // Summed in 64 bits, because several saturated part sizes would overflow 32. Example: fields
    // of 4 and 20 data bytes give parts of 5 and 21, key offsets 0 and 5, and a key size of 26.
    int64_t offset = 0;
    for (int32_t i = 0; i < count; ++i) {
        const TVellumIndexColumn& column = indexDef.Column(i);
        const int32_t position = fieldDefs->IndexOfName(column.FieldName);
        if (position < 0) throw EVellumException(20043, "Cannot find index field '%s'", {column.FieldName});
        const TVellumFieldDef* field = fieldDefs->Field(position);
        TVellumKeyColumnRef& ref = Columns[static_cast<size_t>(i)];
        // The total is refused only after the loop, so until then the offset may exceed 32 bits;
        // the clamp keeps the conversion in range.
        ref.KeyOffset = static_cast<int32_t>(std::min<int64_t>(offset, std::numeric_limits<int32_t>::max()));
        ref.RecordOffset = field->BufferOffset;
        ref.FieldNo = position;
        ref.PartSize = PartSizeOf(*field);
        ref.DataType = field->BaseDataType;
        ref.Descending = column.Descending;
        ref.CaseInsensitive = column.CaseInsensitive;
        offset += ref.PartSize;
    }
    RefuseKeySize(indexDef, offset);
    KeySize = static_cast<int32_t>(offset);
}

// Applies the same size limit as Init without building a key reference. Columns whose field is not
// found are skipped here, whereas Init raises for them.
void TVellumBTreeKeyRef::CheckKeySize(const TVellumIndexDef& indexDef, const TVellumFieldDefs& fieldDefs)
{
    int64_t size = 0;
    for (int32_t i = 0; i < indexDef.ColumnCount(); ++i) {
        const int32_t position = fieldDefs.IndexOfName(indexDef.Column(i).FieldName);
        if (position >= 0) size += PartSizeOf(*fieldDefs.Field(position));
    }
    RefuseKeySize(indexDef, size);
}

// Resizes the column array alone and leaves the ColumnCount field as it is; CompareKeys therefore
// takes the smaller of the two counts.
void TVellumBTreeKeyRef::SetColumnCount(int32_t n)
{
    if (n < 0) RaiseRange();
    Columns.resize(static_cast<size_t>(n));
}

// The buffer holds KeySize bytes, so Init has to run first. The caller owns it and gives it back
// through FreeKeyBuffer.
uint8_t* TVellumBTreeKeyRef::AllocKeyBuffer() const
{
    return static_cast<uint8_t*>(MemoryManager().AllocMem(KeySize));
}

void TVellumBTreeKeyRef::FreeKeyBuffer(uint8_t*& buffer)
{
    if (buffer == nullptr) return;
    void* p = buffer;
    // Cleared before the memory goes back, so the caller's pointer is already null if freeing
    // throws, and a second call does nothing.
    buffer = nullptr;
    MemoryManager().FreeAndNillMem(p);
}

void TVellumBTreeKeyRef::MakeKey(const uint8_t* record, uint8_t* key) const
{
    for (const TVellumKeyColumnRef& column : Columns) {
        // The record starts with a bitmap of one bit per field, lowest bit first, where 1 means
        // NULL. Field 10 is found in byte 1, bit 2.
        const bool isNull = (record[column.FieldNo / 8] >> (column.FieldNo % 8)) & 1;
        if (isNull) {
            // For NULL just the flag is written. The data bytes behind it keep what the buffer
            // held, which does not affect the order, since CompareKeys ignores them when the flag
            // is 1.
            key[column.KeyOffset] = 1;
        } else {
            key[column.KeyOffset] = 0;
            std::memcpy(key + column.KeyOffset + 1, record + column.RecordOffset,
                        static_cast<size_t>(column.PartSize - 1));
        }
    }
}

// Compares column by column, and the first column that differs decides. Returns exactly -1, 0 or
// 1; 0 means that the compared columns are equal, which duplicate keys in the tree are allowed to
// be.
int TVellumBTreeKeyRef::CompareKeys(const uint8_t* key1, const uint8_t* key2) const
{
    const int32_t n = std::min(ColumnCount, GetColumnCount());
    for (int32_t i = 0; i < n; ++i) {
        const TVellumKeyColumnRef& column = Columns[static_cast<size_t>(i)];
        const uint8_t* part1 = key1 + column.KeyOffset;
        const uint8_t* part2 = key2 + column.KeyOffset;
        const bool null1 = part1[0] == 1, null2 = part2[0] == 1;
        int result;
        if (null1 || null2) {
            // Two NULLs are equal, and a NULL sorts below a value. The descending flip further
            // down applies to this result too, so in a descending column NULLs come last.
            result = null1 == null2 ? 0 : (null1 ? -1 : 1);
        } else if (column.DataType == BaseTypes::SIGNEDINT32) {
            // The usual id column, compared here without a call.
            const auto a = static_cast<int32_t>(LoadLittleEndian(part1 + 1, 4));
            const auto b = static_cast<int32_t>(LoadLittleEndian(part2 + 1, 4));
            result = a < b ? -1 : (b < a ? 1 : 0);
        } else {
            result = CompareSameTypeValues(part1 + 1, part2 + 1, column.DataType, column.CaseInsensitive,
                                           column.PartSize - 1, column.PartSize - 1);
        }
        if (column.Descending) result = -result;
        if (result != 0) return result < 0 ? -1 : 1;
    }
    return 0;
}

bool TVellumBTreeKeyRef::SameBytes(const void* a, const void* b, int32_t n)
{
    // A size of 0 or less counts as equal without touching the pointers.
    return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

// ---------------------------------------------------------------------------------------------
// TVellumKeyPath

TVellumKeyPathLevel& TVellumKeyPath::Level(int32_t i)
{
    if (i < 0 || i >= MaxLevels) RaiseLevel(i);
    return levels_[static_cast<size_t>(i)];
}

const TVellumKeyPathLevel& TVellumKeyPath::Level(int32_t i) const
{
    if (i < 0 || i >= MaxLevels) RaiseLevel(i);
    return levels_[static_cast<size_t>(i)];
}

// Writes the level at CurrentLevel and then advances both counters. Afterwards CurrentLevel stands
// one past the entry just written, which is the level of the child about to be visited. The depth
// check also ends a descent through links that form a cycle, because such a descent runs out of
// levels.
void TVellumKeyPath::Push(int32_t pageNo, int32_t entryNo, int32_t entryCount)
{
    if (Depth >= MaxLevels) RaiseLevel(Depth);
    TVellumKeyPathLevel& level = Level(CurrentLevel);
    level.PageNo = pageNo;
    level.EntryNo = entryNo;
    level.EntryCount = entryCount;
    ++CurrentLevel;
    ++Depth;
}

void TVellumKeyPath::Pop()
{
    // The levels themselves are not cleared; the next Push overwrites them. Pop undoes one Push,
    // whereas Up and Down move CurrentLevel and leave Depth alone.
    if (Depth <= 0 || CurrentLevel <= 0) RaiseLevel(CurrentLevel - 1);
    --CurrentLevel;
    --Depth;
}

// Down and Up let a split or merge work on the parent's level and then return, without losing what
// Push recorded. They have to be paired, or the callers further up the tree read the wrong level.
void TVellumKeyPath::Down()
{
    if (CurrentLevel >= MaxLevels) RaiseLevel(CurrentLevel + 1);
    ++CurrentLevel;
}

void TVellumKeyPath::Up()
{
    if (CurrentLevel <= 0) RaiseLevel(CurrentLevel - 1);
    --CurrentLevel;
}

// Looks at the recorded levels, not at CurrentLevel. CheckIntegrity asks this before it pushes a
// page, to recognise a page that is its own ancestor.
bool TVellumKeyPath::ContainsPage(int32_t pageNo) const
{
    const int32_t depth = std::min(Depth, MaxLevels);
    for (int32_t i = 0; i < depth; ++i)
        if (levels_[static_cast<size_t>(i)].PageNo == pageNo) return true;
    return false;
}

// Orders two positions in the same tree, from the root down; the first level with different
// entries decides. Both paths must have the same depth and must name the same page for as long as
// their entries agree, otherwise an exception is raised. Example: entries 1, 4 against 1, 6 give
// -1.
int TVellumKeyPath::Compare(const TVellumKeyPath& path1, const TVellumKeyPath& path2)
{
    if (path1.Depth != path2.Depth) throw EVellumException(20051, "Invalid index key path");
    for (int32_t i = 0; i < path1.Depth; ++i) {
        const TVellumKeyPathLevel& a = path1.Level(i);
        const TVellumKeyPathLevel& b = path2.Level(i);
        if (a.PageNo != b.PageNo) throw EVellumException(20052, "Invalid index key path");
        if (a.EntryNo != b.EntryNo) return a.EntryNo < b.EntryNo ? -1 : 1;
    }
    return 0;
}

double TVellumKeyPath::RelativePosition() const
{
    // Doubles: the product of 32 entry counts does not fit 64-bit integers, but stays far
    // inside the double range (at most 2^31 per level).
    double c = 0.0;
    double b = 1.0;
    // Treats the entry numbers as digits of a mixed-radix number, with the leaf as the lowest
    // digit. Example: entry 1 of 4 in the root and entry 5 of 10 in the leaf give c = 5 + 1 x 10 =
    // 15 and b = 40, so the result is 0.375. An empty path gives 0.
    for (int32_t n = Depth - 1; n >= 0; --n) {
        const TVellumKeyPathLevel& level = Level(n);
        // A count below 1 becomes 1 and the entry is clamped into the count, so there is no
        // division by zero and no level adds more than its share.
        const int32_t count = std::max(level.EntryCount, 1);
        const int32_t entry = std::clamp(level.EntryNo, 0, count - 1);
        c += static_cast<double>(entry) * b;
        b *= static_cast<double>(count);
    }
    const double result = c / b;
    // Rounding may bring the quotient up to 1.0; the result is then the largest double below it,
    // which keeps the range at 0 up to but not including 1.
    return result < 1.0 ? result : std::nextafter(1.0, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Page access

TVellumBTreePageAccess::TVellumBTreePageAccess(TVellumBTreeKeyRef* keyRef, TVellumPageManager* pageManager,
                                               TVellumPageStaleTest staleTest)
    : KeyRef(keyRef), PageManager(pageManager), StaleTest(std::move(staleTest))
{
    // Sets aside room for the spare wrappers once. Unwrap compares against this capacity, so its
    // push_back never has to allocate.
    spare_.reserve(kSpareWrappers);
}

TVellumBTreePageAccess::~TVellumBTreePageAccess()
{
    for (TVellumBTreePage* wrapper : spare_) delete wrapper;
}

// Takes a spare wrapper and binds it to the page, or creates one when none is left. The wrapper
// has to come back through Unwrap, which ReleasePage sees to.
TVellumBTreePage* TVellumBTreePageAccess::Wrap(TVellumPage* page)
{
    if (spare_.empty()) return new TVellumBTreePage(this, page);
    TVellumBTreePage* wrapper = spare_.back();
    spare_.pop_back();
    wrapper->Bind(this, page);
    return wrapper;
}

void TVellumBTreePageAccess::Unwrap(TVellumBTreePage* wrapper) noexcept
{
    // Within the reserved capacity push_back neither allocates nor throws, which the noexcept
    // promise rests on. A wrapper beyond it is deleted.
    if (spare_.size() < spare_.capacity()) {
        spare_.push_back(wrapper);
        return;
    }
    delete wrapper;
}

TVellumBTreePage* TVellumBTreePageAccess::NewPage(int32_t sessionID)
{
    TVellumPage* page = PageManager->AddPage(sessionID);
    try {
        return Wrap(page);
    } catch (...) {
        // Without a wrapper nobody else could put the page back, so it is done here. A second
        // failure is swallowed so that the caller sees the first one.
        try { PageManager->PutPage(page); } catch (...) {}
        throw;
    }
}

// The gate through which existing pages are reached: the header is checked on each call, so the
// code behind it may rely on the key size, the links and the entry count fitting the page. The
// caller owns the result until it calls ReleasePage.
TVellumBTreePage* TVellumBTreePageAccess::GetPage(int32_t sessionID, int32_t pageNo)
{
    TVellumPage* page = PageManager->GetPage(sessionID, pageNo, StaleTest);
    TVellumBTreePage* wrapper = nullptr;
    try {
        wrapper = Wrap(page);
    } catch (...) {
        try { PageManager->PutPage(page); } catch (...) {}
        throw;
    }
    try {
        wrapper->CheckHeader();
    } catch (...) {
        // From here on the wrapper exists, so the release has to return both the page and the
        // wrapper.
        try { ReleasePage(wrapper); } catch (...) {}
        throw;
    }
    return wrapper;
}

void TVellumBTreePageAccess::ReleasePage(TVellumBTreePage* page)
{
    if (page == nullptr) return;
    // The destructor of this local object returns the wrapper after PutPage, also when PutPage
    // throws. The wrapper must not go back earlier, because it is still asked for its page.
    struct Unwrapped {
        TVellumBTreePageAccess* access;
        TVellumBTreePage* page;
        ~Unwrapped() { access->Unwrap(page); }
    } unwrapped{this, page};
    PageManager->PutPage(page->Page());
}

void TVellumBTreePageAccess::RemovePage(int32_t sessionID, int32_t pageNo)
{
    PageManager->RemovePage(sessionID, pageNo);
}

TVellumBTreePageHold::~TVellumBTreePageHold()
{
    if (page_ == nullptr) return;
    try {
        access_->ReleasePage(page_);
    } catch (...) {
        // a destructor stays quiet; Release reports
    }
}

void TVellumBTreePageHold::Release()
{
    // The pointer is cleared before the release, so if the release throws, the destructor does not
    // release the same page again.
    TVellumBTreePage* page = page_;
    page_ = nullptr;
    if (page != nullptr) access_->ReleasePage(page);
}

// ---------------------------------------------------------------------------------------------
// TVellumBTreePage

TVellumBTreePage::TVellumBTreePage(TVellumBTreePageAccess* index, TVellumPage* page)
    : TVellumPageController(page), KeyRef(index->KeyRef), Index(index)
{
}

TVellumBTreePage::~TVellumBTreePage() = default;

// Header layout, little-endian: byte 0 root flag, byte 1 leaf flag, bytes 2 to 5 previous page, 6
// to 9 next page, 10 and 11 the reserved bytes, 12 to 13 key size, 14 to 15 entry count, 16 to 17
// header extension. A page link of -1 means that there is no neighbour.
bool TVellumBTreePage::GetIsRoot() const { return Buf()[0] != 0; }
void TVellumBTreePage::SetIsRoot(bool value) { Buf()[0] = value ? 1 : 0; }
bool TVellumBTreePage::GetIsLeaf() const { return Buf()[1] != 0; }
void TVellumBTreePage::SetIsLeaf(bool value) { Buf()[1] = value ? 1 : 0; }
int32_t TVellumBTreePage::GetPrevPageNo() const { return static_cast<int32_t>(LoadLittleEndian(Buf() + 2, 4)); }
void TVellumBTreePage::SetPrevPageNo(int32_t value) { StoreLittleEndian(Buf() + 2, value, 4); }
int32_t TVellumBTreePage::GetNextPageNo() const { return static_cast<int32_t>(LoadLittleEndian(Buf() + 6, 4)); }
void TVellumBTreePage::SetNextPageNo(int32_t value) { StoreLittleEndian(Buf() + 6, value, 4); }
uint8_t TVellumBTreePage::GetReserved1() const { return Buf()[10]; }
void TVellumBTreePage::SetReserved1(uint8_t value) { Buf()[10] = value; }
uint8_t TVellumBTreePage::GetReserved2() const { return Buf()[11]; }
void TVellumBTreePage::SetReserved2(uint8_t value) { Buf()[11] = value; }
uint16_t TVellumBTreePage::GetKeySize() const { return static_cast<uint16_t>(LoadLittleEndian(Buf() + 12, 2)); }
// Goes through the unsigned 16-bit type, so counts above 32767 stay positive.
int32_t TVellumBTreePage::GetEntryCount() const { return static_cast<uint16_t>(LoadLittleEndian(Buf() + 14, 2)); }
uint16_t TVellumBTreePage::GetHeaderExtension() const { return static_cast<uint16_t>(LoadLittleEndian(Buf() + 16, 2)); }
void TVellumBTreePage::SetHeaderExtension(uint16_t value) { StoreLittleEndian(Buf() + 16, value, 2); }

void TVellumBTreePage::SetKeySize(int32_t value)
{
    // The field has two bytes; a larger value would be cut off silently and change the place of
    // the entries.
    if (value < 0 || value > 65535) RaiseRange();
    StoreLittleEndian(Buf() + 12, static_cast<uint16_t>(value), 2);
}

void TVellumBTreePage::SetEntryCount(int32_t value)
{
    if (value < 0 || value > 65535) RaiseRange();
    StoreLittleEndian(Buf() + 14, static_cast<uint16_t>(value), 2);
}

uint8_t* TVellumBTreePage::EntryPtr(int32_t i) const
{
    // No range check: the index may equal the entry count, which gives the place just behind the
    // last entry, where AppendFrom writes.
    return Buf() + HeaderSize() + static_cast<ptrdiff_t>(i) * EntrySize();
}

int32_t TVellumBTreePage::ChildPageNo(int32_t i) const
{
    // Meaningful on inner pages, whose reference starts with the 4-byte page number that
    // InsertChild stored.
    return static_cast<int32_t>(LoadLittleEndian(RefPtr(i), 4));
}

void TVellumBTreePage::SetEntryKey(int32_t i, const uint8_t* key)
{
    // Replaces the key and leaves the reference behind it alone. The caller has to keep the
    // entries in order and mark the page modified.
    std::memcpy(EntryPtr(i), key, GetKeySize());
}

void TVellumBTreePage::Init()
{
    // Clears the header and not the entries, which an entry count of 0 puts out of reach.
    std::memset(Buf(), 0, BTreePageHeaderSize);
    // The links cannot stay at the cleared value, because 0 passes CheckHeader as a page number.
    SetPrevPageNo(-1);
    SetNextPageNo(-1);
}

void TVellumBTreePage::InitRoot()
{
    // The root starts as a leaf and becomes an inner page at its first split, so the larger of the
    // two reference sizes has to fit. Two entries per page are the minimum that a split can work
    // with.
    const int32_t refSize = std::max<int32_t>(KeyRef->RefSize, BTreeChildRefSize);
    if (static_cast<int64_t>(KeyRef->KeySize) > 65535 ||
        BTreePageHeaderSize + 2 * (static_cast<int64_t>(KeyRef->KeySize) + refSize) > PageSize())
        throw EVellumException(20063, "Index key size %d does not fit a page of %d bytes",
                               {KeyRef->KeySize, PageSize()});
    Init();
    SetIsRoot(true);
    SetIsLeaf(true);
    SetReserved1(1);
    SetKeySize(KeyRef->KeySize);
}

// Raises when the header cannot belong to a page of this index. The entries themselves are not
// examined; their order is the business of CheckIntegrity.
void TVellumBTreePage::CheckHeader() const
{
    const int32_t pageNo = GetPageNo();
    const uint8_t* b = Buf();
    if (b == nullptr || PageSize() < BTreePageHeaderSize || BufferSize() < PageSize()) RaiseCorrupt(pageNo);
    if (b[0] > 1 || b[1] > 1) RaiseCorrupt(pageNo);
    if (GetKeySize() != KeyRef->KeySize) RaiseCorrupt(pageNo);
    if (GetPrevPageNo() < -1 || GetNextPageNo() < -1) RaiseCorrupt(pageNo);
    // Computed in 64 bits from the stored counts, so a damaged count cannot wrap round and pass
    // the comparison.
    const int64_t used = static_cast<int64_t>(HeaderSize()) + static_cast<int64_t>(GetEntryCount()) * EntrySize();
    if (used > PageSize()) RaiseCorrupt(pageNo);
    // An inner page always points to at least one child.
    if (!GetIsLeaf() && GetEntryCount() == 0) RaiseCorrupt(pageNo);
}

void TVellumBTreePage::CheckRoom(int32_t entryCount) const
{
    // Measured against the buffer, not the page size, because a page may hold one entry too many
    // for a moment before it is split.
    if (static_cast<int64_t>(HeaderSize()) + static_cast<int64_t>(entryCount) * EntrySize() > BufferSize())
        RaiseInternal(20042);
}

// Makes this page a copy of the other one's header with n of its entries. The root flag, leaf flag
// and links come along, so the callers set them afresh wherever they must differ.
void TVellumBTreePage::CopyFrom(const TVellumBTreePage& page, int32_t start, int32_t n)
{
    if (start < 0 || n < 0 || start + n > page.GetEntryCount()) RaiseInternal(20042);
    // Both sizes come from the source, since this page may be new and its own header not yet
    // filled in.
    const int32_t headerSize = page.HeaderSize();
    const int32_t entrySize = page.EntrySize();
    if (static_cast<int64_t>(headerSize) + static_cast<int64_t>(n) * entrySize > BufferSize()) RaiseInternal(20042);
    std::memmove(Buf(), page.Buf(), static_cast<size_t>(headerSize));
    std::memmove(Buf() + headerSize, page.EntryPtr(start), static_cast<size_t>(n) * entrySize);
    // Has to follow the header copy, which brought the source's entry count.
    SetEntryCount(n);
}

// The caller is responsible for the order: the entries that arrive must not sort below those
// already here. The header stays as it is apart from the count.
void TVellumBTreePage::AppendFrom(const TVellumBTreePage& page, int32_t start, int32_t n)
{
    if (start < 0 || n < 0 || start + n > page.GetEntryCount() || page.EntrySize() != EntrySize())
        RaiseInternal(20042);
    const int32_t count = GetEntryCount();
    CheckRoom(count + n);
    std::memcpy(EntryPtr(count), page.EntryPtr(start), static_cast<size_t>(n) * EntrySize());
    SetEntryCount(count + n);
}

void TVellumBTreePage::PrependFrom(const TVellumBTreePage& page, int32_t start, int32_t n)
{
    if (start < 0 || n < 0 || start + n > page.GetEntryCount() || page.EntrySize() != EntrySize())
        RaiseInternal(20042);
    const int32_t count = GetEntryCount();
    CheckRoom(count + n);
    const size_t entrySize = static_cast<size_t>(EntrySize());
    // The present entries move up by n places first. Source and target overlap, so this needs
    // memmove, and the new entries must not be written before it.
    std::memmove(EntryPtr(n), EntryPtr(0), static_cast<size_t>(count) * entrySize);
    std::memcpy(EntryPtr(0), page.EntryPtr(start), static_cast<size_t>(n) * entrySize);
    SetEntryCount(count + n);
}

// Chosen by the flag at each call, so a root that turns from leaf to inner page in a split, or
// back again when it collapses, gets the right controller from the next call on.
TVellumBTreePageController& TVellumBTreePage::Controller() const
{
    if (GetIsLeaf()) return *LeafController;
    return *NodeController;
}

void TVellumBTreePage::Insert(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, const void* reference)
{
    Controller().Insert(sessionID, key, path, reference);
}

bool TVellumBTreePage::Delete(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path, const void* reference)
{
    return Controller().Delete(sessionID, key, path, reference);
}

void TVellumBTreePage::DropTree(int32_t sessionID)
{
    Controller().DropTree(sessionID);
}

void TVellumBTreePage::CheckIntegrity(int32_t sessionID, TVellumKeyPath& path)
{
    Controller().CheckIntegrity(sessionID, path);
}

bool TVellumBTreePage::LocateEntry(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path,
                                   const void* reference)
{
    return Controller().LocateEntry(sessionID, key, path, reference);
}

bool TVellumBTreePage::First(int32_t sessionID, TVellumKeyPath& path)
{
    return Controller().First(sessionID, path);
}

bool TVellumBTreePage::Last(int32_t sessionID, TVellumKeyPath& path)
{
    return Controller().Last(sessionID, path);
}

bool TVellumBTreePage::Search(int32_t sessionID, bool forward, TVellumKeyPath& path, uint8_t kind,
                              const uint8_t* key, uint8_t* reference)
{
    // An empty root leaf has nothing to find, whatever the kind of search.
    if (GetEntryCount() == 0) return false;
    return Controller().Search(sessionID, forward, path, kind, key, reference);
}

void TVellumBTreePage::GetFirstKey(int32_t sessionID, uint8_t* key)
{
    Controller().GetFirstKey(sessionID, key);
}

void TVellumBTreePage::GetLastKey(int32_t sessionID, uint8_t* key)
{
    Controller().GetLastKey(sessionID, key);
}

void TVellumBTreePage::InsertChild(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path,
                                   int32_t childPageNo)
{
    // A leaf here means that the key path led to a page that is not the parent.
    if (GetIsLeaf()) RaiseInternal(20020);
    NodeController->InsertChild(sessionID, key, path, childPageNo);
}

void TVellumBTreePage::RemoveChild(int32_t sessionID, TVellumKeyPath& path, bool mergedIntoPrevious,
                                   const uint8_t* mergedFirstKey)
{
    if (GetIsLeaf()) RaiseInternal(20024);
    NodeController->RemoveChild(sessionID, path, mergedIntoPrevious, mergedFirstKey);
}

// ---------------------------------------------------------------------------------------------
// TVellumBTreePageController

TVellumBTreePageAccess& TVellumBTreePageController::Access() const
{
    return *Page->Index;
}

int32_t TVellumBTreePageController::PageNo() const
{
    return Page->GetPageNo();
}

bool TVellumBTreePageController::HasRoomForEntry() const
{
    // Counts one entry more than the page has, against the page size and not the possibly larger
    // buffer.
    return static_cast<int64_t>(Page->GetEntryCount() + 1) * Page->EntrySize() + Page->HeaderSize() <=
           Page->PageSize();
}

bool TVellumBTreePageController::IsOverflowing() const
{
    return static_cast<int64_t>(Page->GetEntryCount()) * Page->EntrySize() + Page->HeaderSize() > Page->PageSize();
}

bool TVellumBTreePageController::IsUnderflowing() const
{
    // The root may be as empty as it likes. Other pages underflow below half of the room behind
    // the header: with 4000 bytes of room and 20-byte entries, 99 entries (1980 bytes) underflow
    // and 100 do not.
    if (Page->GetIsRoot()) return false;
    return static_cast<int64_t>(Page->GetEntryCount()) * Page->EntrySize() <
           (Page->PageSize() - Page->HeaderSize()) / 2;
}

bool TVellumBTreePageController::CanMergeInto(const TVellumBTreePage& other) const
{
    // An emptied page always goes: it brings nothing, and left in place it would put an empty
    // page into the level's chain.
    if (Page->GetEntryCount() == 0) return true;
    // The comparison is strict, so a merge does not fill a page to the last byte. Example: in a
    // page of 1000 bytes with a 20-byte header and 49-byte entries, 20 entries together make
    // exactly 1000 and are refused, while 19 are accepted.
    return static_cast<int64_t>(Page->GetEntryCount() + other.GetEntryCount()) * Page->EntrySize() +
               Page->HeaderSize() <
           other.PageSize();
}

// Enlarges the buffer beyond the page size so that an entry can be inserted first and the page
// split afterwards. The page is then overflowing, and the inserting method has to call Split
// before it is done.
void TVellumBTreePageController::GrowPage()
{
    const int64_t needed =
        static_cast<int64_t>(Page->GetEntryCount() + 1) * Page->EntrySize() + Page->HeaderSize();
    if (needed <= Page->BufferSize()) return;
    const int64_t size = std::max<int64_t>(needed, static_cast<int64_t>(Page->PageSize()) + Page->EntrySize());
    Page->SetBufferSize(static_cast<int32_t>(size));
}

int TVellumBTreePageController::CompareKeyAt(const uint8_t* key, int32_t i) const
{
    return Page->KeyRef->CompareKeys(key, Page->EntryPtr(i));
}

namespace {

// A key compared on one 32-bit integer column (the usual id key) as one number: NULL, flagged
// by its first byte, below every value; a descending column negated. Written for the binary
// search, so that each step is a load and a comparison instead of a call.
struct IntegerKeyOrder {
    // The flag byte's offset within the key; the value follows it.
    int32_t offset = 0;
    bool descending = false;

    static bool Applies(const TVellumBTreeKeyRef& keyRef)
    {
        // A ColumnCount of 0 is excluded because CompareKeys then compares nothing and calls all
        // keys equal, which Rank would not. The part size of 5 is the flag byte plus the 4 bytes
        // that Rank reads.
        return keyRef.ColumnCount >= 1 && keyRef.GetColumnCount() == 1 &&
               keyRef.Columns[0].DataType == BaseTypes::SIGNEDINT32 && keyRef.Columns[0].PartSize == 5;
    }
    explicit IntegerKeyOrder(const TVellumBTreeKeyRef& keyRef)
        : offset(keyRef.Columns[0].KeyOffset), descending(keyRef.Columns[0].Descending)
    {
    }
    int64_t Rank(const uint8_t* key) const
    {
        const uint8_t* part = key + offset;
        // One above the smallest 64-bit number, so that it can be negated for a descending column
        // without overflow. It is still below every 32-bit value.
        const int64_t rank = part[0] == 1 ? INT64_MIN + 1 : static_cast<int32_t>(LoadLittleEndian(part + 1, 4));
        return descending ? -rank : rank;
    }
};

} // namespace

// Binary search over the entries from low to the last. If the key is found, mode picks the first,
// the last or just the one met among equal entries; if not, the result is the first entry above
// the key, which may be the entry count. Inner pages pass 1 as low, so that entry 0's key is not
// compared. Example: for keys 10, 20, 30, a search for 25 from 0 returns 2 with KeyNotFound.
int32_t TVellumBTreePageController::FindKey(const uint8_t* key, int32_t low, int mode, int& outcome) const
{
    const int32_t count = Page->GetEntryCount();
    if (count == 0) {
        outcome = PageEmpty;
        return 0;
    }
    int32_t lo = low;
    int32_t hi = count - 1;
    // Both branches must give the same order; this one merely avoids the call to CompareKeys. A
    // change to the order of NULLs or of descending columns has to be made in Rank as well.
    if (IntegerKeyOrder::Applies(*Page->KeyRef)) {
        const IntegerKeyOrder order(*Page->KeyRef);
        const int64_t wanted = order.Rank(key);
        const uint8_t* entries = Page->EntryPtr(0);
        const ptrdiff_t entrySize = Page->EntrySize();
        auto rankAt = [&](int32_t i) { return order.Rank(entries + static_cast<ptrdiff_t>(i) * entrySize); };
        while (lo <= hi) {
            int32_t mid = lo + (hi - lo) / 2;
            const int64_t at = rankAt(mid);
            if (wanted < at) {
                hi = mid - 1;
            } else if (wanted > at) {
                lo = mid + 1;
            } else {
                outcome = KeyFound;
                // From the entry met, equal neighbours are walked one at a time, so the cost grows
                // with the number of duplicates. The walk back stops at low.
                if (mode == FindFirst) {
                    while (mid - 1 >= low && rankAt(mid - 1) == wanted) --mid;
                } else if (mode == FindLast) {
                    while (mid + 1 < count && rankAt(mid + 1) == wanted) ++mid;
                }
                return mid;
            }
        }
        outcome = KeyNotFound;
        return lo;
    }
    // The entries' place and size are read once, not for every step.
    const TVellumBTreeKeyRef& keyRef = *Page->KeyRef;
    const uint8_t* entries = Page->EntryPtr(0);
    const ptrdiff_t entrySize = Page->EntrySize();
    auto compareAt = [&](int32_t i) { return keyRef.CompareKeys(key, entries + static_cast<ptrdiff_t>(i) * entrySize); };
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        const int c = compareAt(mid);
        if (c < 0) {
            hi = mid - 1;
        } else if (c > 0) {
            lo = mid + 1;
        } else {
            outcome = KeyFound;
            if (mode == FindFirst) {
                while (mid - 1 >= low && compareAt(mid - 1) == 0) --mid;
            } else if (mode == FindLast) {
                while (mid + 1 < count && compareAt(mid + 1) == 0) ++mid;
            }
            return mid;
        }
    }
    outcome = KeyNotFound;
    return lo;
}

// Expects first to be an entry equal to the key, and returns the last one equal to it on this
// page. Example: for keys 3, 7, 7, 7, 9 and first = 1, entry 2 is equal too, so the search from 2
// returns 3.
int32_t TVellumBTreePageController::LastEqualFrom(const uint8_t* key, int32_t first) const
{
    // Keys are mostly unique: one look at the next entry settles it without a second search.
    if (first + 1 >= Page->GetEntryCount() || CompareKeyAt(key, first + 1) != 0) return first;
    int outcome = 0;
    return FindKey(key, first + 1, FindLast, outcome);
}

void TVellumBTreePageController::InsertEntryAt(const uint8_t* key, const void* reference, int32_t position)
{
    const int32_t count = Page->GetEntryCount();
    // The entry count is stored in two bytes, so a page that already has 65535 entries cannot take
    // another.
    if (position < 0 || position > count || count >= 65535) RaiseInternal(20042);
    // Has to come before EntryPtr is taken, because growing the buffer may move it.
    if (!HasRoomForEntry()) GrowPage();
    const size_t entrySize = static_cast<size_t>(Page->EntrySize());
    uint8_t* entry = Page->EntryPtr(position);
    // Moves the entries from position on up by one place. For position equal to the count nothing
    // moves and the entry is appended.
    std::memmove(entry + entrySize, entry, static_cast<size_t>(count - position) * entrySize);
    const size_t keySize = Page->GetKeySize();
    // With a null key the entry keeps a key of zeros. That is how the first child of a new root is
    // entered, whose key bounds nothing.
    std::memset(entry, 0, keySize);
    if (key != nullptr) std::memcpy(entry, key, keySize);
    std::memcpy(entry + keySize, reference, static_cast<size_t>(Page->RefSize()));
    Page->SetEntryCount(count + 1);
}

void TVellumBTreePageController::DeleteEntryAt(int32_t position)
{
    const int32_t count = Page->GetEntryCount();
    if (count == 0) throw EVellumException(20025, "Index error: page is empty");
    if (position < 0 || position >= count) RaiseInternal(20042);
    const size_t entrySize = static_cast<size_t>(Page->EntrySize());
    uint8_t* entry = Page->EntryPtr(position);
    // Closes the gap by moving the later entries down. The caller checks for underflow and marks
    // the page.
    std::memmove(entry, entry + entrySize, static_cast<size_t>(count - 1 - position) * entrySize);
    Page->SetEntryCount(count - 1);
}

// Halves an overflowing page and enters the new page in the parent, which may overflow and split
// in turn, up to the root. On entry path.CurrentLevel must be this page's level, and it is the
// same again on return. The recorded entry numbers are not adjusted, so after an insert the path
// tells the way down and not necessarily where the key now lies.
void TVellumBTreePageController::Split(int32_t sessionID, TVellumKeyPath& path)
{
    TVellumBTreePage& page = *Page;
    const int32_t count = page.GetEntryCount();
    // Both halves must come back within the page: a page that cannot be halved is a fault,
    // not a reason to split again.
    if (count < 2) RaiseInternal(20042);
    // For an odd count the right half gets the extra entry: 5 entries become 2 and 3.
    const int32_t half = count / 2;
    const size_t keySize = page.GetKeySize();
    std::vector<uint8_t> separator(keySize);
    TVellumBTreePageAccess& access = Access();

    if (page.GetIsRoot()) {
        // The root splits in place: its halves move to two new pages and it keeps its number.
        TVellumBTreePageHold left(&access, access.NewPage(sessionID));
        TVellumBTreePageHold right(&access, access.NewPage(sessionID));
        left->CopyFrom(page, 0, half);
        right->CopyFrom(page, half, count - half);
        // CopyFrom brought the root's flag along, and GetChild treats a child that carries it as
        // corruption.
        left->SetIsRoot(false);
        right->SetIsRoot(false);
        left->SetPrevPageNo(-1);
        left->SetNextPageNo(right->GetPageNo());
        right->SetPrevPageNo(left->GetPageNo());
        right->SetNextPageNo(-1);
        if (left->Controller().IsOverflowing() || right->Controller().IsOverflowing()) RaiseInternal(20042);
        left->MarkModified();
        right->MarkModified();
        // Copied out while the right page is still held, since it is needed after the release.
        std::memcpy(separator.data(), right->EntryPtr(0), keySize);
        const int32_t leftNo = left->GetPageNo();
        const int32_t rightNo = right->GetPageNo();
        right.Release();
        left.Release();
        // InsertChild refuses a leaf, so the flag has to change first. It may do so only now,
        // after both halves were copied with it: they stay leaves if the root was one.
        page.SetIsLeaf(false);
        // With the count at 0, InsertChild appends instead of asking the path: the left page
        // becomes entry 0, the right one entry 1.
        page.SetEntryCount(0);
        page.InsertChild(sessionID, nullptr, path, leftNo);
        page.InsertChild(sessionID, separator.data(), path, rightNo);
        page.MarkModified();
        return;
    }

    TVellumBTreePageHold right(&access, access.NewPage(sessionID));
    // The lower half stays in this page under its old number, so the parent's present entry
    // remains valid and only the right page has to be added.
    right->CopyFrom(page, half, count - half);
    right->SetNextPageNo(page.GetNextPageNo());
    right->SetPrevPageNo(page.GetPageNo());
    right->MarkModified();
    const int32_t rightNo = right->GetPageNo();
    // The page that followed must point back to the new one; otherwise the chain differs by
    // direction and CheckIntegrity reports it.
    if (right->GetNextPageNo() != -1) {
        TVellumBTreePageHold next(&access, access.GetPage(sessionID, right->GetNextPageNo()));
        next->SetPrevPageNo(rightNo);
        next->MarkModified();
        next.Release();
    }
    page.SetNextPageNo(rightNo);
    page.SetEntryCount(half);
    page.MarkModified();
    if (IsOverflowing() || right->Controller().IsOverflowing()) RaiseInternal(20042);
    std::memcpy(separator.data(), right->EntryPtr(0), keySize);
    right.Release();

    // The parent's level records the entry under which this page hangs, and InsertChild puts the
    // new page right behind it.
    path.Up();
    TVellumBTreePageHold parent(&access, access.GetPage(sessionID, path.CurrentPageNo()));
    parent->InsertChild(sessionID, separator.data(), path, rightNo);
    parent.Release();
    path.Down();
}

// Tries to empty an underflowing page into its left neighbour, then into its right one. On true
// this page has been removed, and the caller must not mark or use it any more. On false nothing
// has changed and the page stays in the tree less than half full. Neighbours come from the page
// links, so they may hang under a different parent.
bool TVellumBTreePageController::TryMerge(int32_t sessionID, TVellumKeyPath& path)
{
    if (Page->GetIsRoot()) return false;
    TVellumBTreePageAccess& access = Access();
    const int32_t prevNo = Page->GetPrevPageNo();
    const int32_t nextNo = Page->GetNextPageNo();
    if (prevNo != -1) {
        TVellumBTreePageHold neighbour(&access, access.GetPage(sessionID, prevNo));
        if (CanMergeInto(*neighbour)) return MergeInto(sessionID, path, neighbour, true);
        neighbour.Release();
    }
    if (nextNo != -1) {
        TVellumBTreePageHold neighbour(&access, access.GetPage(sessionID, nextNo));
        if (CanMergeInto(*neighbour)) return MergeInto(sessionID, path, neighbour, false);
        neighbour.Release();
    }
    return false;
}

// Moves all entries to the neighbour, takes the page out of the chain, has the parent drop its
// entry and removes the page. The neighbour's hold is released in here. An empty page brings no
// entries, and the parent then gets no first key.
bool TVellumBTreePageController::MergeInto(int32_t sessionID, TVellumKeyPath& path, TVellumBTreePageHold& neighbour,
                                           bool intoLeft)
{
    TVellumBTreePage& page = *Page;
    TVellumBTreePageAccess& access = Access();
    const int32_t count = page.GetEntryCount();
    const int32_t prevNo = page.GetPrevPageNo();
    const int32_t nextNo = page.GetNextPageNo();
    std::vector<uint8_t> firstKey;
    if (count > 0) {
        // The lowest key that moves: the new lower bound of the right neighbour's subtree.
        firstKey.resize(page.GetKeySize());
        // Read before anything moves. For an inner page this descends to the leftmost leaf,
        // because the key in its own entry 0 is not a bound.
        page.GetFirstKey(sessionID, firstKey.data());
    }

    if (intoLeft) {
        if (nextNo != -1) {
            TVellumBTreePageHold next(&access, access.GetPage(sessionID, nextNo));
            next->SetPrevPageNo(prevNo);
            next->MarkModified();
            next.Release();
        }
        // Behind the neighbour's entries, this entry 0 becomes a real separator and needs a valid
        // key. Example: children with keys (none, 40) whose lowest key is 30, appended to (none,
        // 10), give (none, 10, 30, 40).
        if (!page.GetIsLeaf() && count > 0) page.SetEntryKey(0, firstKey.data());
        neighbour->AppendFrom(page, 0, count);
        neighbour->SetNextPageNo(nextNo);
    } else {
        if (prevNo != -1) {
            TVellumBTreePageHold prev(&access, access.GetPage(sessionID, prevNo));
            prev->SetNextPageNo(nextNo);
            prev->MarkModified();
            prev.Release();
        }
        // The mirror case: the neighbour's entry 0 moves up behind the arriving entries and
        // becomes a separator, so it gets the lowest key of its subtree first.
        if (!neighbour->GetIsLeaf() && neighbour->GetEntryCount() > 0) {
            std::vector<uint8_t> key(neighbour->GetKeySize());
            neighbour->GetFirstKey(sessionID, key.data());
            neighbour->SetEntryKey(0, key.data());
        }
        neighbour->PrependFrom(page, 0, count);
        neighbour->SetPrevPageNo(prevNo);
    }
    neighbour->MarkModified();
    // Released before the parent changes. If the parent is a root left with this neighbour as its
    // single child, RemoveChild copies the neighbour into the root and removes it.
    neighbour.Release();

    path.Up();
    {
        TVellumBTreePageHold parent(&access, access.GetPage(sessionID, path.CurrentPageNo()));
        parent->RemoveChild(sessionID, path, intoLeft, firstKey.empty() ? nullptr : firstKey.data());
        parent.Release();
    }
    path.Down();
    // Comes last, when neither the neighbours' links nor the parent refer to the page any longer.
    access.RemovePage(sessionID, page.GetPageNo());
    return true;
}

void TVellumBTreePageController::ChildRange(uint8_t kind, const uint8_t* key, int32_t& lowest,
                                            int32_t& highest) const
{
    const int32_t count = Page->GetEntryCount();
    // Without a key, all children are candidates. On an empty page the range is 0 to -1, so the
    // callers' loops do not run.
    lowest = 0;
    highest = count - 1;
    if (count == 0 || key == nullptr || kind == BTreeSearchNone) return;
    int outcome = 0;
    // The first separator not below the key. The child to its left may still end with keys equal
    // to it, so searches that include equality begin one child earlier. Example: for separators
    // 10, 20, 20, 30 at entries 1 to 4 and key 20, first is 2 and last is 3: Equal covers children
    // 1 to 3, Less 0 to 1, Greater 3 to 4.
    const int32_t first = FindKey(key, 1, FindFirst, outcome);
    const bool found = outcome == KeyFound;
    const int32_t last = found ? LastEqualFrom(key, first) : first;
    switch (kind) {
    case BTreeSearchEqual:
        lowest = first - 1;
        // Without an equal separator the key can lie in one child only: 25 in the example above
        // belongs to child 3.
        highest = found ? last : lowest;
        break;
    case BTreeSearchLess:
        highest = first - 1;
        break;
    case BTreeSearchGreater:
        lowest = found ? last : first - 1;
        break;
    case BTreeSearchLessOrEqual:
        highest = found ? last : first - 1;
        break;
    case BTreeSearchGreaterOrEqual:
        lowest = first - 1;
        break;
    default:
        // An unknown kind gets an empty range and so finds nothing.
        highest = -1;
        break;
    }
    lowest = std::max(lowest, 0);
    highest = std::min(highest, count - 1);
}

// ---------------------------------------------------------------------------------------------
// Leaves

int32_t TVellumBTreeLeafController::FindEntry(const uint8_t* key, const void* reference) const
{
    // Equal keys are told apart by their reference. Starting at the first equal entry, the loop
    // goes on until the reference bytes match too, and gives -1 when this leaf has no such pair.
    // Duplicates in other leaves are covered by the inner page, which tries further children.
    int outcome = 0;
    int32_t i = FindKey(key, 0, FindFirst, outcome);
    if (outcome != KeyFound) return -1;
    const int32_t count = Page->GetEntryCount();
    for (; i < count && CompareKeyAt(key, i) == 0; ++i)
        if (TVellumBTreeKeyRef::SameBytes(Page->RefPtr(i), reference, Page->KeyRef->RefSize)) return i;
    return -1;
}

void TVellumBTreeLeafController::Insert(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path,
                                        const void* reference)
{
    int outcome = 0;
    // FindAny suffices, since the order among equal keys does not matter. Duplicates are accepted
    // here without a check.
    const int32_t position = FindKey(key, 0, FindAny, outcome);
    InsertEntryAt(key, reference, position);
    if (IsOverflowing())
        Split(sessionID, path);
    else
        Page->MarkModified();
}

// Returns false when this leaf does not hold the pair, so that the inner page can try the next
// child.
bool TVellumBTreeLeafController::Delete(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path,
                                        const void* reference)
{
    const int32_t i = FindEntry(key, reference);
    if (i < 0) return false;
    DeleteEntryAt(i);
    // After a successful merge the page has been removed, so it must not be marked modified.
    if (IsUnderflowing() && TryMerge(sessionID, path)) return true;
    Page->MarkModified();
    return true;
}

void TVellumBTreeLeafController::DropTree(int32_t sessionID)
{
    Access().RemovePage(sessionID, PageNo());
}

void TVellumBTreeLeafController::CheckIntegrity(int32_t, TVellumKeyPath&)
{
    // Equal neighbours are in order; just a key greater than its successor is reported.
    const int32_t count = Page->GetEntryCount();
    for (int32_t i = 0; i + 1 < count; ++i)
        if (CompareKeyAt(Page->EntryPtr(i), i + 1) > 0) RaiseIntegrity(20028, PageNo(), i);
}

bool TVellumBTreeLeafController::LocateEntry(int32_t, const uint8_t* key, TVellumKeyPath& path,
                                             const void* reference)
{
    // The level is pushed after a hit only, so a failure leaves the path as it was. Unlike Insert
    // and Delete, a successful search records the leaf as well.
    const int32_t i = FindEntry(key, reference);
    if (i < 0) return false;
    path.Push(PageNo(), i, Page->GetEntryCount());
    return true;
}

bool TVellumBTreeLeafController::First(int32_t, TVellumKeyPath& path)
{
    const int32_t count = Page->GetEntryCount();
    if (count == 0) return false;
    path.Push(PageNo(), 0, count);
    return true;
}

bool TVellumBTreeLeafController::Last(int32_t, TVellumKeyPath& path)
{
    const int32_t count = Page->GetEntryCount();
    if (count == 0) return false;
    path.Push(PageNo(), count - 1, count);
    return true;
}

// Finds the entry that comes first in the reading direction among those the kind admits. Example:
// for keys 3, 7, 7, 9 and key 7, lower is 1 and upper is 3; Equal gives entry 1 forwards and 2
// backwards, Less gives 0 either way, Greater gives 3, and LessOrEqual gives 0 forwards and 2
// backwards.
bool TVellumBTreeLeafController::Search(int32_t, bool forward, TVellumKeyPath& path, uint8_t kind,
                                        const uint8_t* key, uint8_t* reference)
{
    const int32_t count = Page->GetEntryCount();
    if (count == 0) return false;
    int32_t entry = -1;
    if (kind == BTreeSearchNone || key == nullptr) {
        entry = forward ? 0 : count - 1;
    } else {
        int outcome = 0;
        const int32_t first = FindKey(key, 0, FindFirst, outcome);
        const bool found = outcome == KeyFound;
        // The last equal entry only where the answer needs it (an equal key read forwards does
        // not).
        const bool needsLast = found && (kind == BTreeSearchGreater ||
                                         (!forward && (kind == BTreeSearchEqual || kind == BTreeSearchLessOrEqual)));
        const int32_t last = needsLast ? LastEqualFrom(key, first) : first;
        // lower: the first entry not below the key; upper: the first entry above it
        const int32_t lower = first;
        // When the last equal entry was not looked up, upper is only one past the first one. That
        // does not show, because LessOrEqual forwards answers 0 for any upper above 0.
        const int32_t upper = found ? last + 1 : first;
        switch (kind) {
        case BTreeSearchEqual:
            if (found) entry = forward ? first : last;
            break;
        case BTreeSearchLess:
            if (lower - 1 >= 0) entry = forward ? 0 : lower - 1;
            break;
        case BTreeSearchGreater:
            if (upper < count) entry = forward ? upper : count - 1;
            break;
        case BTreeSearchLessOrEqual:
            if (upper - 1 >= 0) entry = forward ? 0 : upper - 1;
            break;
        case BTreeSearchGreaterOrEqual:
            if (lower < count) entry = forward ? lower : count - 1;
            break;
        default:
            break;
        }
    }
    // No match in this leaf: nothing has been pushed, and the inner page goes on to its next
    // candidate.
    if (entry < 0) return false;
    path.Push(PageNo(), entry, count);
    if (reference) std::memcpy(reference, Page->RefPtr(entry), static_cast<size_t>(Page->RefSize()));
    return true;
}

void TVellumBTreeLeafController::GetFirstKey(int32_t, uint8_t* key)
{
    const size_t keySize = Page->GetKeySize();
    // An empty leaf, which can be the root, gives a key of zeros instead of reading behind the
    // header.
    if (Page->GetEntryCount() == 0)
        std::memset(key, 0, keySize);
    else
        std::memcpy(key, Page->EntryPtr(0), keySize);
}

void TVellumBTreeLeafController::GetLastKey(int32_t, uint8_t* key)
{
    const size_t keySize = Page->GetKeySize();
    const int32_t count = Page->GetEntryCount();
    if (count == 0)
        std::memset(key, 0, keySize);
    else
        std::memcpy(key, Page->EntryPtr(count - 1), keySize);
}

// ---------------------------------------------------------------------------------------------
// Inner pages

namespace {

// The key at the left or right edge of a subtree. Walks down without a key path, so the
// depth is bounded here: a corrupted tree whose links form a cycle must not loop.
void EdgeKey(TVellumBTreePage& start, int32_t sessionID, bool first, uint8_t* key)
{
    // Inner keys cannot answer this: entry 0's key bounds nothing, and the last separator is only
    // a lower bound of the last child. So the descent goes to a leaf.
    TVellumBTreePageAccess& access = *start.Index;
    std::unique_ptr<TVellumBTreePageHold> hold;
    TVellumBTreePage* page = &start;
    for (int32_t depth = 0;; ++depth) {
        if (depth > TVellumKeyPath::MaxLevels) RaiseCorrupt(page->GetPageNo());
        const int32_t count = page->GetEntryCount();
        // The leaf controller is called directly: the page's own GetFirstKey would, on an inner
        // page, come back to this function. An inner page without entries yields zeros.
        if (page->GetIsLeaf() || count == 0) {
            if (first)
                page->LeafController->GetFirstKey(sessionID, key);
            else
                page->LeafController->GetLastKey(sessionID, key);
            return;
        }
        const int32_t childNo = page->ChildPageNo(first ? 0 : count - 1);
        // Going down hand over hand: the child is obtained before its parent's hold ends. The
        // start page belongs to the caller and is not released here.
        auto next = std::make_unique<TVellumBTreePageHold>(&access, access.GetPage(sessionID, childNo));
        if (hold) hold->Release();
        hold = std::move(next);
        page = hold->Get();
    }
}

void DropSubtree(TVellumBTreePage& page, int32_t sessionID, int32_t depth)
{
    TVellumBTreePageAccess& access = *page.Index;
    if (depth > TVellumKeyPath::MaxLevels) RaiseCorrupt(page.GetPageNo());
    // Children go before their page, because the child numbers are read from it. The depth limit
    // ends the recursion if the links form a cycle.
    if (!page.GetIsLeaf()) {
        const int32_t count = page.GetEntryCount();
        for (int32_t i = 0; i < count; ++i) {
            TVellumBTreePageHold child(&access, access.GetPage(sessionID, page.ChildPageNo(i)));
            DropSubtree(*child, sessionID, depth + 1);
            child.Release();
        }
    }
    access.RemovePage(sessionID, page.GetPageNo());
}

} // namespace

// The caller owns the child and puts it into a hold at once. A child flagged as root means that a
// link leads back to the top, so it is released and reported as corrupted.
TVellumBTreePage* TVellumBTreeNodeController::GetChild(int32_t sessionID, int32_t i) const
{
    TVellumBTreePageAccess& access = Access();
    TVellumBTreePage* child = access.GetPage(sessionID, Page->ChildPageNo(i));
    if (child->GetIsRoot()) {
        const int32_t childNo = child->GetPageNo();
        try { access.ReleasePage(child); } catch (...) {}
        RaiseCorrupt(childNo);
    }
    return child;
}

void TVellumBTreeNodeController::Insert(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path,
                                        const void* reference)
{
    int outcome = 0;
    // Picks the last child whose separator is not above the key, or the child of whichever equal
    // separator is met. Example: for separators 10, 20, 30 at entries 1 to 3, key 25 gives 3 and
    // goes to child 2, key 20 goes to child 2 directly, and key 5 gives 1 and goes to child 0.
    int32_t p = FindKey(key, 1, FindAny, outcome);
    if (outcome != KeyFound) p -= 1;
    if (p < 0) RaiseCorrupt(PageNo());
    // Pushed before the descent, because a split below climbs back through this level to find the
    // parent and the entry to insert behind.
    path.Push(PageNo(), p, Page->GetEntryCount());
    TVellumBTreePageHold child(&Access(), GetChild(sessionID, p));
    // A split below may have changed this page by the time the call returns, so nothing is read
    // from it afterwards.
    child->Insert(sessionID, key, path, reference);
    child.Release();
}

bool TVellumBTreeNodeController::Delete(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path,
                                        const void* reference)
{
    int32_t lowest = 0;
    int32_t highest = 0;
    // Equal keys may spread over several children, so each candidate is tried until one holds the
    // pair with this very reference.
    ChildRange(BTreeSearchEqual, key, lowest, highest);
    for (int32_t i = lowest; i <= highest; ++i) {
        path.Push(PageNo(), i, Page->GetEntryCount());
        bool done = false;
        {
            TVellumBTreePageHold child(&Access(), GetChild(sessionID, i));
            done = child->Delete(sessionID, key, path, reference);
            child.Release();
        }
        // Leaves at once: a merge below may have rebuilt or removed this page, so neither the
        // range nor the entry count holds any longer.
        if (done) return true;
        path.Pop();
    }
    return false;
}

void TVellumBTreeNodeController::DropTree(int32_t sessionID)
{
    DropSubtree(*Page, sessionID, 0);
}

void TVellumBTreeNodeController::CheckIntegrity(int32_t sessionID, TVellumKeyPath& path)
{
    const int32_t count = Page->GetEntryCount();
    const int32_t pageNo = PageNo();
    for (int32_t i = 0; i < count; ++i) {
        // Checked before the push, since afterwards the path contains this page in any case.
        if (path.ContainsPage(pageNo)) RaiseIntegrity(20032, pageNo, i);
        path.Push(pageNo, i, count);
        TVellumBTreePageHold child(&Access(), GetChild(sessionID, i));
        // Siblings under one parent have to be linked in the order of the parent's entries. The
        // links of the first and last child that lead out of this page are not compared here.
        if (i > 0 && child->GetPrevPageNo() != Page->ChildPageNo(i - 1)) RaiseIntegrity(20033, pageNo, i);
        if (i < count - 1 && child->GetNextPageNo() != Page->ChildPageNo(i + 1)) RaiseIntegrity(20034, pageNo, i);
        child->CheckIntegrity(sessionID, path);
        child.Release();
        path.Pop();
    }
    // Every separator is checked against both children it divides, including the first and
    // the last separator of the page.
    const TVellumBTreeKeyRef& keyRef = *Page->KeyRef;
    std::vector<uint8_t> edge(Page->GetKeySize());
    for (int32_t i = 1; i < count; ++i) {
        // The separator order starts at entry 1, as entry 0's key bounds nothing. The rule checked
        // from here on is: last key of the left child <= separator <= first key of the right
        // child, with equality allowed on both sides.
        if (i + 1 < count && CompareKeyAt(Page->EntryPtr(i), i + 1) > 0) RaiseIntegrity(20029, pageNo, i);
        {
            TVellumBTreePageHold child(&Access(), GetChild(sessionID, i - 1));
            child->GetLastKey(sessionID, edge.data());
            child.Release();
        }
        if (keyRef.CompareKeys(edge.data(), Page->EntryPtr(i)) > 0) RaiseIntegrity(20030, pageNo, i);
        {
            TVellumBTreePageHold child(&Access(), GetChild(sessionID, i));
            child->GetFirstKey(sessionID, edge.data());
            child.Release();
        }
        if (keyRef.CompareKeys(edge.data(), Page->EntryPtr(i)) < 0) RaiseIntegrity(20031, pageNo, i - 1);
    }
}

bool TVellumBTreeNodeController::LocateEntry(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path,
                                             const void* reference)
{
    int32_t lowest = 0;
    int32_t highest = 0;
    // Works like Delete's search, but on success the levels stay in the path, which then runs from
    // this page down to the leaf entry.
    ChildRange(BTreeSearchEqual, key, lowest, highest);
    for (int32_t i = lowest; i <= highest; ++i) {
        path.Push(PageNo(), i, Page->GetEntryCount());
        bool found = false;
        {
            TVellumBTreePageHold child(&Access(), GetChild(sessionID, i));
            found = child->LocateEntry(sessionID, key, path, reference);
            child.Release();
        }
        if (found) return true;
        path.Pop();
    }
    return false;
}

bool TVellumBTreeNodeController::First(int32_t sessionID, TVellumKeyPath& path)
{
    const int32_t count = Page->GetEntryCount();
    if (count == 0) return false;
    // Recorded before the descent, so that the levels stand in order from the root to the leaf.
    // The path is a position only if the result is true.
    path.Push(PageNo(), 0, count);
    TVellumBTreePageHold child(&Access(), GetChild(sessionID, 0));
    const bool result = child->First(sessionID, path);
    child.Release();
    return result;
}

bool TVellumBTreeNodeController::Last(int32_t sessionID, TVellumKeyPath& path)
{
    const int32_t count = Page->GetEntryCount();
    if (count == 0) return false;
    path.Push(PageNo(), count - 1, count);
    TVellumBTreePageHold child(&Access(), GetChild(sessionID, count - 1));
    const bool result = child->Last(sessionID, path);
    child.Release();
    return result;
}

bool TVellumBTreeNodeController::Search(int32_t sessionID, bool forward, TVellumKeyPath& path, uint8_t kind,
                                        const uint8_t* key, uint8_t* reference)
{
    int32_t lowest = 0;
    int32_t highest = 0;
    // The range is what may hold a match, not what does. For Equal with key 20 and separators 10,
    // 20, 30, child 1 is tried first and may end at 15; its level is popped and child 2 is
    // searched.
    ChildRange(kind, key, lowest, highest);
    // Children are visited in the reading direction, so the first match found is also the first
    // one in that order.
    const int32_t step = forward ? 1 : -1;
    for (int32_t i = forward ? lowest : highest; forward ? i <= highest : i >= lowest; i += step) {
        path.Push(PageNo(), i, Page->GetEntryCount());
        bool found = false;
        {
            TVellumBTreePageHold child(&Access(), GetChild(sessionID, i));
            found = child->Search(sessionID, forward, path, kind, key, reference);
            child.Release();
        }
        if (found) return true;
        path.Pop();
    }
    return false;
}

void TVellumBTreeNodeController::GetFirstKey(int32_t sessionID, uint8_t* key)
{
    EdgeKey(*Page, sessionID, true, key);
}

void TVellumBTreeNodeController::GetLastKey(int32_t sessionID, uint8_t* key)
{
    EdgeKey(*Page, sessionID, false, key);
}

void TVellumBTreeNodeController::InsertChild(int32_t sessionID, const uint8_t* key, TVellumKeyPath& path,
                                             int32_t childPageNo)
{
    const int32_t count = Page->GetEntryCount();
    // The new page belongs right behind the child that was split, whose entry the path gives at
    // CurrentLevel. With at most one entry the end is the right place, and the path is not asked:
    // a root that has just split is being refilled, and its recorded entry number no longer
    // applies.
    const int32_t position = count > 1 ? path.Level(path.CurrentLevel).EntryNo + 1 : count;
    if (position < 0 || position > count) RaiseInternal(20020);
    uint8_t reference[BTreeChildRefSize];
    StoreLittleEndian(reference, childPageNo, 4);
    InsertEntryAt(key, reference, position);
    if (IsOverflowing())
        Split(sessionID, path);
    else
        Page->MarkModified();
}

// Drops the entry of a child whose contents went to a neighbour. Before that it adjusts the
// separator next to the keys that moved, which may stand in an ancestor when the neighbour has
// another parent. Then it handles this page's own underflow, so merges can climb to the root.
// CurrentLevel must be this page's level.
void TVellumBTreeNodeController::RemoveChild(int32_t sessionID, TVellumKeyPath& path, bool mergedIntoPrevious,
                                             const uint8_t* mergedFirstKey)
{
    TVellumBTreePage& page = *Page;
    TVellumBTreePageAccess& access = Access();
    const int32_t count = page.GetEntryCount();
    const int32_t e = path.Level(path.CurrentLevel).EntryNo;
    if (e < 0 || e >= count) RaiseInternal(20024);
    const size_t keySize = page.GetKeySize();

    if (mergedIntoPrevious) {
        // The page's first child went left: its lower bound rises to entry 1's key.
        if (e == 0 && count > 1) {
            // The separator that divides this subtree from its left side stands in the nearest
            // ancestor where the path did not take entry 0. Example: this page has keys (none, 50,
            // 70) and hangs at an ancestor's entry with key 30; once its first child has gone
            // left, keys from 30 up to 50 live there, and the ancestor's key becomes 50.
            for (int32_t c = path.CurrentLevel - 1; c >= 0; --c) {
                const TVellumKeyPathLevel& level = path.Level(c);
                if (level.EntryNo <= 0) continue;
                TVellumBTreePageHold ancestor(&access, access.GetPage(sessionID, level.PageNo));
                if (ancestor->GetIsLeaf() || level.EntryNo >= ancestor->GetEntryCount()) RaiseCorrupt(level.PageNo);
                ancestor->SetEntryKey(level.EntryNo, page.EntryPtr(1));
                ancestor->MarkModified();
                ancestor.Release();
                break;
            }
        }
    } else {
        // The right neighbour's lower bound falls to the removed child's. Entry 0's key bounds
        // nothing, so for the first child the lowest key that moved stands in.
        std::vector<uint8_t> bound;
        if (e > 0) {
            bound.assign(page.EntryPtr(e), page.EntryPtr(e) + keySize);
        } else if (mergedFirstKey != nullptr) {
            bound.assign(mergedFirstKey, mergedFirstKey + keySize);
        }
        if (!bound.empty()) {
            // Looks for the entry that leads to the right neighbour: the next one in this page,
            // or, if the child was the last, the next one in the nearest ancestor that has any.
            // Example: keys (none, 20, 40, 60) with entry 2 merged to the right: entry 3 takes key
            // 40, and after the removal (none, 20, 40) remains, so keys from 40 to 59 are still
            // found.
            for (int32_t c = path.CurrentLevel; c >= 0; --c) {
                const TVellumKeyPathLevel& level = path.Level(c);
                // Ancestors are judged by the count recorded on the way down; the count read from
                // the page itself is compared once more before its entry is changed.
                const int32_t levelCount = c == path.CurrentLevel ? count : level.EntryCount;
                if (level.EntryNo >= levelCount - 1) continue;
                if (c == path.CurrentLevel) {
                    page.SetEntryKey(e + 1, bound.data());
                } else {
                    TVellumBTreePageHold ancestor(&access, access.GetPage(sessionID, level.PageNo));
                    if (ancestor->GetIsLeaf() || level.EntryNo + 1 >= ancestor->GetEntryCount())
                        RaiseCorrupt(level.PageNo);
                    ancestor->SetEntryKey(level.EntryNo + 1, bound.data());
                    ancestor->MarkModified();
                    ancestor.Release();
                }
                break;
            }
        }
    }

    // Comes after the separators are set, because it shifts the entries: the keys taken above from
    // entries 1 and e would stand elsewhere afterwards.
    DeleteEntryAt(e);

    if (page.GetIsRoot()) {
        if (page.GetEntryCount() == 1) {
            // The root collapses: its only child moves into it, so the root keeps its number.
            const int32_t childNo = page.ChildPageNo(0);
            TVellumBTreePageHold child(&access, GetChild(sessionID, 0));
            // Brings the child's header too. The leaf flag is wanted, as it turns the root back
            // into a leaf when the child was one; the root flag and the links are put right below.
            page.CopyFrom(*child, 0, child->GetEntryCount());
            page.SetIsRoot(true);
            page.SetPrevPageNo(-1);
            page.SetNextPageNo(-1);
            page.MarkModified();
            child.Release();
            // Removed after its hold has ended, and after the root no longer refers to it.
            access.RemovePage(sessionID, childNo);
        } else {
            page.MarkModified();
        }
        return;
    }
    // As in a leaf, a successful merge has removed this page, so it is not marked. A page that has
    // lost its last child gets here too: it counts as underflowing, and a neighbour takes it
    // whatever its own fill.
    if (IsUnderflowing() && TryMerge(sessionID, path)) return;
    page.MarkModified();
}

} // namespace vellum
