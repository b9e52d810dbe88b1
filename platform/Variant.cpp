/*
 * Reports the type code of a variant and converts its held value to text, int64, double, bool or
 * date, dispatching on the held kind with std::visit. VarToInt64 and VarToFloat ask NumberOf
 * first; when it answers that a text or bytes are held, they go through VarToStr and the parsers
 * of TextConvert. VarToBool and VarToDateTime pick out texts beforehand, because they read them
 * differently.
 */
#include "platform/Variant.h"

#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

#include <cmath>

namespace tw {

// Each kind has an overload of its exact type, which keeps integer promotion out of the choice:
// without the int8_t one, a held int8_t would report varInteger.
uint16_t Variant::VarType() const
{
    struct Code {
        uint16_t operator()(std::monostate) const { return varEmpty; }
        uint16_t operator()(VariantNull) const { return varNull; }
        uint16_t operator()(int16_t) const { return varSmallint; }
        uint16_t operator()(int32_t) const { return varInteger; }
        uint16_t operator()(float) const { return varSingle; }
        uint16_t operator()(double) const { return varDouble; }
        uint16_t operator()(VariantCurrency) const { return varCurrency; }
        uint16_t operator()(VariantDate) const { return varDate; }
        uint16_t operator()(const std::u16string&) const { return varOleStr; }
        uint16_t operator()(bool) const { return varBoolean; }
        uint16_t operator()(int8_t) const { return varShortInt; }
        uint16_t operator()(uint8_t) const { return varByte; }
        uint16_t operator()(uint16_t) const { return varWord; }
        uint16_t operator()(uint32_t) const { return varLongWord; }
        uint16_t operator()(int64_t) const { return varInt64; }
        uint16_t operator()(const std::string&) const { return varString; }
        uint16_t operator()(const VariantBytes&) const { return varByteArray; }
    };
    return std::visit(Code{}, value_);
}

void Variant::ThrowWrongKind() const
{
    throw EConvertError("Invalid variant type conversion");
}

namespace {

[[noreturn]] void RangeError() { throw ERangeError("Range check error"); }

// Numbers and booleans as a long double; texts and bytes are no number here.
struct Number {
    long double& n;
    bool operator()(std::monostate) const { return n = 0, true; }
    bool operator()(VariantNull) const { return n = 0, true; }
    bool operator()(VariantCurrency v) const { return n = v.Value, true; }
    bool operator()(VariantDate v) const { return n = v.Value, true; }
    bool operator()(bool v) const { return n = v ? 1 : 0, true; }
    bool operator()(const std::u16string&) const { return false; }
    bool operator()(const std::string&) const { return false; }
    bool operator()(const VariantBytes&) const { return false; }
    // Takes the numeric kinds not named above. A named overload wins over this template when both
    // match exactly, so texts and bytes do not reach the cast.
    bool operator()(auto v) const { return n = static_cast<long double>(v), true; }
};

// On false, number is left unset and must not be read.
bool NumberOf(const Variant& value, long double& number)
{
    return std::visit(Number{number}, value.Value());
}

struct Text {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(VariantNull) const { return {}; }
    std::string operator()(float v) const { return FloatToStr(v); }
    std::string operator()(double v) const { return FloatToStr(v); }
    std::string operator()(VariantCurrency v) const { return CurrToStr(v.Value); }
    std::string operator()(VariantDate v) const { return DateTimeToStr(v.Value); }
    std::string operator()(const std::u16string& v) const { return WideToAnsi(v); }
    std::string operator()(bool v) const { return BoolToStr(v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const VariantBytes& v) const { return std::string(v.begin(), v.end()); }
    // Only integers arrive here; the 8-bit kinds are promoted to int, so a uint8_t of 65 gives
    // "65" and not "A".
    std::string operator()(auto v) const { return std::to_string(v); }
};

} // namespace

std::string VarToStr(const Variant& value)
{
    return std::visit(Text{}, value.Value());
}

int64_t VarToInt64(const Variant& value)
{
    // Returned directly, since a long double with only 53 bits of precision would turn
    // 9007199254740993 into 9007199254740992.
    if (value.Holds<int64_t>()) return value.Get<int64_t>();
    long double number;
    if (!NumberOf(value, number)) return StrToInt64(VarToStr(value));
    // Rounds in the current rounding mode, by default half to even: 2.5 gives 2 and 3.5 gives 4.
    number = std::nearbyint(number);
    // The upper bound is excluded because int64_t ends at 2^63 - 1. The test is negated so that
    // NaN, which fails both comparisons, is refused as well.
    if (!(number >= -0x1p63L && number < 0x1p63L)) RangeError();
    return static_cast<int64_t>(number);
}

double VarToFloat(const Variant& value)
{
    long double number;
    if (!NumberOf(value, number)) return StrToDouble(VarToStr(value));
    return static_cast<double>(number);
}

bool VarToBool(const Variant& value)
{
    if (value.Holds<std::string>() || value.Holds<std::u16string>()) {
        const std::string text = VarToStr(value);
        if (text == "True" || text == "true" || text == "TRUE") return true;
        if (text == "False" || text == "false" || text == "FALSE") return false;
        // Other spellings must read as an integer: "-1" is true, "0" is false and "yes" raises
        // EConvertError.
        return StrToInt64(text) != 0;
    }
    long double number;
    if (!NumberOf(value, number)) throw EConvertError("Invalid variant type conversion");
    // Nothing is rounded first: 0.3 is true here, although VarToInt64 gives 0 for it.
    return number != 0;
}

double VarToDateTime(const Variant& value)
{
    if (value.Holds<std::string>() || value.Holds<std::u16string>()) return StrToDateTime(VarToStr(value));
    return VarToFloat(value);
}

} // namespace tw
