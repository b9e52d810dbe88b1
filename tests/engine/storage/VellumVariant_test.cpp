/*
 * Checks TVellumVariant through its setters, getters, casts, comparison, arithmetic and stream
 * form, mostly by storing a value and reading it back in another way. Small builders make values
 * of a chosen type, and ErrorOf turns a raised exception into text, so a failure is compared with
 * an expected string like an ordinary result. Bytes and StreamOf are the two halves of the stream
 * tests: one captures what a value writes, the other offers bytes for loading. The tests about
 * memory compare block addresses or the running total of MemoryManager(), so the point at which a
 * total is taken matters.
 */
#include "engine/storage/VellumVariant.h"

#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace vellum;
using namespace vellum::BaseTypes;

namespace {

// Runs f and reports how it ended as text. Engine exceptions give their bare Message, while the
// other kinds get a prefix, so an expected string checks the exception class as well as its
// wording. A call that raises nothing yields "no error", which then fails the comparison instead
// of passing silently. An exception outside the listed classes passes through to the test
// framework.
template <class F> std::string ErrorOf(F&& f)
{
    try {
        f();
    } catch (const EVellumException& e) {
        return e.Message;
    } catch (const tw::ERangeError& e) {
        return std::string("ERangeError: ") + e.what();
    } catch (const tw::EIntOverflow& e) {
        return std::string("EIntOverflow: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("foreign: ") + e.what();
    }
    return "no error";
}

// Returned by pointer so that a test can use the value as a temporary, as in Int32(5)->Negate(),
// or keep it and change it in place.
std::unique_ptr<TVellumVariant> Int32(int32_t v)
{
    auto p = std::make_unique<TVellumVariant>(SIGNEDINT32);
    p->SetAsInteger(v);
    return p;
}

// The type is fixed before the text is set, so the same helper also makes MEMO values. An empty s
// would give a NULL value, not an empty text.
std::unique_ptr<TVellumVariant> Str(const std::string& s, uint8_t type = STRING)
{
    auto p = std::make_unique<TVellumVariant>(type);
    p->SetAsString(s);
    return p;
}

// The setter runs on a value that already has its type, so what it stores is converted to that
// type instead of choosing one.
std::unique_ptr<TVellumVariant> Typed(uint8_t type, const std::function<void(TVellumVariant&)>& set)
{
    auto p = std::make_unique<TVellumVariant>(type);
    set(*p);
    return p;
}

// Saves the value to a fresh memory stream and copies out what was written, for comparison byte by
// byte.
std::vector<uint8_t> Bytes(TVellumVariant& v)
{
    TVellumMemoryStream stream(nullptr, 0);
    v.SaveToStream(stream);
    std::vector<uint8_t> out(static_cast<size_t>(stream.GetSize()));
    // Saving leaves the position behind the last byte written, so without this step the read would
    // start at the end.
    stream.SetPosition(0);
    // An empty vector may return a null data pointer, so nothing is read in that case.
    if (!out.empty()) stream.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
    return out;
}

// A memory stream holding the bytes, positioned at their start.
std::unique_ptr<TVellumMemoryStream> StreamOf(const std::vector<uint8_t>& bytes)
{
    auto s = std::make_unique<TVellumMemoryStream>(nullptr, 0);
    if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Writing moved the position to the end; a load has to start at the type byte.
    s->SetPosition(0);
    return s;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Core

TEST(VellumVariant, EmptyStringIsNull)
{
    TVellumVariant v(STRING);
    // An empty text is not stored as a lone terminator: the value becomes NULL and holds no block.
    v.SetAsString("");
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.Data, nullptr);
    // Reading the NULL as text raises an error and does not hand back an empty string, so callers
    // have to test IsNull first.
    EXPECT_EQ(ErrorOf([&] { v.GetAsString(); }), "Value is Null - Native error: 30016");
    EXPECT_EQ(ErrorOf([&] { v.CheckNotNull(); }), "Value is Null - Native error: 30016");
    // In a typed text value too, without a conversion error.
    TVellumVariant c(CHAR);
    c.SetAsWideString(u"");
    EXPECT_TRUE(c.IsNull());
    EXPECT_EQ(c.DataType, CHAR);
}

// Type 0 means that no type is chosen yet, so the first setter decides it. Once a type is set, a
// setter converts its argument to that type, and a getter converts the stored value to the type
// asked for. Both directions raise a cast error when the value does not fit.
TEST(VellumVariant, SettersConvertToTheValuesOwnType)
{
    TVellumVariant untyped(0);
    untyped.SetAsInteger(5);
    EXPECT_EQ(untyped.DataType, SIGNEDINT32);
    EXPECT_EQ(untyped.GetAsInteger(), 5);
    EXPECT_EQ(untyped.DataSize, 4);

    TVellumVariant text(STRING);
    text.SetAsInteger(5);
    EXPECT_EQ(text.DataType, STRING);
    EXPECT_EQ(text.GetAsString(), "5");
    // The size of a text counts its terminator: one digit and one zero byte make 2.
    EXPECT_EQ(text.DataSize, 2);

    EXPECT_EQ(Str("12")->GetAsInteger(), 12);
    EXPECT_EQ(ErrorOf([] { Str("1x")->GetAsInteger(); }),
              "Cannot cast from 'STRING' to 'SIGNEDINT32' - Native error: 30051");
    // 4294967295 lies above the int32 maximum of 2147483647, so this passes only if the text is
    // read with the unsigned range.
    EXPECT_EQ(Str("4294967295")->GetAsCardinal(), 4294967295u);

    TVellumVariant small(SIGNEDINT8);
    // 300 is outside -128 to 127, so the conversion to the value's own type fails.
    EXPECT_EQ(ErrorOf([&] { small.SetAsInteger(300); }),
              "Cannot cast from 'SIGNEDINT32' to 'SIGNEDINT8' - Native error: 30051");
    EXPECT_TRUE(small.IsNull());  // a failed set leaves no value
}

// Clear(0) between the steps removes the type along with the data. Without it the next setter
// would convert to the previous type, and INT64_MIN, for example, could not be stored in a
// SIGNEDINT8.
TEST(VellumVariant, TypedAccessorsRoundTrip)
{
    TVellumVariant v(0);
    v.SetAsShortInt(-5);
    EXPECT_EQ(v.GetAsShortInt(), -5);
    v.Clear(0);
    v.SetAsLargeInt(INT64_MIN);
    EXPECT_EQ(v.GetAsLargeInt(), INT64_MIN);
    EXPECT_EQ(v.GetAsString(), "-9223372036854775808");
    v.Clear(0);
    v.SetAsWideString(u"\u00e9t\u00e9");
    EXPECT_EQ(v.GetAsString(), "\xC3\xA9t\xC3\xA9");
    // The length counts characters, not bytes: these three characters take five bytes as UTF-8.
    EXPECT_EQ(v.StringLength(), 3);
    v.Clear(0);
    v.SetAsExtended(1.0L / 3);
    // The value is stored in 10 bytes. The exact comparison below needs the full precision of 1.0L
    // / 3, which a trip through a narrower double would lose.
    EXPECT_EQ(v.DataSize, 10);
    EXPECT_EQ(v.GetAsExtended(), 1.0L / 3);
    v.Clear(0);
    v.SetAsBoolean(true);
    int16_t raw = 0;
    // The stored bytes are read directly because GetAsBoolean would hide the encoding: true is a
    // 16-bit -1, with its bits all set, and not 1.
    std::memcpy(&raw, v.Data, 2);
    EXPECT_EQ(raw, -1);
    EXPECT_TRUE(v.GetAsBoolean());
    EXPECT_EQ(v.GetAsString(), "True");
    v.Clear(0);
    v.SetAsDateTime(36526.25);
    // The fraction is the part of the day in milliseconds: 0.25 * 86400000 = 21600000. The day
    // part counts from another start, 693594 days earlier, so 36526 becomes 730120.
    EXPECT_EQ(v.GetAsTimeStampValue(), (TVellumTimeStamp{730120, 21600000}));
    EXPECT_EQ(v.GetAsDateTime(), 36526.25);
    EXPECT_EQ(v.GetAsDate(), 36526.0);  // converted to DATE: the time is dropped
    v.Clear(0);
    v.SetAsCurrency(12.5);
    EXPECT_EQ(v.GetAsString(), "12.5");
    EXPECT_EQ(v.GetAsInteger(), 12);
}

// Every narrower integer reads as a 64-bit one with its value, signs and the unsigned types'
// upper halves kept, at both ends of its range.
TEST(VellumVariant, NarrowIntegersReadAsLargeInts)
{
    // The setter is part of the case because it decides the source type on an untyped value; the
    // expected number alone could not tell a byte from a word.
    struct Case {
        std::function<void(TVellumVariant&)> set;
        int64_t expected;
    };
    // The unsigned cases have their top bit set to catch a wrong sign extension: 0x80000001 must
    // read as 2147483649, not as -2147483647. The negative cases catch the opposite mistake, a
    // missing sign extension.
    const Case cases[] = {
        {[](TVellumVariant& v) { v.SetAsShortInt(INT8_MIN); }, INT8_MIN},
        {[](TVellumVariant& v) { v.SetAsShortInt(INT8_MAX); }, INT8_MAX},
        {[](TVellumVariant& v) { v.SetAsSmallInt(INT16_MIN); }, INT16_MIN},
        {[](TVellumVariant& v) { v.SetAsSmallInt(-2); }, -2},
        {[](TVellumVariant& v) { v.SetAsInteger(INT32_MIN); }, INT32_MIN},
        {[](TVellumVariant& v) { v.SetAsInteger(INT32_MAX); }, INT32_MAX},
        {[](TVellumVariant& v) { v.SetAsByte(UINT8_MAX); }, UINT8_MAX},
        {[](TVellumVariant& v) { v.SetAsWord(UINT16_MAX); }, UINT16_MAX},
        {[](TVellumVariant& v) { v.SetAsCardinal(UINT32_MAX); }, int64_t{UINT32_MAX}},
        {[](TVellumVariant& v) { v.SetAsCardinal(0x80000001u); }, int64_t{0x80000001u}},
    };
    for (const Case& c : cases) {
        // A new untyped value for each case, so that the setter's own type is taken. The type is
        // printed as an int because a uint8_t would appear as a character.
        TVellumVariant v(0);
        c.set(v);
        EXPECT_EQ(v.GetAsLargeInt(), c.expected) << static_cast<int>(v.DataType);
        EXPECT_EQ(v.GetAsString(), std::to_string(c.expected));
    }
    TVellumVariant null(SIGNEDINT32);
    EXPECT_NE(ErrorOf([&] { (void)null.GetAsLargeInt(); }), "no error") << "a NULL has no number";
}

TEST(VellumVariant, SameFixedTypeIsOverwrittenInPlace)
{
    TVellumVariant v(SIGNEDINT32);
    v.SetAsInteger(1);
    void* block = v.Data;
    // Taken after the first set, so the block in use is already counted and an unchanged total
    // means that the second set kept no extra memory.
    const int64_t before = MemoryManager().AllocatedBytes();
    v.SetAsInteger(2);
    EXPECT_EQ(v.Data, block);
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
    EXPECT_EQ(v.GetAsInteger(), 2);
}

// A text or a copied value set again keeps the block it has while the block fits and is not far
// too large, and every value reads back whole whether the block was kept or replaced.
TEST(VellumVariant, TextsAndCopiesSetAgainReuseAFittingBlock)
{
    TVellumVariant text(STRING);
    text.SetAsString(std::string(100, 'a'));
    void* block = text.Data;
    // 80 characters and the terminator need 81 bytes, and the block was made for 101, so the
    // address has to stay the same while DataSize follows the new text.
    text.SetAsString(std::string(80, 'b'));
    EXPECT_EQ(text.Data, block) << "a shorter text fits";
    EXPECT_EQ(text.GetAsString(), std::string(80, 'b'));
    EXPECT_EQ(text.DataSize, 81);
    // The order moves through the different paths: growing to 401 bytes, shrinking to 2, dropping
    // to NULL, and starting again without data. Only the contents are checked, since keeping or
    // replacing the block is left open here.
    for (const std::string& value : {std::string(400, 'c'), std::string("d"), std::string(), std::string(50, 'e')}) {
        text.SetAsString(value);
        // An empty text has become NULL, and GetAsString would raise on it.
        if (value.empty())
            EXPECT_TRUE(text.IsNull());
        else
            EXPECT_EQ(text.GetAsString(), value);
    }

    TVellumVariant copy(0);
    for (const std::string& value : {std::string(300, 'x'), std::string(290, 'y'), std::string(3, 'z'),
                                     std::string(1000, 'w')}) {
        auto source = Str(value);
        // With true the bytes are copied, so the two blocks must differ even when the old block of
        // copy is used again. Sizes go slightly down, far down and then up.
        copy.Assign(*source, true);
        EXPECT_NE(copy.Data, source->Data);
        EXPECT_EQ(copy.GetAsString(), value);
        EXPECT_EQ(copy.DataSize, static_cast<int32_t>(value.size() + 1));
    }
    TVellumVariant number(SIGNEDINT32);
    number.SetAsInteger(42);
    // Assign also takes over the type: the value was a STRING, and the 42 is not converted to
    // text.
    copy.Assign(number, true);
    EXPECT_EQ(copy.DataType, SIGNEDINT32);
    EXPECT_EQ(copy.GetAsInteger(), 42);

    // A value that shares its source's block takes a copy of its own; a source sharing the
    // value's own block leaves the bytes where they are.
    auto source = Str("shared");
    TVellumVariant sharer(0);
    // With false the value points at the block of its source; the second Assign has to end that
    // sharing without touching the source.
    sharer.Assign(*source, false);
    sharer.Assign(*source, true);
    EXPECT_FALSE(sharer.DataShared);
    EXPECT_NE(sharer.Data, source->Data);
    TVellumVariant back(0);
    // Here back refers to the block that sharer owns, so the copy that follows has the same block
    // on both sides. Freeing it before reading the source would lose the text.
    back.Assign(sharer, false);
    sharer.Assign(back, true);
    EXPECT_EQ(sharer.GetAsString(), "shared");
}

TEST(VellumVariant, SharedDataIsNeverWrittenOrFreed)
{
    // Declared outside the inner block so that it is still there after the values are destroyed,
    // when the last check shows that neither a write nor the cleanup changed it.
    int32_t outside = 7;
    {
        TVellumVariant v(0);
        // With false in third place the value refers to the caller's memory and does not own it.
        // That memory has to outlive the use of the value.
        v.SetData(&outside, 4, false, SIGNEDINT32);
        EXPECT_TRUE(v.DataShared);
        EXPECT_EQ(v.GetAsInteger(), 7);
        // The type is unchanged, which would normally allow overwriting in place; sharing has to
        // rule that out, or the caller's 7 would become 9.
        v.SetAsInteger(9);  // takes a block of its own
        EXPECT_FALSE(v.DataShared);
        EXPECT_EQ(v.GetAsInteger(), 9);
        v.SetData(&outside, 4, false, SIGNEDINT32);
        // The value cannot grow memory it does not own, so changing the size ends the sharing.
        v.SetDataSize(8);  // neither resized
        EXPECT_FALSE(v.DataShared);
        v.SetData(&outside, 0, false, SIGNEDINT32);  // no bytes: no data
        EXPECT_TRUE(v.IsNull());
        TVellumVariant copy(0);
        copy.Assign(v, true);
        EXPECT_TRUE(copy.IsNull());
    }
    EXPECT_EQ(outside, 7);
}

TEST(VellumVariant, AssignCopiesOrShares)
{
    auto source = Str("abc");
    // Both are declared after source and so are destroyed before it, which keeps the block that
    // shared points to alive for as long as it is used.
    TVellumVariant copy(0), shared(0);
    copy.Assign(*source, true);
    shared.Assign(*source, false);
    EXPECT_NE(copy.Data, source->Data);
    EXPECT_EQ(shared.Data, source->Data);
    EXPECT_TRUE(shared.DataShared);
    EXPECT_EQ(copy.GetAsString(), "abc");
    EXPECT_EQ(shared.GetAsString(), "abc");
    TVellumVariant null(SIGNEDINT16);
    // Assigning a NULL drops the text but still takes the source's type.
    copy.Assign(null, true);
    EXPECT_TRUE(copy.IsNull());
    EXPECT_EQ(copy.DataType, SIGNEDINT16);
}

// Two ways to change a type differ in what a failed conversion leaves. SetDataType always arrives
// at the new type and gives up the data, while CastTo raises and keeps both the old type and the
// old data.
TEST(VellumVariant, SetDataTypeTurnsFailuresIntoNull)
{
    auto v = Str("abc");
    v->SetDataType(SIGNEDINT32);
    EXPECT_TRUE(v->IsNull());
    EXPECT_EQ(v->DataType, SIGNEDINT32);

    auto ok = Str("42");
    ok->SetDataType(SIGNEDINT16);
    EXPECT_EQ(ok->GetAsSmallInt(), 42);

    // CastTo lets the error through and leaves the value as it was.
    auto kept = Str("abc");
    EXPECT_EQ(ErrorOf([&] { kept->CastTo(SIGNEDINT32); }),
              "Cannot cast from 'STRING' to 'SIGNEDINT32' - Native error: 30051");
    EXPECT_EQ(kept->DataType, STRING);
    EXPECT_EQ(kept->GetAsString(), "abc");
}

// The size argument is the room in the caller's buffer. A room of 3 is refused for a 4-byte value,
// -1 is accepted without such a limit, and a NULL returns false and not an error.
TEST(VellumVariant, GetData)
{
    auto v = Int32(5);
    int32_t out = 0;
    EXPECT_TRUE(v->GetData(&out, -1));
    EXPECT_EQ(out, 5);
    EXPECT_EQ(ErrorOf([&] { v->GetData(&out, 3); }), "Buffer size exceeded - Native error: 20056");
    TVellumVariant null(SIGNEDINT32);
    EXPECT_FALSE(null.GetData(&out, 4));
}

TEST(VellumVariant, TypeTestsAndStringLength)
{
    // The type tests look at the type alone, so they work on values that hold no data.
    EXPECT_TRUE(TVellumVariant(CURRENCY).IsNumeric());
    EXPECT_FALSE(TVellumVariant(LOGICAL).IsNumeric());
    EXPECT_TRUE(TVellumVariant(WIDEMEMO).IsStringOrMemo());
    EXPECT_FALSE(TVellumVariant(BLOB).IsStringOrMemo());
    EXPECT_TRUE(TVellumVariant(WIDECHAR).IsWideString());
    EXPECT_TRUE(TVellumVariant(MEMO).IsBLOB());
    EXPECT_TRUE(TVellumVariant(DATETIME).IsDateTime());
    EXPECT_EQ(Str("abcd")->StringLength(), 4);
    // -1 stands for no text length at all, both for a number and for a NULL text. Terminators are
    // not counted in the lengths that are returned.
    EXPECT_EQ(Int32(1)->StringLength(), -1);
    EXPECT_EQ(TVellumVariant(STRING).StringLength(), -1);
    TVellumVariant w(WIDESTRING);
    w.SetAsWideString(u"ab");
    EXPECT_EQ(w.StringLength(), 2);
}

// ---------------------------------------------------------------------------------------------
// Platform variants

TEST(VellumVariant, PlatformVariantsBothWays)
{
    // The incoming and the outgoing variant are kept apart because the trip does not always
    // preserve the variant's type: the single and the currency values come back as plain doubles.
    struct Case {
        tw::Variant in;
        uint8_t type;
        tw::Variant out;
    };
    // The unsigned samples lie above the maximum of the signed type of the same width, such as 200
    // over 127 and 60000 over 32767, so a signed reading would show. 1.5 and 2.25 have exact
    // binary forms and can be compared for equality.
    const Case cases[] = {
        {tw::Variant(int16_t(-3)), SIGNEDINT16, tw::Variant(int16_t(-3))},
        {tw::Variant(int32_t(70000)), SIGNEDINT32, tw::Variant(int32_t(70000))},
        {tw::Variant(int8_t(-8)), SIGNEDINT8, tw::Variant(int8_t(-8))},
        {tw::Variant(uint8_t(200)), UNSIGNEDINT8, tw::Variant(uint8_t(200))},
        {tw::Variant(uint16_t(60000)), UNSIGNEDINT16, tw::Variant(uint16_t(60000))},
        {tw::Variant(uint32_t(4000000000u)), UNSIGNEDINT32, tw::Variant(uint32_t(4000000000u))},
        {tw::Variant(int64_t(1) << 40), SIGNEDINT64, tw::Variant(int64_t(1) << 40)},
        {tw::Variant(1.5f), SINGLE, tw::Variant(1.5)},
        {tw::Variant(2.25), FLOAT, tw::Variant(2.25)},
        {tw::Variant(tw::VariantCurrency{3.5}), CURRENCY, tw::Variant(3.5)},
        {tw::Variant(tw::VariantDate{36526.25}), DATETIME, tw::Variant(tw::VariantDate{36526.25})},
        {tw::Variant(true), LOGICAL, tw::Variant(true)},
        {tw::Variant(std::string("abc")), STRING, tw::Variant(std::string("abc"))},
        {tw::Variant(std::u16string(u"xy")), WIDESTRING, tw::Variant(std::u16string(u"xy"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        TVellumVariant v(0);
        v.SetAsVariant(c.in);
        EXPECT_EQ(v.DataType, c.type);
        EXPECT_EQ(v.GetAsVariant(), c.out);
    }
    // DATE and TIME come out as TDateTime doubles, BLOB as a string.
    TVellumVariant date(DATE);
    date.SetAsDateValue(730120);
    EXPECT_EQ(date.GetAsVariant(), tw::Variant(36526.0));
    TVellumVariant time(TIME);
    // 43200000 ms is half of the 86400000 in a day, hence 0.5.
    time.SetAsTimeValue(43200000);
    EXPECT_EQ(time.GetAsVariant(), tw::Variant(0.5));
    TVellumVariant blob(0);
    // The size of 3 includes the literal's terminator, which is not part of the string that comes
    // out. With true the bytes are copied, so the value does not depend on the literal.
    blob.SetData("ab", 3, true, BLOB);
    EXPECT_EQ(blob.GetAsVariant(), tw::Variant(std::string("ab")));
}

TEST(VellumVariant, PlatformVariantsNullAndUnsupported)
{
    auto v = Int32(5);
    // A platform Null clears the data but leaves the declared type as it was.
    v->SetAsVariant(tw::Variant::Null());
    EXPECT_TRUE(v->IsNull());
    EXPECT_EQ(v->DataType, SIGNEDINT32);
    EXPECT_EQ(ErrorOf([&] { v->GetAsVariant(); }), "Value is Null - Native error: 30016");
    // A default-constructed variant is empty, which is not the same as Null, and it is refused as
    // an unsupported type.
    EXPECT_EQ(ErrorOf([&] { v->SetAsVariant(tw::Variant()); }),
              "Unsupported Variant Type 0 - Native error: 30113");
    EXPECT_EQ(ErrorOf([&] { v->SetAsVariant(tw::Variant(tw::VariantBytes{1, 2})); }),
              "Unsupported Variant Type 8209 - Native error: 30113");
    TVellumVariant memo(MEMO);
    // A NULL memo reads as a platform Null, while the NULL integer above raises. With text in it,
    // the memo type itself is refused.
    EXPECT_TRUE(memo.GetAsVariant().IsNull());
    memo.SetAsString("text");
    EXPECT_EQ(ErrorOf([&] { memo.GetAsVariant(); }), "Unsupported Variant Type MEMO - Native error: 30114");
}

// ---------------------------------------------------------------------------------------------
// Comparison

TEST(VellumVariant, CompareWithNulls)
{
    // The two NULLs differ in type on purpose: what counts is that both lack a value. With raw
    // off, NULLs are ranked using codes 0 to 2, and two NULLs count as equal. With raw on, codes 3
    // to 5 tell which side is NULL, so a caller can treat that apart from an ordinary result.
    TVellumVariant null(SIGNEDINT32), otherNull(STRING);
    auto five = Int32(5);
    struct Case {
        const TVellumVariant* a;
        const TVellumVariant* b;
        bool raw;
        uint8_t expected;
    };
    const Case cases[] = {
        {&null, five.get(), false, 1}, {five.get(), &null, false, 2}, {&null, &otherNull, false, 0},
        {&null, five.get(), true, 3},  {five.get(), &null, true, 4},  {&null, &otherNull, true, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a->Compare(*c.b, c.raw, false, false), c.expected);
}

TEST(VellumVariant, CompareMixedTypesAndPartialLength)
{
    auto abc = Str("abc"), ab = Str("ab"), upper = Str("ABC");
    // The last argument turns on partial length: the comparison stops where "ab" ends, so "abc"
    // matches. The argument before it ignores case.
    EXPECT_EQ(abc->Compare(*ab, false, false, true), crEqual);
    EXPECT_EQ(abc->Compare(*ab, false, false, false), crGreater);
    EXPECT_EQ(abc->Compare(*upper, false, true, false), crEqual);
    // The types differ in both width and sign. If -1 were read as unsigned, it would come out
    // larger than 5, and both of the results below would be reversed.
    TVellumVariant minusOne(SIGNEDINT8), five(UNSIGNEDINT16);
    minusOne.SetAsShortInt(-1);
    five.SetAsWord(5);
    EXPECT_EQ(minusOne.Compare(five, false, false, false), crLess);
    EXPECT_EQ(five.Compare(minusOne, false, false, false), crGreater);
    // Partial length applies only when both are strings.
    auto ten = Str("10");
    // As texts with partial length, "10" would match "1" and be equal; the expected result is
    // greater.
    EXPECT_EQ(ten->Compare(*Int32(1), false, false, true), crGreater);
    TVellumVariant memo(MEMO);
    memo.SetAsString("x");
    // Comparing the memo with itself still raises, so being the same object is no shortcut around
    // the type check.
    EXPECT_EQ(ErrorOf([&] { memo.Compare(memo, false, false, false); }),
              "Unknown DataType: 'MEMO' - Native error: 30047");
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

TEST(VellumVariant, AddWithNullsAndTexts)
{
    // The NULL rules depend on the side and the operator. A NULL on the left of a sum takes the
    // right value, a NULL on the right makes the sum NULL, and a product with a NULL on the left
    // stays NULL.
    TVellumVariant null(SIGNEDINT32);
    null.Add(*Int32(5));
    EXPECT_EQ(null.GetAsInteger(), 5);
    auto five = Int32(5);
    TVellumVariant right(SIGNEDINT32);
    five->Add(right);
    EXPECT_TRUE(five->IsNull());
    EXPECT_EQ(five->DataType, SIGNEDINT32);
    TVellumVariant nullLeft(SIGNEDINT32);
    nullLeft.Multiply(*Int32(2));
    EXPECT_TRUE(nullLeft.IsNull());

    auto text = Str("ab");
    text->Add(*Str("cd"));
    EXPECT_EQ(text->GetAsString(), "abcd");
    TVellumVariant wide(WIDESTRING), wide2(WIDESTRING);
    wide.SetAsWideString(u"ab");
    wide2.SetAsWideString(u"\u00e9f");
    wide.Add(wide2);
    EXPECT_EQ(wide.GetAsWideString(), u"ab\u00e9f");
    EXPECT_EQ(wide.StringLength(), 4);
    auto number = Str("n");
    number->Add(*Int32(7));  // a number meets a string as the string
    EXPECT_EQ(number->GetAsString(), "n7");
}

TEST(VellumVariant, ArithmeticByType)
{
    // These make a new value on each call, because the arithmetic methods store their result in
    // the left operand.
    auto i8 = [](int8_t v) { return Typed(SIGNEDINT8, [v](TVellumVariant& x) { x.SetAsShortInt(v); }); };
    auto dbl = [](double v) { return Typed(FLOAT, [v](TVellumVariant& x) { x.SetAsDouble(v); }); };
    auto stamp = [](int32_t d, int32_t t) {
        return Typed(DATETIME, [=](TVellumVariant& x) { x.SetAsTimeStampValue({d, t}); });
    };

    auto a = i8(100);
    a->Add(*i8(20));
    EXPECT_EQ(a->GetAsShortInt(), 120);
    auto b = Int32(7);
    b->Divide(*Int32(2));
    EXPECT_EQ(b->GetAsInteger(), 3);
    // Integer division drops the fraction towards zero: -7 / 2 gives -3, where rounding down would
    // give -4.
    auto c = Int32(-7);
    c->Divide(*Int32(2));
    EXPECT_EQ(c->GetAsInteger(), -3);
    auto mixed = i8(3);
    // The left value changes its type here: 3 becomes a FLOAT before the multiplication, otherwise
    // 0.5 would be cut to an integer.
    mixed->Multiply(*dbl(0.5));  // cast to the common type first
    EXPECT_EQ(mixed->DataType, FLOAT);
    EXPECT_EQ(mixed->GetAsDouble(), 1.5);
    auto f = dbl(1);
    f->Divide(*dbl(4));
    EXPECT_EQ(f->GetAsDouble(), 0.25);

    const int32_t d = 730120;
    // The milliseconds add up to 90000000, which is one day of 86400000 and 3600000 left over.
    // That day joins the one being added, so the date moves on by 2.
    auto s = stamp(d, 80000000);
    s->Add(*stamp(1, 10000000));
    EXPECT_EQ(s->GetAsTimeStampValue(), (TVellumTimeStamp{d + 2, 3600000}));
    auto date = Typed(DATE, [](TVellumVariant& x) { x.SetAsDateValue(100); });
    // Adding a number of days keeps the DATE type, although the operands differ in type.
    date->Add(*Int32(5));
    EXPECT_EQ(date->DataType, DATE);
    EXPECT_EQ(date->GetAsDateValue(), 105);

    auto t = Typed(LOGICAL, [](TVellumVariant& x) { x.SetAsBoolean(false); });
    t->Multiply(*Typed(LOGICAL, [](TVellumVariant& x) { x.SetAsBoolean(true); }));
    EXPECT_TRUE(t->GetAsBoolean());
}

// Each operator has its own error code for operands that are not numeric. Texts can be added but
// not multiplied or divided, while memos cannot be added either.
TEST(VellumVariant, ArithmeticErrors)
{
    auto text = [] { return Str("ab"); };
    EXPECT_EQ(ErrorOf([&] { text()->Multiply(*text()); }),
              "Not numeric argument in numeric operator '*' - Native error: 30126");
    EXPECT_EQ(ErrorOf([&] { text()->Divide(*text()); }),
              "Not numeric argument in numeric operator '/' - Native error: 30127");
    auto memo = [] { return Str("m", MEMO); };
    EXPECT_EQ(ErrorOf([&] { memo()->Add(*memo()); }),
              "Not numeric argument in numeric operator '+' - Native error: 30124");
    auto blob = [] {
        auto p = std::make_unique<TVellumVariant>(0);
        p->SetData("b", 2, true, BLOB);
        return p;
    };
    // A BLOB fails earlier than a memo, with a cast error that names the target type as Unknown.
    EXPECT_EQ(ErrorOf([&] { blob()->Add(*blob()); }), "Cannot cast from 'BLOB' to 'Unknown' - Native error: 30052");
    // Division errors share one code, and the cause is kept in the message, which differs between
    // integer and floating point operands.
    EXPECT_EQ(ErrorOf([&] { Int32(7)->Divide(*Int32(0)); }), "Division error: Division by zero - Native error: 30128");
    auto zero = Typed(FLOAT, [](TVellumVariant& x) { x.SetAsDouble(0); });
    EXPECT_EQ(ErrorOf([&] { Typed(FLOAT, [](TVellumVariant& x) { x.SetAsDouble(1); })->Divide(*zero); }),
              "Division error: Floating point division by zero - Native error: 30128");
    auto big = Typed(FLOAT, [](TVellumVariant& x) { x.SetAsDouble(1e308); });
    // 1e309 is above the largest double, about 1.8e308. EXPECT_THROW is used because ErrorOf has
    // no branch for this class and could not confirm it.
    EXPECT_THROW(big->Multiply(*Typed(FLOAT, [](TVellumVariant& x) { x.SetAsDouble(10); })), tw::EOverflow);
}

TEST(VellumVariant, IntegerOverflowRaisesForEveryWidth)
{
    // Sums and products outside the type raise; nothing wraps around.
    struct Case {
        // Operands are held as int64_t so that one table serves the different widths; setting them
        // converts them to the type under test.
        const char* name;
        uint8_t type;
        int64_t left, right;
        char op;
        const char* error;
    };
    // 8-bit and 16-bit results fail a range check, as with 100 + 100 = 200 over 127, or 300 * 300
    // = 90000 over 65535. Wider types report an integer overflow, as with 65536 * 65536 = 2^32.
    // DATE and TIME behave like the 32-bit integers. A quotient overflows when the minimum is
    // divided by -1, since -128 / -1 = 128 has no place in int8; that error arrives wrapped as a
    // division error.
    const Case cases[] = {
        {"int8 sum", SIGNEDINT8, 100, 100, '+', "ERangeError: Range check error"},
        {"int16 product", SIGNEDINT16, 300, 300, '*', "ERangeError: Range check error"},
        {"uint8 sum", UNSIGNEDINT8, 200, 100, '+', "ERangeError: Range check error"},
        {"uint16 product", UNSIGNEDINT16, 300, 300, '*', "ERangeError: Range check error"},
        {"int32 sum", SIGNEDINT32, INT32_MAX, 1, '+', "EIntOverflow: Integer overflow"},
        {"int32 negative sum", SIGNEDINT32, INT32_MIN, -1, '+', "EIntOverflow: Integer overflow"},
        {"int32 product", SIGNEDINT32, 65536, 65536, '*', "EIntOverflow: Integer overflow"},
        {"uint32 sum", UNSIGNEDINT32, 4294967295LL, 1, '+', "EIntOverflow: Integer overflow"},
        {"uint32 product", UNSIGNEDINT32, 65536, 65536, '*', "EIntOverflow: Integer overflow"},
        {"int64 sum", SIGNEDINT64, INT64_MAX, 1, '+', "EIntOverflow: Integer overflow"},
        {"int64 product", SIGNEDINT64, INT64_MIN, -1, '*', "EIntOverflow: Integer overflow"},
        {"date sum", DATE, INT32_MAX, 1, '+', "EIntOverflow: Integer overflow"},
        {"time product", TIME, 86400000, 86400000, '*', "EIntOverflow: Integer overflow"},
        {"int32 quotient", SIGNEDINT32, INT32_MIN, -1, '/',
         "Division error: Integer overflow - Native error: 30128"},
        {"int64 quotient", SIGNEDINT64, INT64_MIN, -1, '/',
         "Division error: Integer overflow - Native error: 30128"},
        {"int8 quotient", SIGNEDINT8, -128, -1, '/', "Division error: Range check error - Native error: 30128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TVellumVariant left(c.type), right(c.type);
        left.SetAsLargeInt(c.left);
        right.SetAsLargeInt(c.right);
        // If an operand were NULL, the operation could end in NULL without raising, and the
        // failure would point at the wrong cause.
        ASSERT_FALSE(left.IsNull());
        EXPECT_EQ(ErrorOf([&] {
                      if (c.op == '+') left.Add(right);
                      else if (c.op == '*') left.Multiply(right);
                      else left.Divide(right);
                  }),
                  c.error);
    }
    // Right at the edges nothing is raised.
    TVellumVariant edge(SIGNEDINT64), one(SIGNEDINT64);
    edge.SetAsLargeInt(INT64_MAX - 1);
    one.SetAsLargeInt(1);
    edge.Add(one);
    EXPECT_EQ(edge.GetAsLargeInt(), INT64_MAX);
}

TEST(VellumVariant, DateTimeArithmeticChecksItsParts)
{
    TVellumVariant a(DATETIME), b(DATETIME);
    // The days alone still fit, since INT32_MAX + 0 is in range. The milliseconds reach exactly
    // 86400000 and carry one day, and that carry is what overflows.
    a.SetAsTimeStampValue({INT32_MAX, 86399999});
    b.SetAsTimeStampValue({0, 1});
    EXPECT_EQ(ErrorOf([&] { a.Add(b); }), "EIntOverflow: Integer overflow");
    // A product of milliseconds beyond int32 carries into the days instead of wrapping.
    a.SetAsTimeStampValue({1, 86400000 / 2});
    b.SetAsTimeStampValue({3, 4});
    // Days and milliseconds are multiplied separately: 1 * 3 = 3 days, and 43200000 * 4 =
    // 172800000 ms, which is exactly 2 more days with nothing left over.
    a.Multiply(b);
    EXPECT_EQ(a.GetAsTimeStampValue(), (TVellumTimeStamp{3 + 2, 0}));
}

TEST(VellumVariant, Negate)
{
    auto flag = Typed(LOGICAL, [](TVellumVariant& x) { x.SetAsBoolean(true); });
    flag->Negate();
    EXPECT_FALSE(flag->GetAsBoolean());
    auto i = Int32(5);
    i->Negate();
    EXPECT_EQ(i->GetAsInteger(), -5);
    auto cur = Typed(CURRENCY, [](TVellumVariant& x) { x.SetAsCurrency(2.5); });
    cur->Negate();
    EXPECT_EQ(cur->GetAsCurrency(), -2.5);
    auto ext = Typed(EXTENDED, [](TVellumVariant& x) { x.SetAsExtended(0.1L); });
    ext->Negate();
    EXPECT_EQ(ext->GetAsExtended(), -0.1L);
    TVellumVariant null(SIGNEDINT32);
    // Negating a NULL is not an error and leaves it NULL.
    null.Negate();
    EXPECT_TRUE(null.IsNull());

    EXPECT_EQ(ErrorOf([] { Str("abc")->Negate(); }),
              "Cannot invert value with not numeric type 'STRING' - Native error: 30123");
    EXPECT_EQ(ErrorOf([] { Typed(TIME, [](TVellumVariant& x) { x.SetAsTimeValue(1); })->Negate(); }),
              "Cannot invert value with not numeric type 'TIME' - Native error: 30123");
    // The positive counterpart of the minimum does not exist: int32 ends at 2147483647, one short
    // of what is needed. The same holds for -128 in int8 below.
    EXPECT_EQ(ErrorOf([] { Int32(INT32_MIN)->Negate(); }), "EIntOverflow: Integer overflow");
    EXPECT_EQ(ErrorOf([] { Typed(SIGNEDINT8, [](TVellumVariant& x) { x.SetAsShortInt(-128); })->Negate(); }),
              "ERangeError: Range check error");
    // Unsigned values keep their type, so only 0 can be negated.
    auto zero = Typed(UNSIGNEDINT16, [](TVellumVariant& x) { x.SetAsWord(0); });
    zero->Negate();
    EXPECT_EQ(zero->GetAsWord(), 0);
    // The value passes through the signed type of the same width: 5 becomes -5 there, and the cast
    // back to unsigned fails. 200 does not fit into that signed type at all, so the next case
    // fails one step earlier with a range error.
    EXPECT_EQ(ErrorOf([] { Typed(UNSIGNEDINT8, [](TVellumVariant& x) { x.SetAsByte(5); })->Negate(); }),
              "Cannot cast from 'SIGNEDINT8' to 'UNSIGNEDINT8' - Native error: 30051");
    EXPECT_EQ(ErrorOf([] { Typed(UNSIGNEDINT8, [](TVellumVariant& x) { x.SetAsByte(200); })->Negate(); }),
              "ERangeError: Range check error");
}

// ---------------------------------------------------------------------------------------------
// Stream form

TEST(VellumVariant, StreamForms)
{
    TVellumVariant null(SIGNEDINT32);
    // The form starts with a type byte and a flag byte, and a NULL ends there. A present value has
    // flag 0, then a 4-byte size with the low byte first, then the data.
    EXPECT_EQ(Bytes(null), (std::vector<uint8_t>{0x07, 0xFF}));
    auto five = Int32(5);
    EXPECT_EQ(Bytes(*five), (std::vector<uint8_t>{0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}));
    auto text = Str("ab");
    // The stored size of 3 covers the two letters and the terminator, which is written as well.
    EXPECT_EQ(Bytes(*text), (std::vector<uint8_t>{0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 0x00}));
    // A value flagged present but without data is written as NULL.
    TVellumVariant empty(STRING);
    empty.SetData(nullptr, 0, false, STRING);
    EXPECT_EQ(Bytes(empty), (std::vector<uint8_t>{0x03, 0xFF}));
}

TEST(VellumVariant, StreamRoundTrips)
{
    std::vector<std::unique_ptr<TVellumVariant>> values;
    values.push_back(Int32(-123456));
    values.push_back(Str("h\xC3\xA9llo"));
    values.push_back(Typed(WIDESTRING, [](TVellumVariant& x) { x.SetAsWideString(u"w\u00e9"); }));
    // 1e4000 is far outside the range of a double, so it survives only if the extended bytes are
    // stored as they are.
    values.push_back(Typed(EXTENDED, [](TVellumVariant& x) { x.SetAsExtended(1e4000L); }));
    values.push_back(Typed(DATETIME, [](TVellumVariant& x) { x.SetAsTimeStampValue({730120, 5}); }));
    values.push_back(Typed(LOGICAL, [](TVellumVariant& x) { x.SetAsBoolean(true); }));
    // Left without a value, so that the NULL form takes part in the round trip too.
    values.push_back(std::make_unique<TVellumVariant>(CURRENCY));
    for (auto& v : values) {
        SCOPED_TRACE(int(v->DataType));
        auto stream = StreamOf(Bytes(*v));
        TVellumVariant back(0);
        back.LoadFromStream(*stream);
        EXPECT_EQ(back.DataType, v->DataType);
        // Raw comparison is on so that two NULLs give crBothNull; otherwise they would count as
        // equal, and a lost value could not be told from a matching one.
        EXPECT_EQ(back.Compare(*v, true, false, false), v->IsNull() ? crBothNull : crEqual);
        // Loading has to consume exactly the bytes that saving wrote, or a value stored behind
        // this one would be read from the wrong place.
        EXPECT_EQ(stream->GetPosition(), stream->GetSize());
    }
    // Any non-zero flag byte reads as NULL.
    auto stream = StreamOf({0x07, 0x01});
    TVellumVariant v(0);
    v.LoadFromStream(*stream);
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.DataType, SIGNEDINT32);
}

// A stored size has to be checked before memory is taken for it, because damaged bytes can claim
// almost any length.
TEST(VellumVariant, BadStoredSizesAllocateNothing)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t code;
    };
    // The code tells which part failed: 10183 the type, 10184 the flag, 10185 the size field or a
    // size wrong for a fixed type, 10186 the data. The "size beyond the stream" case claims
    // 0x7F000000 bytes with 2 present, and the next one claims 3 with 2 present. A text must end
    // in a zero, and a wide text needs an even number of bytes.
    const Case cases[] = {
        {"negative size", {0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}, 10186},
        {"size beyond the stream", {0x03, 0x00, 0x00, 0x00, 0x00, 0x7F, 'a', 0}, 10186},
        {"size one beyond the stream", {0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 'a', 0}, 10186},
        {"fixed type of the wrong size", {0x07, 0x00, 0x02, 0x00, 0x00, 0x00, 5, 0}, 10185},
        {"text without its terminator", {0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 'a', 'b'}, 10186},
        {"wide text of odd size", {0x04, 0x00, 0x03, 0x00, 0x00, 0x00, 'a', 0, 0}, 10186},
        {"no type", {}, 10183},
        {"no flag", {0x07}, 10184},
        {"short size", {0x07, 0x00, 0x04, 0x00}, 10185},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = StreamOf(c.bytes);
        TVellumVariant v(STRING);
        // Gives the value a block to lose, so that a failed load can be seen to leave NULL and not
        // the old text.
        v.SetAsString("old");
        // Taken while the stream and the old text are both allocated. The stream lives until after
        // the last check, so its memory does not disturb the difference.
        const int64_t before = MemoryManager().AllocatedBytes();
        int32_t code = 0;
        std::string message;
        // Caught here and not through ErrorOf because the numeric code is needed as well as the
        // message.
        try {
            v.LoadFromStream(*stream);
        } catch (const EVellumException& e) {
            code = e.NativeError;
            message = e.Message;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_NE(message.find("Cannot read from stream"), std::string::npos) << message;
        EXPECT_TRUE(v.IsNull());
        // The old value was freed; nothing new stays allocated.
        EXPECT_EQ(MemoryManager().AllocatedBytes(), before - 4);
    }
}
