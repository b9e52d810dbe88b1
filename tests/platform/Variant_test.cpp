/*
 * Checks that a variant remembers the exact kind it was made from: each C++ type gives its own
 * type code, a value is handed out only as that kind, and equality compares the kind along with
 * the value.
 */
#include "platform/Variant.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

using namespace tw;

TEST(Variant, TypeCodesOfEachKind)
{
    struct Case { Variant v; uint16_t code; };
    const Case cases[] = {
        {Variant(), varEmpty},
        {Variant::Null(), varNull},
        {Variant(int16_t(1)), varSmallint},
        {Variant(int32_t(1)), varInteger},
        {Variant(1.0f), varSingle},
        {Variant(1.0), varDouble},
        {Variant(VariantCurrency{1.5}), varCurrency},
        {Variant(VariantDate{36526.25}), varDate},
        {Variant(std::u16string(u"w")), varOleStr},
        {Variant(true), varBoolean},
        {Variant(int8_t(1)), varShortInt},
        {Variant(uint8_t(1)), varByte},
        {Variant(uint16_t(1)), varWord},
        {Variant(uint32_t(1)), varLongWord},
        {Variant(int64_t(1)), varInt64},
        {Variant("text"), varString},
        {Variant(VariantBytes{1, 2}), 0x2011},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.VarType(), c.code) << c.code;
}

TEST(Variant, GetTakesOnlyTheHeldKind)
{
    Variant v(int32_t(7));
    EXPECT_EQ(v.Get<int32_t>(), 7);
    // Even a widening read is refused: the 7 is held as int32_t, so asking for int64_t throws.
    EXPECT_THROW(v.Get<int64_t>(), EConvertError);
    EXPECT_TRUE(Variant::Null().IsNull());
    EXPECT_TRUE(Variant().IsEmpty());
    EXPECT_EQ(Variant("a"), Variant(std::string("a")));
    // Both hold the number 1.0, yet a double and a date are different kinds.
    EXPECT_NE(Variant(1.0), Variant(VariantDate{1.0}));
}
