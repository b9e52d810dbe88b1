// The field objects of a dataset: one per column of its current record, reading and writing the
// value through the dataset (GetFieldData/SetFieldData) in the field's buffer format, and the
// list a dataset keeps them in.
//
// Buffer formats, chosen so that the engine's record bytes serve unchanged:
//   string, fixed char    Size + 1 bytes, UTF-8 text ending in a zero byte
//   wide string           (Size + 1) * 2 bytes, UTF-16LE text ending in a zero unit
//   smallint, word        2 bytes; integer, autoinc 4 bytes; largeint 8 bytes (little-endian)
//   boolean               int16, 0 false, anything else true
//   float, currency       IEEE double
//   date                  int32 day number (0001-01-01 is day 1)
//   time                  int32 milliseconds since midnight
//   date-time, time stamp int32 day number, then int32 milliseconds
//   bytes, var bytes      Size bytes
//   BLOB, memo, graphic   no bytes in the record: the value passes through a BLOB stream
// A calculated field keeps the same format in the dataset's calculated-field area.
#pragma once

#include "platform/Components.h"
#include "platform/DateTime.h"
#include "platform/FieldTypes.h"
#include "platform/Variant.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TDataSet;
class TField;

enum TFieldKind : uint8_t { fkData, fkCalculated };

using TFieldNotifyEvent = std::function<void(TField& field)>;

// The type's name in messages ("String", "Integer" ...).
std::string_view FieldTypeName(TFieldType type);

class TField : public TComponent {
public:
    // Leaves its dataset.
    ~TField() override;

    TDataSet* DataSet() const { return dataSet_; }
    // Joins the dataset's field list (and leaves the previous one). The datasets must be closed.
    void SetDataSet(TDataSet* dataSet);
    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& name);
    // The display label when set, else the field name.
    std::string DisplayName() const { return DisplayLabel.empty() ? fieldName_ : DisplayLabel; }
    TFieldType DataType() const { return dataType_; }
    TFieldKind FieldKind() const { return fieldKind_; }
    void SetFieldKind(TFieldKind kind);
    bool Calculated() const { return fieldKind_ == fkCalculated; }
    // 1-based column of the dataset's field definitions for a bound data field; -1 for a
    // calculated one; 0 while unbound.
    int32_t FieldNo() const { return fieldNo_; }
    // Position in the dataset's field list (-1 without dataset).
    int Index() const;
    int32_t Size() const { return size_; }
    // Characters of a text field, bytes of a bytes field; the dataset must be closed.
    virtual void SetSize(int32_t size);
    // Whether the type has a size of its own (text and bytes fields).
    virtual bool HasSize() const { return false; }
    // Bytes of the value in a record buffer.
    virtual int32_t DataSize() const { return 0; }
    // Offset of a calculated field's slot in the calculated-field area: a has-value byte, then
    // DataSize bytes.
    int32_t Offset() const { return offset_; }
    virtual bool IsBlob() const { return false; }

    // The value in the buffer format: GetData answers whether there is one (buffer may be null
    // to ask only); SetData writes it, null meaning NULL. Both go through the dataset.
    bool GetData(void* buffer) const;
    void SetData(const void* buffer);

    virtual bool IsNull() const { return !GetData(nullptr); }
    void Clear() { SetData(nullptr); }

    std::string AsString() const { return GetAsString(); }
    void SetAsString(const std::string& value) { SetAsStringValue(value); }
    int32_t AsInteger() const { return GetAsInteger(); }
    void SetAsInteger(int32_t value) { SetAsIntegerValue(value); }
    int64_t AsLargeInt() const { return GetAsLargeInt(); }
    void SetAsLargeInt(int64_t value) { SetAsLargeIntValue(value); }
    double AsFloat() const { return GetAsFloat(); }
    void SetAsFloat(double value) { SetAsFloatValue(value); }
    double AsCurrency() const { return GetAsCurrency(); }
    void SetAsCurrency(double value) { SetAsCurrencyValue(value); }
    bool AsBoolean() const { return GetAsBoolean(); }
    void SetAsBoolean(bool value) { SetAsBooleanValue(value); }
    TDateTime AsDateTime() const { return GetAsDateTime(); }
    void SetAsDateTime(TDateTime value) { SetAsDateTimeValue(value); }
    // NULL as Variant::Null().
    Variant Value() const { return GetAsVariant(); }
    void SetValue(const Variant& value) { SetAsVariantValue(value); }
    // The source's value, or NULL when it has none.
    void Assign(const TField& source);

    // Runs OnValidate with the value about to be written (buffer format, null for NULL); the
    // handler reads that value through the field.
    virtual void Validate(const void* buffer);
    // Runs OnChange; the dataset calls it when the field's value changed.
    void Change();
    // Drops what the field keeps about the record being edited.
    virtual void FreeBuffers() {}

    std::string DisplayLabel;
    bool Required = false;
    bool ReadOnly = false;
    bool Visible = true;
    TFieldNotifyEvent OnChange;
    TFieldNotifyEvent OnValidate;

protected:
    TField(TComponent* owner, TFieldType dataType);

    virtual std::string GetAsString() const;
    virtual void SetAsStringValue(const std::string& value);
    virtual int32_t GetAsInteger() const;
    virtual void SetAsIntegerValue(int32_t value);
    virtual int64_t GetAsLargeInt() const;
    virtual void SetAsLargeIntValue(int64_t value);
    virtual double GetAsFloat() const;
    virtual void SetAsFloatValue(double value);
    virtual double GetAsCurrency() const { return GetAsFloat(); }
    virtual void SetAsCurrencyValue(double value) { SetAsFloatValue(value); }
    virtual bool GetAsBoolean() const;
    virtual void SetAsBooleanValue(bool value);
    virtual TDateTime GetAsDateTime() const;
    virtual void SetAsDateTimeValue(TDateTime value);
    virtual Variant GetAsVariant() const;
    // Null and empty clear; every other kind goes to the setter of its kind.
    virtual void SetAsVariantValue(const Variant& value);

    [[noreturn]] void AccessError(std::string_view typeName) const;
    // An empty text writes NULL: true when it did.
    bool ClearIfEmpty(const std::string& value);
    void CheckInactive() const;
    void SetDataType(TFieldType dataType) { dataType_ = dataType; }

private:
    friend class TDataSet;
    TDataSet* dataSet_ = nullptr;
    std::string fieldName_;
    TFieldType dataType_;
    TFieldKind fieldKind_ = fkData;
    int32_t fieldNo_ = 0;
    int32_t size_ = 0;
    int32_t offset_ = 0;
    // While Validate runs: the value being validated, and whether there is one.
    const void* validating_ = nullptr;
    bool inValidate_ = false;
};

class TStringField : public TField {
public:
    explicit TStringField(TComponent* owner, TFieldType dataType = ftString);
    bool HasSize() const override { return true; }
    int32_t DataSize() const override { return Size() + 1; }
    bool FixedChar() const { return DataType() == ftFixedChar; }

protected:
    // The text is cut to Size bytes, never inside a UTF-8 sequence.
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    // True for a text starting with T, t, Y or y; written as "T" or "F".
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime value) override;
    Variant GetAsVariant() const override;
};

class TWideStringField : public TField {
public:
    explicit TWideStringField(TComponent* owner);
    bool HasSize() const override { return true; }
    int32_t DataSize() const override { return (Size() + 1) * 2; }
    std::u16string AsWideString() const;
    // Cut to Size code units, never between the halves of a surrogate pair.
    void SetAsWideString(const std::u16string& value);

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    Variant GetAsVariant() const override;
    void SetAsVariantValue(const Variant& value) override;
};

// Integer fields of every width: they differ in type, width and range only.
class TIntegerField : public TField {
public:
    explicit TIntegerField(TComponent* owner) : TIntegerField(owner, ftInteger, 4, INT32_MIN, INT32_MAX) {}
    int32_t DataSize() const override { return width_; }

protected:
    TIntegerField(TComponent* owner, TFieldType dataType, int32_t width, int64_t minValue, int64_t maxValue);
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override { SetAsLargeIntValue(value); }
    int64_t GetAsLargeInt() const override;
    // Outside the type's range: "%d is not a valid value for field '%s'. The allowed range is
    // %d to %d".
    void SetAsLargeIntValue(int64_t value) override;
    double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
    void SetAsFloatValue(double value) override;
    Variant GetAsVariant() const override;

private:
    int32_t width_;
    int64_t minValue_;
    int64_t maxValue_;
};

class TSmallintField : public TIntegerField {
public:
    explicit TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint, 2, INT16_MIN, INT16_MAX) {}
};

class TWordField : public TIntegerField {
public:
    explicit TWordField(TComponent* owner) : TIntegerField(owner, ftWord, 2, 0, UINT16_MAX) {}
};

class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(TComponent* owner) : TIntegerField(owner, ftAutoInc, 4, INT32_MIN, INT32_MAX) {}
};

class TLargeintField : public TIntegerField {
public:
    explicit TLargeintField(TComponent* owner) : TIntegerField(owner, ftLargeint, 8, INT64_MIN, INT64_MAX) {}

protected:
    // Outside int32: the platform's range error.
    int32_t GetAsInteger() const override;
    Variant GetAsVariant() const override;
};

class TFloatField : public TField {
public:
    explicit TFloatField(TComponent* owner) : TFloatField(owner, ftFloat) {}
    int32_t DataSize() const override { return 8; }

protected:
    TFloatField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {}
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override { SetAsFloatValue(value); }
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t value) override { SetAsFloatValue(static_cast<double>(value)); }
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    Variant GetAsVariant() const override;
};

class TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    Variant GetAsVariant() const override;
};

class TBooleanField : public TField {
public:
    explicit TBooleanField(TComponent* owner) : TField(owner, ftBoolean) {}
    int32_t DataSize() const override { return 2; }

protected:
    // "True" or "False"; written from any start of either, ignoring case ("" is NULL).
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool value) override;
    Variant GetAsVariant() const override;
};

// Date and time fields: the value as a TDateTime; texts as platform/TextConvert writes them.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}
    int32_t DataSize() const override { return 8; }

protected:
    TDateTimeField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {}
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    double GetAsFloat() const override { return GetAsDateTime(); }
    void SetAsFloatValue(double value) override { SetAsDateTimeValue(value); }
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime value) override;
    Variant GetAsVariant() const override;
};

class TSQLTimeStampField : public TDateTimeField {
public:
    explicit TSQLTimeStampField(TComponent* owner) : TDateTimeField(owner, ftTimeStamp) {}
};

class TDateField : public TDateTimeField {
public:
    explicit TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
    int32_t DataSize() const override { return 4; }

protected:
    std::string GetAsString() const override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime value) override;
};

class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}
    int32_t DataSize() const override { return 4; }

protected:
    std::string GetAsString() const override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime value) override;
};

class TBytesField : public TField {
public:
    explicit TBytesField(TComponent* owner) : TBytesField(owner, ftBytes) {}
    bool HasSize() const override { return true; }
    int32_t DataSize() const override { return Size(); }
    VariantBytes AsBytes() const;
    // Shorter values are padded with zeros, longer ones cut to Size.
    void SetAsBytes(const VariantBytes& value);

protected:
    TBytesField(TComponent* owner, TFieldType dataType);
    // The bytes as they stand.
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    Variant GetAsVariant() const override;
    void SetAsVariantValue(const Variant& value) override;
};

// The engine keeps no length with variable bytes: the format is that of TBytesField.
class TVarBytesField : public TBytesField {
public:
    explicit TVarBytesField(TComponent* owner) : TBytesField(owner, ftVarBytes) {}
};

// BLOB, memo and graphic fields: the value is read and written whole through the dataset's
// BLOB stream.
class TBlobField : public TField {
public:
    explicit TBlobField(TComponent* owner, TFieldType dataType = ftBlob);
    bool IsBlob() const override { return true; }
    // While modified, NULL means empty.
    bool IsNull() const override;
    VariantBytes AsBytes() const;
    void SetAsBytes(const VariantBytes& value);
    // Set by a written BLOB stream; cleared when the record is posted or cancelled.
    bool Modified = false;
    void FreeBuffers() override { Modified = false; }

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    Variant GetAsVariant() const override;
    void SetAsVariantValue(const Variant& value) override;
};

class TMemoField : public TBlobField {
public:
    explicit TMemoField(TComponent* owner, TFieldType dataType = ftMemo) : TBlobField(owner, dataType) {}

protected:
    Variant GetAsVariant() const override;
};

class TGraphicField : public TBlobField {
public:
    explicit TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}
};

// The fields of a dataset in their order; the dataset keeps it, the fields join and leave it.
class TFields {
public:
    explicit TFields(TDataSet* dataSet) : dataSet_(dataSet) {}
    TFields(const TFields&) = delete;
    TFields& operator=(const TFields&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    // Outside the list: "Field index out of range".
    TField* Fields(int index) const;
    TField* operator[](int index) const { return Fields(index); }
    int IndexOf(const TField* field) const;
    // The field of that name (ignoring case), nullptr when none.
    TField* FindField(std::string_view name) const;
    // As FindField; none raises "Field '%s' not found".
    TField* FieldByName(std::string_view name) const;
    // The data field bound to that column, nullptr when none.
    TField* FieldByNumber(int32_t fieldNo) const;

    void Add(TField* field);
    void Remove(TField* field);
    TField* const* begin() const { return items_.begin(); }
    TField* const* end() const { return items_.end(); }

private:
    TDataSet* dataSet_;
    TSmallList<TField*, 2> items_;  // not owned
};

} // namespace tw
