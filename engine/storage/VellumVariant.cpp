/*
 * Implements a nullable value that carries its own type code and keeps its bytes in the engine's
 * stored form, in a block it either owns or shares. Typed setters and getters run through
 * SetTypedValue and GetTypedValue, which copy directly when the types agree and use ConvertData
 * when they differ. Arithmetic casts the left value to a common type, works on copies of both
 * operands and stores the result by the same route. Data, DataSize, DataShared, DataType and
 * NullFlag describe one state and have to change together. The stream form is type, flag, size and
 * bytes, and loading must read them in that order.
 */
#include "engine/storage/VellumVariant.h"

#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTypes.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace vellum {
namespace {

using namespace BaseTypes;
constexpr int64_t kMsPerDay = 86400000;

// Tells how the untyped value pointers of SetTypedValue and GetTypedValue are to be read: for
// these types they point to a std::string, for those of IsWideArg to a std::u16string, and for the
// rest to the raw stored bytes. A caller that passes the wrong kind of pointer gets no error from
// the compiler.
bool IsAnsiArg(uint8_t t) { return t == CHAR || t == STRING || t == BLOB || t == MEMO; }
bool IsWideArg(uint8_t t) { return t == WIDECHAR || t == WIDESTRING || t == WIDEMEMO; }

using Block = TVellumBlock;

// UTF-16 code units as stored: little-endian, zero-terminated.
void WideToBlock(Block& b, std::u16string_view s)
{
    // An empty text allocates nothing, so b.p stays as it was; SetTypedValue relies on this to
    // turn empty text into NULL.
    if (s.empty()) return;
    // The bound keeps (size + 1) * 2 inside int32. The longest text let through has 1073741822
    // units and needs 2147483646 bytes; one unit more would need 2147483648.
    if (s.size() >= static_cast<size_t>(INT32_MAX / 2)) throw tw::ERangeError("Range check error");
    b.Allocate(static_cast<int32_t>((s.size() + 1) * 2));
    auto* out = static_cast<unsigned char*>(b.p);
    // Splitting each unit by hand fixes the byte order whatever the host uses: "AB" becomes 41 00
    // 42 00 00 00, six bytes with the terminator.
    for (size_t i = 0; i < s.size(); ++i) {
        out[2 * i] = static_cast<unsigned char>(s[i] & 0xFF);
        out[2 * i + 1] = static_cast<unsigned char>(s[i] >> 8);
    }
    out[2 * s.size()] = out[2 * s.size() + 1] = 0;
}

void AnsiToBlock(Block& b, std::string_view s)
{
    if (s.empty()) return;
    // The size with its terminator must fit int32, so 2147483646 bytes of text is the most that
    // passes.
    if (s.size() >= static_cast<size_t>(INT32_MAX)) throw tw::ERangeError("Range check error");
    b.Allocate(static_cast<int32_t>(s.size() + 1));
    std::memcpy(b.p, s.data(), s.size());
    static_cast<char*>(b.p)[s.size()] = 0;
}

// The UTF-16 text of n bytes of stored form, up to its zero.
std::u16string WideFromBytes(const void* p, int32_t n)
{
    const auto* b = static_cast<const unsigned char*>(p);
    std::u16string s;
    // The test on i + 1 keeps the read inside n bytes, so an odd last byte is ignored. Reading
    // byte by byte also spares the source any alignment requirement.
    for (int32_t i = 0; i + 1 < n; i += 2) {
        char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

std::string AnsiFromBytes(const void* p, int32_t n)
{
    // A count of zero or less gives an empty string, which covers callers that pass a size less
    // its terminator. Otherwise the search for the zero is bounded by n, so the bytes need not
    // hold one.
    if (n <= 0) return std::string();
    const char* s = static_cast<const char*>(p);
    const void* zero = std::memchr(s, 0, static_cast<size_t>(n));
    return std::string(s, zero ? static_cast<const char*>(zero) - s : n);
}

[[noreturn]] void IntOverflow() { throw tw::EIntOverflow("Integer overflow"); }
[[noreturn]] void RangeError() { throw tw::ERangeError("Range check error"); }
[[noreturn]] void ZeroDivide() { throw tw::EZeroDivide("Division by zero"); }

enum class Op { Add, Multiply, Divide };

// Integer arithmetic in the width of T. Narrow types (8 and 16 bit) report a result outside
// their range as a range error, the wide ones as an overflow; nothing wraps.
template <class T> T IntegerOp(T a, T b, Op op)
{
    // The width picks the exception: int8 100 + 100 = 200 passes 127 and is a range error, while
    // int32 2147483647 + 1 is an integer overflow.
    constexpr bool narrow = sizeof(T) <= 2;
    T r{};
    bool overflow = false;
    switch (op) {
    case Op::Add: overflow = __builtin_add_overflow(a, b, &r); break;
    case Op::Multiply: overflow = __builtin_mul_overflow(a, b, &r); break;
    case Op::Divide:
        if (b == 0) ZeroDivide();
        // The lowest signed value divided by -1 has no positive counterpart in T (-128 / -1 = 128
        // for int8), and in the wide types the division itself would be undefined. Unsigned types
        // must skip the test, because there -1 would convert to the largest value and match a
        // legitimate divisor.
        if constexpr (std::is_signed_v<T>) {
            if (a == std::numeric_limits<T>::min() && b == -1) {
                overflow = true;
                break;
            }
        }
        r = static_cast<T>(a / b);
        break;
    }
    if (overflow) {
        if (narrow) RangeError();
        IntOverflow();
    }
    return r;
}

// Float arithmetic in the width of T, with the platform's floating-point errors: a finite
// operation that leaves the range overflows, an invalid one (0/0) fails, x/0 divides by zero.
template <class T> T FloatOp(T a, T b, Op op)
{
    T r{};
    switch (op) {
    case Op::Add: r = a + b; break;
    case Op::Multiply: r = a * b; break;
    case Op::Divide:
        // Zero divisors are sorted out before dividing: 0/0 is an invalid operation and 5/0 a
        // division by zero. A NaN dividend is let through, so it comes out as NaN without an
        // error.
        if (b == 0 && !std::isnan(a)) {
            if (a == 0) throw tw::EInvalidOp("Invalid floating point operation");
            throw tw::EZeroDivide("Floating point division by zero");
        }
        r = a / b;
        break;
    }
    // Only a result that became infinite from finite operands is an overflow, such as 3e38 + 3e38
    // in single precision. An operand that was infinite already may give an infinite result.
    bool finiteOperands = std::isfinite(a) && std::isfinite(b);
    if (finiteOperands && std::isinf(r)) throw tw::EOverflow("Floating point overflow");
    // A NaN that was not in the operands comes from an invalid operation, such as infinity minus
    // infinity. A NaN operand passes on quietly.
    if (std::isnan(r) && !std::isnan(a) && !std::isnan(b))
        throw tw::EInvalidOp("Invalid floating point operation");
    return r;
}

// Works in 64 bits for day numbers and milliseconds. Operands loaded from int32 cannot overflow
// here by adding or multiplying (at most 2^31 * 2^31 = 2^62), so the range that counts is checked
// afterwards by ToInt32Checked.
int64_t PlainOp(int64_t a, int64_t b, Op op)
{
    int64_t r = 0;
    switch (op) {
    case Op::Add:
        if (__builtin_add_overflow(a, b, &r)) IntOverflow();
        break;
    case Op::Multiply:
        if (__builtin_mul_overflow(a, b, &r)) IntOverflow();
        break;
    case Op::Divide:
        if (b == 0) ZeroDivide();
        if (a == INT64_MIN && b == -1) IntOverflow();
        r = a / b;
        break;
    }
    return r;
}

int32_t ToInt32Checked(int64_t v)
{
    // Stops a 64-bit intermediate from being cut silently: 2000000000 + 2000000000 = 4000000000 is
    // fine in int64 but raises here.
    if (v < INT32_MIN || v > INT32_MAX) IntOverflow();
    return static_cast<int32_t>(v);
}

// Copies instead of casting the pointer, so p may be unaligned, as the second half of a DATETIME
// pair may be.
template <class T> T LoadValue(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Core

TVellumVariant::~TVellumVariant()
{
    // An exception leaving a destructor would end the program, so an error while freeing is
    // swallowed here.
    try {
        FreeData();
    } catch (...) {
    }
}

void TVellumVariant::FreeData()
{
    // A shared block belongs to someone else, so it is only forgotten. The type and the null flag
    // are left alone: a caller that goes on using the value has to set them to match the missing
    // data.
    if (Data && !DataShared) MemoryManager().FreeAndNillMem(Data);
    Data = nullptr;
    DataSize = 0;
    DataShared = false;
}

// Takes ownership of block as the value's data in type.
void TVellumVariant::TakeBlock(void* block, int32_t size, uint8_t type)
{
    // The block must come from the engine's memory manager, since FreeData will hand it back
    // there. A null block makes the value NULL with size 0, whatever size was passed.
    FreeData();
    Data = block;
    DataSize = block ? size : 0;
    DataType = type;
    NullFlag = block ? 0 : VariantNullFlag;
}

// Makes Data a block of the value's own holding size bytes. A block it owns already is kept
// when it is large enough and not much larger: a value set again and again (a parameter, the
// constant it is bound to) then allocates nothing.
void TVellumVariant::OwnBlock(int32_t size)
{
    if (Data && !DataShared) {
        // For a request of 100 bytes a block of 100 to 264 bytes is kept, while one of 4000 is
        // given back so that a short value does not hold on to it. The contents are not set here
        // and the null flag is untouched; the caller fills the block and sets the flag.
        const int64_t capacity = MemoryManager().GetMemSize(Data);
        if (capacity >= size && capacity <= 2 * static_cast<int64_t>(size) + 64) {
            DataSize = size;
            return;
        }
    }
    FreeData();
    Data = MemoryManager().GetMem(size);
    DataSize = size;
}

void TVellumVariant::Clear(uint8_t newType)
{
    FreeData();
    // A NULL value still has a type. It matters later: SetTypedValue converts whatever it is given
    // to this type, unless it is 0.
    DataType = newType;
    NullFlag = VariantNullFlag;
}

void TVellumVariant::SetDataSize(int32_t n)
{
    // There is no present value of zero bytes, so size 0 means NULL.
    if (n == 0) {
        SetNull();
        return;
    }
    if (Data && !DataShared) {
        MemoryManager().ReallocMem(Data, n, false);
    } else {
        // A shared block is never resized: the value takes a block of its own.
        Data = MemoryManager().GetMem(n);
        // This branch also serves a value that had no data. The old pointer is overwritten without
        // being freed, because a shared block is not this value's to free.
        DataShared = false;
    }
    DataSize = n;
    NullFlag = 0;
}

void TVellumVariant::SetDataType(uint8_t type)
{
    // With no data there is nothing to convert, so only the type changes.
    if (IsNull()) {
        if (Data)
            Clear(type);
        else
            DataType = type;
        return;
    }
    // A value that cannot be converted is given up: the result is NULL in the new type, and the
    // caller sees no exception. CastTo is the call to use when the failure must be seen.
    try {
        CastTo(type);
    } catch (const std::exception&) {
        Clear(type);
    }
}

void TVellumVariant::CastTo(uint8_t type)
{
    if (type == DataType) return;
    if (IsNull()) {
        Clear(type);
        return;
    }
    int32_t size = 0;
    // Conversion comes before TakeBlock frees the old data, so if it raises, the value keeps its
    // old bytes and type.
    void* block = ConvertData(Data, DataType, type, size, DataSize);
    TakeBlock(block, size, type);
}

void TVellumVariant::SetData(const void* buffer, int32_t size, bool copy, uint8_t type)
{
    // Without a copy the value only points at the buffer, so the buffer must stay valid for as
    // long as the value uses it. The const is cast away just to store the pointer.
    if (!copy) {
        FreeData();
        if (size > 0) {
            Data = const_cast<void*>(buffer);
            DataShared = true;
        }
    } else if (Data && !DataShared && DataSize == size && size > 0) {
        std::memcpy(Data, buffer, static_cast<size_t>(size));
    } else {
        FreeData();
        if (size > 0) {
            Data = MemoryManager().GetMem(size);
            std::memcpy(Data, buffer, static_cast<size_t>(size));
        }
    }
    // The bytes are taken as already being in the stored form of type; nothing is converted or
    // checked. The flag is cleared even when no data is held, and SaveToStream still writes such a
    // value as NULL.
    DataType = type;
    DataSize = Data ? size : 0;
    NullFlag = 0;
}

bool TVellumVariant::GetData(void* buffer, int32_t bufferSize) const
{
    // NULL is reported by the return value, and the caller's buffer is left as it was.
    if (IsNull()) return false;
    // A bufferSize of -1 turns the check off; the caller then vouches that the buffer holds
    // DataSize bytes.
    if (bufferSize != -1 && bufferSize < DataSize) throw EVellumException(20056, "Buffer size exceeded");
    std::memcpy(buffer, Data, static_cast<size_t>(DataSize));
    return true;
}

void TVellumVariant::CheckNotNull() const
{
    if (IsNull()) throw EVellumException(30016, "Value is Null");
}

void TVellumVariant::Assign(const TVellumVariant& source, bool copyData)
{
    // Without this test, assigning a value to itself could free the block it is about to read.
    if (&source == this) return;
    // The type and flag of an empty source are still copied, so a NULL of a given type stays a
    // NULL of that type.
    if (source.IsNull() || source.DataSize <= 0) {
        // The common copy (a definition's default, an unset parameter) frees at most a block.
        if (Data) FreeData();
        DataSize = 0;
        DataShared = false;
        DataType = source.DataType;
        NullFlag = source.NullFlag;
        return;
    }
    if (copyData) {
        // A source sharing this value's own block already holds the same bytes.
        if (Data != source.Data || DataShared) {
            // When both values point at the same bytes but this one only shares them, OwnBlock
            // merely drops the pointer, so the source's bytes are still there for the copy.
            OwnBlock(source.DataSize);
            std::memcpy(Data, source.Data, static_cast<size_t>(source.DataSize));
        }
    } else {
        // The value now borrows the source's block, which the source must keep alive and in place
        // meanwhile. DataShared keeps FreeData from releasing it a second time.
        FreeData();
        Data = source.Data;
        DataShared = true;
    }
    DataSize = source.DataSize;
    DataType = source.DataType;
    NullFlag = source.NullFlag;
}

// ---------------------------------------------------------------------------------------------
// Typed values

void TVellumVariant::SetTypedValue(const void* value, uint8_t type)
{
    // Greater than zero only for types with a fixed stored size; the tests on it below separate
    // those from text and other variable data.
    const int32_t fixed = ValueDataSize(type);
    if (type == DataType && Data && !IsStringOrMemo() && !DataShared && fixed > 0 && DataSize == fixed) {
        std::memcpy(Data, value, static_cast<size_t>(fixed));  // same fixed-size type: in place
        NullFlag = 0;
        return;
    }
    // Reached when a text is set again in its own type. OwnBlock usually keeps the block, so a
    // parameter set in a loop need not allocate each time.
    if (type == DataType && IsAnsiArg(type)) {
        // A text of the value's own type: its bytes and closing zero, in the block it has.
        const auto& s = *static_cast<const std::string*>(value);
        if (s.empty()) {
            FreeData();
            NullFlag = VariantNullFlag;
            return;
        }
        if (s.size() >= static_cast<size_t>(INT32_MAX)) throw tw::ERangeError("Range check error");
        OwnBlock(static_cast<int32_t>(s.size() + 1));
        std::memcpy(Data, s.data(), s.size());
        static_cast<char*>(Data)[s.size()] = 0;
        NullFlag = 0;
        return;
    }
    // From here the old value is gone: if the conversion below raises, the value is left NULL. The
    // argument must therefore not point into this value's own block.
    FreeData();
    NullFlag = VariantNullFlag;
    // Only an untyped value takes the type of its argument. A typed one keeps its own: setting a
    // SIGNEDINT32 5 on a SIGNEDINT64 value stores an eight-byte 5.
    if (DataType == 0) DataType = type;

    // The source in its stored form.
    Block source;
    const void* src = value;
    int32_t srcSize = fixed;
    bool emptyText = false;
    if (IsAnsiArg(type)) {
        const auto& s = *static_cast<const std::string*>(value);
        emptyText = s.empty();
        AnsiToBlock(source, s);
        src = source.p;
        srcSize = source.size;
    } else if (IsWideArg(type)) {
        const auto& s = *static_cast<const std::u16string*>(value);
        emptyText = s.empty();
        WideToBlock(source, s);
        src = source.p;
        srcSize = source.size;
    }

    Block result;
    // No conversion is needed. Wide text already built in source is handed over without a second
    // copy, and a fixed-size value is copied from the caller.
    if (type == DataType) {
        if (source.p) {
            result.p = source.Release();
            result.size = source.size;
        } else if (fixed > 0) {
            result.Allocate(fixed);
            std::memcpy(result.p, value, static_cast<size_t>(fixed));
        }
    } else if (emptyText && IsStringOrMemo()) {
        // An empty text is no data, in any text type.
    } else {
        // An empty text meant for a type that is not text arrives here with size 0, leaving
        // ConvertData to decide what it means.
        int32_t size = 0;
        result.p = ConvertData(src, type, DataType, size, emptyText ? 0 : srcSize);
        result.size = size;
    }
    // If no block came out, TakeBlock marks the value NULL; otherwise this is where the null flag
    // is cleared again.
    TakeBlock(result.Release(), result.size, DataType);
}

void TVellumVariant::GetTypedValue(void* value, uint8_t type) const
{
    // Reading a NULL raises 30016 before the caller's variable is touched, so callers that allow
    // NULL must test for it first.
    CheckNotNull();
    if (type == DataType) {
        if (IsAnsiArg(type)) {
            *static_cast<std::string*>(value) = AnsiFromBytes(Data, DataSize - 1);
        } else if (IsWideArg(type)) {
            *static_cast<std::u16string*>(value) = WideFromBytes(Data, DataSize);
        } else {
            int32_t fixed = ValueDataSize(type);
            // Copies no more than is stored and fills the rest of a fixed-size target with zeros,
            // so the caller never sees leftover bytes. For a type without a fixed size all
            // DataSize bytes are copied, and the target must have room for them.
            int32_t n = fixed > 0 ? std::min(fixed, DataSize) : DataSize;
            if (fixed > n) std::memset(value, 0, static_cast<size_t>(fixed));
            std::memcpy(value, Data, static_cast<size_t>(n));
        }
        return;
    }
    // A narrower integer read as a 64-bit one (a key's range check, a parameter's value) widens
    // where it stands, without a converted copy in a block of its own.
    if (type == SIGNEDINT64 && DataType >= SIGNEDINT8 && DataType <= UNSIGNEDINT32 && DataType != SIGNEDINT64 &&
        Data && DataSize >= ValueDataSize(DataType)) {
        const int64_t wide = LoadStoredInteger(Data, DataType);
        std::memcpy(value, &wide, sizeof wide);
        return;
    }
    Block converted;
    int32_t convertedSize = 0;
    converted.p = ConvertData(Data, DataType, type, convertedSize, DataSize);
    converted.size = convertedSize;
    if (IsAnsiArg(type)) {
        *static_cast<std::string*>(value) =
            std::string(static_cast<const char*>(converted.p), static_cast<size_t>(converted.size - 1));
    } else if (IsWideArg(type)) {
        *static_cast<std::u16string*>(value) = WideFromBytes(converted.p, converted.size);
    } else {
        // The caller's buffer must be as large as the stored form of the type asked for: 10 bytes
        // for EXTENDED, 8 for DATETIME.
        std::memcpy(value, converted.p, static_cast<size_t>(converted.size));
    }
}

std::string TVellumVariant::GetAsString() const
{
    std::string s;
    GetTypedValue(&s, STRING);
    return s;
}

std::u16string TVellumVariant::GetAsWideString() const
{
    std::u16string s;
    GetTypedValue(&s, WIDESTRING);
    return s;
}

void TVellumVariant::SetAsExtended(long double v)
{
    // A long double can take more than 10 bytes in memory (16 on x86-64), so it passes through the
    // 10-byte stored form and is never copied as it stands.
    unsigned char ten[10];
    LongDoubleToExtended(v, ten);
    SetTypedValue(ten, EXTENDED);
}

long double TVellumVariant::GetAsExtended() const
{
    unsigned char ten[10];
    GetTypedValue(ten, EXTENDED);
    return ExtendedToLongDouble(ten);
}

void TVellumVariant::SetAsBoolean(bool v)
{
    int16_t stored = v ? -1 : 0;
    SetTypedValue(&stored, LOGICAL);
}

void TVellumVariant::SetAsDate(tw::TDateTime v) { SetAsDateValue(DateToDays(v)); }
tw::TDateTime TVellumVariant::GetAsDate() const { return DaysToDate(GetAsDateValue()); }
void TVellumVariant::SetAsTime(tw::TDateTime v) { SetAsTimeValue(TimeToMilliseconds(v)); }
tw::TDateTime TVellumVariant::GetAsTime() const { return MillisecondsToTime(GetAsTimeValue()); }

void TVellumVariant::SetAsTimeStampValue(const TVellumTimeStamp& v)
{
    // The stored form has the day number in bytes 0 to 3 and the milliseconds in bytes 4 to 7.
    // Copying the fields one by one keeps that layout independent of the struct's own.
    unsigned char pair[8];
    std::memcpy(pair, &v.Date, 4);
    std::memcpy(pair + 4, &v.Time, 4);
    SetTypedValue(pair, DATETIME);
}

TVellumTimeStamp TVellumVariant::GetAsTimeStampValue() const
{
    unsigned char pair[8];
    GetTypedValue(pair, DATETIME);
    TVellumTimeStamp v{};
    std::memcpy(&v.Date, pair, 4);
    std::memcpy(&v.Time, pair + 4, 4);
    return v;
}

void TVellumVariant::SetAsDateTime(tw::TDateTime v)
{
    TVellumTimeStamp stamp{};
    DateTimeToTimeStampPair(v, stamp);
    SetAsTimeStampValue(stamp);
}

tw::TDateTime TVellumVariant::GetAsDateTime() const
{
    return DateTimeFromTimeStamp(GetAsTimeStampValue());
}

// ---------------------------------------------------------------------------------------------
// Platform variants

void TVellumVariant::SetAsVariant(const tw::Variant& v)
{
    const uint16_t code = v.VarType();
    // A run of 32 codes starting at varString is read as byte text, so this test has to come
    // before the switch on exact codes.
    if (code >= tw::varString && code <= tw::varString + 31) {
        SetAsString(v.Get<std::string>());
        return;
    }
    switch (code) {
    case tw::varNull: SetNull(); return;
    case tw::varSmallint: SetAsSmallInt(v.Get<int16_t>()); return;
    case tw::varInteger: SetAsInteger(v.Get<int32_t>()); return;
    case tw::varSingle: SetAsSingle(v.Get<float>()); return;
    case tw::varDouble: SetAsDouble(v.Get<double>()); return;
    case tw::varCurrency: SetAsCurrency(v.Get<tw::VariantCurrency>().Value); return;
    case tw::varDate: SetAsDateTime(v.Get<tw::VariantDate>().Value); return;
    case tw::varOleStr: SetAsWideString(v.Get<std::u16string>()); return;
    case tw::varBoolean: SetAsBoolean(v.Get<bool>()); return;
    case tw::varShortInt: SetAsShortInt(v.Get<int8_t>()); return;
    case tw::varByte: SetAsByte(v.Get<uint8_t>()); return;
    case tw::varWord: SetAsWord(v.Get<uint16_t>()); return;
    case tw::varLongWord: SetAsCardinal(v.Get<uint32_t>()); return;
    case tw::varInt64: SetAsLargeInt(v.Get<int64_t>()); return;
    default:
        throw EVellumException(30113, "Unsupported Variant Type %s", {std::to_string(code)});
    }
}

tw::Variant TVellumVariant::GetAsVariant() const
{
    // Some types lose detail on the way out: EXTENDED and CURRENCY are read as double, and DATE
    // and TIME become plain numbers. DATETIME keeps its date type through VariantDate.
    switch (DataType) {
    case CHAR: case STRING: case BLOB: return tw::Variant(GetAsString());
    case WIDECHAR: case WIDESTRING: return tw::Variant(GetAsWideString());
    case SIGNEDINT8: return tw::Variant(GetAsShortInt());
    case SIGNEDINT16: return tw::Variant(GetAsSmallInt());
    case SIGNEDINT32: return tw::Variant(GetAsInteger());
    case SIGNEDINT64: return tw::Variant(GetAsLargeInt());
    case UNSIGNEDINT8: return tw::Variant(GetAsByte());
    case UNSIGNEDINT16: return tw::Variant(GetAsWord());
    case UNSIGNEDINT32: return tw::Variant(GetAsCardinal());
    case SINGLE: case FLOAT: case EXTENDED: case CURRENCY: return tw::Variant(GetAsDouble());
    case DATE: return tw::Variant(static_cast<double>(GetAsDate()));
    case TIME: return tw::Variant(static_cast<double>(GetAsTime()));
    case DATETIME: return tw::Variant(tw::VariantDate{GetAsDateTime()});
    case LOGICAL: return tw::Variant(GetAsBoolean());
    default:
        if (IsNull()) return tw::Variant::Null();
        throw EVellumException(30114, "Unsupported Variant Type %s", {GetBaseDataTypeName(DataType)});
    }
}

// ---------------------------------------------------------------------------------------------
// Type tests

bool TVellumVariant::IsNumeric() const { return IsNumericBaseType(DataType); }
bool TVellumVariant::IsStringOrMemo() const { return IsStringOrMemoBaseType(DataType); }
bool TVellumVariant::IsWideString() const { return IsWideStringBaseType(DataType); }
bool TVellumVariant::IsBLOB() const { return IsBLOBBaseType(DataType); }
bool TVellumVariant::IsDateTime() const { return IsDateTimeBaseType(DataType); }

int32_t TVellumVariant::StringLength() const
{
    // Returns -1 for NULL and for types that are not text, which Compare takes as having no
    // length.
    if (IsNull() || !IsStringOrMemo()) return -1;
    // Counts storage units without the terminator, not characters. "AB" gives 2 either way: 6 / 2
    // - 1 when wide, 3 - 1 when not.
    return IsWideString() ? DataSize / 2 - 1 : DataSize - 1;
}

// ---------------------------------------------------------------------------------------------
// Comparison

uint8_t TVellumVariant::Compare(const TVellumVariant& other, bool rawResult, bool ignoreCase,
                                bool partialLength) const
{
    // A length of -1 asks for a full comparison. A partial one is cut to the shorter text, so "SM"
    // against "SMITH" compares two units; if either side is NULL or not text, it stays a full
    // comparison.
    int32_t length = -1;
    if (partialLength) {
        int32_t a = StringLength(), b = other.StringLength();
        if (a >= 0 && b >= 0) length = std::min(a, b);
    }
    uint8_t r = CompareData(Data, other.Data, DataType, other.DataType, IsNull(), other.IsNull(),
                            length, ignoreCase, IsNull() ? -1 : DataSize,
                            other.IsNull() ? -1 : other.DataSize);
    // The raw result lets the caller tell which side was NULL. Otherwise NULL is folded into the
    // ordering: it sorts below every value and equals another NULL.
    if (rawResult) return r;
    switch (r) {
    case crFirstNull: return crLess;
    case crSecondNull: return crGreater;
    case crBothNull: return crEqual;
    default: return r;
    }
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

void TVellumVariant::Negate()
{
    // The negative of NULL is NULL, even for a type that would raise below.
    if (IsNull()) return;
    switch (DataType) {
    case SIGNEDINT8: {
        int8_t v = GetAsShortInt();
        // int8 has no +128, so -128 cannot be negated; the wider signed types have the same gap at
        // their lowest value.
        if (v == INT8_MIN) RangeError();
        SetAsShortInt(static_cast<int8_t>(-v));
        break;
    }
    case SIGNEDINT16: {
        int16_t v = GetAsSmallInt();
        if (v == INT16_MIN) RangeError();
        SetAsSmallInt(static_cast<int16_t>(-v));
        break;
    }
    // A DATE is held as int32 too. Passing DataType both ways keeps it a DATE and avoids a
    // conversion.
    case SIGNEDINT32: case DATE: {
        int32_t v = 0;
        GetTypedValue(&v, DataType);
        if (v == INT32_MIN) IntOverflow();
        v = -v;
        SetTypedValue(&v, DataType);
        break;
    }
    case SIGNEDINT64: {
        int64_t v = GetAsLargeInt();
        if (v == INT64_MIN) IntOverflow();
        SetAsLargeInt(-v);
        break;
    }
    case SINGLE: SetAsSingle(-GetAsSingle()); break;
    case FLOAT: SetAsDouble(-GetAsDouble()); break;
    case EXTENDED: SetAsExtended(-GetAsExtended()); break;
    case CURRENCY: SetAsCurrency(-GetAsCurrency()); break;
    case LOGICAL: SetAsBoolean(!GetAsBoolean()); break;
    // The unsigned types go through the signed type of their width and back, so only 0 survives;
    // anything else fails converting the negative number back.
    case UNSIGNEDINT8: {
        uint8_t v = GetAsByte();
        // The bound is 128 and not 127 because -128 still fits int8. Larger values must stop here,
        // since the cast would wrap them: -200 would become 56 and look like a valid result. The
        // two wider cases follow the same pattern.
        if (v > 128) RangeError();
        int8_t n = static_cast<int8_t>(-static_cast<int>(v));
        SetTypedValue(&n, SIGNEDINT8);
        break;
    }
    case UNSIGNEDINT16: {
        uint16_t v = GetAsWord();
        if (v > 32768) RangeError();
        int16_t n = static_cast<int16_t>(-static_cast<int32_t>(v));
        SetTypedValue(&n, SIGNEDINT16);
        break;
    }
    case UNSIGNEDINT32: {
        uint32_t v = GetAsCardinal();
        if (v > 2147483648u) RangeError();
        int32_t n = static_cast<int32_t>(-static_cast<int64_t>(v));
        SetTypedValue(&n, SIGNEDINT32);
        break;
    }
    default:
        throw EVellumException(30123, "Cannot invert value with not numeric type '%s'",
                               {GetBaseDataTypeName(DataType)});
    }
}

void TVellumVariant::Add(const TVellumVariant& right) { Arithmetic(right, '+'); }
void TVellumVariant::Multiply(const TVellumVariant& right) { Arithmetic(right, '*'); }

void TVellumVariant::Divide(const TVellumVariant& right)
{
    // Division alone is wrapped, under code 30128; errors from Add and Multiply reach the caller
    // as they were raised.
    WrapForeign(30128, "Division error: %s", [&] { Arithmetic(right, '/'); });
}

void TVellumVariant::Arithmetic(const TVellumVariant& right, char signChar)
{
    const Op op = signChar == '+' ? Op::Add : (signChar == '*' ? Op::Multiply : Op::Divide);
    const std::string sign(1, signChar);
    const int32_t code = op == Op::Add ? 30124 : (op == Op::Multiply ? 30126 : 30127);
    // A NULL on the right makes any result NULL, and this is tested first. A NULL on the left
    // takes the right value when adding but stays NULL when multiplying or dividing, so running
    // sums can start from NULL.
    if (right.IsNull()) {
        SetNull();
        return;
    }
    if (IsNull()) {
        if (op == Op::Add) Assign(right, true);
        return;
    }
    const uint8_t type = GetCommonDataType(DataType, right.DataType);
    // The left value is changed before the operation runs. If the operation then raises, for
    // example on a zero divisor, the value keeps its amount but already has the common type.
    CastTo(type);

    // Adding texts joins them; the other operators raise. BLOB and MEMO are kept out and end in
    // the default case below, as WIDEMEMO does.
    if (IsAnsiArg(type) && type != BLOB && type != MEMO) {
        if (op != Op::Add) throw EVellumException(code, "Not numeric argument in numeric operator '%s'", {sign});
        std::string a, b;
        GetTypedValue(&a, type);
        right.GetTypedValue(&b, type);
        SetTypedValue(&(a += b), type);
        return;
    }
    if (type == WIDECHAR || type == WIDESTRING) {
        if (op != Op::Add) throw EVellumException(code, "Not numeric argument in numeric operator '%s'", {sign});
        std::u16string a, b;
        GetTypedValue(&a, type);
        right.GetTypedValue(&b, type);
        SetTypedValue(&(a += b), type);
        return;
    }

    // Sixteen bytes hold the largest operand used below, the 10-byte EXTENDED. Both operands are
    // copied out before anything is stored, so right may be this same value.
    unsigned char x[16] = {}, y[16] = {};
    auto operands = [&] {
        GetTypedValue(x, type);
        right.GetTypedValue(y, type);
    };
    // The C++ type of v must match the stored width of type, because SetTypedValue copies that
    // many bytes from its address. After CastTo the types agree, so the result goes back into the
    // existing block.
    auto store = [&](auto v) { SetTypedValue(&v, type); };

    switch (type) {
    case SIGNEDINT8: operands(); store(IntegerOp(LoadValue<int8_t>(x), LoadValue<int8_t>(y), op)); return;
    case SIGNEDINT16: operands(); store(IntegerOp(LoadValue<int16_t>(x), LoadValue<int16_t>(y), op)); return;
    case SIGNEDINT32: operands(); store(IntegerOp(LoadValue<int32_t>(x), LoadValue<int32_t>(y), op)); return;
    case SIGNEDINT64: operands(); store(IntegerOp(LoadValue<int64_t>(x), LoadValue<int64_t>(y), op)); return;
    case UNSIGNEDINT8: operands(); store(IntegerOp(LoadValue<uint8_t>(x), LoadValue<uint8_t>(y), op)); return;
    case UNSIGNEDINT16: operands(); store(IntegerOp(LoadValue<uint16_t>(x), LoadValue<uint16_t>(y), op)); return;
    case UNSIGNEDINT32: operands(); store(IntegerOp(LoadValue<uint32_t>(x), LoadValue<uint32_t>(y), op)); return;
    case SINGLE: operands(); store(FloatOp(LoadValue<float>(x), LoadValue<float>(y), op)); return;
    case FLOAT: case CURRENCY:
        operands();
        store(FloatOp(LoadValue<double>(x), LoadValue<double>(y), op));
        return;
    case EXTENDED: {
        operands();
        long double r = FloatOp(ExtendedToLongDouble(x), ExtendedToLongDouble(y), op);
        unsigned char ten[10];
        LongDoubleToExtended(r, ten);
        SetTypedValue(ten, type);
        return;
    }
    case DATE: case TIME:
        operands();
        // Both types are int32 counts, computed in 64 bits and then checked back into int32.
        store(ToInt32Checked(PlainOp(LoadValue<int32_t>(x), LoadValue<int32_t>(y), op)));
        return;
    case DATETIME: {
        operands();
        int64_t days = PlainOp(LoadValue<int32_t>(x), LoadValue<int32_t>(y), op);
        int64_t ms = PlainOp(LoadValue<int32_t>(x + 4), LoadValue<int32_t>(y + 4), op);
        // Whole days in the milliseconds are carried into the day number. 23:00 plus 2:00 is
        // 82800000 + 7200000 = 90000000 ms, which becomes one more day and 3600000 ms, or 01:00.
        if (ms >= kMsPerDay) {
            days = PlainOp(days, ms / kMsPerDay, Op::Add);
            ms %= kMsPerDay;
        }
        TVellumTimeStamp stamp{};
        stamp.Date = ToInt32Checked(days);
        stamp.Time = ToInt32Checked(ms);
        SetAsTimeStampValue(stamp);
        return;
    }
    case LOGICAL:
        operands();
        SetAsBoolean(LoadValue<int16_t>(x) != 0 || LoadValue<int16_t>(y) != 0);
        return;
    default:
        throw EVellumException(code, "Not numeric argument in numeric operator '%s'", {sign});
    }
}

// ---------------------------------------------------------------------------------------------
// Stream form

void TVellumVariant::SaveToStream(tw::TStream& stream) const
{
    // Each part is written under its own error code, so a failure tells which step broke.
    // LoadFromStream expects the same order.
    uint8_t type = DataType;
    SaveDataToStream(&type, 1, stream, 10179);
    // A value without data is written as NULL even when its flag says present.
    uint8_t flag = IsNull() ? (NullFlag != 0 ? NullFlag : VariantNullFlag) : 0;
    SaveDataToStream(&flag, 1, stream, 10180);
    // A NULL ends after two bytes, with no size or data following.
    if (flag != 0) return;
    WriteInt32(stream, DataSize, 10181);
    SaveDataToStream(Data, DataSize, stream, 10182);
}

void TVellumVariant::LoadFromStream(tw::TStream& stream)
{
    // The old value is dropped first, so an error at any later step leaves a NULL and never a mix
    // of old and new.
    Clear(0);
    uint8_t type = 0, flag = 0;
    LoadDataFromStream(&type, 1, stream, 10183);
    DataType = type;
    LoadDataFromStream(&flag, 1, stream, 10184);
    // The stored flag is kept as it was read, not replaced by VariantNullFlag.
    if (flag != 0) {
        NullFlag = flag;
        return;
    }
    const int32_t size = ReadInt32(stream, 10185);
    // The size comes from the file: check it before anything is allocated.
    const int64_t position = stream.GetPosition();
    // At position 100 of a 150-byte stream at most 50 bytes can follow, so a size of 60 raises
    // here.
    const int64_t streamSize = stream.GetSize();
    if (size < 0 || size > streamSize - position)
        throw EVellumException(10186, StreamReadErrorText, {position, streamSize, size, 0});
    // A fixed-size type must have exactly its own size, because later reads trust the type for how
    // many bytes there are.
    const int32_t fixed = ValueDataSize(type);
    if (fixed > 0 && size != fixed) throw EVellumException(10185, StreamReadErrorText, {position, streamSize, size, 0});
    if (size == 0) return;  // present but empty: no data, so NULL
    // The bytes are read into a separate block, which the value takes only once every check has
    // passed.
    Block block;
    block.Allocate(size);
    LoadDataFromStream(block.p, size, stream, 10186);
    // Strings are read up to their terminator: one that lacks it is not a stored string.
    const auto* bytes = static_cast<const unsigned char*>(block.p);
    // Size is at least 1 here, so reading the last byte is within the block. For wide text the
    // test for an odd size comes first, which guarantees the two bytes looked at after it.
    bool badText = false;
    if (type == CHAR || type == STRING) badText = bytes[size - 1] != 0;
    if (type == WIDECHAR || type == WIDESTRING)
        badText = size % 2 != 0 || bytes[size - 1] != 0 || bytes[size - 2] != 0;
    if (badText) throw EVellumException(10186, StreamReadErrorText, {position, streamSize, size, size});
    TakeBlock(block.Release(), size, type);
}

} // namespace vellum
