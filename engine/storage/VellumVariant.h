// The engine's one typed value: a base data type, a block holding the value in that type's stored
// form, and a NULL flag. Field defaults, SQL parameters, expression results, filter and search
// values all travel in it.
#pragma once

#include "engine/storage/VellumConverts.h"
#include "engine/storage/VellumDateUtils.h"
#include "platform/DateTime.h"
#include "platform/Stream.h"
#include "platform/Variant.h"

#include <cstdint>
#include <string>

namespace vellum {

inline constexpr uint8_t VariantNullFlag = 0xFF;

class TVellumVariant {
public:
    explicit TVellumVariant(uint8_t dataType = 0) : DataType(dataType) {}
    virtual ~TVellumVariant();
    TVellumVariant(const TVellumVariant&) = delete;
    TVellumVariant& operator=(const TVellumVariant&) = delete;

    // The stored form of the value, written and read field by field:
    // type (1 byte), null flag (1 byte), and for a present value the size (int32) and the data.
    virtual void LoadFromStream(tw::TStream& stream);
    virtual void SaveToStream(tw::TStream& stream) const;
    // Clears to type 0 and takes the source's type and state; the data is copied into a new block
    // (copyData) or shared with the source, which must then outlive this value.
    virtual void Assign(const TVellumVariant& source, bool copyData = true);

    // NULL: type, data and size stay as they are.
    void SetNull() { NullFlag = VariantNullFlag; }
    // Frees owned data and becomes a NULL value of newType without data.
    void Clear(uint8_t newType);
    // n = 0: SetNull; otherwise the block is (re)sized to n bytes, contents undefined beyond the
    // old ones, and the value counts as present.
    void SetDataSize(int32_t n);
    // Converts to type; when the conversion fails the value becomes NULL of the new type.
    void SetDataType(uint8_t type);
    // Converts to type; conversion errors (30051, 30052) propagate and leave the value unchanged.
    void CastTo(uint8_t type);
    // copy false: the value points at buffer (shared, never freed); copy true: buffer is copied.
    void SetData(const void* buffer, int32_t size, bool copy, uint8_t type);
    // Copies the data into buffer; false for a NULL value; bufferSize -1 skips the size check,
    // a smaller bufferSize than DataSize raises 20056.
    bool GetData(void* buffer, int32_t bufferSize) const;
    bool IsNull() const { return NullFlag != 0 || Data == nullptr; }
    void CheckNotNull() const;  // 30016 when NULL

    // Stores a value given in base type type, converting it to the value's own type when that is
    // set. For the types 1, 3, 18, 19 value points at a std::string, for 2, 4, 20 at a
    // std::u16string, otherwise at the value in its stored form.
    void SetTypedValue(const void* value, uint8_t type);
    // Reads the value in base type type into value (same pointer kinds as SetTypedValue).
    void GetTypedValue(void* value, uint8_t type) const;

    // The result code of the comparison with other (crEqual, crLess, crGreater); without rawResult
    // a NULL counts as less than every value and equal to another NULL. partialLength compares two
    // strings only over the shorter one's length.
    uint8_t Compare(const TVellumVariant& other, bool rawResult, bool ignoreCase,
                    bool partialLength) const;

    void SetAsShortInt(int8_t v) { SetTypedValue(&v, 5); }
    void SetAsSmallInt(int16_t v) { SetTypedValue(&v, 6); }
    void SetAsInteger(int32_t v) { SetTypedValue(&v, 7); }
    void SetAsLargeInt(int64_t v) { SetTypedValue(&v, 8); }
    void SetAsByte(uint8_t v) { SetTypedValue(&v, 9); }
    void SetAsWord(uint16_t v) { SetTypedValue(&v, 10); }
    void SetAsCardinal(uint32_t v) { SetTypedValue(&v, 11); }
    void SetAsString(const std::string& v) { SetTypedValue(&v, 3); }
    void SetAsWideString(const std::u16string& v) { SetTypedValue(&v, 4); }
    void SetAsSingle(float v) { SetTypedValue(&v, 12); }
    void SetAsDouble(double v) { SetTypedValue(&v, 13); }
    void SetAsExtended(long double v);
    void SetAsDateValue(int32_t days) { SetTypedValue(&days, 15); }
    void SetAsDate(tw::TDateTime v);
    void SetAsTimeValue(int32_t ms) { SetTypedValue(&ms, 16); }
    void SetAsTime(tw::TDateTime v);
    void SetAsTimeStampValue(const TVellumTimeStamp& v);
    void SetAsDateTime(tw::TDateTime v);
    void SetAsBoolean(bool v);
    void SetAsCurrency(double v) { SetTypedValue(&v, 22); }

    int8_t GetAsShortInt() const { return Get<int8_t>(5); }
    int16_t GetAsSmallInt() const { return Get<int16_t>(6); }
    int32_t GetAsInteger() const { return Get<int32_t>(7); }
    int64_t GetAsLargeInt() const { return Get<int64_t>(8); }
    uint8_t GetAsByte() const { return Get<uint8_t>(9); }
    uint16_t GetAsWord() const { return Get<uint16_t>(10); }
    uint32_t GetAsCardinal() const { return Get<uint32_t>(11); }
    std::string GetAsString() const;
    std::u16string GetAsWideString() const;
    float GetAsSingle() const { return Get<float>(12); }
    double GetAsDouble() const { return Get<double>(13); }
    long double GetAsExtended() const;
    int32_t GetAsDateValue() const { return Get<int32_t>(15); }
    tw::TDateTime GetAsDate() const;
    int32_t GetAsTimeValue() const { return Get<int32_t>(16); }
    tw::TDateTime GetAsTime() const;
    TVellumTimeStamp GetAsTimeStampValue() const;
    tw::TDateTime GetAsDateTime() const;
    bool GetAsBoolean() const { return Get<int16_t>(21) != 0; }
    double GetAsCurrency() const { return Get<double>(22); }

    // The dataset framework's variant: a Null variant makes the value NULL; kinds the engine does
    // not take raise 30113. Getting a present value of a type without a variant form raises 30114;
    // a NULL value raises 30016 for the listed types.
    void SetAsVariant(const tw::Variant& v);
    tw::Variant GetAsVariant() const;

    bool IsNumeric() const;
    bool IsStringOrMemo() const;
    bool IsWideString() const;
    bool IsBLOB() const;
    bool IsDateTime() const;
    // Characters before the terminator; -1 for a NULL value or one that is not a string or memo.
    int32_t StringLength() const;

    // Arithmetic of expressions on this value (the left operand) with the right operand.
    void Negate();
    void Add(const TVellumVariant& right);
    void Multiply(const TVellumVariant& right);
    void Divide(const TVellumVariant& right);

    uint8_t DataType = 0;     // base data type; 0 while untyped
    int32_t DataSize = 0;     // bytes at Data
    void* Data = nullptr;     // the stored form; an engine memory block unless DataShared
    bool DataShared = false;  // Data belongs to someone else
    uint8_t NullFlag = VariantNullFlag;  // 0 present, non-zero NULL

private:
    template <class T> T Get(uint8_t type) const
    {
        T v{};
        GetTypedValue(&v, type);
        return v;
    }
    void FreeData();
    void TakeBlock(void* block, int32_t size, uint8_t type);
    void OwnBlock(int32_t size);
    void Arithmetic(const TVellumVariant& right, char sign);  // sign: '+', '*' or '/'
};

} // namespace vellum
