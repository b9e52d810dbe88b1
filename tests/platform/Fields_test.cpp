// Field values in their buffer formats, read and written through a list dataset of the tests'
// own.
#include "platform/Fields.h"

#include "platform/DataSet.h"
#include "platform/DatabaseErrors.h"
#include "tests/support/ListDataSet.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tw;
using tw::test_support::ListDataSet;

namespace {

// Gives each test a dataset with one column per field type and a single row that is already in
// edit mode, so a test can write to a field at once. The row starts with every field NULL. Tests
// that call Post leave edit mode behind and only read afterwards.
class FieldValues : public ::testing::Test {
protected:
    FieldValues()
        : ds({{"s", ftString, 5},      {"w", ftWideString, 3}, {"i", ftInteger},  {"small", ftSmallint},
              {"word", ftWord},        {"big", ftLargeint},    {"f", ftFloat},    {"money", ftCurrency},
              {"b", ftBoolean},        {"d", ftDate},          {"t", ftTime},     {"dt", ftDateTime},
              {"bytes", ftBytes, 3},   {"memo", ftMemo},       {"blob", ftBlob}})
    {
        // The row has to exist before Edit, which works on the current row of an open dataset.
        ds.Add({});
        ds.Open();
        ds.Edit();
    }
    TField* F(const char* name) { return ds.FieldByName(name); }

    // The bytes the field hands over in its buffer format.
    std::vector<uint8_t> Raw(const char* name)
    {
        // The buffer is sized by the field's own DataSize, so the length of the result is part of
        // what a test compares.
        TField* field = F(name);
        std::vector<uint8_t> bytes(static_cast<size_t>(field->DataSize()));
        EXPECT_TRUE(field->GetData(bytes.data()));
        return bytes;
    }

    ListDataSet ds;
};

} // namespace

TEST_F(FieldValues, DefaultFieldsHaveTheClassOfTheirType)
{
    EXPECT_NE(dynamic_cast<TStringField*>(F("s")), nullptr);
    EXPECT_NE(dynamic_cast<TWideStringField*>(F("w")), nullptr);
    EXPECT_NE(dynamic_cast<TSmallintField*>(F("small")), nullptr);
    EXPECT_NE(dynamic_cast<TLargeintField*>(F("big")), nullptr);
    EXPECT_NE(dynamic_cast<TCurrencyField*>(F("money")), nullptr);
    EXPECT_NE(dynamic_cast<TDateField*>(F("d")), nullptr);
    EXPECT_NE(dynamic_cast<TMemoField*>(F("memo")), nullptr);
    EXPECT_NE(dynamic_cast<TBlobField*>(F("blob")), nullptr);
    for (TField* field : ds.Fields()) EXPECT_TRUE(field->IsNull()) << field->FieldName();
}

TEST_F(FieldValues, TextsRoundTripThroughEveryType)
{
    struct Case {
        const char* field;
        const char* text;
        const char* back;
    };
    // The number cases sit at the limits of their types where rounding or a wrong sign would show:
    // 9223372036854775807 passed through a double would come back as 9223372036854775808. The
    // boolean cases show that short and upper-case forms are read, but the answer is spelled True
    // or False.
    const Case cases[] = {
        {"s", "abc", "abc"},           {"i", "-42", "-42"},
        {"small", "-32768", "-32768"}, {"word", "65535", "65535"},
        {"big", "9223372036854775807", "9223372036854775807"},
        {"f", "0.1", "0.1"},           {"money", "2.25", "2.25"},
        {"b", "t", "True"},            {"b", "FALSE", "False"},
        {"d", "2001-01-01", "2001-01-01"},
        {"t", "13:05:00.250", "13:05:00.250"},
        {"dt", "2001-01-01 13:05:00", "2001-01-01 13:05:00"},
        {"memo", "long text", "long text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.text);
        F(c.field)->SetAsString(c.text);
        EXPECT_EQ(F(c.field)->AsString(), c.back);
        EXPECT_FALSE(F(c.field)->IsNull());
    }
    ds.Post();  // and they survive the store
    EXPECT_EQ(F("big")->AsLargeInt(), INT64_MAX);
    EXPECT_EQ(F("memo")->AsString(), "long text");
    // The value keeps its currency type in the variant and does not turn into a plain double.
    EXPECT_EQ(F("money")->Value(), Variant(VariantCurrency{2.25}));
}

TEST_F(FieldValues, BufferFormatsAreTheEnginesStoredForms)
{
    F("d")->SetAsDateTime(EncodeDate(2001, 1, 1));
    int32_t day;
    // The vector returned by Raw lives until the end of the full expression, so its data is still
    // valid during the copy.
    std::memcpy(&day, Raw("d").data(), 4);
    // The stored day counts 0001-01-01 as day 1, while TDateTime has it at -693593, so the two
    // differ by 693594: 36892 + 693594 = 730486.
    EXPECT_EQ(day, 730486);
    F("dt")->SetAsDateTime(EncodeDate(2001, 1, 1) + 0.5);
    int32_t stamp[2];
    std::memcpy(stamp, Raw("dt").data(), 8);
    EXPECT_EQ(stamp[0], 730486);
    // The second half of a timestamp is milliseconds since midnight: 0.5 * 86400000 = 43200000. A
    // time field stores the same unit, so 1 s and 5 ms below give 1005.
    EXPECT_EQ(stamp[1], 43200000);
    F("t")->SetAsDateTime(EncodeTime(0, 0, 1, 5));
    std::memcpy(&day, Raw("t").data(), 4);
    EXPECT_EQ(day, 1005);
    F("w")->SetAsString("\xC3\xA9x");
    // Three UTF-16 units and a closing zero unit make 8 bytes, low byte first; the two UTF-8 bytes
    // of the first character become the single unit 0x00E9, and the unused rest is zero.
    EXPECT_EQ(Raw("w"), (std::vector<uint8_t>{0xE9, 0, 'x', 0, 0, 0, 0, 0}));
    F("b")->SetAsBoolean(true);
    // True is stored as 16 bits, all of them set, not as the number 1.
    EXPECT_EQ(Raw("b"), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(FieldValues, TextsAreCutToTheSizeWithoutSplittingACharacter)
{
    F("s")->SetAsString("abcd\xC3\xA9");  // 6 bytes into 5: the two-byte character goes whole
    EXPECT_EQ(F("s")->AsString(), "abcd");
    F("w")->SetAsString("ab\xF0\x9F\x98\x80");  // a surrogate pair does not fit the third unit
    EXPECT_EQ(F("w")->AsString(), "ab");
    F("bytes")->SetAsString("a");
    // Text shorter than a fixed-size byte field is filled up with zeros.
    EXPECT_EQ(F("bytes")->Value(), Variant(VariantBytes{'a', 0, 0}));
}

TEST_F(FieldValues, ValuesOutsideTheTypeAreRefused)
{
    try {
        F("small")->SetAsInteger(40000);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "40000 is not a valid value for field 'small'. The allowed range is -32768 to 32767");
    }
    try {
        F("b")->SetAsString("maybe");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "'maybe' is not a valid boolean value for field 'b'");
    }
    try {
        F("i")->AsBoolean();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Cannot access field 'i' as type Boolean");
    }
    // Text that is no number raises the conversion error, not the database error that a number out
    // of range raises above.
    EXPECT_THROW(F("i")->SetAsString("x1"), EConvertError);
    // 2^40 fits 64 bits but not 32. Its low 32 bits are all zero, so a conversion that merely cut
    // it would quietly return 0.
    F("big")->SetAsLargeInt(int64_t(1) << 40);
    EXPECT_THROW(F("big")->AsInteger(), ERangeError);
}

TEST_F(FieldValues, VariantsAndAssignmentKeepNulls)
{
    F("i")->SetValue(Variant(int64_t(7)));
    F("f")->SetValue(Variant("2.5"));
    F("s")->SetValue(Variant(std::u16string(u"hi")));
    // Each value comes back in the field's own type, whatever variant was put in: the int64 as
    // int32, the text "2.5" as a double, the UTF-16 text as a plain string.
    EXPECT_EQ(F("i")->Value(), Variant(int32_t(7)));
    EXPECT_EQ(F("f")->Value(), Variant(2.5));
    EXPECT_EQ(F("s")->Value(), Variant("hi"));
    F("small")->Assign(*F("i"));
    EXPECT_EQ(F("small")->AsInteger(), 7);
    // Nothing has written to "big", so it is still NULL; the target must not keep its earlier 7 or
    // turn it into 0.
    F("small")->Assign(*F("big"));  // a NULL source clears
    EXPECT_TRUE(F("small")->IsNull());
    F("i")->SetValue(Variant::Null());
    EXPECT_EQ(F("i")->Value(), Variant::Null());
    EXPECT_EQ(F("i")->AsString(), "");
}

TEST_F(FieldValues, ValidateSeesTheNewValueAndChangeFollowsTheWrite)
{
    std::vector<std::string> heard;
    // Inside OnValidate the field already reads as the new value, though nothing is written yet;
    // that is how a handler can judge it.
    F("i")->OnValidate = [&](TField& f) { heard.push_back("validate " + f.AsString()); };
    F("i")->OnChange = [&](TField& f) { heard.push_back("change " + f.AsString()); };
    F("i")->SetAsInteger(3);
    F("i")->SetAsInteger(4);
    EXPECT_EQ(heard, (std::vector<std::string>{"validate 3", "change 3", "validate 4", "change 4"}));
    F("i")->OnValidate = [](TField& f) {
        if (f.AsInteger() < 0) throw EDatabaseError("negative");
    };
    EXPECT_THROW(F("i")->SetAsInteger(-1), EDatabaseError);
    // The exception from OnValidate stops the write, and the field reads as the last accepted
    // value again, not as the -1 the handler saw.
    EXPECT_EQ(F("i")->AsInteger(), 4);
}

TEST_F(FieldValues, ReadOnlyFieldsRefuseWrites)
{
    F("i")->ReadOnly = true;
    try {
        F("i")->SetAsInteger(1);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'i' cannot be modified");
    }
}

TEST_F(FieldValues, BlobFieldsGoThroughStreamsAndCountAsModified)
{
    auto* memo = static_cast<TBlobField*>(F("memo"));
    memo->SetAsString("first");
    EXPECT_TRUE(memo->Modified);
    EXPECT_EQ(memo->AsString(), "first");
    memo->SetAsString("");  // modified and empty: NULL
    EXPECT_TRUE(memo->IsNull());
    // The zero in the middle shows that the length is kept and the bytes are not treated as
    // zero-terminated text.
    F("blob")->SetValue(Variant(VariantBytes{1, 0, 2}));
    EXPECT_EQ(F("blob")->Value(), Variant(VariantBytes{1, 0, 2}));
    ds.Post();
    EXPECT_FALSE(memo->Modified);  // the post cleared it
    EXPECT_EQ(F("blob")->Value(), Variant(VariantBytes{1, 0, 2}));
}

TEST(Fields, AFieldWithoutDatasetSaysSo)
{
    TIntegerField field(nullptr);
    field.SetFieldName("lonely");
    try {
        field.AsInteger();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'lonely' has no dataset");
        // The exception carries the field itself, so a handler can tell which component failed
        // without reading the message.
        EXPECT_EQ(e.Component, &field);
    }
}

TEST(Fields, FieldListRefusesDuplicateNamesAndOutOfRangePositions)
{
    ListDataSet ds({{"a", ftInteger}});
    auto* first = new TIntegerField(&ds);
    // The name is set before the field joins the dataset, because joining is what checks it
    // against the others. Case does not count, so "A" clashes with "a".
    first->SetFieldName("a");
    first->SetDataSet(&ds);
    auto* second = new TIntegerField(&ds);
    second->SetFieldName("A");
    try {
        second->SetDataSet(&ds);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Duplicate field name 'A'");
    }
    try {
        // The refused field did not enter the list: only position 0 is taken, and 1 is already out
        // of range.
        ds.Fields()[1];
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field index out of range");
    }
    delete first;  // a freed field leaves the list
    EXPECT_EQ(ds.FieldCount(), 0);
}
