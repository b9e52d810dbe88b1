/*
 * Converts between the values callers use and the raw bytes a dataset stores for a field. Each
 * field class knows one stored format: its setters build a buffer and hand it to TField::SetData,
 * and its getters fill one through TField::GetData, both of which pass on to the owning dataset.
 * BLOB fields use streams opened by the dataset instead. Conversions a class does not override end
 * in an access error from the base, and Variant values are routed to the setter that fits their
 * type. Name, kind and size may change only while the dataset is inactive.
 */
#include "platform/Fields.h"

#include "platform/Collation.h"
#include "platform/DataSet.h"
#include "platform/DatabaseErrors.h"
#include "platform/TextConvert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace tw {

// The buffer formats are the engine's stored forms, which are little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

// Indexed by the numeric value of TFieldType, so the order must match that enumeration; a name
// inserted out of place shifts the names after it.
constexpr std::string_view TypeNames[] = {
    "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency", "BCD", "Date",
    "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic", "FmtMemo",
    "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString", "Largeint", "ADT",
    "Array", "Reference", "DataSet", "OraBlob", "OraClob", "Variant", "Interface", "IDispatch", "Guid",
    "TimeStamp", "FMTBcd"};

// Cuts UTF-8 text to at most size bytes, never inside a character.
std::string_view CutUtf8(std::string_view text, size_t size)
{
    if (text.size() <= size) return text;
    // text[n] is the first byte dropped. While it is a continuation byte (binary 10xxxxxx) the cut
    // would split a character, so n moves back. With the bytes 61 C3 A9 and size 2, text[2] is A9,
    // so n becomes 1; text[1] is C3, a lead byte, and only 61 is kept.
    size_t n = size;
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// T must be as wide as the field's stored format, because GetData fills it as raw bytes. False
// means the field has no value, and the caller then supplies its own default.
template <class T> bool ReadValue(const TField& field, T& value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    return field.GetData(&value);
}

// A BLOB stream's whole content.
std::string ReadAll(TStream& stream)
{
    std::string bytes;
    // One block of the size the stream reports: a large memo is not copied again at each growth.
    if (const int64_t size = stream.Size(); size > 0 && size <= int64_t(1) << 31) bytes.reserve(static_cast<size_t>(size));
    // The content is read from the start, wherever the stream stood. The size used above is only a
    // hint for the reservation: the loop runs until Read returns nothing more.
    stream.Seek(0, soBeginning);
    char chunk[65536];
    for (;;) {
        int32_t n = stream.Read(chunk, sizeof chunk);
        if (n <= 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

void WriteAll(TStream& stream, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // WriteBuffer gets a 32-bit count, so a large value goes out in pieces of at most 1 GiB;
        // 2.5 GiB takes three calls. A size of 0 writes nothing.
        int32_t n = static_cast<int32_t>(std::min<size_t>(size, 1 << 30));
        stream.WriteBuffer(p, n);
        p += n;
        size -= static_cast<size_t>(n);
    }
}

} // namespace

std::string_view FieldTypeName(TFieldType type)
{
    // A type beyond the table is named "Unknown", from entry 0.
    return type < std::size(TypeNames) ? TypeNames[type] : TypeNames[0];
}

// ---------------------------------------------------------------------------------------------
// TField

TField::TField(TComponent* owner, TFieldType dataType) : TComponent(owner), dataType_(dataType) {}

TField::~TField()
{
    Destroying();
    // The dataset's list refers to the field by plain pointer, so the field must leave it before
    // its memory goes.
    if (dataSet_) dataSet_->RemoveField(this);
}

// Every check comes before the first change: both datasets must be inactive and the new one must
// not have a field of this name. A refused move therefore leaves the field in its old dataset. A
// null dataSet only detaches it.
void TField::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == dataSet_) return;
    if (dataSet_) dataSet_->CheckInactive();
    if (dataSet) {
        dataSet->CheckInactive();
        if (dataSet->FindField(fieldName_)) DatabaseErrorFmt(SDuplicateFieldName, {fieldName_}, dataSet);
    }
    if (dataSet_) dataSet_->RemoveField(this);
    if (dataSet) dataSet->AddField(this);
}

void TField::SetFieldName(const std::string& name)
{
    if (name == fieldName_) return;
    if (dataSet_) {
        dataSet_->CheckInactive();
        TField* other = dataSet_->FindField(name);
        // The lookup can find this very field when the new name compares equal to the old one;
        // that is a respelling and not a duplicate.
        if (other && other != this) DatabaseErrorFmt(SDuplicateFieldName, {name}, dataSet_);
    }
    fieldName_ = name;
}

void TField::SetFieldKind(TFieldKind kind)
{
    CheckInactive();
    fieldKind_ = kind;
}

int TField::Index() const
{
    return dataSet_ ? dataSet_->Fields().IndexOf(this) : -1;
}

void TField::SetSize(int32_t size)
{
    CheckInactive();
    size_ = size;
}

// A field without a dataset passes, so it can be set up freely before it is attached.
void TField::CheckInactive() const
{
    if (dataSet_) dataSet_->CheckInactive();
}

// Copies the stored bytes into buffer, which must have room for DataSize() bytes, and answers
// false for a null value. During validation a null buffer only asks whether there is a value.
bool TField::GetData(void* buffer) const
{
    if (inValidate_) {
        // While OnValidate runs, reads give the value being checked and not the one in the record.
        // A null validating_ means that the new value is null.
        if (!validating_) return false;
        if (buffer) std::memcpy(buffer, validating_, static_cast<size_t>(DataSize()));
        return true;
    }
    if (!dataSet_) DatabaseErrorFmt(SDataSetMissing, {DisplayName()}, this);
    return dataSet_->GetFieldData(const_cast<TField*>(this), buffer);
}

void TField::SetData(const void* buffer)
{
    if (!dataSet_) DatabaseErrorFmt(SDataSetMissing, {DisplayName()}, this);
    // ReadOnly does not apply in these states: search keys, filter values and calculated fields
    // must be settable even on a field the user may not edit.
    switch (dataSet_->State()) {
    case dsSetKey:
    case dsFilter:
    case dsCalcFields:
    case dsInternalCalc:
    case dsNewValue: break;
    default:
        if (ReadOnly) DatabaseErrorFmt(SFieldReadOnly, {DisplayName()}, dataSet_);
    }
    dataSet_->SetFieldData(this, buffer);
}

void TField::Assign(const TField& source)
{
    // A null source clears the target instead of storing the 0 or empty text that a typed getter
    // would give for it.
    if (source.IsNull())
        Clear();
    else
        SetValue(source.Value());
}

void TField::Validate(const void* buffer)
{
    if (!OnValidate) return;
    // Resets in a destructor because OnValidate may raise to refuse the value. Without it, later
    // reads would still take the validation path and use a buffer that may be gone.
    struct Reset {
        TField& field;
        ~Reset()
        {
            field.inValidate_ = false;
            field.validating_ = nullptr;
        }
    } reset{*this};
    inValidate_ = true;
    validating_ = buffer;
    OnValidate(*this);
}

void TField::Change()
{
    if (OnChange) OnChange(*this);
}

// Lets the text setters of number, Boolean and date fields treat empty text as null. True tells
// the caller that the value is dealt with and must not be parsed.
bool TField::ClearIfEmpty(const std::string& value)
{
    if (!value.empty()) return false;
    Clear();
    return true;
}

// Must not return: the value-returning getters below end in this call and have no return
// statement.
void TField::AccessError(std::string_view typeName) const
{
    DatabaseErrorFmt(SFieldAccessError, {DisplayName(), typeName}, dataSet_);
}

std::string TField::GetAsString() const { AccessError("String"); }
void TField::SetAsStringValue(const std::string&) { AccessError("String"); }
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsIntegerValue(int32_t) { AccessError("Integer"); }
int64_t TField::GetAsLargeInt() const { return GetAsInteger(); }
void TField::SetAsLargeIntValue(int64_t value)
{
    // Checked before the cast, so 2147483648 raises an error instead of wrapping to -2147483648.
    if (value < INT32_MIN || value > INT32_MAX) throw ERangeError("Range check error");
    SetAsIntegerValue(static_cast<int32_t>(value));
}
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloatValue(double) { AccessError("Float"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBooleanValue(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTimeValue(TDateTime) { AccessError("DateTime"); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }

void TField::SetAsVariantValue(const Variant& value)
{
    // One overload for each type a Variant can hold; the setters called are virtual, so the
    // field's own class does the conversion. Both empty and null clear the field. uint32_t takes
    // the 64-bit setter because 4294967295 does not fit in int32_t.
    struct Setter {
        TField& f;
        void operator()(std::monostate) const { f.Clear(); }
        void operator()(VariantNull) const { f.Clear(); }
        void operator()(int16_t v) const { f.SetAsIntegerValue(v); }
        void operator()(int32_t v) const { f.SetAsIntegerValue(v); }
        void operator()(float v) const { f.SetAsFloatValue(v); }
        void operator()(double v) const { f.SetAsFloatValue(v); }
        void operator()(VariantCurrency v) const { f.SetAsCurrencyValue(v.Value); }
        void operator()(VariantDate v) const { f.SetAsDateTimeValue(v.Value); }
        void operator()(const std::u16string& v) const { f.SetAsStringValue(WideToAnsi(v)); }
        void operator()(bool v) const { f.SetAsBooleanValue(v); }
        void operator()(int8_t v) const { f.SetAsIntegerValue(v); }
        void operator()(uint8_t v) const { f.SetAsIntegerValue(v); }
        void operator()(uint16_t v) const { f.SetAsIntegerValue(v); }
        void operator()(uint32_t v) const { f.SetAsLargeIntValue(v); }
        void operator()(int64_t v) const { f.SetAsLargeIntValue(v); }
        void operator()(const std::string& v) const { f.SetAsStringValue(v); }
        void operator()(const VariantBytes& v) const { f.SetAsStringValue(std::string(v.begin(), v.end())); }
    };
    std::visit(Setter{*this}, value.Value());
}

// ---------------------------------------------------------------------------------------------
// Text fields

TStringField::TStringField(TComponent* owner, TFieldType dataType) : TField(owner, dataType)
{
    TField::SetSize(20);
}

std::string TStringField::GetAsString() const
{
    // The usual short column is read on the stack: a read per row must not cost an allocation.
    const auto size = static_cast<size_t>(DataSize());
    char local[256];
    std::vector<char> large;
    char* buffer = local;
    if (size > sizeof local) {
        large.resize(size);
        buffer = large.data();
    }
    // Zeroed first, so the text still ends properly if the dataset fills only part of the buffer.
    std::memset(buffer, 0, size);
    if (!GetData(buffer)) return {};
    // The limit matters for a text that fills the column: with Size() 5, "HELLO" is taken whole
    // without relying on a zero after it.
    return std::string(buffer, strnlen(buffer, static_cast<size_t>(Size())));
}

// Text longer than Size() bytes is cut without an error, and the rest of the buffer stays zero.
// Empty text is stored as zero bytes and is not turned into a call to Clear(), unlike in the
// number fields.
void TStringField::SetAsStringValue(const std::string& value)
{
    std::vector<char> buffer(static_cast<size_t>(DataSize()), 0);
    std::string_view cut = CutUtf8(value, static_cast<size_t>(Size()));
    std::memcpy(buffer.data(), cut.data(), cut.size());
    SetData(buffer.data());
}

int32_t TStringField::GetAsInteger() const { return StrToInt(GetAsString()); }
void TStringField::SetAsIntegerValue(int32_t value) { SetAsStringValue(std::to_string(value)); }
int64_t TStringField::GetAsLargeInt() const { return StrToInt64(GetAsString()); }
void TStringField::SetAsLargeIntValue(int64_t value) { SetAsStringValue(std::to_string(value)); }
double TStringField::GetAsFloat() const { return StrToDouble(GetAsString()); }
void TStringField::SetAsFloatValue(double value) { SetAsStringValue(FloatToStr(value)); }

bool TStringField::GetAsBoolean() const
{
    std::string text = GetAsString();
    // Only the first character counts: "Yes" and "t" are true, while "1", "False" and an empty or
    // null text are false.
    return !text.empty() && std::string_view("TtYy").find(text[0]) != std::string_view::npos;
}

void TStringField::SetAsBooleanValue(bool value) { SetAsStringValue(value ? "T" : "F"); }
TDateTime TStringField::GetAsDateTime() const { return StrToDateTime(GetAsString()); }
void TStringField::SetAsDateTimeValue(TDateTime value) { SetAsStringValue(DateTimeToStr(value)); }

Variant TStringField::GetAsVariant() const
{
    // Asked first because the typed getter returns an ordinary value for null, here an empty text;
    // only this test keeps the two apart in the Variant. The other GetAsVariant methods do the
    // same.
    if (IsNull()) return Variant::Null();
    return GetAsString();
}

TWideStringField::TWideStringField(TComponent* owner) : TField(owner, ftWideString)
{
    TField::SetSize(20);
}

std::u16string TWideStringField::AsWideString() const
{
    // Size() counts UTF-16 units, not bytes or characters; the extra unit holds the closing zero.
    std::vector<char16_t> buffer(static_cast<size_t>(Size()) + 1, 0);
    if (!GetData(buffer.data())) return {};
    std::u16string text;
    for (size_t i = 0; i < static_cast<size_t>(Size()) && buffer[i] != 0; ++i) text.push_back(buffer[i]);
    return text;
}

void TWideStringField::SetAsWideString(const std::u16string& value)
{
    std::vector<char16_t> buffer(static_cast<size_t>(Size()) + 1, 0);
    // With Size() 3, the text "ab" followed by a surrogate pair has 4 units. n starts at 3, unit 2
    // is the first half of the pair, and n drops to 2, so only "ab" is stored.
    size_t n = std::min(value.size(), static_cast<size_t>(Size()));
    // The first half of a surrogate pair does not stay alone at the end.
    if (n > 0 && n < value.size() && value[n - 1] >= 0xD800 && value[n - 1] <= 0xDBFF) --n;
    std::copy_n(value.begin(), n, buffer.begin());
    SetData(buffer.data());
}

std::string TWideStringField::GetAsString() const { return WideToAnsi(AsWideString()); }
void TWideStringField::SetAsStringValue(const std::string& value) { SetAsWideString(AnsiToWide(value)); }

Variant TWideStringField::GetAsVariant() const
{
    if (IsNull()) return Variant::Null();
    return AsWideString();
}

void TWideStringField::SetAsVariantValue(const Variant& value)
{
    // Wide text is stored as it is; the base would take it through WideToAnsi and back through
    // AnsiToWide.
    if (value.Holds<std::u16string>())
        SetAsWideString(value.Get<std::u16string>());
    else
        TField::SetAsVariantValue(value);
}

// ---------------------------------------------------------------------------------------------
// Numbers

TIntegerField::TIntegerField(TComponent* owner, TFieldType dataType, int32_t width, int64_t minValue, int64_t maxValue)
    : TField(owner, dataType), width_(width), minValue_(minValue), maxValue_(maxValue)
{
}

int64_t TIntegerField::GetAsLargeInt() const
{
    uint8_t buffer[8] = {};
    if (!GetData(buffer)) return 0;
    switch (width_) {
    case 2: {
        // The allowed range decides the sign of a 2-byte value: the bytes FF FF read as 65535 when
        // the minimum is 0 or more, and otherwise as -1. Widths 4 and 8 are read as signed.
        if (minValue_ >= 0) {
            uint16_t v;
            std::memcpy(&v, buffer, 2);
            return v;
        }
        int16_t v;
        std::memcpy(&v, buffer, 2);
        return v;
    }
    case 4: {
        int32_t v;
        std::memcpy(&v, buffer, 4);
        return v;
    }
    default: {
        int64_t v;
        std::memcpy(&v, buffer, 8);
        return v;
    }
    }
}

int32_t TIntegerField::GetAsInteger() const
{
    return static_cast<int32_t>(GetAsLargeInt());
}

void TIntegerField::SetAsLargeIntValue(int64_t value)
{
    // Must come before the copy, which keeps only width_ bytes. In a 2-byte field with a maximum
    // of 32767, 40000 would be stored as 9C40 hex and read back as -25536.
    if (value < minValue_ || value > maxValue_)
        DatabaseErrorFmt("%d is not a valid value for field '%s'. The allowed range is %d to %d",
                         {static_cast<long long>(value), DisplayName(), static_cast<long long>(minValue_),
                          static_cast<long long>(maxValue_)},
                         DataSet());
    uint8_t buffer[8] = {};
    std::memcpy(buffer, &value, static_cast<size_t>(width_));  // little-endian: the low bytes
    SetData(buffer);
}

std::string TIntegerField::GetAsString() const
{
    if (IsNull()) return {};
    return std::to_string(GetAsLargeInt());
}

void TIntegerField::SetAsStringValue(const std::string& value)
{
    if (!ClearIfEmpty(value)) SetAsLargeIntValue(StrToInt64(value));
}

void TIntegerField::SetAsFloatValue(double value)
{
    // NaN, infinities and magnitudes from 2^63 up are refused first, because llrint has no defined
    // result for a value outside its range.
    if (!std::isfinite(value) || std::fabs(value) >= 0x1p63) throw ERangeError("Range check error");
    // Rounds by the current rounding mode, by default halves to the even number: 2.5 gives 2 and
    // 3.5 gives 4. The field's own range is checked after that.
    SetAsLargeIntValue(std::llrint(value));
}

Variant TIntegerField::GetAsVariant() const
{
    if (IsNull()) return Variant::Null();
    return static_cast<int32_t>(GetAsLargeInt());
}

// The 64-bit range can exceed the result, so this raises an error where the inherited version
// simply casts.
int32_t TLargeintField::GetAsInteger() const
{
    int64_t value = GetAsLargeInt();
    if (value < INT32_MIN || value > INT32_MAX) throw ERangeError("Range check error");
    return static_cast<int32_t>(value);
}

Variant TLargeintField::GetAsVariant() const
{
    if (IsNull()) return Variant::Null();
    return GetAsLargeInt();
}

double TFloatField::GetAsFloat() const
{
    double value = 0;
    return ReadValue(*this, value) ? value : 0;
}

void TFloatField::SetAsFloatValue(double value)
{
    SetData(&value);
}

int32_t TFloatField::GetAsInteger() const
{
    double value = std::nearbyint(GetAsFloat());
    // Written as a negated range test so that NaN fails too: each comparison with NaN is false,
    // which makes the whole condition true.
    if (!(value >= INT32_MIN && value <= INT32_MAX)) throw ERangeError("Range check error");
    return static_cast<int32_t>(value);
}

int64_t TFloatField::GetAsLargeInt() const
{
    double value = std::nearbyint(GetAsFloat());
    // The upper bound is exclusive because 2^63 is one above the largest int64_t, and that largest
    // value has no exact double.
    if (!(value >= -0x1p63 && value < 0x1p63)) throw ERangeError("Range check error");
    return static_cast<int64_t>(value);
}

std::string TFloatField::GetAsString() const
{
    if (IsNull()) return {};
    return FloatToStr(GetAsFloat());
}

void TFloatField::SetAsStringValue(const std::string& value)
{
    if (!ClearIfEmpty(value)) SetAsFloatValue(StrToDouble(value));
}

Variant TFloatField::GetAsVariant() const
{
    if (IsNull()) return Variant::Null();
    return GetAsFloat();
}

std::string TCurrencyField::GetAsString() const
{
    if (IsNull()) return {};
    return CurrToStr(GetAsFloat());
}

void TCurrencyField::SetAsStringValue(const std::string& value)
{
    if (!ClearIfEmpty(value)) SetAsFloatValue(StrToCurr(value));
}

Variant TCurrencyField::GetAsVariant() const
{
    if (IsNull()) return Variant::Null();
    // Tagged as currency, so a field that receives this Variant gets it through SetAsCurrencyValue
    // and not the plain floating-point setter.
    return VariantCurrency{GetAsFloat()};
}

bool TBooleanField::GetAsBoolean() const
{
    int16_t value = 0;
    return ReadValue(*this, value) && value != 0;
}

void TBooleanField::SetAsBooleanValue(bool value)
{
    // True is stored as a 16-bit -1, all bits set; GetAsBoolean accepts any value but 0 as true.
    int16_t stored = value ? -1 : 0;
    SetData(&stored);
}

std::string TBooleanField::GetAsString() const
{
    if (IsNull()) return {};
    return GetAsBoolean() ? "True" : "False";
}

void TBooleanField::SetAsStringValue(const std::string& value)
{
    if (ClearIfEmpty(value)) return;
    const std::string upper = AnsiUpperCase(value);
    // Accepts any leading part of the word in either case: "t", "Tr" and "true" all give true,
    // while "yes" raises an error. Empty text must be handled before this, since it is a prefix of
    // every word and would count as true.
    if (std::string_view("TRUE").starts_with(upper))
        SetAsBooleanValue(true);
    else if (std::string_view("FALSE").starts_with(upper))
        SetAsBooleanValue(false);
    else
        DatabaseErrorFmt(SInvalidBoolValue, {value, DisplayName()}, DataSet());
}

Variant TBooleanField::GetAsVariant() const
{
    if (IsNull()) return Variant::Null();
    return GetAsBoolean();
}

// ---------------------------------------------------------------------------------------------
// Dates and times

TDateTime TDateTimeField::GetAsDateTime() const
{
    // The stored form is two 32-bit numbers, the day first and then the milliseconds of the day;
    // the setter below must keep this order. A null value reads as 0.
    int32_t stamp[2] = {};
    if (!GetData(stamp)) return 0;
    return DaysToDate(stamp[0]) + MillisecondsToTime(stamp[1]);
}

void TDateTimeField::SetAsDateTimeValue(TDateTime value)
{
    int32_t stamp[2] = {DateToDays(value), TimeToMilliseconds(value)};
    SetData(stamp);
}

std::string TDateTimeField::GetAsString() const
{
    // Without this test a null would show as the date and time that the value 0 stands for. The
    // date and time fields below need it for the same reason.
    if (IsNull()) return {};
    return DateTimeToStr(GetAsDateTime());
}

void TDateTimeField::SetAsStringValue(const std::string& value)
{
    if (!ClearIfEmpty(value)) SetAsDateTimeValue(StrToDateTime(value));
}

Variant TDateTimeField::GetAsVariant() const
{
    if (IsNull()) return Variant::Null();
    return VariantDate{GetAsDateTime()};
}

TDateTime TDateField::GetAsDateTime() const
{
    int32_t day = 0;
    return ReadValue(*this, day) ? DaysToDate(day) : 0;
}

void TDateField::SetAsDateTimeValue(TDateTime value)
{
    // Only the day number is stored, so a time of day in value is not kept.
    int32_t day = DateToDays(value);
    SetData(&day);
}

std::string TDateField::GetAsString() const
{
    if (IsNull()) return {};
    return DateToStr(GetAsDateTime());
}

TDateTime TTimeField::GetAsDateTime() const
{
    int32_t ms = 0;
    return ReadValue(*this, ms) ? MillisecondsToTime(ms) : 0;
}

void TTimeField::SetAsDateTimeValue(TDateTime value)
{
    // Only the milliseconds are stored, so the date in value is not kept.
    int32_t ms = TimeToMilliseconds(value);
    SetData(&ms);
}

std::string TTimeField::GetAsString() const
{
    if (IsNull()) return {};
    return TimeToStr(GetAsDateTime());
}

// ---------------------------------------------------------------------------------------------
// Bytes

TBytesField::TBytesField(TComponent* owner, TFieldType dataType) : TField(owner, dataType)
{
    TField::SetSize(16);
}

VariantBytes TBytesField::AsBytes() const
{
    VariantBytes bytes(static_cast<size_t>(Size()), 0);
    if (!GetData(bytes.data())) return {};
    return bytes;
}

// The stored value is always Size() bytes long: a shorter one is filled up with zeros and a longer
// one is cut without an error. With Size() 16, a value of 3 bytes reads back as 16 bytes, the last
// 13 of them zero.
void TBytesField::SetAsBytes(const VariantBytes& value)
{
    VariantBytes bytes(static_cast<size_t>(Size()), 0);
    std::copy_n(value.begin(), std::min(value.size(), bytes.size()), bytes.begin());
    SetData(bytes.data());
}

std::string TBytesField::GetAsString() const
{
    VariantBytes bytes = AsBytes();
    return std::string(bytes.begin(), bytes.end());
}

void TBytesField::SetAsStringValue(const std::string& value)
{
    SetAsBytes(VariantBytes(value.begin(), value.end()));
}

Variant TBytesField::GetAsVariant() const
{
    if (IsNull()) return Variant::Null();
    return AsBytes();
}

void TBytesField::SetAsVariantValue(const Variant& value)
{
    // Bytes go straight in; the base would reach SetAsBytes by way of a temporary string.
    if (value.Holds<VariantBytes>())
        SetAsBytes(value.Get<VariantBytes>());
    else
        TField::SetAsVariantValue(value);
}

// ---------------------------------------------------------------------------------------------
// BLOBs

TBlobField::TBlobField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {}

bool TBlobField::IsNull() const
{
    // Once the BLOB is modified, its current content decides instead of the record: no dataset, no
    // stream or a length of 0 counts as null. So a BLOB just set to empty text reads as null.
    if (!Modified) return TField::IsNull();
    std::unique_ptr<TStream> stream = DataSet() ? DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead)
                                                : nullptr;
    return !stream || stream->Size() == 0;
}

std::string TBlobField::GetAsString() const
{
    if (!DataSet()) DatabaseErrorFmt(SDataSetMissing, {DisplayName()}, this);
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    return stream ? ReadAll(*stream) : std::string();
}

void TBlobField::SetAsStringValue(const std::string& value)
{
    if (!DataSet()) DatabaseErrorFmt(SDataSetMissing, {DisplayName()}, this);
    // Opened even for an empty value, which then writes no bytes. When the dataset gives no
    // stream, nothing is stored and no error is raised.
    std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, bmWrite);
    if (stream) WriteAll(*stream, value.data(), value.size());
}

VariantBytes TBlobField::AsBytes() const
{
    std::string bytes = GetAsString();
    return VariantBytes(bytes.begin(), bytes.end());
}

void TBlobField::SetAsBytes(const VariantBytes& value)
{
    SetAsStringValue(std::string(value.begin(), value.end()));
}

Variant TBlobField::GetAsVariant() const
{
    if (IsNull()) return Variant::Null();
    return AsBytes();
}

void TBlobField::SetAsVariantValue(const Variant& value)
{
    if (value.Holds<VariantBytes>())
        SetAsBytes(value.Get<VariantBytes>());
    else
        TField::SetAsVariantValue(value);
}

// A memo travels as text, where the plain BLOB field gives bytes.
Variant TMemoField::GetAsVariant() const
{
    if (IsNull()) return Variant::Null();
    return GetAsString();
}

// ---------------------------------------------------------------------------------------------
// TFields

TField* TFields::Fields(int index) const
{
    // A bad index raises an error, so callers need not test the result for null.
    if (index < 0 || index >= Count()) DatabaseError(SFieldIndexError, dataSet_);
    return items_[static_cast<size_t>(index)];
}

int TFields::IndexOf(const TField* field) const
{
    auto it = std::find(items_.begin(), items_.end(), field);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

// Searches in list order and returns the first match, or null when there is none; FieldByName is
// the variant for callers that need the field to exist.
TField* TFields::FindField(std::string_view name) const
{
    for (TField* field : items_)
        if (SameFieldName(field->FieldName(), name)) return field;
    return nullptr;
}

TField* TFields::FieldByName(std::string_view name) const
{
    TField* field = FindField(name);
    if (!field) DatabaseErrorFmt(SFieldNotFound, {name}, dataSet_);
    return field;
}

TField* TFields::FieldByNumber(int32_t fieldNo) const
{
    for (TField* field : items_)
        if (field->FieldNo() == fieldNo) return field;
    return nullptr;
}

void TFields::Add(TField* field)
{
    // A field already in the list keeps its place, so adding it twice neither repeats nor moves
    // it.
    if (IndexOf(field) < 0) items_.push_back(field);
}

void TFields::Remove(TField* field)
{
    auto it = std::find(items_.begin(), items_.end(), field);
    // The fields behind the removed one move up, so their index drops by one. The field itself is
    // not deleted, and one that is not listed is ignored.
    if (it != items_.end()) items_.erase(it);
}

} // namespace tw
