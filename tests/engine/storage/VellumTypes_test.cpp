/*
 * Pins the numeric type codes of the storage engine, the conversions between them and the byte
 * layout of copied values. The type table is checked row by row, and the results expected from the
 * three lookup tests agree with taking the first row that carries the wanted code, so reordering
 * rows can change lookups too. Further tests cover the classification predicates, the size of a
 * value in a record and the errors raised for bad input. The last group copies values into memory
 * manager blocks through a shared fixture, which holds the current block and its size and frees it
 * after each test.
 */
#include "engine/storage/VellumTypes.h"

#include "engine/storage/VellumMemory.h"

#include <gtest/gtest.h>
#include "tests/support/EngineErrors.h"

#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <vector>

using namespace vellum;

namespace {

using vellum::test_support::RaisedBy;
using vellum::test_support::Raised;

} // namespace

TEST(TSQLFieldType, RowsInOrder)
{
    // This has to stop the test on failure, because the loop below indexes 58 rows and would read
    // past the end of a shorter table.
    ASSERT_EQ(TSQLFieldType.size(), 58u);
    const char* names[58] = {
        "CHAR", "FIXEDCHAR", "STRING", "VARCHAR", "VARCHAR2", "WIDECHAR", "FIXEDWIDECHAR", "WIDESTRING",
        "WIDEVARCHAR", "SIGNEDINT16", "SMALLINT", "SIGNEDINT8", "SHORTINT", "SIGNEDINT32", "INTEGER",
        "SIGNEDINT64", "LARGEINT", "INT64", "UNSIGNEDINT16", "WORD", "UNSIGNEDINT8", "BYTE", "UNSIGNEDINT32",
        "CARDINAL", "AUTOINC", "AUTOINCSHORTINT", "AUTOINCSMALLINT", "AUTOINCINTEGER", "AUTOINCLARGEINT",
        "AUTOINCBYTE", "AUTOINCWORD", "AUTOINCCARDINAL", "FLOAT", "SINGLE", "DOUBLE", "EXTENDED", "LOGICAL",
        "BOOLEAN", "BOOL", "BIT", "CURRENCY", "MONEY", "DATE", "TIME", "DATETIME", "TIMESTAMP", "BYTES",
        "VARBYTES", "BLOB", "BLOB", "BLOB", "BLOB", "GRAPHIC", "MEMO", "CLOB", "FORMATTEDMEMO", "WIDEMEMO",
        "WIDECLOB"};
    // Several rows can share a field type, and their order then matters: FLOAT stands before
    // DOUBLE, both with 21, and the lookup tests expect 21 to be named FLOAT.
    const uint8_t fields[58] = {1, 1, 2, 2, 2, 3, 3, 4, 4, 6, 6, 5, 5, 7, 7, 8, 8, 8, 10, 10, 9, 9, 11, 11, 12,
                                13, 14, 15, 16, 17, 18, 19, 21, 20, 21, 22, 23, 23, 23, 23, 24, 24, 25, 26, 27, 28,
                                29, 30, 31, 31, 31, 31, 32, 33, 33, 34, 35, 35};
    // Base codes are numbered separately from field codes, although the two coincide at 1 and from
    // 4 to 11. STRING is field 2 but base 3, WIDECHAR is field 3 but base 2, and auto-increment
    // rows take the base of their integer type, so AUTOINCWORD is field 18 with base 10.
    const uint8_t bases[58] = {1, 1, 3, 3, 3, 2, 2, 4, 4, 6, 6, 5, 5, 7, 7, 8, 8, 8, 10, 10, 9, 9, 11, 11, 7,
                               5, 6, 7, 8, 9, 10, 11, 13, 12, 13, 14, 21, 21, 21, 21, 22, 22, 15, 16, 17, 17,
                               23, 24, 18, 18, 18, 18, 18, 19, 19, 19, 20, 20};
    using namespace tw;
    // The four BLOB rows agree in name, field type 31 and base type 18; only the platform type
    // tells them apart. That is how ftParadoxOle, ftTypedBinary and ftDBaseOle also find their way
    // back to field type 31.
    const TFieldType vcl[58] = {
        ftFixedChar, ftFixedChar, ftString, ftString, ftString, ftWideString, ftWideString, ftWideString,
        ftWideString, ftSmallint, ftSmallint, ftSmallint, ftSmallint, ftInteger, ftInteger, ftLargeint,
        ftLargeint, ftLargeint, ftWord, ftWord, ftWord, ftWord, ftLargeint, ftLargeint, ftAutoInc, ftAutoInc,
        ftAutoInc, ftAutoInc, ftLargeint, ftAutoInc, ftAutoInc, ftAutoInc, ftFloat, ftFloat, ftFloat, ftFloat,
        ftBoolean, ftBoolean, ftBoolean, ftBoolean, ftCurrency, ftCurrency, ftDate, ftTime, ftDateTime,
        ftTimeStamp, ftBytes, ftVarBytes, ftBlob, ftParadoxOle, ftTypedBinary, ftDBaseOle, ftGraphic, ftMemo,
        ftMemo, ftFmtMemo, ftMemo, ftMemo};
    for (size_t i = 0; i < 58; ++i) {
        // Failures report the row counted from 1, while the arrays are indexed from 0.
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(TSQLFieldType[i].Name, names[i]);
        EXPECT_EQ(TSQLFieldType[i].FieldType, fields[i]);
        EXPECT_EQ(TSQLFieldType[i].BaseType, bases[i]);
        EXPECT_EQ(TSQLFieldType[i].VCLType, vcl[i]);
    }
}

TEST(TFieldType, Ordinals)
{
    // The numeric values matter because the platform lookup test indexes its expectations by
    // ordinal, and the text of error 30289 contains the ordinal. Checking points spread over the
    // enumeration exposes an enumerator inserted or dropped before one of them, since it would
    // shift those that follow.
    EXPECT_EQ(tw::ftUnknown, 0);
    EXPECT_EQ(tw::ftBCD, 8);
    EXPECT_EQ(tw::ftAutoInc, 14);
    EXPECT_EQ(tw::ftFixedChar, 23);
    EXPECT_EQ(tw::ftWideString, 24);
    EXPECT_EQ(tw::ftLargeint, 25);
    EXPECT_EQ(tw::ftGuid, 35);
    EXPECT_EQ(tw::ftTimeStamp, 36);
    EXPECT_EQ(tw::ftFMTBcd, 37);
}

// Field type -> base data type, name and platform type, for every field type and both ends.
TEST(TypeMaps, ByFieldType)
{
    struct Case {
        uint8_t field;
        uint8_t base;
        const char* name;
        tw::TFieldType vcl;
    };
    using namespace tw;
    const Case cases[] = {
        {0, 0, "Unknown", ftUnknown},           {1, 1, "CHAR", ftFixedChar},
        {2, 3, "STRING", ftString},             {3, 2, "WIDECHAR", ftWideString},
        {4, 4, "WIDESTRING", ftWideString},     {5, 5, "SIGNEDINT8", ftSmallint},
        {6, 6, "SIGNEDINT16", ftSmallint},      {7, 7, "SIGNEDINT32", ftInteger},
        {8, 8, "SIGNEDINT64", ftLargeint},      {9, 9, "UNSIGNEDINT8", ftWord},
        {10, 10, "UNSIGNEDINT16", ftWord},      {11, 11, "UNSIGNEDINT32", ftLargeint},
        {12, 7, "AUTOINC", ftAutoInc},          {13, 5, "AUTOINCSHORTINT", ftAutoInc},
        {14, 6, "AUTOINCSMALLINT", ftAutoInc},  {15, 7, "AUTOINCINTEGER", ftAutoInc},
        {16, 8, "AUTOINCLARGEINT", ftLargeint}, {17, 9, "AUTOINCBYTE", ftAutoInc},
        {18, 10, "AUTOINCWORD", ftAutoInc},     {19, 11, "AUTOINCCARDINAL", ftAutoInc},
        {20, 12, "SINGLE", ftFloat},            {21, 13, "FLOAT", ftFloat},
        {22, 14, "EXTENDED", ftFloat},          {23, 21, "LOGICAL", ftBoolean},
        {24, 22, "CURRENCY", ftCurrency},       {25, 15, "DATE", ftDate},
        {26, 16, "TIME", ftTime},               {27, 17, "DATETIME", ftDateTime},
        {28, 17, "TIMESTAMP", ftTimeStamp},     {29, 23, "BYTES", ftBytes},
        {30, 24, "VARBYTES", ftVarBytes},       {31, 18, "BLOB", ftBlob},
        {32, 18, "GRAPHIC", ftGraphic},         {33, 19, "MEMO", ftMemo},
        {34, 19, "FORMATTEDMEMO", ftFmtMemo},   {35, 20, "WIDEMEMO", ftMemo},
        {36, 0, "Unknown", ftUnknown},          {255, 0, "Unknown", ftUnknown},
    };
    for (const auto& c : cases) {
        // Without the cast a uint8_t would be streamed as a character, not as a number.
        SCOPED_TRACE(static_cast<int>(c.field));
        EXPECT_EQ(GetBaseDataType(c.field), c.base);
        EXPECT_EQ(GetFieldTypeName(c.field), c.name);
        EXPECT_EQ(GetVCLTypeByFieldType(c.field), c.vcl);
    }
}

// This direction is not an inverse of the field type lookup, because several field types share a
// base type. TIMESTAMP is field 28 with base 17, but base 17 leads back to field 27, DATETIME;
// likewise AUTOINC, field 12, has base 7 and comes back as field 7.
TEST(TypeMaps, ByBaseType)
{
    struct Case {
        uint8_t base;
        uint8_t field;
        const char* name;
    };
    const Case cases[] = {
        {0, 0, "Unknown"},        {1, 1, "CHAR"},           {2, 3, "WIDECHAR"},       {3, 2, "STRING"},
        {4, 4, "WIDESTRING"},     {5, 5, "SIGNEDINT8"},     {6, 6, "SIGNEDINT16"},    {7, 7, "SIGNEDINT32"},
        {8, 8, "SIGNEDINT64"},    {9, 9, "UNSIGNEDINT8"},   {10, 10, "UNSIGNEDINT16"}, {11, 11, "UNSIGNEDINT32"},
        {12, 20, "SINGLE"},       {13, 21, "FLOAT"},        {14, 22, "EXTENDED"},     {15, 25, "DATE"},
        {16, 26, "TIME"},         {17, 27, "DATETIME"},     {18, 31, "BLOB"},         {19, 33, "MEMO"},
        {20, 35, "WIDEMEMO"},     {21, 23, "LOGICAL"},      {22, 24, "CURRENCY"},     {23, 29, "BYTES"},
        {24, 30, "VARBYTES"},     {25, 0, "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.base));
        EXPECT_EQ(GetFieldTypeByBaseType(c.base), c.field);
        EXPECT_EQ(GetBaseDataTypeName(c.base), c.name);
    }
}

TEST(TypeMaps, ByPlatformType)
{
    // 0 marks the platform types no row names: they raise 30289 with the ordinal.
    const uint8_t expected[38] = {0,  2,  6,  7,  10, 23, 21, 24, 0,  25, 26, 27, 29, 30, 12, 31, 33, 32, 34,
                                  31, 31, 31, 0,  1,  3,  8,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  28, 0};
    for (int t = 0; t < 38; ++t) {
        SCOPED_TRACE(t);
        auto vcl = static_cast<tw::TFieldType>(t);
        if (expected[t] != 0) {
            EXPECT_EQ(GetFieldTypeByVCLType(vcl), expected[t]);
        } else {
            auto r = RaisedBy([&] { GetFieldTypeByVCLType(vcl); });
            ASSERT_TRUE(r);
            EXPECT_EQ(r->code, 30289);
            EXPECT_EQ(r->message, "Unknown DataType: '" + std::to_string(t) + "' - Native error: 30289");
        }
    }
}

// Each predicate is tied to one of the two numberings, so passing the wrong kind of code gives a
// wrong answer without an error. For example, 20 is a wide memo as a base type but SINGLE as a
// field type, which is why IsWideStringBaseType accepts 20 while IsWideFieldType accepts 35.
TEST(TypeTests, TrueExactlyForTheirRanges)
{
    struct Case {
        const char* name;
        bool (*test)(uint8_t);
        std::set<int> trueFor;
    };
    const Case cases[] = {
        {"IsStringType", IsStringType, {1, 2, 3, 4}},
        {"IsVarStringBaseType", IsVarStringBaseType, {3, 4}},
        {"IsWideStringBaseType", IsWideStringBaseType, {2, 4, 20}},
        {"IsStringOrMemoBaseType", IsStringOrMemoBaseType, {1, 2, 3, 4, 19, 20}},
        {"IsBLOBBaseType", IsBLOBBaseType, {18, 19, 20}},
        {"IsNumericBaseType", IsNumericBaseType, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 22}},
        {"IsDateTimeBaseType", IsDateTimeBaseType, {15, 16, 17}},
        {"IsVarStringFieldType", IsVarStringFieldType, {2, 4}},
        {"IsWideFieldType", IsWideFieldType, {3, 4, 35}},
        {"IsBytesFieldType", IsBytesFieldType, {29, 30}},
        {"IsAutoincType", IsAutoincType, {12, 13, 14, 15, 16, 17, 18, 19}},
        {"IsBLOBType", IsBLOBType, {31, 32, 33, 34, 35}},
        {"IsSimpleFieldType", IsSimpleFieldType,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 20, 21, 22, 23, 24, 25, 26, 27, 28}},
    };
    for (const auto& c : cases) {
        // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not
        // end.
        for (int t = 0; t < 256; ++t) {
            EXPECT_EQ(c.test(static_cast<uint8_t>(t)), c.trueFor.count(t) == 1) << c.name << "(" << t << ")";
        }
    }
}

TEST(GetDataTypeSize, SizesInARecord)
{
    struct Case {
        uint8_t base;
        int32_t length;
        int32_t size;
    };
    // Strings include a terminator: CHAR of length 10 takes 10 + 1 = 11 bytes, and WIDECHAR takes
    // (10 + 1) * 2 = 22. BYTES and VARBYTES take just their length, so length 0 gives 0. The last
    // case is the longest STRING whose size still fits in an int32_t.
    const Case cases[] = {
        {1, 10, 11}, {1, 0, 1},   {2, 10, 22},  {3, 5, 6},    {4, 10, 22},  {5, 0, 1},   {6, 0, 2},
        {7, 0, 4},   {8, 0, 8},   {9, 0, 1},    {10, 0, 2},   {11, 0, 4},   {12, 0, 4},  {13, 0, 8},
        {14, 0, 10}, {15, 0, 4},  {16, 0, 4},   {17, 0, 8},   {18, 0, 8},   {19, 0, 8},  {20, 0, 8},
        {21, 0, 2},  {22, 0, 8},  {23, 5, 5},   {24, 7, 7},   {23, 0, 0},
        {7, 99, 4},  // fixed-size types ignore the length
        {3, INT32_MAX - 1, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.base) << "/" << c.length);
        EXPECT_EQ(GetDataTypeSize(c.base, c.length), c.size);
    }
}

TEST(GetDataTypeSize, UnknownTypeRaises30050)
{
    // Valid base codes run from 1 to 24, so these are the values just outside both ends and the
    // largest uint8_t. The message carries the name 'Unknown' and not the code, unlike error
    // 30289, which quotes the ordinal.
    for (int t : {0, 25, 255}) {
        auto r = RaisedBy([&] { GetDataTypeSize(static_cast<uint8_t>(t), 0); });
        ASSERT_TRUE(r) << t;
        EXPECT_EQ(r->code, 30050);
        EXPECT_EQ(r->message, "Unknown DataType: 'Unknown' - Native error: 30050");
    }
}

// A length read from a damaged definition must not wrap into a small or negative slot size.
TEST(GetDataTypeSize, LengthThatCannotDescribeASlotRaises)
{
    // The terminator makes the limits differ by type. WIDESTRING with INT32_MAX / 2 needs
    // (1073741823 + 1) * 2 = 2147483648 bytes, one more than INT32_MAX, and CHAR with length -1
    // would come out as a plausible 0 if only the result were checked for being negative.
    const std::pair<uint8_t, int32_t> cases[] = {{1, -1}, {3, -5}, {23, -1}, {2, INT32_MAX}, {4, INT32_MAX / 2},
                                                 {1, INT32_MAX}};
    for (auto [base, length] : cases) {
        auto r = RaisedBy([&] { GetDataTypeSize(base, length); });
        ASSERT_TRUE(r) << int(base) << "/" << length;
        EXPECT_EQ(r->code, 30050);
    }
}

// A test must end with destination either null or pointing to a live memory manager block, since
// TearDown frees whatever non-null pointer it finds. Only the last block is released here, so a
// test that makes several must free the earlier ones itself.
class CopyDataToNewMemoryTest : public testing::Test {
protected:
    void TearDown() override
    {
        if (destination) MemoryManager().FreeAndNillMem(destination);
    }
    std::vector<uint8_t> Bytes() const
    {
        auto* p = static_cast<const uint8_t*>(destination);
        return std::vector<uint8_t>(p, p + size);
    }
    void* destination = reinterpret_cast<void*>(1);  // must be reset by every call
    int32_t size = -1;
};

TEST_F(CopyDataToNewMemoryTest, AnsiStringWithTerminator)
{
    std::string text = "abc";
    // The source is the address of the std::string object, not of its characters; the type code
    // tells the callee how to read the pointer. Wide types are given a std::u16string in the same
    // way.
    CopyDataToNewMemory(BaseTypes::STRING, &text, destination, size);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(Bytes(), (std::vector<uint8_t>{'a', 'b', 'c', 0}));
    EXPECT_EQ(MemoryManager().GetMemSize(destination), 4);
}

TEST_F(CopyDataToNewMemoryTest, AnsiStringStopsAtFirstZero)
{
    // The explicit length 5 keeps the embedded zero in the string; building it from the literal
    // alone would already stop at "ab" and prove nothing about the copy.
    std::string text("ab\0cd", 5);
    CopyDataToNewMemory(BaseTypes::CHAR, &text, destination, size);
    EXPECT_EQ(Bytes(), (std::vector<uint8_t>{'a', 'b', 0}));
}

// An empty string yields a null pointer and size 0, not a block holding just a terminator. This
// differs from GetDataTypeSize, which still counts 1 byte for a CHAR of length 0.
TEST_F(CopyDataToNewMemoryTest, EmptyStringGivesNoBlock)
{
    std::string empty;
    std::u16string wideEmpty;
    CopyDataToNewMemory(BaseTypes::STRING, &empty, destination, size);
    EXPECT_EQ(destination, nullptr);
    EXPECT_EQ(size, 0);
    // Setting the marker again lets the second call prove that it clears the pointer itself, as
    // the first call has already left it null.
    destination = reinterpret_cast<void*>(1);
    CopyDataToNewMemory(BaseTypes::WIDECHAR, &wideEmpty, destination, size);
    EXPECT_EQ(destination, nullptr);
    EXPECT_EQ(size, 0);
}

TEST_F(CopyDataToNewMemoryTest, WideStringAsUtf16LittleEndian)
{
    std::u16string text = u"A\u20ac";  // 'A', euro sign
    CopyDataToNewMemory(BaseTypes::WIDESTRING, &text, destination, size);
    EXPECT_EQ(size, 6);
    // Two code units and a two-byte terminator make 6 bytes; the euro sign U+20AC is stored low
    // byte first, as AC 20.
    EXPECT_EQ(Bytes(), (std::vector<uint8_t>{0x41, 0x00, 0xAC, 0x20, 0x00, 0x00}));
}

TEST_F(CopyDataToNewMemoryTest, FixedSizeValues)
{
    long double extended = 1.5L;
    CopyDataToNewMemory(BaseTypes::EXTENDED, &extended, destination, size);
    ASSERT_EQ(size, 10);
    // Only the 10 bytes of the extended value are compared, because a long double can occupy more
    // storage than that, with padding behind the value.
    EXPECT_EQ(std::memcmp(destination, &extended, 10), 0);
    // The next call overwrites destination, so the first block has to be released here or it would
    // leak.
    MemoryManager().FreeAndNillMem(destination);

    int32_t number = -2;
    CopyDataToNewMemory(BaseTypes::SIGNEDINT32, &number, destination, size);
    EXPECT_EQ(Bytes(), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
}

// These types are passed over quietly: codes 0 and 25 raise 30050 in GetDataTypeSize but must not
// throw here, and BYTES and VARBYTES get no block although raw data is supplied.
TEST_F(CopyDataToNewMemoryTest, NoBlockForBytesOrUnknownTypes)
{
    uint8_t raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int64_t before = MemoryManager().AllocatedBytes();
    for (uint8_t t : {BaseTypes::BYTES, BaseTypes::VARBYTES, uint8_t{0}, uint8_t{25}}) {
        destination = reinterpret_cast<void*>(1);
        size = -1;
        EXPECT_NO_THROW(CopyDataToNewMemory(t, raw, destination, size)) << int(t);
        EXPECT_EQ(destination, nullptr) << int(t);
        EXPECT_EQ(size, 0) << int(t);
    }
    // An unchanged total shows that no call allocated a block and then dropped its pointer, which
    // the null checks alone would miss.
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}
