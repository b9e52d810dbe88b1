#include "platform/Variant.h"

#include "platform/Exceptions.h"

namespace tw {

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

} // namespace tw
