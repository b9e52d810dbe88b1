/*
 * Checks how a record packer turns a fixed-layout record into a compact byte string and back. The
 * fixture builds a table of six fields and the helpers make records that start out entirely NULL,
 * with fields filled one by one. Packing writes the null bitmap, then the present fields in order,
 * with texts behind a length. Unpacking must restore the fixed layout with unused bytes zeroed,
 * and must refuse bytes that do not make up exactly one record.
 */
#include "engine/storage/VellumPackedRecords.h"

#include "engine/storage/VellumBase.h"
#include "engine/storage/VellumBaseEngine.h"
#include "engine/storage/VellumTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vellum;

namespace {

using Bytes = std::vector<uint8_t>;

// Id INTEGER, Name VARCHAR(20), Wide WIDEVARCHAR(3), Long VARCHAR(300), Body MEMO, Raw BYTES(3).
class PackedRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto add = [&](const char* name, uint8_t type, int32_t size = 0) {
            TVellumFieldDef* f = defs.Add();
            f->Name = name;
            f->SetFieldType(type, size);
        };
        add("Id", FieldTypes::Integer);
        add("Name", FieldTypes::Varchar, 20);
        add("Wide", FieldTypes::WideVarchar, 3);
        add("Long", FieldTypes::Varchar, 300);
        add("Body", FieldTypes::Memo);
        add("Raw", FieldTypes::Bytes, 3);
        // Offsets exist only after this call, so it has to follow the last added field. The
        // helpers and the record size below depend on them.
        defs.CalcRecordLayout();
        const TVellumFieldDef& last = *defs.Field(defs.Count() - 1);
        // The fields lie in order, so the record ends where the data of the last one ends.
        size = last.BufferOffset + last.DataSize;
    }

    // A record with every field NULL but those set.
    Bytes Record() const
    {
        Bytes record(static_cast<size_t>(size), 0);
        // A set bit means NULL. Set clears the bit of a field when it writes the value.
        for (int32_t i = 0; i < defs.Count(); ++i) SetBufferBit(true, i, record.data());
        return record;
    }
    void Set(Bytes& record, int32_t fieldNo, const void* value, size_t bytes) const
    {
        SetBufferBit(false, fieldNo, record.data());
        std::memcpy(record.data() + defs.Field(fieldNo)->BufferOffset, value, bytes);
    }

    Bytes Packed(const TVellumRecordPacker& packer, const Bytes& record) const
    {
        Bytes out(static_cast<size_t>(packer.MaxPackedSize()));
        // The buffer is sized for the largest possible result first, because Pack is given no
        // limit, and is then cut to the length Pack returns.
        out.resize(static_cast<size_t>(packer.Pack(record.data(), out.data())));
        return out;
    }

    TVellumFieldDefs defs;
    int32_t size = 0;
};

TEST_F(PackedRecords, TextsTakeTheirLengthNullAndBlobFieldsNothing)
{
    const TVellumRecordPacker packer(defs, size);
    Bytes record = Record();
    const int32_t id = 7;
    Set(record, 0, &id, 4);
    Set(record, 1, "pear\0stale", 10);            // bytes after the terminator are not kept
    Set(record, 2, "h\0i\0\0\0x\0", 8);           // UTF-16LE "hi"
    Set(record, 3, std::string(280, 'L').c_str(), 281);
    Set(record, 4, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);  // a BLOB reference
    const Bytes packed = Packed(packer, record);

    // Six fields need six bits, so the bitmap is one byte.
    Bytes expected(record.begin(), record.begin() + 1);  // the null bitmap
    expected.insert(expected.end(), {7, 0, 0, 0});      // Id
    expected.insert(expected.end(), {4, 'p', 'e', 'a', 'r'});
    // The length of a wide text counts bytes, not characters: two UTF-16 units give 4. The
    // terminator is not stored.
    expected.insert(expected.end(), {4, 'h', 0, 'i', 0});
    // The size of the length depends on the field, not on the text at hand. It is stored low byte
    // first: 24 + 1 * 256 = 280.
    expected.insert(expected.end(), {24, 1});             // 280 in two bytes: the field is over 255
    expected.insert(expected.end(), 280, 'L');
    EXPECT_EQ(packed, expected);  // Body (a BLOB) and Raw (NULL) add nothing

    // The filler makes a byte that Unpack leaves unwritten differ from the expected zero.
    Bytes back(static_cast<size_t>(size), 0xEE);
    ASSERT_TRUE(packer.Unpack(packed.data(), static_cast<int32_t>(packed.size()), back.data()));
    Bytes clean = record;
    // Ten bytes were set: four letters, the terminator and five stale ones. After the letters six
    // remain, and they must come back as zeros.
    std::memset(clean.data() + defs.Field(1)->BufferOffset + 4, 0, 6);  // past the terminator
    std::memset(clean.data() + defs.Field(2)->BufferOffset + 4, 0, 4);
    std::memset(clean.data() + defs.Field(4)->BufferOffset, 0, 8);      // the BLOB's reference
    EXPECT_EQ(back, clean);
}

TEST_F(PackedRecords, ATextFillingItsFieldIsCutToLeaveRoomForItsTerminator)
{
    const TVellumRecordPacker packer(defs, size);
    Bytes record = Record();
    // The text takes up the whole data area with no terminator, so the last character must give
    // way and the result is one shorter than the input.
    const std::string full(static_cast<size_t>(defs.Field(1)->DataSize), 'x');
    Set(record, 1, full.data(), full.size());
    const Bytes packed = Packed(packer, record);
    Bytes back(static_cast<size_t>(size));
    ASSERT_TRUE(packer.Unpack(packed.data(), static_cast<int32_t>(packed.size()), back.data()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data() + defs.Field(1)->BufferOffset)), full.substr(1));
}

TEST_F(PackedRecords, BytesThatAreNotOneRecordAreRefused)
{
    const TVellumRecordPacker packer(defs, size);
    Bytes record = Record();
    Set(record, 1, "pear", 5);
    Set(record, 2, "h\0i\0\0\0", 6);
    const Bytes good = Packed(packer, record);
    // Offset 0 holds the bitmap, 1 the length of the name and 2 to 5 its letters. The wide text
    // starts at 6 with its length and four bytes, so the record takes 11 bytes.
    const size_t name = 1, wide = name + 5;
    ASSERT_EQ(good.size(), wide + 5);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    // Each case departs from the good bytes in one place. Clearing the bitmap in the last one
    // marks all six fields present, although the bytes for Id and others were not stored.
    const Case cases[] = {
        {"shorter than the bitmap", {}},
        {"cut in a text", Bytes(good.begin(), good.end() - 1)},
        {"a byte too many", [&] { Bytes b = good; b.push_back(0); return b; }()},
        {"a text longer than its field leaves room for", with(name, 21)},
        {"a wide text of an odd length", with(wide, 3)},
        {"a field marked present that is not there", with(0, 0)},
    };
    Bytes back(static_cast<size_t>(size));
    for (const Case& c : cases)
        EXPECT_FALSE(packer.Unpack(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), back.data())) << c.what;
    // The good bytes still unpack into the same target, so the refusals above are due to the
    // damage and leave nothing behind in the packer.
    EXPECT_TRUE(packer.Unpack(good.data(), static_cast<int32_t>(good.size()), back.data()));
}

} // namespace
