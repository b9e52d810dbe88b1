// Parameters of an SQL text: named values with a field type, and the parser that finds the names
// in the text. The parser reads the text as the engine's SQL lexer does, so it finds exactly the
// parameters the lexer binds: a colon and the name up to the next blank or operator, never inside
// quoted or bracketed text or a comment.
#pragma once

#include "platform/DateTime.h"
#include "platform/FieldTypes.h"
#include "platform/Variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TField;

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
public:
    TParam() = default;
    TParam(std::string name, TFieldType dataType, TParamType paramType = ptUnknown)
        : Name(std::move(name)), DataType(dataType), ParamType(paramType) {}

    // Setting a value marks the parameter bound and gives it the value's type (AsMemo ftMemo,
    // AsBlob ftBlob ...). A null or empty value reads as "", 0 or false.
    bool IsNull() const { return value_.IsNull() || value_.IsEmpty(); }
    void Clear();
    std::string AsString() const;
    void SetAsString(const std::string& value);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t value);
    int32_t AsSmallInt() const { return AsInteger(); }
    void SetAsSmallInt(int16_t value);
    int64_t AsLargeInt() const;
    void SetAsLargeInt(int64_t value);
    double AsFloat() const;
    void SetAsFloat(double value);
    double AsCurrency() const { return AsFloat(); }
    void SetAsCurrency(double value);
    bool AsBoolean() const;
    void SetAsBoolean(bool value);
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime value);
    void SetAsDate(TDateTime value);
    void SetAsTime(TDateTime value);
    // Memo text and BLOB bytes are held as a string.
    std::string AsMemo() const { return AsString(); }
    void SetAsMemo(const std::string& value);
    std::string AsBlob() const { return AsString(); }
    void SetAsBlob(const std::string& value);
    const Variant& Value() const { return value_; }
    // Keeps the type when one is set; otherwise takes the value's.
    void SetValue(const Variant& value);

    // Name, type and value of another parameter.
    void Assign(const TParam& source);
    // The field's type and value (its text for BLOB and memo fields).
    void AssignField(const TField& field);
    // The field's type with the given value.
    void AssignFieldValue(const TField& field, const Variant& value);

    std::string Name;
    TFieldType DataType = ftUnknown;
    TParamType ParamType = ptUnknown;
    bool Bound = false;

private:
    void Set(Variant value, TFieldType dataType);
    // Text, memo and BLOB values: set over a text held before, in its storage, so a parameter
    // set for every run of a prepared statement allocates nothing.
    void SetText(std::string_view value, TFieldType dataType);
    Variant value_;
};

class TParams {
public:
    TParams() = default;
    TParams(const TParams&) = delete;
    TParams& operator=(const TParams&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    TParam& Items(int index) const;
    TParam& operator[](int index) const { return Items(index); }
    TParam& CreateParam(TFieldType dataType, const std::string& name, TParamType paramType = ptUnknown);
    void AddParam(std::unique_ptr<TParam> param);
    void RemoveParam(TParam* param);
    // The first parameter of that name (ignoring case), nullptr when none.
    TParam* FindParam(std::string_view name) const;
    // As FindParam; none raises "Parameter '%s' not found".
    TParam& ParamByName(std::string_view name) const;
    void Clear();
    // Replaces the list by copies of the other's parameters.
    void Assign(const TParams& source);
    // Each parameter takes the value of the other list's parameter of the same name.
    void AssignValues(const TParams& source);
    // The parameter names of the SQL text in order, each once; with doCreate the list is
    // refilled with untyped input parameters of these names. Returns the names.
    std::vector<std::string> ParseSQL(std::string_view sql, bool doCreate);

private:
    std::vector<std::unique_ptr<TParam>> items_;
};

// The parameter names of an SQL text, in order, as often as they appear.
std::vector<std::string> FindSQLParamNames(std::string_view sql);

} // namespace tw
