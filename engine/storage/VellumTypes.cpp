/*
 * Translates between the type codes held in the rows of TSQLFieldType, works out how many bytes a
 * value takes, and copies single values into newly allocated memory. The code-to-code lookups go
 * through 256-slot indexes, each built on the first call and kept from then on, while the name
 * lookups scan the table. Where rows share a code, the earliest row wins in both, so row order
 * matters. The copying relies on the size calculation, and turns its exceptions into an empty
 * result.
 */
#include "engine/storage/VellumTypes.h"

#include "engine/storage/VellumMemory.h"

#include <array>
#include <climits>
#include <cstring>

namespace vellum {

namespace {

template <class Pred>
const TSQLFieldTypeRow* FirstRow(Pred pred)
{
    for (const auto& row : TSQLFieldType)
        if (pred(row)) return &row;
    return nullptr;
}

// The first row of each value of one byte-sized column of the table, found by that value: the
// lookups a statement makes for every parameter of every run.
template <class Key>
std::array<const TSQLFieldTypeRow*, 256> FirstRowsBy(Key key)
{
    // One slot per possible byte value; a code that no row uses keeps its null pointer, which the
    // callers test for.
    std::array<const TSQLFieldTypeRow*, 256> rows{};
    // Walks backwards so that earlier rows overwrite later ones: if rows 3 and 7 share a key, 7 is
    // stored first and then replaced by 3, the same row FirstRow would find.
    for (size_t i = TSQLFieldType.size(); i-- > 0;) rows[static_cast<uint8_t>(key(TSQLFieldType[i]))] = &TSQLFieldType[i];
    return rows;
}

} // namespace

uint8_t GetBaseDataType(uint8_t fieldType)
{
    static const auto rows = FirstRowsBy([](const TSQLFieldTypeRow& r) { return r.FieldType; });
    const TSQLFieldTypeRow* row = rows[fieldType];
    return row ? row->BaseType : 0;
}

// Not a strict inverse of GetBaseDataType: field types sharing a base type all come back as the
// first of them in the table. An unknown base type gives 0.
uint8_t GetFieldTypeByBaseType(uint8_t baseType)
{
    static const auto rows = FirstRowsBy([](const TSQLFieldTypeRow& r) { return r.BaseType; });
    const TSQLFieldTypeRow* row = rows[baseType];
    return row ? row->FieldType : 0;
}

uint8_t GetFieldTypeByVCLType(tw::TFieldType vclType)
{
    static const auto rows = FirstRowsBy([](const TSQLFieldTypeRow& r) { return r.VCLType; });
    const TSQLFieldTypeRow* row = rows[static_cast<uint8_t>(vclType)];
    // Unlike the other lookups, which return a default, an unmapped type raises here.
    if (!row) throw EVellumException(30289, "Unknown DataType: '%s'", {std::to_string(static_cast<int>(vclType))});
    return row->FieldType;
}

tw::TFieldType GetVCLTypeByFieldType(uint8_t fieldType)
{
    static const auto rows = FirstRowsBy([](const TSQLFieldTypeRow& r) { return r.FieldType; });
    const TSQLFieldTypeRow* row = rows[fieldType];
    return row ? row->VCLType : tw::ftUnknown;
}

std::string GetFieldTypeName(uint8_t fieldType)
{
    auto* row = FirstRow([&](const TSQLFieldTypeRow& r) { return r.FieldType == fieldType; });
    return row ? std::string(row->Name) : std::string("Unknown");
}

std::string GetBaseDataTypeName(uint8_t baseType)
{
    auto* row = FirstRow([&](const TSQLFieldTypeRow& r) { return r.BaseType == baseType; });
    return row ? std::string(row->Name) : std::string("Unknown");
}

int32_t GetDataTypeSize(uint8_t baseType, int32_t length)
{
    // Widened to 64 bits so that the terminator and the doubling cannot overflow before the range
    // check below.
    int64_t n = length;
    int64_t size;
    switch (baseType) {
    case BaseTypes::CHAR:
    // Room for the terminator: length 10 takes 11 bytes here and 22 in the wide case.
    case BaseTypes::STRING: size = n + 1; break;
    case BaseTypes::WIDECHAR:
    case BaseTypes::WIDESTRING: size = (n + 1) * 2; break;
    case BaseTypes::SIGNEDINT8:
    // Fixed-size types return at once, so their length is neither used nor checked.
    case BaseTypes::UNSIGNEDINT8: return 1;
    case BaseTypes::SIGNEDINT16:
    case BaseTypes::UNSIGNEDINT16:
    case BaseTypes::LOGICAL: return 2;
    case BaseTypes::SIGNEDINT32:
    case BaseTypes::UNSIGNEDINT32:
    case BaseTypes::SINGLE:
    case BaseTypes::DATE:
    case BaseTypes::TIME: return 4;
    case BaseTypes::SIGNEDINT64:
    case BaseTypes::FLOAT:
    case BaseTypes::DATETIME:
    case BaseTypes::BLOB:
    case BaseTypes::MEMO:
    case BaseTypes::WIDEMEMO:
    case BaseTypes::CURRENCY: return 8;
    case BaseTypes::EXTENDED: return 10;
    case BaseTypes::BYTES:
    case BaseTypes::VARBYTES: size = n; break;
    default: throw EVellumException(30050, "Unknown DataType: '%s'", {GetBaseDataTypeName(baseType)});
    }
    // Lengths come from stored definitions; one that cannot describe a slot is refused here
    // rather than wrapping around into a small or negative size.
    if (length < 0 || size > INT32_MAX)
        throw EVellumException(30050, "Invalid length %d of DataType: '%s'", {length, GetBaseDataTypeName(baseType)});
    return static_cast<int32_t>(size);
}

// The base type decides what source must point to: a std::string, a std::u16string or the raw
// value. The caller owns the returned block, and must have released any earlier one, since
// destination is overwritten first. Null and 0 come back for empty text as well as for a failed
// allocation.
void CopyDataToNewMemory(uint8_t baseType, const void* source, void*& destination, int32_t& size)
{
    destination = nullptr;
    size = 0;
    int32_t newSize = 0;
    void* block = nullptr;
    try {
        if (baseType == BaseTypes::CHAR || baseType == BaseTypes::STRING) {
            const auto& text = *static_cast<const std::string*>(source);
            // Counts up to the first null character, so text after an embedded null is not copied.
            auto length = static_cast<int64_t>(std::strlen(text.c_str()));
            if (length == 0) return;
            if (length >= INT32_MAX) return;  // no slot can hold it
            newSize = GetDataTypeSize(baseType, static_cast<int32_t>(length));
        } else if (baseType == BaseTypes::WIDECHAR || baseType == BaseTypes::WIDESTRING) {
            const auto& text = *static_cast<const std::u16string*>(source);
            auto length = static_cast<int64_t>(std::char_traits<char16_t>::length(text.c_str()));
            if (length == 0) return;
            // Half the limit because each unit takes two bytes: the longest accepted length,
            // 1073741822, needs 2147483646 bytes with its terminator.
            if (length >= INT32_MAX / 2) return;
            newSize = GetDataTypeSize(baseType, static_cast<int32_t>(length));
        } else {
            newSize = GetDataTypeSize(baseType, 0);
        }
        block = MemoryManager().GetMem(newSize);
    } catch (...) {
        // Nothing was allocated yet: the caller just gets no block.
        return;
    }
    try {
        auto* out = static_cast<uint8_t*>(block);
        if (baseType == BaseTypes::CHAR || baseType == BaseTypes::STRING) {
            std::memcpy(out, static_cast<const std::string*>(source)->c_str(), static_cast<size_t>(newSize));
        } else if (baseType == BaseTypes::WIDECHAR || baseType == BaseTypes::WIDESTRING) {
            const char16_t* units = static_cast<const std::u16string*>(source)->c_str();
            // Stores the low byte first whatever the platform's byte order, so 0x20AC becomes AC
            // 20. The count includes the terminator: two characters give newSize 6 and three
            // passes.
            for (int32_t i = 0; i < newSize / 2; ++i) {
                out[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
                out[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
            }
        } else {
            std::memcpy(out, source, static_cast<size_t>(newSize));
        }
    } catch (...) {
        MemoryManager().FreeAndNillMem(block);
        throw EVellumException(30054, "Cannot copy data into new memory");
    }
    // Set only once the copy is complete, so a failure leaves the caller with null and 0, not a
    // freed block.
    destination = block;
    size = newSize;
}

} // namespace vellum
