// The dataset framework's variant: the loosely typed value that crosses the boundary between
// dataset components and the engine. Only the kinds those callers exchange are held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw {

// Type codes as the dataset framework numbers them (VarType).
enum : uint16_t {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008,
    varBoolean = 0x000B,
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varString = 0x0100,
    varArray = 0x2000,
    varByteArray = varArray | varByte,  // a byte array (BLOB parameters)
};

struct VariantNull {
    bool operator==(const VariantNull&) const = default;
};
// A money amount; the framework hands currency fields over as a double.
struct VariantCurrency {
    double Value = 0;
    bool operator==(const VariantCurrency&) const = default;
};
// A date and time as a TDateTime double: days since 1899-12-30 plus the fraction of the day.
struct VariantDate {
    double Value = 0;
    bool operator==(const VariantDate&) const = default;
};
using VariantBytes = std::vector<uint8_t>;

class Variant {
public:
    using Storage = std::variant<std::monostate, VariantNull, int16_t, int32_t, float, double,
                                 VariantCurrency, VariantDate, std::u16string, bool, int8_t, uint8_t,
                                 uint16_t, uint32_t, int64_t, std::string, VariantBytes>;

    Variant() = default;  // Empty
    Variant(VariantNull v) : value_(v) {}
    Variant(int8_t v) : value_(v) {}
    Variant(int16_t v) : value_(v) {}
    Variant(int32_t v) : value_(v) {}
    Variant(int64_t v) : value_(v) {}
    Variant(uint8_t v) : value_(v) {}
    Variant(uint16_t v) : value_(v) {}
    Variant(uint32_t v) : value_(v) {}
    Variant(float v) : value_(v) {}
    Variant(double v) : value_(v) {}
    Variant(bool v) : value_(v) {}
    Variant(VariantCurrency v) : value_(v) {}
    Variant(VariantDate v) : value_(v) {}
    Variant(std::string v) : value_(std::move(v)) {}
    Variant(const char* v) : value_(std::string(v ? v : "")) {}
    Variant(std::u16string v) : value_(std::move(v)) {}
    Variant(VariantBytes v) : value_(std::move(v)) {}

    static Variant Null() { return Variant(VariantNull{}); }

    // The framework's type code (varEmpty, varNull, varInteger...).
    uint16_t VarType() const;
    bool IsEmpty() const { return std::holds_alternative<std::monostate>(value_); }
    bool IsNull() const { return std::holds_alternative<VariantNull>(value_); }

    template <class T> bool Holds() const { return std::holds_alternative<T>(value_); }
    // The held value of kind T; raises tw::EConvertError when another kind is held.
    template <class T> const T& Get() const
    {
        if (const T* p = std::get_if<T>(&value_)) return *p;
        ThrowWrongKind();
    }
    const Storage& Value() const { return value_; }
    // Takes text in place of the held value; a text held already keeps its storage, so a value
    // set again and again allocates only when it grows.
    void AssignString(std::string_view text)
    {
        if (std::string* held = std::get_if<std::string>(&value_))
            held->assign(text);
        else
            value_.emplace<std::string>(text);
    }

    bool operator==(const Variant&) const = default;

private:
    [[noreturn]] void ThrowWrongKind() const;
    Storage value_;
};

// Conversions of a held value. Null and empty give "", 0, false; a text is parsed (EConvertError
// when it does not read as the kind asked for); a number outside the kind's range raises
// ERangeError.
std::string VarToStr(const Variant& value);
int64_t VarToInt64(const Variant& value);
double VarToFloat(const Variant& value);
bool VarToBool(const Variant& value);
// A date as a TDateTime (days since 1899-12-30 plus the fraction of the day).
double VarToDateTime(const Variant& value);

} // namespace tw
