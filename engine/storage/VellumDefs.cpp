/*
 * Keeps the definitions of fields, indexes, sequences and constraints in memory and turns them
 * into a binary stream form and back. A definition writes its name and object id first, then its
 * own values in a fixed order, and its loader reads the same order, so the two must change
 * together. The lists own their items; on loading they check the stored count against the bytes
 * left before creating anything. Field offsets are not stored, so CalcRecordLayout has to run once
 * a field list is loaded or changed. Each stream step carries its own numeric code, which ends up
 * in the exception when that step fails. A process-wide counter at the end lets callers notice
 * that definitions have changed.
 */
#include "engine/storage/VellumDefs.h"

#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumTypes.h"
#include "platform/Collation.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <typeinfo>
#include <utility>

namespace vellum {

namespace {

// ---- byte-level helpers beside the stream's integer helpers ----

void PutBool(tw::TStream& stream, bool value, int32_t code)
{
    WriteUInt8(stream, value ? 1 : 0, code);
}

// Any non-zero byte reads as true, although PutBool writes only 0 or 1.
bool GetBool(tw::TStream& stream, int32_t code)
{
    return ReadUInt8(stream, code) != 0;
}

// Writes the bare bytes, without a length, so the caller must have written one already. Empty text
// writes nothing at all, and the narrowing to int32 relies on the callers having limited the name
// first.
void PutChars(tw::TStream& stream, const std::string& text, int32_t code)
{
    if (!text.empty())
        SaveDataToStream(text.data(), static_cast<int32_t>(text.size()), stream, code);
}

// ---- refusals ----

[[noreturn]] void RaiseNameTooLong(int32_t code, const std::string& name, int32_t maxLength)
{
    throw EVellumException(code, "Name is too long to be stored. Name = %s, Length = %d, Maximum = %d",
                           {name, static_cast<int64_t>(name.size()), maxLength});
}

// Counts bytes, not characters: a UTF-8 name with accented letters reaches the limit sooner than
// its visible length suggests. Callers run it before the first byte goes out, so that a refused
// name leaves no half-written definition in the stream.
void CheckNameLength(int32_t code, const std::string& name, int32_t maxLength)
{
    if (static_cast<int64_t>(name.size()) > maxLength) RaiseNameTooLong(code, name, maxLength);
}

// A length, size or count read from a stream that cannot be right: it is refused before
// anything is allocated or read for it.
[[noreturn]] void RaiseBadStoredValue(tw::TStream& stream, int32_t code, int64_t value)
{
    // The position in the message is where the stream stands after the bad number was read, not
    // where the number begins.
    throw EVellumException(code, "Invalid length or count in stream. Value = %d, Position = %d, Stream size = %d",
                           {value, stream.GetPosition(), stream.GetSize()});
}

// Checks a stored count of items of at least minItemSize bytes each, with reserve bytes of
// fixed fields still to come before them.
void CheckStoredCount(tw::TStream& stream, int32_t code, int32_t count, int64_t minItemSize,
                      int64_t reserve = 0)
{
    // Example with index columns: minItemSize 3 and reserve 4. A count of 10 needs 10 x 3 = 30
    // bytes after the 4 reserved ones, so at least 34 must be left. A negative count is refused
    // first, since it would pass the size test and then become a huge size in a resize.
    if (count < 0) RaiseBadStoredValue(stream, code, count);
    int64_t left = StreamBytesLeft(stream) - reserve;
    // The product is formed in 64 bits: a count near the int32 maximum times the item size would
    // overflow 32 bits and could slip under the limit.
    if (left < 0 || static_cast<int64_t>(count) * minItemSize > left)
        RaiseBadStoredValue(stream, code, count);
}

// ---- the four name encodings ----

// Short string: uint8 length n, then n characters.
void WriteShortString(tw::TStream& stream, const std::string& text, int32_t lengthCode, int32_t charsCode)
{
    // The length is stored in one byte, so the check has to come before the cast: without it a
    // name of 300 bytes would be stored with length 300 - 256 = 44 and the reader would take the
    // remaining characters for the next values.
    CheckNameLength(lengthCode, text, MaxDefNameLength);
    WriteUInt8(stream, static_cast<uint8_t>(text.size()), lengthCode);
    PutChars(stream, text, charsCode);
}

// Reads the length byte, makes sure that many bytes are left, and only then allocates and fills
// the string. A length of 0 gives an empty name without touching the stream again.
std::string ReadShortString(tw::TStream& stream, int32_t lengthCode, int32_t charsCode)
{
    uint8_t n = ReadUInt8(stream, lengthCode);
    if (n > StreamBytesLeft(stream)) RaiseBadStoredValue(stream, lengthCode, n);
    std::string text(n, '\0');
    if (n > 0) LoadDataFromStream(text.data(), n, stream, charsCode);
    return text;
}

// The m bytes of a "+1" name: the short string's own length byte, then its characters.
std::string ReadLengthPrefixedBlock(tw::TStream& stream, int32_t m, int32_t nameCode)
{
    // A size of 0 is accepted as an empty name although the writers here give an empty name size
    // 1, a lone length byte of 0. The callers keep m at 256 or less, which is what the fixed block
    // can hold.
    if (m == 0) return {};
    std::array<uint8_t, 256> block{};
    LoadDataFromStream(block.data(), m, stream, nameCode);
    // The length is stored twice, outside as m and inside as the first byte. For "ID" m is 3 and
    // the first byte 2; any other pairing means the stream is damaged or read from the wrong
    // place.
    if (block[0] != m - 1) RaiseBadStoredValue(stream, nameCode, block[0]);
    return std::string(reinterpret_cast<const char*>(block.data()) + 1, block[0]);
}

// Builds what ReadLengthPrefixedBlock takes apart: "ID" becomes the three bytes 2, 'I', 'D'. The
// length is cut to one byte without a check, so the caller must have limited the name beforehand.
std::string LengthPrefixedBlock(const std::string& text)
{
    std::string block;
    block.reserve(text.size() + 1);
    block.push_back(static_cast<char>(static_cast<uint8_t>(text.size())));
    block += text;
    return block;
}

// Byte-sized name: uint8 m = length + 1, then the length byte and the characters. The size
// byte limits the name to 254 characters.
void WriteByteSizedName(tw::TStream& stream, const std::string& text, int32_t sizeCode, int32_t nameCode)
{
    // A name of 255 bytes would give 256 here, which the cast turns into 0, and the reader would
    // see an empty name followed by stray bytes. CheckFieldPairNames has to run first to keep
    // names one shorter.
    WriteUInt8(stream, static_cast<uint8_t>(text.size() + 1), sizeCode);
    PutChars(stream, LengthPrefixedBlock(text), nameCode);
}

// The size byte can be at most 255, so the block in ReadLengthPrefixedBlock is large enough
// without a further limit; only the bytes left need checking.
std::string ReadByteSizedName(tw::TStream& stream, int32_t sizeCode, int32_t nameCode)
{
    uint8_t m = ReadUInt8(stream, sizeCode);
    if (m > StreamBytesLeft(stream)) RaiseBadStoredValue(stream, sizeCode, m);
    return ReadLengthPrefixedBlock(stream, m, nameCode);
}

// Int32-sized name: int32 m = length + 1, then the length byte and the characters.
void WriteInt32SizedName(tw::TStream& stream, const std::string& text, int32_t sizeCode, int32_t nameCode)
{
    WriteInt32(stream, static_cast<int32_t>(text.size() + 1), sizeCode);
    PutChars(stream, LengthPrefixedBlock(text), nameCode);
}

std::string ReadInt32SizedName(tw::TStream& stream, int32_t sizeCode, int32_t nameCode)
{
    int32_t m = ReadInt32(stream, sizeCode);
    // The upper limit is the longest name plus its length byte. It also protects the fixed
    // 256-byte block that ReadLengthPrefixedBlock fills, so raising the name limit means enlarging
    // that block too.
    if (m < 0 || m > MaxDefNameLength + 1 || m > StreamBytesLeft(stream)) RaiseBadStoredValue(stream, sizeCode, m);
    return ReadLengthPrefixedBlock(stream, m, nameCode);
}

// Int32 character count n, then the n characters without a length byte.
void WriteCountedName(tw::TStream& stream, const std::string& text, int32_t lengthCode, int32_t charsCode)
{
    // Nothing here limits the name, but ReadCountedName refuses one longer than MaxDefNameLength.
    // The caller must check the length first, or a definition could be saved that can never be
    // loaded.
    WriteInt32(stream, static_cast<int32_t>(text.size()), lengthCode);
    PutChars(stream, text, charsCode);
}

std::string ReadCountedName(tw::TStream& stream, int32_t lengthCode, int32_t charsCode)
{
    int32_t n = ReadInt32(stream, lengthCode);
    // The sign test comes before the conversion to size_t below, where a negative count would turn
    // into an enormous string length.
    if (n < 0 || n > MaxDefNameLength || n > StreamBytesLeft(stream)) RaiseBadStoredValue(stream, lengthCode, n);
    std::string text(static_cast<size_t>(n), '\0');
    if (n > 0) LoadDataFromStream(text.data(), n, stream, charsCode);
    return text;
}

// ---- names ----

// Names compare ignoring case: both sides upper-cased like every other engine name lookup.
std::string UpperName(std::string_view text)
{
    return tw::AnsiUpperCase(text);
}

[[noreturn]] void RaiseListIndex(int32_t position)
{
    throw tw::EListError(tw::Format("List index out of bounds (%d)", {position}));
}

// Smallest stored forms, used to bound stored counts by the bytes left.
constexpr int64_t kMinBaseForm = 1 + 4;                    // empty name, object id
constexpr int64_t kMinValueForm = 2;                        // type and NULL flag
// 5 bytes of base form, two type bytes, a 4-byte size and a 2-byte value make 13. The
// autoincrement branch writes 4 + 4 x 8 + 1 = 37 bytes instead of the value and BLOB settings only
// add to it, so 13 stays the lower bound. These constants must never exceed the real smallest
// form, or good streams are refused; adjust them whenever a SaveToStream changes.
constexpr int64_t kMinFieldForm = kMinBaseForm + 1 + 1 + 4 + kMinValueForm;
constexpr int64_t kMinIndexForm = kMinBaseForm + 1 + 1 + 1 + 4 + 4;
constexpr int64_t kMinIndexColumnForm = 1 + 1 + 1;
constexpr int64_t kMinSequenceForm = kMinBaseForm + 1 + 8 * 4 + 1;
constexpr int64_t kMinConstraintColumnForm = 4 + 4;         // id and a zero size
constexpr int64_t kMinNotNullForm = kMinBaseForm + 3 * 4 + 3 * 1;
constexpr int64_t kMinForeignKeyForm = kMinBaseForm + 4 + 4 + 4 + 4 + 3 + 4;
constexpr int64_t kMinUniqueForm = kMinBaseForm + 3 * 4 + 3 * 4 + 4;
// One kind byte plus the smallest of 20 (NOT NULL), 28 (foreign key) and 33 (unique), which is 21
// bytes. CHECK needs no entry of its own: it is the NOT NULL layout followed by two values, so it
// is always longer.
constexpr int64_t kMinConstraintItem = 1 + std::min({kMinNotNullForm, kMinForeignKeyForm, kMinUniqueForm});

// Largest declared size whose data size still fits an int32 (wide strings take (n + 1) x 2).
constexpr int32_t kMaxFieldSize = INT32_MAX / 2 - 1;

// Codes of the NOT NULL and CHECK forms (write, read), in stream order.
struct NameIdPairCodes {
    // The constants below fill these members by position, so the order here must stay: three id
    // codes, then a size and a name code for each name.
    int32_t id1, id2, id3, size1, name1, size2, name2, size3, name3;
};
constexpr NameIdPairCodes kNotNullWrite{10240, 10241, 10242, 10243, 10244, 10245, 10246, 10247, 10248};
constexpr NameIdPairCodes kNotNullRead{10249, 10250, 10251, 10252, 10253, 10254, 10255, 10256, 10257};
// The CHECK write codes do not run upwards in stream order: the ids use 10227 to 10229 and the
// names 10221 to 10226. Keep the values as listed rather than numbering them on from the first.
constexpr NameIdPairCodes kCheckWrite{10227, 10228, 10229, 10221, 10222, 10223, 10224, 10225, 10226};
constexpr NameIdPairCodes kCheckRead{10230, 10231, 10232, 10233, 10234, 10235, 10236, 10237, 10238};

// The three name/id pairs of NOT NULL and CHECK: ids first, then the byte-sized names. A name
// of 255 characters would need a size byte of 256, so 254 is the longest.
struct FieldPairs {
    // References to a constraint's own members, so ReadFieldPairs fills the object directly. The
    // members alternate name and id, while the stream holds all three ids before the names; the
    // initializer lists in the LoadFromStream methods follow the order given here.
    std::string& name1;
    int32_t& id1;
    std::string& name2;
    int32_t& id2;
    std::string& name3;
    int32_t& id3;
};

// The limit is one below MaxDefNameLength because of the byte-sized form. All three names are
// tested together, before any of them is written.
void CheckFieldPairNames(const std::string& n1, const std::string& n2, const std::string& n3,
                         const NameIdPairCodes& c)
{
    CheckNameLength(c.size1, n1, MaxDefNameLength - 1);
    CheckNameLength(c.size2, n2, MaxDefNameLength - 1);
    CheckNameLength(c.size3, n3, MaxDefNameLength - 1);
}

void WriteFieldPairs(tw::TStream& stream, const std::string& n1, int32_t id1, const std::string& n2, int32_t id2,
                     const std::string& n3, int32_t id3, const NameIdPairCodes& c)
{
    WriteInt32(stream, id1, c.id1);
    WriteInt32(stream, id2, c.id2);
    WriteInt32(stream, id3, c.id3);
    WriteByteSizedName(stream, n1, c.size1, c.name1);
    WriteByteSizedName(stream, n2, c.size2, c.name2);
    WriteByteSizedName(stream, n3, c.size3, c.name3);
}

// Mirrors WriteFieldPairs step by step. When a read fails, the members read before it already hold
// their new values, so the object is only usable after a complete load.
void ReadFieldPairs(tw::TStream& stream, const FieldPairs& p, const NameIdPairCodes& c)
{
    p.id1 = ReadInt32(stream, c.id1);
    p.id2 = ReadInt32(stream, c.id2);
    p.id3 = ReadInt32(stream, c.id3);
    p.name1 = ReadByteSizedName(stream, c.size1, c.name1);
    p.name2 = ReadByteSizedName(stream, c.size2, c.name2);
    p.name3 = ReadByteSizedName(stream, c.size3, c.name3);
}

// The hash of an ASCII name's upper-cased bytes; false for a name with other bytes.
bool AsciiNameHash(std::string_view name, uint64_t& hash)
{
    // This is the 64-bit FNV-1a hash: xor with the byte, then multiply, with the product wrapping.
    // Only 'a' to 'z' are folded, so "Id" and "ID" hash alike. Equal hashes do not prove equal
    // names, and the caller still compares the texts. The output is left untouched when a byte of
    // 0x80 or above turns up.
    uint64_t h = 14695981039346656037ull;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) return false;
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        h = (h ^ c) * 1099511628211ull;
    }
    hash = h;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TVellumMetaObjectDef

void TVellumMetaObjectDef::Assign(const TVellumMetaObjectDef& source)
{
    if (&source == this) return;
    Name = source.Name;
    ObjectID = source.ObjectID;
}

// The derived definitions call this first, and it checks the name before writing its first byte. A
// class that checks its other names ahead of this call therefore refuses any overlong name with
// nothing written.
void TVellumMetaObjectDef::SaveToStream(tw::TStream& stream) const
{
    WriteShortString(stream, Name, 10164, 10165);
    WriteInt32(stream, ObjectID, 10168);
}

void TVellumMetaObjectDef::LoadFromStream(tw::TStream& stream)
{
    Name = ReadShortString(stream, 10166, 10167);
    ObjectID = ReadInt32(stream, 10169);
}

// ---------------------------------------------------------------------------------------------
// TVellumFieldDef

TVellumFieldDef::TVellumFieldDef() : DefaultValue(0) {}

TVellumFieldDef::~TVellumFieldDef() = default;

// Derives the base type and both sizes from the declared type. A type without a base type is
// refused. The record offsets are not touched, so the owning list needs CalcRecordLayout
// afterwards.
void TVellumFieldDef::SetFieldType(uint8_t fieldType, int32_t size)
{
    FieldType = fieldType;
    BaseDataType = GetBaseDataType(fieldType);
    if (BaseDataType == 0)
        throw EVellumException(30007, "Unsuported data type '%s'", {GetFieldTypeName(fieldType)});
    Size = size;
    CalcDataSize();
}

// BLOBs and variable-length strings take 6 bytes in the stored record whatever their declared
// size; other types take as many there as in the buffer. BaseDataType and Size must be set before
// the call.
void TVellumFieldDef::CalcDataSize()
{
    DataSize = GetDataTypeSize(BaseDataType, Size);
    StoredSize = (IsBLOBBaseType(BaseDataType) || IsVarStringBaseType(BaseDataType)) ? 6 : DataSize;
}

// A source that is not a field definition still hands over its name and object id, and the rest
// stays as it was. TableFieldNo and FormatVersion are not copied; TVellumFieldDefs::ResetForCopy
// clears them when an existing item is reused.
void TVellumFieldDef::Assign(const TVellumMetaObjectDef& source)
{
    if (&source == this) return;
    TVellumMetaObjectDef::Assign(source);
    // Field lists copy field definitions: the exact type is checked before a full cast.
    auto* src = typeid(source) == typeid(TVellumFieldDef) ? static_cast<const TVellumFieldDef*>(&source)
                                                          : dynamic_cast<const TVellumFieldDef*>(&source);
    if (!src) return;
    BaseDataType = src->BaseDataType;
    FieldType = src->FieldType;
    Size = src->Size;
    StoredSize = src->StoredSize;
    DataSize = src->DataSize;
    StoredOffset = src->StoredOffset;
    BufferOffset = src->BufferOffset;
    SequenceObjectID = src->SequenceObjectID;
    DefaultValue.Assign(src->DefaultValue, true);
    BLOBCompressionAlgorithm = src->BLOBCompressionAlgorithm;
    BLOBCompressionMode = src->BLOBCompressionMode;
    BLOBBlockSize = src->BLOBBlockSize;
    AutoincIncrement = src->AutoincIncrement;
    AutoincInitialValue = src->AutoincInitialValue;
    AutoincMinValue = src->AutoincMinValue;
    AutoincMaxValue = src->AutoincMaxValue;
    AutoincCycled = src->AutoincCycled;
    DisplayName = src->DisplayName;
}

// Both type bytes go out before the optional parts because the loader picks its branches from
// them. DataSize, StoredSize, the offsets and DisplayName are not written; the loader works out
// the two sizes again.
void TVellumFieldDef::SaveToStream(tw::TStream& stream) const
{
    TVellumMetaObjectDef::SaveToStream(stream);
    WriteUInt8(stream, BaseDataType, 10170);
    WriteUInt8(stream, FieldType, 10171);
    WriteInt32(stream, Size, 10172);
    if (IsBLOBBaseType(BaseDataType)) {
        WriteUInt8(stream, BLOBCompressionAlgorithm, 10175);
        WriteUInt8(stream, BLOBCompressionMode, 10176);
        WriteInt32(stream, BLOBBlockSize, 10177);
    }
    if (IsAutoincType(FieldType)) {
        WriteInt32(stream, SequenceObjectID, 10178);
        WriteInt64(stream, AutoincIncrement, 10685);
        WriteInt64(stream, AutoincInitialValue, 10686);
        WriteInt64(stream, AutoincMinValue, 10687);
        WriteInt64(stream, AutoincMaxValue, 10688);
        PutBool(stream, AutoincCycled, 10689);
    } else {
        // An autoincrement field stores its sequence values instead of a default, so a default set
        // on such a field is lost on saving.
        DefaultValue.SaveToStream(stream);
    }
}

void TVellumFieldDef::LoadFromStream(tw::TStream& stream)
{
    TVellumMetaObjectDef::LoadFromStream(stream);
    BaseDataType = ReadUInt8(stream, 10187);
    FieldType = ReadUInt8(stream, 10188);
    Size = ReadInt32(stream, 10189);
    // The bound keeps the size calculation at the end within int32 even for wide strings: at the
    // largest size, 1073741822, (n + 1) x 2 is 2147483646.
    if (Size < 0 || Size > kMaxFieldSize) RaiseBadStoredValue(stream, 10189, Size);
    // Cleared for both branches: an autoincrement field has no default in the stream, and without
    // this an object loaded a second time would keep the one it had before.
    DefaultValue.Clear(0);
    if (IsBLOBBaseType(BaseDataType)) {
        BLOBCompressionAlgorithm = ReadUInt8(stream, 10192);
        BLOBCompressionMode = ReadUInt8(stream, 10193);
        BLOBBlockSize = ReadInt32(stream, 10194);
        if (BLOBBlockSize <= 0) RaiseBadStoredValue(stream, 10194, BLOBBlockSize);
    }
    if (IsAutoincType(FieldType)) {
        SequenceObjectID = ReadInt32(stream, 10195);
        AutoincIncrement = ReadInt64(stream, 10690);
        AutoincInitialValue = ReadInt64(stream, 10691);
        AutoincMinValue = ReadInt64(stream, 10692);
        AutoincMaxValue = ReadInt64(stream, 10693);
        AutoincCycled = GetBool(stream, 10694);
    } else {
        DefaultValue.LoadFromStream(stream);
    }
    // Has to come last, since it needs the base type and size just read. The offsets remain stale
    // until the list runs CalcRecordLayout.
    CalcDataSize();
}

// ---------------------------------------------------------------------------------------------
// TVellumIndexDef

TVellumIndexDef::TVellumIndexDef()
{
    ObjectID = 0;
}

TVellumIndexDef::~TVellumIndexDef() = default;

// Checked access, raising EListError outside 0 to ColumnCount() - 1. The reference points into the
// vector, so it must not be kept across SetColumnCount.
TVellumIndexColumn& TVellumIndexDef::Column(int32_t position)
{
    if (position < 0 || position >= ColumnCount()) RaiseListIndex(position);
    return Columns[static_cast<size_t>(position)];
}

const TVellumIndexColumn& TVellumIndexDef::Column(int32_t position) const
{
    if (position < 0 || position >= ColumnCount()) RaiseListIndex(position);
    return Columns[static_cast<size_t>(position)];
}

void TVellumIndexDef::SetColumnCount(int32_t n)
{
    // A negative count would become a huge size_t. Growing keeps the columns already there, which
    // is why the callers that want fresh columns set the count to 0 first.
    if (n < 0) throw tw::ERangeError("Range check error");
    Columns.resize(static_cast<size_t>(n));
}

// Setting the count to 0 and then to the source's makes every column start from its defaults
// before the values are copied. The self-assignment test matters here: without it the source's
// columns would be wiped before they were read.
void TVellumIndexDef::Assign(const TVellumMetaObjectDef& source)
{
    if (&source == this) return;
    TVellumMetaObjectDef::Assign(source);
    auto* src = dynamic_cast<const TVellumIndexDef*>(&source);
    if (!src) return;
    IndexKind = src->IndexKind;
    SetColumnCount(0);
    SetColumnCount(src->ColumnCount());
    for (int32_t i = 0; i < src->ColumnCount(); ++i) {
        Columns[i].FieldName = src->Columns[i].FieldName;
        Columns[i].Descending = src->Columns[i].Descending;
        Columns[i].CaseInsensitive = src->Columns[i].CaseInsensitive;
    }
    Unique = src->Unique;
    Primary = src->Primary;
    RootPageNo = src->RootPageNo;
    Temporary = src->Temporary;
}

void TVellumIndexDef::SaveToStream(tw::TStream& stream) const
{
    // Column names are checked up front because each one is written only after the ones before it;
    // a refusal halfway would leave a truncated index in the stream. Temporary is not part of the
    // stored form, and TVellumIndexDefs::SaveToStream leaves such indexes out.
    for (const auto& column : Columns) CheckNameLength(10354, column.FieldName, MaxDefNameLength);
    TVellumMetaObjectDef::SaveToStream(stream);
    WriteUInt8(stream, IndexKind, 10344);
    PutBool(stream, Unique, 10345);
    PutBool(stream, Primary, 10346);
    WriteInt32(stream, ColumnCount(), 10347);
    WriteInt32(stream, RootPageNo, 10348);
    for (const auto& column : Columns) {
        WriteShortString(stream, column.FieldName, 10354, 10355);
        PutBool(stream, column.Descending, 10356);
        PutBool(stream, column.CaseInsensitive, 10357);
    }
}

void TVellumIndexDef::LoadFromStream(tw::TStream& stream)
{
    TVellumMetaObjectDef::LoadFromStream(stream);
    IndexKind = ReadUInt8(stream, 10349);
    Unique = GetBool(stream, 10350);
    Primary = GetBool(stream, 10351);
    // The count is read before the root page but the columns come after it. With a count of 3, at
    // least 4 + 3 x 3 = 13 bytes must still be left for the load to go on.
    int32_t count = ReadInt32(stream, 10352);
    // The root page number (4 bytes) comes before the columns.
    CheckStoredCount(stream, 10352, count, kMinIndexColumnForm, 4);
    // Stored indexes are never temporary, so an object used before must drop the flag. The columns
    // are reset for the same reason.
    Temporary = false;
    SetColumnCount(0);
    SetColumnCount(count);
    RootPageNo = ReadInt32(stream, 10353);
    for (auto& column : Columns) {
        column.FieldName = ReadShortString(stream, 10358, 10359);
        column.Descending = GetBool(stream, 10360);
        column.CaseInsensitive = GetBool(stream, 10361);
    }
}

// ---------------------------------------------------------------------------------------------
// TVellumSequenceDef

void TVellumSequenceDef::Assign(const TVellumMetaObjectDef& source)
{
    if (&source == this) return;
    TVellumMetaObjectDef::Assign(source);
    auto* src = dynamic_cast<const TVellumSequenceDef*>(&source);
    if (!src) return;
    DataType = src->DataType;
    MinValue = src->MinValue;
    MaxValue = src->MaxValue;
    CurrentValue = src->CurrentValue;
    Increment = src->Increment;
    Cycled = src->Cycled;
}

void TVellumSequenceDef::SaveToStream(tw::TStream& stream) const
{
    TVellumMetaObjectDef::SaveToStream(stream);
    WriteUInt8(stream, DataType, 10206);
    WriteInt64(stream, MinValue, 10207);
    WriteInt64(stream, MaxValue, 10208);
    WriteInt64(stream, CurrentValue, 10209);
    WriteInt64(stream, Increment, 10210);
    PutBool(stream, Cycled, 10211);
}

void TVellumSequenceDef::LoadFromStream(tw::TStream& stream)
{
    TVellumMetaObjectDef::LoadFromStream(stream);
    DataType = ReadUInt8(stream, 10212);
    MinValue = ReadInt64(stream, 10213);
    MaxValue = ReadInt64(stream, 10214);
    CurrentValue = ReadInt64(stream, 10215);
    Increment = ReadInt64(stream, 10216);
    Cycled = GetBool(stream, 10217);
}

// Advances first and returns the new value, so CurrentValue holds the last number handed out and
// not the next one. With CurrentValue 9, Increment 5, MaxValue 10 and MinValue 1, a cycled
// sequence computes 14, finds it above 10 and returns 1; the excess is not carried over. The
// change is in memory only.
int64_t TVellumSequenceDef::NextValue()
{
    int64_t next = 0;
    // The sum goes into a separate variable, so an int64 overflow raises with CurrentValue
    // unchanged.
    if (__builtin_add_overflow(CurrentValue, Increment, &next)) throw tw::EIntOverflow("Integer overflow");
    CurrentValue = next;
    // Only the maximum is watched: a negative increment never wraps.
    if (CurrentValue > MaxValue) {
        if (!Cycled) throw EVellumException(30009, "Sequence '%s' overflow", {Name});
        CurrentValue = MinValue;
    }
    return CurrentValue;
}

// ---------------------------------------------------------------------------------------------
// Constraints

void TVellumConstraintDef::Assign(const TVellumMetaObjectDef& source)
{
    // Kind follows the source whenever that is a constraint. The derived Assign methods call this
    // before they test for their own type, so assigning between different constraint classes would
    // change Kind without the matching data; TVellumConstraintDefs::Assign avoids that by creating
    // the item by the source's kind.
    if (&source == this) return;
    TVellumMetaObjectDef::Assign(source);
    if (auto* src = dynamic_cast<const TVellumConstraintDef*>(&source)) Kind = src->Kind;
}

TVellumConstraintDefNotNull::TVellumConstraintDefNotNull() : TVellumConstraintDef(ckNotNull)
{
    ObjectID = 0;
}

void TVellumConstraintDefNotNull::Assign(const TVellumMetaObjectDef& source)
{
    if (&source == this) return;
    TVellumConstraintDef::Assign(source);
    auto* src = dynamic_cast<const TVellumConstraintDefNotNull*>(&source);
    if (!src) return;
    Pair1Name = src->Pair1Name;
    Pair1ObjectID = src->Pair1ObjectID;
    TableName = src->TableName;
    TableObjectID = src->TableObjectID;
    FieldName = src->FieldName;
    FieldObjectID = src->FieldObjectID;
}

void TVellumConstraintDefNotNull::SaveToStream(tw::TStream& stream) const
{
    // Names are checked before anything of the definition is written.
    CheckFieldPairNames(Pair1Name, TableName, FieldName, kNotNullWrite);
    TVellumMetaObjectDef::SaveToStream(stream);
    WriteFieldPairs(stream, Pair1Name, Pair1ObjectID, TableName, TableObjectID, FieldName, FieldObjectID, kNotNullWrite);
}

void TVellumConstraintDefNotNull::LoadFromStream(tw::TStream& stream)
{
    TVellumMetaObjectDef::LoadFromStream(stream);
    // The braces list the references in the name, id order of FieldPairs. The temporary lives
    // until the call returns, which is all that ReadFieldPairs needs.
    ReadFieldPairs(stream, {Pair1Name, Pair1ObjectID, TableName, TableObjectID, FieldName, FieldObjectID},
                   kNotNullRead);
}

TVellumConstraintDefCheck::TVellumConstraintDefCheck()
    : TVellumConstraintDef(ckCheck), MinValue(0), MaxValue(0)
{
    ObjectID = 0;
}

TVellumConstraintDefCheck::~TVellumConstraintDefCheck() = default;

void TVellumConstraintDefCheck::Assign(const TVellumMetaObjectDef& source)
{
    if (&source == this) return;
    TVellumConstraintDef::Assign(source);
    auto* src = dynamic_cast<const TVellumConstraintDefCheck*>(&source);
    if (!src) return;
    Pair1Name = src->Pair1Name;
    Pair1ObjectID = src->Pair1ObjectID;
    TableName = src->TableName;
    TableObjectID = src->TableObjectID;
    FieldName = src->FieldName;
    FieldObjectID = src->FieldObjectID;
    MinValue.Assign(src->MinValue, true);
    MaxValue.Assign(src->MaxValue, true);
}

// Writes the same layout as NOT NULL with its own codes, then the minimum and the maximum. The
// order of the two values matters: nothing in the stream tells them apart.
void TVellumConstraintDefCheck::SaveToStream(tw::TStream& stream) const
{
    // Names are checked before anything of the definition is written.
    CheckFieldPairNames(Pair1Name, TableName, FieldName, kCheckWrite);
    TVellumMetaObjectDef::SaveToStream(stream);
    WriteFieldPairs(stream, Pair1Name, Pair1ObjectID, TableName, TableObjectID, FieldName, FieldObjectID, kCheckWrite);
    MinValue.SaveToStream(stream);
    MaxValue.SaveToStream(stream);
}

void TVellumConstraintDefCheck::LoadFromStream(tw::TStream& stream)
{
    TVellumMetaObjectDef::LoadFromStream(stream);
    ReadFieldPairs(stream, {Pair1Name, Pair1ObjectID, TableName, TableObjectID, FieldName, FieldObjectID},
                   kCheckRead);
    MinValue.LoadFromStream(stream);
    MaxValue.LoadFromStream(stream);
}

void TVellumConstraintDefUnique::Assign(const TVellumMetaObjectDef& source)
{
    if (&source == this) return;
    TVellumConstraintDef::Assign(source);
    auto* src = dynamic_cast<const TVellumConstraintDefUnique*>(&source);
    if (!src) return;
    Pair1Name = src->Pair1Name;
    Pair1ObjectID = src->Pair1ObjectID;
    TableName = src->TableName;
    TableObjectID = src->TableObjectID;
    IndexName = src->IndexName;
    IndexObjectID = src->IndexObjectID;
    Columns = src->Columns;
}

void TVellumConstraintDefUnique::SaveToStream(tw::TStream& stream) const
{
    // The int32-sized form does not check the name itself, and its inner length byte would wrap
    // for 256 bytes or more. The checks cover the column names too, so nothing is written when one
    // of them is too long.
    CheckNameLength(30315, Pair1Name, MaxDefNameLength);
    CheckNameLength(30317, TableName, MaxDefNameLength);
    CheckNameLength(30323, IndexName, MaxDefNameLength);
    for (const auto& column : Columns) CheckNameLength(30321, column.FieldName, MaxDefNameLength);
    TVellumMetaObjectDef::SaveToStream(stream);
    WriteInt32(stream, Pair1ObjectID, 30313);
    WriteInt32(stream, TableObjectID, 30314);
    WriteInt32(stream, IndexObjectID, 30318);
    WriteInt32SizedName(stream, Pair1Name, 30315, 30316);
    WriteInt32SizedName(stream, TableName, 30317, 30318);
    WriteInt32SizedName(stream, IndexName, 30323, 30324);
    // The column count comes after the three names, directly before the columns. The loader can
    // therefore measure the bytes left without any reserve.
    WriteInt32(stream, static_cast<int32_t>(Columns.size()), 30319);
    for (const auto& column : Columns) {
        WriteInt32(stream, column.FieldObjectID, 30320);
        WriteInt32SizedName(stream, column.FieldName, 30321, 30322);
    }
}

void TVellumConstraintDefUnique::LoadFromStream(tw::TStream& stream)
{
    TVellumMetaObjectDef::LoadFromStream(stream);
    Pair1ObjectID = ReadInt32(stream, 30303);
    TableObjectID = ReadInt32(stream, 30304);
    IndexObjectID = ReadInt32(stream, 30317);
    Pair1Name = ReadInt32SizedName(stream, 30305, 30306);
    TableName = ReadInt32SizedName(stream, 30307, 30308);
    IndexName = ReadInt32SizedName(stream, 30321, 30322);
    int32_t count = ReadInt32(stream, 30309);
    CheckStoredCount(stream, 30309, count, kMinConstraintColumnForm);
    // assign replaces all columns with default ones, so nothing of an earlier load survives. By
    // now the count is known to fit the stream: 8 bytes per column, an id and a size.
    Columns.assign(static_cast<size_t>(count), {});
    for (auto& column : Columns) {
        column.FieldObjectID = ReadInt32(stream, 30310);
        column.FieldName = ReadInt32SizedName(stream, 30311, 30312);
    }
}

void TVellumConstraintDefForeignKeyAction::Assign(const TVellumMetaObjectDef& source)
{
    if (&source == this) return;
    TVellumConstraintDef::Assign(source);
    auto* src = dynamic_cast<const TVellumConstraintDefForeignKeyAction*>(&source);
    if (!src) return;
    OtherTableName = src->OtherTableName;
    OtherTableObjectID = src->OtherTableObjectID;
    CompanionName = src->CompanionName;
    CompanionObjectID = src->CompanionObjectID;
    DeleteAction = src->DeleteAction;
    UpdateAction = src->UpdateAction;
    MatchType = src->MatchType;
    Columns = src->Columns;
}

void TVellumConstraintDefForeignKeyAction::SaveToStream(tw::TStream& stream) const
{
    // The counted form writes any length it is given, so the limits the loader applies have to be
    // enforced here, before the base form goes out.
    CheckNameLength(11408, OtherTableName, MaxDefNameLength);
    CheckNameLength(11436, CompanionName, MaxDefNameLength);
    for (const auto& column : Columns) CheckNameLength(11416, column.FieldName, MaxDefNameLength);
    TVellumMetaObjectDef::SaveToStream(stream);
    WriteCountedName(stream, OtherTableName, 11408, 11409);
    WriteInt32(stream, OtherTableObjectID, 11410);
    WriteCountedName(stream, CompanionName, 11436, 11437);
    WriteInt32(stream, CompanionObjectID, 11438);
    WriteUInt8(stream, DeleteAction, 11412);
    WriteUInt8(stream, UpdateAction, 11413);
    WriteUInt8(stream, MatchType, 11411);
    WriteInt32(stream, static_cast<int32_t>(Columns.size()), 11414);
    for (const auto& column : Columns) {
        WriteInt32(stream, column.FieldObjectID, 11415);
        WriteCountedName(stream, column.FieldName, 11416, 11417);
    }
}

// Follows the write order: each table or companion name is directly followed by its id, unlike the
// unique form, where all ids come first. Then come the delete action, the update action and the
// match type, one byte each; swapping two of these would go unnoticed while loading.
void TVellumConstraintDefForeignKeyAction::LoadFromStream(tw::TStream& stream)
{
    TVellumMetaObjectDef::LoadFromStream(stream);
    OtherTableName = ReadCountedName(stream, 11398, 11399);
    OtherTableObjectID = ReadInt32(stream, 11400);
    CompanionName = ReadCountedName(stream, 11439, 11440);
    CompanionObjectID = ReadInt32(stream, 11441);
    DeleteAction = ReadUInt8(stream, 11402);
    UpdateAction = ReadUInt8(stream, 11403);
    MatchType = ReadUInt8(stream, 11401);
    int32_t count = ReadInt32(stream, 11404);
    CheckStoredCount(stream, 11404, count, kMinConstraintColumnForm);
    Columns.assign(static_cast<size_t>(count), {});
    for (auto& column : Columns) {
        column.FieldObjectID = ReadInt32(stream, 11405);
        column.FieldName = ReadCountedName(stream, 11406, 11407);
    }
}

// ---------------------------------------------------------------------------------------------
// TVellumMetaObjectDefs

TVellumMetaObjectDefs::~TVellumMetaObjectDefs()
{
    FreeItems();
}

void TVellumMetaObjectDefs::CheckPosition(int32_t position, int32_t limit) const
{
    if (position < 0 || position >= limit) RaiseListIndex(position);
}

void TVellumMetaObjectDefs::FreeItemsFrom(size_t count) noexcept
{
    // From the last: nothing moves up on each step.
    while (items_.size() > count) {
        // Each pointer leaves the list before its object is freed, so the list never holds a
        // pointer to a freed item.
        TVellumMetaObjectDef* item = items_.back();
        items_.pop_back();
        FreeItem(item);
    }
}

// Takes ownership of the item from the call on: if the list cannot grow, the item is freed here
// and the exception passes on. Callers must not free it again.
void TVellumMetaObjectDefs::AppendMade(TVellumMetaObjectDef* item)
{
    try {
        items_.push_back(item);
    } catch (...) {
        FreeItem(item);
        throw;
    }
    Changed();
}

int32_t TVellumMetaObjectDefs::AddObject(std::unique_ptr<TVellumMetaObjectDef> item)
{
    Changed();
    // The raw pointer is stored before the unique_ptr lets go of it. If push_back throws, the
    // unique_ptr still owns the item and frees it; releasing first would leak it. Insert works the
    // same way.
    items_.push_back(item.get());
    item.release();
    return static_cast<int32_t>(items_.size()) - 1;
}

// The loader and Assign below create their items through this, so a list class that uses either
// must override it. The constraint list instead has its own versions of both, since it must know
// the kind before it can create an item.
TVellumMetaObjectDef* TVellumMetaObjectDefs::InternalAddCreated()
{
    throw EVellumException(30339, "The method '%s' not overrided in class '%s'",
                           {"InternalAddCreated", ClassName()});
}

// Lower bound in bytes for one stored item, used by ReadItemCount. The base value covers a name
// and an id only; a derived list overrides it with a closer figure, which catches bad counts
// earlier.
int64_t TVellumMetaObjectDefs::MinStoredItemSize() const
{
    return kMinBaseForm;
}

// The count is kept in StreamItemCount only after it has passed the check, so a refused count
// leaves the earlier value there.
int32_t TVellumMetaObjectDefs::ReadItemCount(tw::TStream& stream, int32_t code)
{
    int32_t count = ReadInt32(stream, code);
    CheckStoredCount(stream, code, count, MinStoredItemSize());
    StreamItemCount = count;
    return count;
}

// The old items are gone before the count is read, so a failing load does not bring them back.
// Each item joins the list before it is filled, and for that reason the handler has to take the
// last one off again.
void TVellumMetaObjectDefs::LoadFromStream(tw::TStream& stream)
{
    Clear();
    int32_t count = ReadItemCount(stream, 10159);
    for (int32_t i = 0; i < count; ++i) {
        TVellumMetaObjectDef* item = InternalAddCreated();
        try {
            item->LoadFromStream(stream);
        } catch (...) {
            // Keep only the definitions that were read whole.
            TrimTo(items_.size() - 1);
            throw;
        }
    }
}

void TVellumMetaObjectDefs::SaveToStream(tw::TStream& stream) const
{
    WriteInt32(stream, Count(), 10158);
    for (TVellumMetaObjectDef* item : items_) item->SaveToStream(stream);
}

// Makes this list a copy of the source, reusing existing objects where it can and refusing names
// that occur twice, case ignored. Two empty lists return before Changed(), so such a copy does not
// count as a change. After an exception the list may hold only the leading part of the source.
void TVellumMetaObjectDefs::Assign(const TVellumMetaObjectDefs& source)
{
    if (&source == this) return;
    const size_t count = source.items_.size();
    if (count == 0 && items_.empty()) return;
    Changed();
    // The leading items that can take their copies in place stay; the rest go.
    size_t reused = 0;
    // Both the exact type and IsOwnKind must hold: Assign only copies the members its own class
    // knows, so an item of another class could not become a full copy in place. The first mismatch
    // ends the reuse, and later matching items are freed too.
    const auto sameKind = [](const TVellumMetaObjectDef& a, const TVellumMetaObjectDef& b) {
        return typeid(a) == typeid(b);
    };
    while (reused < count && reused < items_.size() && IsOwnKind(*items_[reused]) &&
           sameKind(*items_[reused], *source.items_[reused]))
        ++reused;
    TrimTo(reused);
    // Each name is checked against the names copied before it. While all of them are ASCII, the
    // hashes of their upper-cased bytes pass over nearly every pair; after a name of other
    // bytes, each name is compared with all before it.
    // The hashes of the first names stay on the stack: most lists are short.
    std::array<uint64_t, 32> nearHashes;
    std::vector<uint64_t> farHashes;
    if (count > nearHashes.size()) farHashes.resize(count);
    uint64_t* hashes = count > nearHashes.size() ? farHashes.data() : nearHashes.data();
    size_t hashCount = 0;
    items_.reserve(count);
    bool allAscii = true;
    for (size_t i = 0; i < count; ++i) {
        const TVellumMetaObjectDef* item = source.items_[i];
        uint64_t hash = 0;
        bool duplicate = false;
        // While this branch is taken, every earlier name was ASCII, so hashes[k] belongs to
        // items_[k]. Once a name with other bytes appears the hash list would have gaps; allAscii
        // then stays false and no hash is used again.
        if (allAscii && AsciiNameHash(item->Name, hash)) {
            for (size_t k = 0; k < hashCount && !duplicate; ++k)
                duplicate = hashes[k] == hash && tw::AnsiSameText(items_[k]->Name, item->Name);
            hashes[hashCount++] = hash;
        } else {
            allAscii = false;
            for (size_t k = 0; k < i && !duplicate; ++k) duplicate = tw::AnsiSameText(items_[k]->Name, item->Name);
        }
        if (duplicate) {
            // From position i on, the list may still hold reused items with their old content.
            // They are cut off so that only finished copies remain when the exception leaves.
            TrimTo(i);
            throw EVellumException(10424, "Duplicate field name %s", {item->Name});
        }
        if (i < reused) {
            // Assign leaves some members alone, so a reused item would keep its old values in them
            // where a new item has defaults. The reset makes both paths give the same result.
            ResetForCopy(*items_[i]);
            items_[i]->Assign(*item);
        } else {
            InternalAddCreated()->Assign(*item);
        }
    }
}

void TVellumMetaObjectDefs::Delete(int32_t position)
{
    CheckPosition(position, Count());
    Changed();
    // The pointer is saved and taken out of the list first, then freed.
    TVellumMetaObjectDef* item = items_[static_cast<size_t>(position)];
    items_.erase(items_.begin() + position);
    FreeItem(item);
}

void TVellumMetaObjectDefs::Insert(int32_t position, std::unique_ptr<TVellumMetaObjectDef> item)
{
    // The limit is one above the count so that position Count() is allowed and appends at the end.
    CheckPosition(position, Count() + 1);
    Changed();
    items_.insert(items_.begin() + position, item.get());
    item.release();
}

// newPosition is the place the item has once the move is done. Moving from 0 to 2 in A, B, C, D
// first gives B, C, D and then B, C, A, D.
void TVellumMetaObjectDefs::Move(int32_t currentPosition, int32_t newPosition)
{
    if (currentPosition == newPosition) return;
    CheckPosition(currentPosition, Count());
    CheckPosition(newPosition, Count());
    Changed();
    // The room the erase leaves takes the insert: nothing is allocated.
    TVellumMetaObjectDef* item = items_[static_cast<size_t>(currentPosition)];
    items_.erase(items_.begin() + currentPosition);
    items_.insert(items_.begin() + newPosition, item);
}

void TVellumMetaObjectDefs::Clear()
{
    if (items_.empty()) return;
    Changed();
    FreeItemsFrom(0);
}

// Replaces the item in place and frees the old one last, after the list already points to the new
// one. The positions of the other items do not change, but pointers to the old item become
// invalid.
void TVellumMetaObjectDefs::SetItem(int32_t position, std::unique_ptr<TVellumMetaObjectDef> item)
{
    CheckPosition(position, Count());
    Changed();
    TVellumMetaObjectDef*& at = items_[static_cast<size_t>(position)];
    TVellumMetaObjectDef* old = at;
    at = item.release();
    FreeItem(old);
}

// Linear search that returns the first match, or -1. Case is ignored, in line with the duplicate
// check in Assign.
int32_t TVellumMetaObjectDefs::IndexOfName(std::string_view name) const
{
    // The same answer as comparing the upper-cased names, without making them.
    for (size_t i = 0; i < items_.size(); ++i)
        if (tw::AnsiSameText(items_[i]->Name, name)) return static_cast<int32_t>(i);
    return -1;
}

TVellumMetaObjectDef* TVellumMetaObjectDefs::FindByName(std::string_view name) const
{
    int32_t i = IndexOfName(name);
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)];
}

int32_t TVellumMetaObjectDefs::IndexOfID(int32_t objectID) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->ObjectID == objectID) return static_cast<int32_t>(i);
    return -1;
}

TVellumMetaObjectDef* TVellumMetaObjectDefs::FindByID(int32_t objectID) const
{
    int32_t i = IndexOfID(objectID);
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)];
}

// ---------------------------------------------------------------------------------------------
// TVellumFieldDefs

TVellumMetaObjectDef* TVellumFieldDefs::InternalAddCreated()
{
    return Add();
}

TVellumFieldDef* TVellumFieldDefs::Add()
{
    TVellumFieldDef* item = MakeItem<TVellumFieldDef>();
    AppendMade(item);
    return item;
}

// Compares the exact type: an object of a class derived from TVellumFieldDef is not reused and is
// replaced by a new one.
bool TVellumFieldDefs::IsOwnKind(const TVellumMetaObjectDef& item) const
{
    return typeid(item) == typeid(TVellumFieldDef);
}

void TVellumFieldDefs::ResetForCopy(TVellumMetaObjectDef& item) const
{
    // What TVellumFieldDef::Assign leaves out starts as in a new definition.
    auto& field = static_cast<TVellumFieldDef&>(item);
    field.TableFieldNo = 0;
    field.FormatVersion = 0.0;
}

// The cast is not checked at run time, so this list must hold field definitions only, including
// items added through the general AddObject. A name that is not found stays a null pointer through
// the cast.
TVellumFieldDef* TVellumFieldDefs::FindByName(std::string_view name) const
{
    return static_cast<TVellumFieldDef*>(TVellumMetaObjectDefs::FindByName(name));
}

int64_t TVellumFieldDefs::MinStoredItemSize() const
{
    return kMinFieldForm;
}

// Unlike the base loader, this fills each item before it joins the list, so a failed item is
// simply freed and the list needs no trimming.
void TVellumFieldDefs::LoadFromStream(tw::TStream& stream)
{
    Clear();
    int32_t count = ReadItemCount(stream, 10159);
    for (int32_t i = 0; i < count; ++i) {
        TVellumFieldDef* item = MakeItem<TVellumFieldDef>();
        try {
            // Handed over before the load so that the item already carries the list's format
            // version while it reads itself.
            item->FormatVersion = FormatVersion;
            item->LoadFromStream(stream);
        } catch (...) {
            FreeItem(item);
            throw;
        }
        // Stands outside the try block on purpose: AppendMade frees the item itself when it fails,
        // and the handler above would free it a second time.
        AppendMade(item);
    }
}

void TVellumFieldDefs::SaveToStream(tw::TStream& stream) const
{
    WriteInt32(stream, Count(), 10158);
    for (TVellumMetaObjectDef* item : items_) {
        auto* field = static_cast<TVellumFieldDef*>(item);
        // Saving overwrites the version in each field with the list's own, even though the method
        // is const: the list holds pointers to non-const items.
        field->FormatVersion = FormatVersion;
        field->SaveToStream(stream);
    }
}

// Gives each field its place in the stored record and in the record buffer, in list order, and
// recomputes the three flags. Call it after adding, moving or changing fields, because the offsets
// depend on every field before them.
void TVellumFieldDefs::CalcRecordLayout()
{
    Changed();
    HasBLOBOrVarStringFields = false;
    HasAutoincFields = false;
    HasDefaultValues = false;
    // Both layouts start behind the null bitmap: one bit per field.
    int64_t bitmap = (static_cast<int64_t>(Count()) + 7) / 8;
    // The two offsets drift apart at BLOB and variable string fields. Take three fields with data
    // sizes 4, 21 (a variable string) and 4: the bitmap takes (3 + 7) / 8 = 1 byte, the stored
    // offsets are 1, 5 and 11, and the buffer offsets are 1, 5 and 26. Nine fields would need a
    // 2-byte bitmap.
    int64_t storedOffset = bitmap;
    int64_t bufferOffset = bitmap;
    for (int32_t i = 0; i < Count(); ++i) {
        TVellumFieldDef* field = Field(i);
        if (IsBLOBBaseType(field->BaseDataType) || IsVarStringBaseType(field->BaseDataType))
            HasBLOBOrVarStringFields = true;
        if (IsAutoincType(field->FieldType)) HasAutoincFields = true;
        if (!field->DefaultValue.IsNull()) HasDefaultValues = true;
        field->StoredOffset = static_cast<int32_t>(storedOffset);
        field->BufferOffset = static_cast<int32_t>(bufferOffset);
        storedOffset += field->StoredSize;
        bufferOffset += field->DataSize;
        // Tested after each field, so the sums that reach the casts in the next round always fit
        // an int32. The running totals are 64-bit and cannot wrap in between.
        if (storedOffset > INT32_MAX || bufferOffset > INT32_MAX)
            throw tw::ERangeError("Record too large: " + field->Name);
    }
}

// ---------------------------------------------------------------------------------------------
// TVellumIndexDefs

void TVellumIndexDefs::SetItem(int32_t position, std::unique_ptr<TVellumIndexDef> item)
{
    TVellumMetaObjectDefs::SetItem(position, std::move(item));
}

TVellumMetaObjectDef* TVellumIndexDefs::InternalAddCreated()
{
    return Add();
}

TVellumIndexDef* TVellumIndexDefs::Add()
{
    TVellumIndexDef* item = MakeItem<TVellumIndexDef>();
    AppendMade(item);
    return item;
}

bool TVellumIndexDefs::IsOwnKind(const TVellumMetaObjectDef& item) const
{
    return typeid(item) == typeid(TVellumIndexDef);
}

TVellumIndexDef* TVellumIndexDefs::FindByName(std::string_view name) const
{
    return static_cast<TVellumIndexDef*>(TVellumMetaObjectDefs::FindByName(name));
}

// Returns the first index marked primary, or nullptr when there is none; nothing here keeps a
// second one from being marked.
TVellumIndexDef* TVellumIndexDefs::FindPrimary() const
{
    for (TVellumMetaObjectDef* item : items_) {
        auto* index = static_cast<TVellumIndexDef*>(item);
        if (index->Primary) return index;
    }
    return nullptr;
}

// Finds the first index whose leading columns match the request and returns its ObjectID, not its
// position; -1 means none. Further index columns do not matter: a request for A alone is met by an
// index on A, B. An empty request matches the first index in the list.
int32_t TVellumIndexDefs::FindIndexByColumns(const std::vector<std::string>* fieldNames,
                                             const std::vector<std::string>* ascDescList,
                                             const std::vector<std::string>* caseList) const
{
    if (!fieldNames) throw EVellumException(10389, "Nil pointer occured");
    if (!ascDescList) throw EVellumException(10390, "Nil pointer occured");
    if (!caseList) throw EVellumException(10391, "Nil pointer occured");
    const auto count = static_cast<int64_t>(fieldNames->size());
    if (count != static_cast<int64_t>(ascDescList->size()))
        throw EVellumException(10276, "Error - different lists length. L1 = %d, L2 = %d",
                               {count, static_cast<int64_t>(ascDescList->size())});
    if (count != static_cast<int64_t>(caseList->size()))
        throw EVellumException(10277, "Error - different lists length. L1 = %d, L2 = %d",
                               {count, static_cast<int64_t>(caseList->size())});

    std::vector<std::string> wanted;
    wanted.reserve(fieldNames->size());
    // The wanted names are upper-cased once here instead of once for each index compared.
    for (const auto& name : *fieldNames) wanted.push_back(UpperName(name));

    for (TVellumMetaObjectDef* item : items_) {
        auto* index = static_cast<const TVellumIndexDef*>(item);
        if (index->ColumnCount() < count) continue;
        bool matches = true;
        for (size_t i = 0; matches && i < wanted.size(); ++i) {
            const TVellumIndexColumn& column = index->Columns[i];
            // Only the exact words "ASC", "DESC", "CASE" and "NO_CASE" restrict the search; any
            // other text, an empty one included, accepts either setting of the column. The words
            // themselves are compared with case respected.
            const std::string& direction = (*ascDescList)[i];
            const std::string& caseRule = (*caseList)[i];
            if (UpperName(column.FieldName) != wanted[i]) matches = false;
            else if (direction == "ASC" && column.Descending) matches = false;
            else if (direction == "DESC" && !column.Descending) matches = false;
            else if (caseRule == "CASE" && column.CaseInsensitive) matches = false;
            else if (caseRule == "NO_CASE" && !column.CaseInsensitive) matches = false;
        }
        if (matches) return index->ObjectID;
    }
    return -1;
}

int64_t TVellumIndexDefs::MinStoredItemSize() const
{
    return kMinIndexForm;
}

void TVellumIndexDefs::SaveToStream(tw::TStream& stream) const
{
    // Temporary indexes live only in the session's page store: they are never stored.
    int32_t stored = 0;
    // The count is written ahead of the items, so the indexes to be stored have to be counted
    // first. Both loops must use the same condition, or the loader would expect a different number
    // of items than follow.
    for (TVellumMetaObjectDef* item : items_)
        if (!static_cast<const TVellumIndexDef*>(item)->Temporary) ++stored;
    WriteInt32(stream, stored, 10343);
    for (TVellumMetaObjectDef* item : items_)
        if (!static_cast<const TVellumIndexDef*>(item)->Temporary) item->SaveToStream(stream);
}

// ---------------------------------------------------------------------------------------------
// TVellumConstraintDefs

namespace {
// Creates an item, hands it to the list and returns a plain pointer to it. The list owns it from
// then on, so the pointer is good only until the item is deleted or replaced.
template <class T> T* AppendNew(TVellumMetaObjectDefs& list)
{
    auto item = std::make_unique<T>();
    T* raw = item.get();
    list.AddObject(std::move(item));
    return raw;
}
} // namespace

TVellumConstraintDefPrimary* TVellumConstraintDefs::AddPrimary()
{
    return AppendNew<TVellumConstraintDefPrimary>(*this);
}

TVellumConstraintDefForeignKey* TVellumConstraintDefs::AddForeignKey()
{
    auto* item = AppendNew<TVellumConstraintDefForeignKey>(*this);
    // Set only once the item is in the list, so a failed append leaves the flag as it was.
    HasForeignKeys = true;
    return item;
}

TVellumConstraintDefUnique* TVellumConstraintDefs::AddUnique()
{
    return AppendNew<TVellumConstraintDefUnique>(*this);
}

TVellumConstraintDefNotNull* TVellumConstraintDefs::AddNotNull()
{
    return AppendNew<TVellumConstraintDefNotNull>(*this);
}

TVellumConstraintDefCheck* TVellumConstraintDefs::AddCheck()
{
    return AppendNew<TVellumConstraintDefCheck>(*this);
}

// HasDeleteActions and HasUpdateActions answer false without looking at the items while
// HasForeignKeyActions is unset. An action constraint appended with AddObject alone would not set
// it, so add this kind here or through AddOfKind.
TVellumConstraintDefForeignKeyAction* TVellumConstraintDefs::AddForeignKeyAction()
{
    auto* item = AppendNew<TVellumConstraintDefForeignKeyAction>(*this);
    HasForeignKeyActions = true;
    return item;
}

// Gives nullptr for a kind it does not know and leaves the list unchanged; the loader and Assign
// each raise their own error for that.
TVellumConstraintDef* TVellumConstraintDefs::AddOfKind(uint8_t kind)
{
    switch (kind) {
    case ckPrimary: return AddPrimary();
    case ckForeignKey: return AddForeignKey();
    case ckUnique: return AddUnique();
    case ckNotNull: return AddNotNull();
    case ckCheck: return AddCheck();
    case ckForeignKeyAction: return AddForeignKeyAction();
    default: return nullptr;
    }
}

int64_t TVellumConstraintDefs::MinStoredItemSize() const
{
    return kMinConstraintItem;
}

void TVellumConstraintDefs::LoadFromStream(tw::TStream& stream)
{
    Clear();
    HasForeignKeys = false;
    HasForeignKeyActions = false;
    int32_t count = ReadItemCount(stream, 10159);
    for (int32_t i = 0; i < count; ++i) {
        // The kind byte stands before the constraint's own form and decides which class reads it.
        // An unknown kind has to stop the load: without the class there is no way to tell where
        // the next item starts.
        uint8_t kind = ReadUInt8(stream, 10220);
        TVellumConstraintDef* item = AddOfKind(kind);
        if (!item) throw EVellumException(30316, "Unknown Constraint Type: '%d'", {kind});
        try {
            item->LoadFromStream(stream);
        } catch (...) {
            TrimTo(items_.size() - 1);
            throw;
        }
    }
}

void TVellumConstraintDefs::SaveToStream(tw::TStream& stream) const
{
    WriteInt32(stream, Count(), 10158);
    for (TVellumMetaObjectDef* item : items_) {
        auto* constraint = static_cast<const TVellumConstraintDef*>(item);
        WriteUInt8(stream, constraint->Kind, 10219);
        constraint->SaveToStream(stream);
    }
}

// Starts from an empty list and reuses no items. The Add methods set both foreign key flags again
// as the copies are made, so they describe the new content. Names are not checked for duplicates
// here.
void TVellumConstraintDefs::Assign(const TVellumMetaObjectDefs& source)
{
    if (&source == this) return;
    Clear();
    HasForeignKeys = false;
    HasForeignKeyActions = false;
    if (source.Count() == 0) return;
    for (int32_t i = 0; i < source.Count(); ++i) {
        auto* src = dynamic_cast<const TVellumConstraintDef*>(source.Item(i));
        TVellumConstraintDef* item = src ? AddOfKind(src->Kind) : nullptr;
        if (!item) throw EVellumException(30035, "Not implemented yet");
        item->Assign(*src);
    }
}

// Answers true if at least one action constraint does something other than fkaNoAction on delete.
// The kind is tested before the cast, which is only valid for that class.
bool TVellumConstraintDefs::HasDeleteActions() const
{
    if (!HasForeignKeyActions) return false;
    for (TVellumMetaObjectDef* item : items_) {
        auto* constraint = static_cast<const TVellumConstraintDef*>(item);
        if (constraint->Kind == ckForeignKeyAction &&
            static_cast<const TVellumConstraintDefForeignKeyAction*>(constraint)->DeleteAction != fkaNoAction)
            return true;
    }
    return false;
}

bool TVellumConstraintDefs::HasUpdateActions() const
{
    if (!HasForeignKeyActions) return false;
    for (TVellumMetaObjectDef* item : items_) {
        auto* constraint = static_cast<const TVellumConstraintDef*>(item);
        if (constraint->Kind == ckForeignKeyAction &&
            static_cast<const TVellumConstraintDefForeignKeyAction*>(constraint)->UpdateAction != fkaNoAction)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// TVellumSequenceDefs

TVellumMetaObjectDef* TVellumSequenceDefs::InternalAddCreated()
{
    return Add();
}

TVellumSequenceDef* TVellumSequenceDefs::Add()
{
    return AppendNew<TVellumSequenceDef>(*this);
}

bool TVellumSequenceDefs::IsOwnKind(const TVellumMetaObjectDef& item) const
{
    return typeid(item) == typeid(TVellumSequenceDef);
}

int64_t TVellumSequenceDefs::MinStoredItemSize() const
{
    return kMinSequenceForm;
}

void TVellumSequenceDefs::LoadFromStream(tw::TStream& stream)
{
    Clear();
    ReadItemCount(stream, 10159);
}

void TVellumSequenceDefs::SaveToStream(tw::TStream& stream) const
{
    WriteInt32(stream, Count(), 10158);
}

// ---------------------------------------------------------------------------------------------

namespace {
// Shared by all threads of the process. It starts at 1 and each call of DefinitionsChanged raises
// it by one, so a caller can keep the number it saw and compare later. The acquire load pairs with
// the release half of the increment: a thread that sees the new number also sees what the changing
// thread wrote before it.
std::atomic<uint64_t> definitionsVersion{1};
} // namespace

uint64_t DefinitionsVersion()
{
    return definitionsVersion.load(std::memory_order_acquire);
}

void DefinitionsChanged()
{
    definitionsVersion.fetch_add(1, std::memory_order_acq_rel);
}

// Shortens a name to at most MaxDefNameLength bytes without splitting a UTF-8 character; shorter
// names come back unchanged.
std::string CutDefName(std::string_view name)
{
    if (name.size() <= static_cast<size_t>(MaxDefNameLength)) return std::string(name);
    // name[n] is the first byte to be dropped. While it is a continuation byte (10xxxxxx), the cut
    // lies inside a character and moves back. With a limit of 255 and a two-byte letter at
    // positions 254 and 255, the cut goes from 255 to 254 and the whole letter is left out.
    size_t n = static_cast<size_t>(MaxDefNameLength);
    while (n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) --n;
    return std::string(name.substr(0, n));
}

// Appends the constraint that belongs to an index and returns it; the list owns it. An index that
// is neither primary nor unique gives nullptr and adds nothing.
TVellumConstraintDef* IndexDefToPrimaryOrUniqueConstraint(const TVellumIndexDef& indexDef,
                                                          TVellumConstraintDefs& constraints)
{
    TVellumConstraintDefUnique* constraint = nullptr;
    // Primary is tested first, so an index with both flags set yields just the primary key
    // constraint.
    if (indexDef.Primary) constraint = constraints.AddPrimary();
    else if (indexDef.Unique) constraint = constraints.AddUnique();
    else return nullptr;
    constraint->Name = indexDef.Name;
    constraint->IndexName = indexDef.Name;
    constraint->IndexObjectID = indexDef.ObjectID;
    // Only the column names are taken over, since an index column carries no field id here. The
    // field ids, the table name and the table id keep their initial values, and the caller has to
    // fill them in if it needs them.
    constraint->Columns.resize(indexDef.Columns.size());
    for (size_t i = 0; i < indexDef.Columns.size(); ++i)
        constraint->Columns[i].FieldName = indexDef.Columns[i].FieldName;
    return constraint;
}

} // namespace vellum
