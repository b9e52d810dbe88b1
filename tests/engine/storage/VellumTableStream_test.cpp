#include "engine/storage/VellumTableStream.h"

#include "engine/storage/VellumBTreeIndex.h"
#include "engine/storage/VellumChecksum.h"
#include "engine/storage/VellumCompression.h"
#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumStreams.h"
#include "platform/Collation.h"
#include "platform/Files.h"
#include "tests/engine/storage/VellumTableTestSupport.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/MemoryLimit.h"
#include "tests/support/StoredForms.h"
#include "tests/support/StoredOrders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>
#include <unistd.h>

using namespace vellum;
using vellum::test_support::OrdersIn;
using vellum::test_support::RaisedBy;
using vellum::test_support::StoredOrders;
using vellum::test_support::TestCursor;
using vellum::test_support::TestSession;
using vellum::test_support::WithOrders;

namespace {

using Bytes = std::vector<uint8_t>;

// A BLOB buffer as the table keeps it: 12 head bytes (block count, uncompressed size), then
// the stored bytes.
uint32_t MakeBlob(const std::string& text)
{
    auto* p = static_cast<uint8_t*>(MemoryManager().GetMem(12 + static_cast<int64_t>(text.size())));
    const int32_t blocks = 1;
    const int64_t size = static_cast<int64_t>(text.size());
    std::memcpy(p, &blocks, 4);
    std::memcpy(p + 4, &size, 8);
    std::memcpy(p + 12, text.data(), text.size());
    return RegisterBlobBuffer(p);
}

Bytes Content(TVellumMemoryStream& stream)
{
    const auto* p = static_cast<const uint8_t*>(stream.Memory());
    return Bytes(p, p + stream.GetSize());
}

void Fill(TVellumMemoryStream& stream, const Bytes& bytes)
{
    stream.SetSize(0);
    stream.Seek(0, tw::soBeginning);
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.Seek(0, tw::soBeginning);
}

int64_t Int64At(const Bytes& bytes, size_t at)
{
    int64_t v;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
}

void PutDouble(Bytes& bytes, size_t at, double v)
{
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    std::memcpy(bytes.data() + at, &bits, 8);
}

// One record as the store holds it.
struct Row {
    int32_t Slot = 0;
    std::optional<int32_t> Id;
    std::string Name;
    int64_t Seq = 0;
    std::optional<std::string> Body;
    std::optional<std::string> Data;
    bool operator==(const Row&) const = default;
};

// Fields: Id INTEGER, Name VARCHAR(20), Seq AUTOINC, Body MEMO, Data BLOB. Indexes on Name and
// on Id when asked for.
class TableStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterBTreeIndex();
        database.RegisterSession(&session);
        cursor.Session = &session;
        cursor.InMemory = true;
        liveBlobs = BlobRegistry().LiveCount();
    }
    void TearDown() override
    {
        Detach();
        tw::ResetCollationLocale();
    }

    static void AddField(TVellumFieldDefs& defs, const char* name, uint8_t type, int32_t size = 0)
    {
        TVellumFieldDef* f = defs.Add();
        f->Name = name;
        f->SetFieldType(type, size);
    }

    TVellumMemoryTableData* Create(const std::string& name, bool withIndexes, bool withBlobs = true,
                                   TVellumMemoryDatabaseData* in = nullptr)
    {
        Detach();
        cursor.TableName = name;
        TVellumFieldDefs fields;
        AddField(fields, "Id", FieldTypes::Integer);
        AddField(fields, "Name", FieldTypes::Varchar, 20);
        AddField(fields, "Seq", FieldTypes::AutoInc);
        if (withBlobs) {
            AddField(fields, "Body", FieldTypes::Memo);
            AddField(fields, "Data", FieldTypes::BLOB);
        }
        TVellumIndexDefs indexes;
        if (withIndexes) {
            TVellumIndexDef* byName = indexes.Add();
            byName->Name = "ByName";
            byName->SetColumnCount(1);
            byName->Column(0).FieldName = "Name";
            TVellumIndexDef* byId = indexes.Add();
            byId->Name = "ById";
            byId->SetColumnCount(1);
            byId->Column(0).FieldName = "Id";
        }
        TVellumConstraintDefs constraints;
        auto* table = static_cast<TVellumMemoryTableData*>((in ? in : &database)->GetTableData(&cursor));
        table->CreateTable(&cursor, fields, indexes, constraints);
        Attach(table);
        return table;
    }

    void Attach(TVellumMemoryTableData* table)
    {
        Detach();
        cursor.TableName = table->TableName;
        cursor.TableFieldDefs.Assign(table->FieldManager->FieldDefs);
        table->GetRecordLayout(&cursor);
        table->AttachCursor(&cursor);
        cursor.RecordBuffer = cursor.AllocRecordBuffer();
        attached = table;
    }
    void Detach()
    {
        if (!attached) return;
        attached->DetachCursor(&cursor);
        cursor.FreeRecordBuffer(cursor.RecordBuffer);
        cursor.RecordBuffer = nullptr;
        attached = nullptr;
    }

    // Inserts through the attached table; nullopt fields stay NULL.
    TVellumRecordID Insert(std::optional<int32_t> id, const std::optional<std::string>& name,
                           std::optional<std::string> body = std::nullopt, std::optional<std::string> data = std::nullopt)
    {
        TVellumMemoryTableData* table = attached;
        const TVellumFieldDefs& defs = table->FieldManager->FieldDefs;
        std::memset(cursor.RecordBuffer, 0, static_cast<size_t>(cursor.RecordDataSize));
        for (int32_t i = 0; i < defs.Count(); ++i) SetBufferBit(true, i, cursor.RecordBuffer);
        if (id) SetRecordFieldData(0, defs, &*id, cursor.RecordBuffer);
        if (name) SetRecordFieldData(1, defs, name->c_str(), cursor.RecordBuffer);
        table->InitNewRecord(&cursor, cursor.RecordBuffer, true);
        auto setBlob = [&](int32_t fieldNo, const std::optional<std::string>& text) {
            if (!text) return;
            const TVellumFieldDef& field = *defs.Field(fieldNo);
            SetBufferBit(false, fieldNo, cursor.RecordBuffer);
            SetBlobHandle(cursor.RecordBuffer, field, MakeBlob(*text));
            SetBlobMarker(cursor.RecordBuffer, field, BlobOwnedByRecordBuffer);
        };
        if (defs.Count() > 3) {
            setBlob(3, body);
            setBlob(4, data);
        }
        EXPECT_TRUE(table->InsertRecord(&cursor));
        return cursor.CurrentRecordID;
    }

    void Delete(const TVellumRecordID& id)
    {
        cursor.CurrentRecordID = id;
        cursor.AtBegin = false;
        cursor.AtEnd = false;
        EXPECT_TRUE(attached->DeleteRecord(&cursor));
    }

    // A table with holes, NULLs, autoinc values and BLOBs (one record with only its second
    // BLOB field set).
    TVellumMemoryTableData* Sample(const std::string& name, bool withIndexes, bool withBlobs = true)
    {
        TVellumMemoryTableData* table = Create(name, withIndexes, withBlobs);
        std::vector<TVellumRecordID> ids;
        const char* names[] = {"pear", "apple", "fig", "kiwi", "date", "lime", "plum", "Apple"};
        for (int i = 0; i < 8; ++i) {
            std::optional<int32_t> id = i == 5 ? std::nullopt : std::optional<int32_t>(100 - i * 7);
            std::optional<std::string> body =
                i % 3 == 0 ? std::nullopt : std::optional<std::string>(std::string(static_cast<size_t>(i * 40), 'a' + i));
            std::optional<std::string> data = i % 2 == 0 ? std::optional<std::string>("data-" + std::to_string(i)) : std::nullopt;
            ids.push_back(Insert(id, names[i], body, data));
        }
        Delete(ids[2]);
        Delete(ids[6]);
        Detach();
        return table;
    }

    static std::vector<Row> Rows(TVellumMemoryTableData* table)
    {
        std::vector<Row> rows;
        TVellumMemoryRecordManager* store = table->Store();
        const TVellumFieldDefs& defs = table->FieldManager->FieldDefs;
        if (store->GetRecordCount() == 0) return rows;
        for (int32_t s = store->LowestSlot(); s <= store->HighestSlot(); ++s) {
            if (store->SlotFree(s)) continue;
            const uint8_t* record = store->RecordAt(s);
            Row row;
            row.Slot = s;
            int32_t id = 0;
            if (GetRecordFieldData(0, defs, &id, record)) row.Id = id;
            char name[64] = {};
            if (GetRecordFieldData(1, defs, name, record)) row.Name = name;
            int32_t seq = 0;
            if (GetRecordFieldData(2, defs, &seq, record)) row.Seq = seq;
            auto blob = [&](int32_t fieldNo) -> std::optional<std::string> {
                if (defs.Count() <= fieldNo || GetBufferBit(fieldNo, record)) return std::nullopt;
                const auto* p = static_cast<const uint8_t*>(BlobRegistry().Resolve(GetBlobHandle(record, *defs.Field(fieldNo))));
                if (!p) return std::string("<missing>");
                const int64_t size = MemoryManager().GetMemSize(p);
                return std::string(reinterpret_cast<const char*>(p + 12), static_cast<size_t>(size - 12));
            };
            row.Body = blob(3);
            row.Data = blob(4);
            rows.push_back(row);
        }
        return rows;
    }

    // Names in the order of an index.
    static std::vector<std::string> NamesByIndex(TVellumMemoryTableData* table, const char* indexName)
    {
        std::vector<std::string> names;
        const TVellumIndexDef* def = table->IndexManager->IndexDefs.FindByName(indexName);
        EXPECT_NE(def, nullptr);
        if (!def) return names;
        std::vector<uint8_t> buffer(static_cast<size_t>(table->RecordDataSize()));
        TVellumRecordRequest request;
        request.Mode = grmNext;
        request.IndexID = def->ObjectID;
        request.AtBegin = true;
        request.RecordBuffer = buffer.data();
        for (;;) {
            table->ReadTableRecord(-2, request);
            if (request.Result != grOK) break;
            char name[64] = {};
            GetRecordFieldData(1, table->FieldManager->FieldDefs, name, buffer.data());
            names.push_back(name);
            request.AtBegin = false;
            request.AtEnd = false;
        }
        return names;
    }

    // The paged form (3.02) unless asked for another: most of the stored layout checked below is
    // that form's, which the files of earlier builds have.
    static Bytes Saved(TVellumMemoryTableData* table, uint8_t algorithm = caNONE, uint8_t level = 0,
                       TVellumTableStreamForm form = TVellumTableStreamForm::Paged)
    {
        TVellumMemoryStream stream;
        TVellumTableStream::Save(*table, stream, algorithm, 0, level, form);
        return Content(stream);
    }
    static Bytes SavedCompact(TVellumMemoryTableData* table) { return Saved(table, caNONE, 0, kCompact); }
    static constexpr TVellumTableStreamForm kCompact = TVellumTableStreamForm::Compact;
    static constexpr TVellumTableStreamForm kPaged = TVellumTableStreamForm::Paged;

    // What loading the bytes into the table raises, if anything.
    static std::optional<test_support::Raised> LoadRaises(TVellumMemoryTableData* table, const Bytes& bytes)
    {
        TVellumMemoryStream stream;
        Fill(stream, bytes);
        return RaisedBy([&] { table->LoadFromStream(stream); });
    }

    // A fresh, empty table object in the second database, to load into.
    TVellumMemoryTableData* Fresh(const std::string& name = "Target")
    {
        TestCursor other;
        other.TableName = name;
        other.MemoryTableAllocBy = 1000;
        return static_cast<TVellumMemoryTableData*>(target.CreateTableData(&other));
    }

    // What a load must leave untouched when it fails: the name, the records, the fields, the
    // index definitions and the order of both sample indexes.
    struct State {
        std::string Name;
        std::vector<Row> Records;
        int32_t FieldCount = 0;
        std::vector<std::string> Indexes;
        std::vector<std::string> ByName;
        std::vector<std::string> ById;
        bool operator==(const State&) const = default;
    };
    static State StateOf(TVellumMemoryTableData* table)
    {
        State state{table->TableName, Rows(table), table->FieldCount(), {}, {}, {}};
        if (!table->IndexManager) return state;
        const TVellumIndexDefs& defs = table->IndexManager->IndexDefs;
        for (int32_t i = 0; i < defs.Count(); ++i) state.Indexes.push_back(defs.GetItem(i)->Name);
        if (defs.FindByName("ByName")) state.ByName = NamesByIndex(table, "ByName");
        if (defs.FindByName("ById")) state.ById = NamesByIndex(table, "ById");
        return state;
    }

    // A filled table with both indexes and BLOBs, for loads that must leave it alone.
    TVellumMemoryTableData* Kept()
    {
        TVellumMemoryTableData* table = Create("Kept", true);
        Insert(3, "three", std::string("b"), std::string("d"));
        Insert(1, "one");
        Detach();
        return table;
    }

    TVellumMemoryDatabaseData database;
    TVellumMemoryDatabaseData target;
    TestSession session;
    TestCursor cursor;
    TVellumMemoryTableData* attached = nullptr;
    int32_t liveBlobs = 0;
};

// ---------------------------------------------------------------------------------------------
// Header

TEST_F(TableStream, UncompressedHeaderBytes)
{
    TVellumMemoryTableData* table = Create("T", false, false);
    Insert(1, "one");
    Insert(2, "two");
    Detach();
    const Bytes bytes = Saved(table);
    // "ACS1", then 3.02 as a double.
    const Bytes expected = {0x41, 0x43, 0x53, 0x31, 0x29, 0x5C, 0x8F, 0xC2, 0xF5, 0x28, 0x08, 0x40};
    ASSERT_GE(bytes.size(), 52u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 12), expected);
    EXPECT_EQ(Int64At(bytes, 12), 2);  // record count
    EXPECT_EQ(Int64At(bytes, 20), 0);  // not compressed
    EXPECT_EQ(Int64At(bytes, 28), 0);
    EXPECT_EQ(Int64At(bytes, 36) & 0xFFFFFFFF, 0);
    EXPECT_EQ(bytes[40], 0);  // no compression
    EXPECT_EQ(bytes[41], 1);  // level 0 is stored as 1
    EXPECT_EQ(bytes[42], 1);  // name length
    EXPECT_EQ(bytes[43], 'T');
    EXPECT_EQ(Int64At(bytes, 44), database.ObjectIDs.CurrentValue);
}

TEST_F(TableStream, CompressedHeaderCarriesBothSizesAndTheLevel)
{
    TVellumMemoryTableData* table = Sample("Items", false);
    TVellumMemoryStream stream;
    table->SaveToStream(stream, caZLIB, 77, 6);
    const Bytes bytes = Content(stream);
    int32_t compressed;
    std::memcpy(&compressed, bytes.data() + 36, 4);
    const size_t payloadStart = 43 + 5 + 8;
    EXPECT_EQ(static_cast<size_t>(compressed), bytes.size() - payloadStart);
    EXPECT_GT(Int64At(bytes, 20), 0);
    EXPECT_EQ(bytes[40], caZLIB);
    EXPECT_EQ(bytes[41], 6);

    // Uncompressed, the integer argument is stored unchanged.
    TVellumMemoryStream plain;
    table->SaveToStream(plain, caNONE, 77, 0);
    const Bytes plainBytes = Content(plain);
    std::memcpy(&compressed, plainBytes.data() + 36, 4);
    EXPECT_EQ(compressed, 77);
}

// ---------------------------------------------------------------------------------------------
// Round trips

class TableStreamRoundTrip : public TableStream, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(TableStreamRoundTrip, RecordsSlotsBlobsAndIndexesSurviveAtANonZeroPosition)
{
    const uint8_t algorithm = GetParam();
    TVellumMemoryTableData* source = Sample("Items", true);
    const std::vector<Row> rows = Rows(source);
    ASSERT_EQ(rows.size(), 6u);
    const std::vector<std::string> byName = NamesByIndex(source, "ByName");
    ASSERT_EQ(byName.size(), 6u);

    TVellumMemoryStream stream;
    const Bytes prefix = {1, 2, 3, 4, 5, 6, 7};
    stream.WriteBuffer(prefix.data(), 7);
    source->SaveToStream(stream, algorithm, 0, 5);
    const int64_t end = stream.Position();
    EXPECT_EQ(end, stream.GetSize());
    const Bytes tail = {9, 9, 9};
    stream.WriteBuffer(tail.data(), 3);

    TVellumMemoryTableData* loaded = Fresh();
    stream.Seek(7, tw::soBeginning);
    loaded->LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), end);

    EXPECT_EQ(loaded->TableName, "Items");
    EXPECT_EQ(Rows(loaded), rows);
    EXPECT_EQ(loaded->RecordsToRead, 6);
    EXPECT_TRUE(loaded->HasBlobs);
    EXPECT_EQ(loaded->Store()->NoHoles(), 0);
    EXPECT_EQ(loaded->Store()->Capacity(), source->Store()->Capacity());
    EXPECT_EQ(NamesByIndex(loaded, "ByName"), byName);
    EXPECT_EQ(NamesByIndex(loaded, "ById").size(), 6u);

    // The loaded table goes on working: its autoinc continues, its indexes take new records.
    Attach(loaded);
    const TVellumRecordID id = Insert(1, "banana", std::string("new body"));
    EXPECT_EQ(id.PageNo, source->Store()->HighestSlot() + 1);
    const std::vector<Row> after = Rows(loaded);
    EXPECT_EQ(after.back().Seq, rows.back().Seq + 1);
    EXPECT_EQ(after.back().Body, "new body");
    EXPECT_EQ(NamesByIndex(loaded, "ByName").size(), 7u);
    EXPECT_EQ(NamesByIndex(loaded, "ById").size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, TableStreamRoundTrip, ::testing::Values(caNONE, caZLIB, caBZIP, caPPM),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return GetCompressionAlgorithmName(info.param);
                         });

TEST_F(TableStream, LoadReplacesAFilledTableAndFreesItsBlobs)
{
    TVellumMemoryTableData* source = Sample("Items", true);
    for (TVellumTableStreamForm form : {kPaged, kCompact}) {
        SCOPED_TRACE(static_cast<int>(form));
        const Bytes bytes = Saved(source, caNONE, 0, form);
        TVellumMemoryTableData* other = Create(form == kPaged ? "Other" : "Another", false, true, &target);
        Insert(5, "x", std::string("old"), std::string("older"));
        Detach();
        const int32_t live = BlobRegistry().LiveCount();

        TVellumMemoryStream stream;
        Fill(stream, bytes);
        other->LoadFromStream(stream);
        EXPECT_EQ(other->TableName, "Items");
        EXPECT_EQ(Rows(other), Rows(source));
        // The two BLOBs of the replaced record are gone, the loaded table's are new.
        EXPECT_EQ(BlobRegistry().LiveCount(), live - 2 + 6);
        other->DeleteTable(nullptr, true, false);  // the next load takes its name
    }
}

TEST_F(TableStream, CompressedBlobValuesWrittenByTheTableReadBackAfterLoading)
{
    cursor.TableName = "Notes";
    TVellumFieldDefs fields;
    AddField(fields, "Id", FieldTypes::Integer);
    AddField(fields, "Text", FieldTypes::Memo);
    fields.Field(1)->BLOBCompressionAlgorithm = caZLIB;
    fields.Field(1)->BLOBCompressionMode = 6;
    fields.Field(1)->BLOBBlockSize = 4096;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    auto* table = static_cast<TVellumMemoryTableData*>(database.GetTableData(&cursor));
    table->CreateTable(&cursor, fields, indexes, constraints);
    Attach(table);
    std::vector<std::string> texts;
    for (int i = 0; i < 5; ++i) {
        texts.push_back(std::string(static_cast<size_t>(3000 * i + 10), static_cast<char>('a' + i)) + "end");
        std::memset(cursor.RecordBuffer, 0, static_cast<size_t>(cursor.RecordDataSize));
        SetBufferBit(true, 1, cursor.RecordBuffer);
        SetRecordFieldData(0, table->FieldManager->FieldDefs, &i, cursor.RecordBuffer);
        TVellumOpenedBLOB blob = table->OpenBlob(&cursor, true, 0, 1);
        blob.Stream->WriteBuffer(texts.back().data(), static_cast<int32_t>(texts.back().size()));
        table->WriteBlob(&cursor, 1, *blob.Stream, true);
        ASSERT_TRUE(table->InsertRecord(&cursor));
    }
    Detach();

    TVellumMemoryTableData* loaded = Fresh();
    TVellumMemoryStream stream;
    Fill(stream, Saved(table, caBZIP));
    loaded->LoadFromStream(stream);
    Attach(loaded);
    cursor.SetToBegin();
    for (const std::string& text : texts) {
        ASSERT_EQ(loaded->GetRecord(&cursor, grmNext), grOK);
        TVellumOpenedBLOB blob = loaded->OpenBlob(&cursor, false, 1, 1);
        std::string read(static_cast<size_t>(blob.Stream->GetSize()), '\0');
        blob.Stream->Seek(0, tw::soBeginning);
        blob.Stream->ReadBuffer(read.data(), static_cast<int32_t>(read.size()));
        EXPECT_EQ(read, text);
    }
}

TEST_F(TableStream, EmptyTablesWriteNoRecordStore)
{
    for (TVellumTableStreamForm form : {kPaged, kCompact}) {
        SCOPED_TRACE(static_cast<int>(form));
        TVellumMemoryTableData* table = Create("Items", false);
        Detach();
        const Bytes empty = Saved(table, caNONE, 0, form);
        // A table whose only record was deleted has slots but no records: no store either.
        Attach(table);
        Delete(Insert(1, "gone"));
        Detach();
        const Bytes emptied = Saved(table, caNONE, 0, form);
        EXPECT_EQ(empty.size(), emptied.size());

        TVellumMemoryTableData* loaded = Fresh();
        TVellumMemoryStream stream;
        Fill(stream, emptied);
        loaded->LoadFromStream(stream);
        EXPECT_EQ(loaded->GetTotalRecordCount(), 0);
        EXPECT_EQ(loaded->Store()->Capacity(), 0);
        EXPECT_EQ(stream.Position(), stream.GetSize());
        loaded->DeleteTable(nullptr, true, false);
        table->DeleteTable(nullptr, true, false);
    }
}

TEST_F(TableStream, RecordsWithoutHolesComeBackWithoutHoles)
{
    TVellumMemoryTableData* table = Create("Items", true, false);
    for (int i = 0; i < 2500; ++i) Insert(i, "n" + std::to_string(i % 97));
    Detach();
    for (TVellumTableStreamForm form : {kPaged, kCompact}) {
        SCOPED_TRACE(static_cast<int>(form));
        TVellumMemoryTableData* loaded = Fresh();
        TVellumMemoryStream stream;
        Fill(stream, Saved(table, caNONE, 0, form));
        loaded->LoadFromStream(stream);
        EXPECT_EQ(loaded->Store()->NoHoles(), 255);
        EXPECT_EQ(loaded->GetTotalRecordCount(), 2500);
        EXPECT_EQ(Rows(loaded), Rows(table));
        EXPECT_EQ(NamesByIndex(loaded, "ByName"), NamesByIndex(table, "ByName"));
        loaded->DeleteTable(nullptr, true, false);
    }
}

// More records than one block of the store holds, with holes on both sides of a block's end:
// the runs written stop at the end of each block.
TEST_F(TableStream, RecordsOfManyStoreBlocksComeBackInPlace)
{
    TVellumMemoryTableData* table = Create("Items", true, false);
    std::vector<TVellumRecordID> ids;
    for (int i = 0; i < 20000; ++i) ids.push_back(Insert(i, "n" + std::to_string(i % 97)));
    const int32_t blockEnd = table->Store()->BlockEnd(0);
    ASSERT_LT(2 * blockEnd, 20000);
    for (int32_t slot : {blockEnd - 2, blockEnd + 1, 2 * blockEnd}) Delete(ids[static_cast<size_t>(slot)]);
    Detach();
    for (TVellumTableStreamForm form : {kPaged, kCompact}) {
        SCOPED_TRACE(static_cast<int>(form));
        TVellumMemoryTableData* loaded = Fresh();
        TVellumMemoryStream stream;
        Fill(stream, Saved(table, caNONE, 0, form));
        loaded->LoadFromStream(stream);
        EXPECT_EQ(loaded->GetTotalRecordCount(), 19997);
        EXPECT_EQ(Rows(loaded), Rows(table));
        EXPECT_EQ(NamesByIndex(loaded, "ById"), NamesByIndex(table, "ById"));
        loaded->DeleteTable(nullptr, true, false);
    }
}

// The stream ends with the record and its checksum, the block's 20-byte head and its checksum,
// the three data bytes and theirs: each checksum the CRC-32C of the piece before it.
TEST_F(TableStream, ASecondBlobAfterANullFirstFollowsTheRecordData)
{
    TVellumMemoryTableData* table = Create("Items", false);
    Insert(1, "only", std::nullopt, std::string("xyz"));
    Detach();
    const Bytes bytes = Saved(table);
    const TVellumFieldDef& data = *table->FieldManager->FieldDefs.Field(4);
    const size_t size = static_cast<size_t>(table->RecordDataSize());
    const size_t recordStart = bytes.size() - (size + 4 + 20 + 4 + 3 + 4);
    const size_t headStart = recordStart + size + 4;
    const size_t dataStart = headStart + 20 + 4;
    EXPECT_EQ(Int64At(bytes, recordStart + static_cast<size_t>(data.BufferOffset)), static_cast<int64_t>(headStart));
    EXPECT_EQ(Int64At(bytes, headStart + 4), 3);   // the head's uncompressed size
    EXPECT_EQ(Int64At(bytes, headStart + 12), 3);  // L
    EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(dataStart), bytes.end() - 4), "xyz");
    auto checksumAfter = [&](size_t start, size_t length) {
        uint32_t stored;
        std::memcpy(&stored, bytes.data() + start + length, 4);
        return stored == Crc32C(0, bytes.data() + start, length);
    };
    EXPECT_TRUE(checksumAfter(recordStart, size));
    EXPECT_TRUE(checksumAfter(headStart, 20));
    EXPECT_TRUE(checksumAfter(dataStart, 3));
}

// A block head claiming more BLOB bytes than the stream has left is refused before the claim
// is allocated: under a memory limit far below the claim the load still raises 10204. (The head
// here carries the checksum of its claim, as in a stream cut short after it.)
TEST_F(TableStream, ABlobLongerThanTheBytesLeftIsRefusedBeforeItIsAllocated)
{
    TVellumMemoryTableData* table = Create("Items", false);
    Insert(1, "only", std::nullopt, std::string("xyz"));
    Detach();
    const Bytes good = Saved(table);
    // L is the head's last field; the head's checksum, the 3 bytes and theirs follow.
    const size_t lengthAt = good.size() - 4 - 3 - 4 - 8;
    const size_t headAt = lengthAt - 12;
    ASSERT_EQ(Int64At(good, lengthAt), 3);
    TVellumMemoryTableData* kept = Kept();
    const State before = StateOf(kept);
    const int32_t liveBefore = BlobRegistry().LiveCount();
    for (int64_t claim : {int64_t{8}, int64_t{64} << 20, int64_t{INT32_MAX} - 12, int64_t{INT64_MAX}}) {
        SCOPED_TRACE(claim);
        Bytes bytes = good;
        std::memcpy(bytes.data() + lengthAt, &claim, 8);
        const uint32_t headCrc = Crc32C(0, bytes.data() + headAt, 20);
        std::memcpy(bytes.data() + headAt + 20, &headCrc, 4);
        TVellumMemoryStream stream;
        Fill(stream, bytes);
        std::optional<test_support::Raised> raised;
        {
            test_support::ScopedMemoryLimit limit(test_support::ScopedMemoryLimit::Above(1 << 20));
            raised = RaisedBy([&] { kept->LoadFromStream(stream); });
        }
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->code, 10204) << raised->message;
        EXPECT_EQ(raised->message, "Cannot read from stream. Position = " + std::to_string(bytes.size() - 3 - 4) +
                                       ", Stream size = " + std::to_string(bytes.size()) + ", Block size = " +
                                       std::to_string(claim) + ", Bytes Read = 0 - Native error: 10204");
        EXPECT_EQ(StateOf(kept), before);
        EXPECT_EQ(BlobRegistry().LiveCount(), liveBefore);
    }
}

TEST_F(TableStream, UncompressedStreamsLoadOnlyWhereTheyWereSaved)
{
    TVellumMemoryTableData* table = Sample("Items", false);
    Bytes moved = {0, 0, 0, 0, 0};
    for (uint8_t algorithm : {caNONE, caZLIB}) {
        Bytes bytes = Saved(table, algorithm);
        bytes.insert(bytes.begin(), moved.begin(), moved.end());
        TVellumMemoryStream stream;
        Fill(stream, bytes);
        stream.Seek(5, tw::soBeginning);
        TVellumMemoryTableData* loaded = Fresh();
        auto raised = RaisedBy([&] { loaded->LoadFromStream(stream); });
        if (algorithm == caNONE) {
            // Absolute BLOB positions no longer match.
            ASSERT_TRUE(raised);
            EXPECT_EQ(raised->code, 10202);
            EXPECT_EQ(loaded->FieldCount(), 0);
        } else {
            EXPECT_FALSE(raised);
            EXPECT_EQ(Rows(loaded), Rows(table));
        }
        loaded->DeleteTable(nullptr, true, false);
    }
}

// The compact form: version 3.04, records at the length of their values, no absolute BLOB
// positions (it loads at any position, compressed or not), and no page store.
TEST_F(TableStream, CompactStreamsAreSmallAndLoadAnywhere)
{
    TVellumMemoryTableData* table = Sample("Items", true);
    const Bytes compact = SavedCompact(table);
    const Bytes paged = Saved(table);
    ASSERT_GE(compact.size(), 12u);
    // "ACS1", then 3.04 as a double.
    EXPECT_EQ(Bytes(compact.begin(), compact.begin() + 12),
              (Bytes{0x41, 0x43, 0x53, 0x31, 0x52, 0xB8, 0x1E, 0x85, 0xEB, 0x51, 0x08, 0x40}));
    // The paged form holds at least one page of 4096 bytes per index.
    EXPECT_LT(compact.size() + 2 * 4096, paged.size());
    // The default save is the compact form.
    TVellumMemoryStream plain;
    table->SaveToStream(plain, caNONE, 0, 0);
    EXPECT_EQ(Content(plain), compact);

    Bytes moved = compact;
    moved.insert(moved.begin(), 5, 0);
    TVellumMemoryStream stream;
    Fill(stream, moved);
    stream.Seek(5, tw::soBeginning);
    TVellumMemoryTableData* loaded = Fresh();
    loaded->LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), stream.GetSize());
    EXPECT_EQ(Rows(loaded), Rows(table));
    EXPECT_EQ(NamesByIndex(loaded, "ByName"), NamesByIndex(table, "ByName"));
}

// The stored order of every index comes back entry for entry, equal keys included (an index
// built again from the records would put equal keys in the order of its inserts), in trees
// whose pages are filled: fewer pages than inserts one by one leave.
TEST_F(TableStream, IndexesComeBackInTheirStoredOrderInFilledPages)
{
    TVellumMemoryTableData* table = Create("Items", true, false);
    for (int i = 0; i < 3000; ++i) Insert(i % 7, "k" + std::to_string((i * 37) % 11));
    Detach();
    auto order = [](TVellumMemoryTableData* t, const char* name) {
        std::vector<int32_t> slots;
        std::vector<TVellumRecordID> ids;
        t->IndexManager->GetIndex(t->IndexManager->IndexDefs.FindByName(name)->ObjectID)->ListRecordIDs(-2, ids);
        for (const TVellumRecordID& id : ids) slots.push_back(id.PageNo);
        return slots;
    };
    const std::vector<int32_t> byName = order(table, "ByName");
    const std::vector<int32_t> byId = order(table, "ById");
    ASSERT_EQ(byName.size(), 3000u);
    const int32_t pagesBefore = table->GetPageManager()->GetAllocatedPageCount();

    TVellumMemoryTableData* loaded = Fresh();
    TVellumMemoryStream stream;
    Fill(stream, SavedCompact(table));
    loaded->LoadFromStream(stream);
    EXPECT_EQ(order(loaded, "ByName"), byName);
    EXPECT_EQ(order(loaded, "ById"), byId);
    EXPECT_LT(loaded->GetPageManager()->GetAllocatedPageCount(), pagesBefore);
    // The trees are sound and go on taking and giving up entries.
    for (const char* name : {"ByName", "ById"}) {
        auto* index = dynamic_cast<TVellumBTreeIndex*>(
            loaded->IndexManager->GetIndex(loaded->IndexManager->IndexDefs.FindByName(name)->ObjectID));
        ASSERT_NE(index, nullptr);
        TVellumBTreePageHold root(index, index->GetPage(-2, index->RootPageNo()));
        TVellumKeyPath path;
        EXPECT_FALSE(RaisedBy([&] { root->CheckIntegrity(-2, path); })) << name;
    }
    Attach(loaded);
    for (int i = 0; i < 500; ++i) Insert(3, "k5");
    cursor.CurrentRecordID.PageNo = 1234;
    Delete(cursor.CurrentRecordID);
    Detach();
    const std::vector<std::string> names = NamesByIndex(loaded, "ByName");
    EXPECT_EQ(names.size(), 3499u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// Orders that cannot be trusted are no damage to the table: the indexes are built from the
// records. An order section whose checksum agrees but whose order leaves out a record or names
// one twice (as a file written by hand might) loads. One whose checksum disagrees is damage
// that fails the load, as any other piece's; a 3.03 file, whose orders were not checked whole,
// builds such an index from the records instead.
TEST_F(TableStream, OrdersThatCannotBeTrustedAreBuiltFromTheRecords)
{
    TVellumMemoryTableData* table = Create("Items", true, false);
    for (int i = 0; i < 40; ++i) Insert(40 - i, "n" + std::to_string(i % 13));
    Detach();
    const Bytes good = SavedCompact(table);
    const std::vector<std::string> byName = NamesByIndex(table, "ByName");
    // The section ends the stream: its size, the identity, the two orders (40 one-byte steps
    // each after a one-byte count), its checksum.
    const size_t checksumAt = good.size() - 4;
    const size_t secondOrder = checksumAt - 41;
    const size_t firstOrder = secondOrder - 41;
    ASSERT_EQ(good[firstOrder], 41);
    ASSERT_EQ(good[secondOrder], 41);
    // The body begins with the length of the comparison's name and the name.
    const std::string named = "keys ";
    const size_t identity = static_cast<size_t>(std::search(good.begin(), good.end(), named.begin(), named.end()) - good.begin());
    ASSERT_LT(identity, firstOrder);
    const size_t bodyStart = identity - 1;
    ASSERT_EQ(good[bodyStart], firstOrder - identity);
    auto resum = [&](Bytes& bytes) {
        const uint32_t crc = Crc32C(0, bytes.data() + bodyStart, checksumAt - bodyStart);
        std::memcpy(bytes.data() + checksumAt, &crc, 4);
    };
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
        bool resummed;
    } cases[] = {
        {"a step changed, checksum not", firstOrder + 5, static_cast<uint8_t>(good[firstOrder + 5] ^ 2), false},
        {"made under another comparison", identity + 2, 'X', true},
        {"a record named twice", firstOrder + 5, 1, true},
        {"a record left out", secondOrder + 2, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = good;
        bytes[c.at] = c.value;
        if (c.resummed) resum(bytes);
        TVellumMemoryStream stream;
        Fill(stream, bytes);
        TVellumMemoryTableData* loaded = Fresh();
        const auto raised = RaisedBy([&] { loaded->LoadFromStream(stream); });
        if (!c.resummed) {
            ASSERT_TRUE(raised);
            EXPECT_EQ(raised->code, 10467);
            EXPECT_EQ(raised->message.rfind("Cannot load table 'Items'. Its index orders are damaged, Position = ", 0), 0u)
                << raised->message;
            EXPECT_EQ(loaded->FieldCount(), 0);
            loaded->DeleteTable(nullptr, true, false);
            continue;
        }
        ASSERT_FALSE(raised);
        EXPECT_EQ(Rows(loaded), Rows(table));
        EXPECT_EQ(NamesByIndex(loaded, "ByName"), byName);
        EXPECT_EQ(NamesByIndex(loaded, "ById").size(), 40u);
        loaded->DeleteTable(nullptr, true, false);
    }

    // The fixture of 3.03 ends with the order of its one index, five steps of one slot.
    TVellumFileStream file(std::string(TIDEWELL_FIXTURES) + "/tables/notes-3.03.dat", tw::fmOpenRead);
    Bytes older(static_cast<size_t>(file.GetSize()));
    file.ReadBuffer(older.data(), static_cast<int32_t>(older.size()));
    ASSERT_EQ(Bytes(older.end() - 10, older.end() - 4), (Bytes{6, 0, 0, 0, 0, 0}));
    older[older.size() - 5] = 2;
    TVellumMemoryStream stream;
    Fill(stream, older);
    TVellumMemoryTableData* loaded = Fresh();
    ASSERT_FALSE(RaisedBy([&] { loaded->LoadFromStream(stream); }));
    std::vector<TVellumRecordID> order;
    const TVellumIndexDef* byId = loaded->IndexManager->IndexDefs.GetItem(0);
    ASSERT_TRUE(loaded->IndexManager->GetIndex(byId->ObjectID)->ListRecordIDs(-2, order));
    std::vector<int32_t> slots;
    for (const TVellumRecordID& id : order) slots.push_back(id.PageNo);
    EXPECT_EQ(slots, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

// Each key of a stored order is compared with the one before it, also the first key of a leaf
// with the last of the leaf before it: two neighbours swapped across a leaf's boundary make the
// index be built from the records, as a swap inside a leaf does.
TEST_F(TableStream, AStoredOrderOutOfKeyOrderAcrossALeafBoundaryIsBuiltFromTheRecords)
{
    TVellumMemoryTableData* table = Create("Items", true, false);
    constexpr int rows = 3000;
    for (int i = 0; i < rows; ++i) Insert((i * 337) % rows, "k" + std::to_string(i % 11));
    Detach();
    const Bytes good = SavedCompact(table);
    const auto byId = [](TVellumMemoryTableData* t) {
        return dynamic_cast<TVellumBTreeIndex*>(t->IndexManager->GetIndex(t->IndexManager->IndexDefs.FindByName("ById")->ObjectID));
    };

    // Where the leaves of ById begin, in a load of the stream as it was saved.
    std::vector<size_t> leafStarts;
    {
        TVellumMemoryTableData* loaded = Fresh("Leaves");
        TVellumMemoryStream stream;
        Fill(stream, good);
        loaded->LoadFromStream(stream);
        TVellumBTreeIndex* index = byId(loaded);
        ASSERT_NE(index, nullptr);
        TVellumKeyPath path;
        size_t entry = 0;
        for (bool more = index->First(-2, path); more; more = index->Next(-2, path), ++entry)
            if (entry > 0 && path.Level(path.Depth - 1).EntryNo == 0) leafStarts.push_back(entry);
        EXPECT_EQ(entry, static_cast<size_t>(rows));
        loaded->DeleteTable(nullptr, true, false);
    }
    ASSERT_GE(leafStarts.size(), 2u);

    // The last entry of a leaf and the first of the next change places.
    StoredOrders section = OrdersIn(good);
    ASSERT_EQ(section.Orders.size(), 2u);
    ASSERT_TRUE(section.Orders[1]);
    std::vector<int64_t>& order = *section.Orders[1];
    ASSERT_EQ(order.size(), static_cast<size_t>(rows));
    const size_t boundary = leafStarts[leafStarts.size() / 2];
    std::swap(order[boundary - 1], order[boundary]);

    TVellumMemoryTableData* loaded = Fresh();
    TVellumMemoryStream stream;
    Fill(stream, WithOrders(good, section));
    ASSERT_FALSE(RaisedBy([&] { loaded->LoadFromStream(stream); }));
    EXPECT_EQ(Rows(loaded), Rows(table));
    // Walked, the index gives every id once, rising; its tree is sound.
    std::vector<int32_t> ids;
    std::vector<uint8_t> buffer(static_cast<size_t>(loaded->RecordDataSize()));
    TVellumRecordRequest request;
    request.Mode = grmNext;
    request.IndexID = byId(loaded)->IndexDef.ObjectID;
    request.AtBegin = true;
    request.RecordBuffer = buffer.data();
    for (;;) {
        loaded->ReadTableRecord(-2, request);
        if (request.Result != grOK) break;
        int32_t id = 0;
        GetRecordFieldData(0, loaded->FieldManager->FieldDefs, &id, buffer.data());
        ids.push_back(id);
        request.AtBegin = request.AtEnd = false;
    }
    ASSERT_EQ(ids.size(), static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) ASSERT_EQ(ids[static_cast<size_t>(i)], i) << "at " << i;
    TVellumBTreeIndex* index = byId(loaded);
    TVellumBTreePageHold root(index, index->GetPage(-2, index->RootPageNo()));
    TVellumKeyPath checked;
    EXPECT_FALSE(RaisedBy([&] { root->CheckIntegrity(-2, checked); }));
    root.Release();
    loaded->DeleteTable(nullptr, true, false);
}

// A compact record is checked as one piece with its BLOB values: any damaged byte of the packed
// record or of a value's bytes fails the load with the record's number and position.
TEST_F(TableStream, ADamagedCompactRecordFailsTheLoadNamingTheTable)
{
    TVellumMemoryTableData* table = Create("Notes", false);
    Insert(1, "first", std::string("one body"));
    Insert(2, "second", std::string("the body"), std::string("xyz"));
    Detach();
    const Bytes good = SavedCompact(table);
    const auto find = [&](const std::string& text) {
        const auto at = std::search(good.begin(), good.end(), text.begin(), text.end());
        EXPECT_NE(at, good.end()) << text;
        return static_cast<size_t>(at - good.begin());
    };
    const size_t name = find("second");
    TVellumMemoryTableData* kept = Kept();
    const State before = StateOf(kept);
    const int32_t liveBefore = BlobRegistry().LiveCount();
    for (size_t at : {name, name + 5, find("the body"), find("the body") + 7, find("xyz"), find("xyz") + 2}) {
        SCOPED_TRACE(at);
        Bytes bytes = good;
        bytes[at] ^= 0x04;
        auto raised = LoadRaises(kept, bytes);
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->code, 10459);
        EXPECT_EQ(raised->message.rfind("Cannot load table 'Notes'. Record No = 2 is damaged, Position = ", 0), 0u)
            << raised->message;
        EXPECT_EQ(StateOf(kept), before);
        EXPECT_EQ(BlobRegistry().LiveCount(), liveBefore);
    }
}

// Every cut of a compact stream fails, compressed or not, and leaves the table loaded into as
// it was.
TEST_F(TableStream, EveryCutPointOfACompactStreamFailsAndLeavesTheTable)
{
    TVellumMemoryTableData* table = Sample("Items", true);
    TVellumMemoryTableData* loaded = Kept();
    const State before = StateOf(loaded);
    for (uint8_t algorithm : {caNONE, caZLIB}) {
        const Bytes good = Saved(table, algorithm, 0, kCompact);
        for (size_t cut = 0; cut < good.size(); ++cut) {
            TVellumMemoryStream stream;
            Fill(stream, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
            bool failed = false;
            try {
                loaded->LoadFromStream(stream);
            } catch (const std::exception&) {
                failed = true;
            }
            ASSERT_TRUE(failed) << "cut at " << cut;
            ASSERT_EQ(StateOf(loaded), before) << "cut at " << cut;
        }
    }
    EXPECT_EQ(BlobRegistry().LiveCount(), liveBlobs + 6 + 2);
}

// A large table's records, BLOBs and index pages are loaded into arena chunks, which go back to
// the system with the table; a small table takes none.
TEST_F(TableStream, ALoadedTableGivesItsMemoryBackWhenDropped)
{
    TVellumMemoryTableData* small = Sample("Small", true);
    TVellumMemoryTableData* table = Create("Items", true);
    for (int i = 0; i < 3000; ++i) Insert(i, "n" + std::to_string(i), std::string(1500, 'b'));
    Detach();
    const int64_t mapped = MemoryManager().ArenaBytes();
    for (TVellumMemoryTableData* source : {small, table}) {
        const Bytes bytes = SavedCompact(source);
        TVellumMemoryTableData* loaded = Fresh();
        TVellumMemoryStream stream;
        Fill(stream, bytes);
        loaded->LoadFromStream(stream);
        if (source == small)
            EXPECT_EQ(MemoryManager().ArenaBytes(), mapped);
        else
            EXPECT_GT(MemoryManager().ArenaBytes(), mapped);
        loaded->DeleteTable(nullptr, true, false);
        EXPECT_EQ(MemoryManager().ArenaBytes(), mapped);
    }
}

// A descending twin of an index (the same fields, each column the other way) keeps no tree of
// its own after a load: it walks its twin's from the other end. Read, walked, counted and
// positioned, it answers as a descending index with its own tree does (the source table's, made
// by inserts), before and after changes, with and without a view; a key range makes it build its
// own tree first, and so does dropping its twin.
class MirroredIndexes : public TableStream {
protected:
    // Fields Id, Name; indexes on Name;Id ascending, on Id, and on Name;Id descending.
    TVellumMemoryTableData* Make(const std::string& name, int rows)
    {
        Detach();
        cursor.TableName = name;
        TVellumFieldDefs fields;
        AddField(fields, "Id", FieldTypes::Integer);
        AddField(fields, "Name", FieldTypes::Varchar, 20);
        TVellumIndexDefs indexes;
        auto add = [&](const char* index, std::vector<const char*> columns, bool descending) {
            TVellumIndexDef* def = indexes.Add();
            def->Name = index;
            def->SetColumnCount(static_cast<int32_t>(columns.size()));
            for (size_t c = 0; c < columns.size(); ++c) {
                def->Column(static_cast<int32_t>(c)).FieldName = columns[c];
                def->Column(static_cast<int32_t>(c)).Descending = descending;
            }
        };
        add("Up", {"Name", "Id"}, false);
        add("ById", {"Id"}, false);
        add("Down", {"Name", "Id"}, true);
        TVellumConstraintDefs constraints;
        auto* table = static_cast<TVellumMemoryTableData*>(database.GetTableData(&cursor));
        table->CreateTable(&cursor, fields, indexes, constraints);
        Attach(table);
        for (int i = 0; i < rows; ++i) {
            const TVellumFieldDefs& defs = table->FieldManager->FieldDefs;
            std::memset(cursor.RecordBuffer, 0, static_cast<size_t>(cursor.RecordDataSize));
            const int32_t id = i;
            SetRecordFieldData(0, defs, &id, cursor.RecordBuffer);
            SetRecordFieldData(1, defs, ("n" + std::to_string((i * 7) % 23)).c_str(), cursor.RecordBuffer);
            EXPECT_TRUE(table->InsertRecord(&cursor));
        }
        Detach();
        return table;
    }

    static TVellumBTreeIndex& IndexOf(TVellumMemoryTableData* table, const char* name)
    {
        return dynamic_cast<TVellumBTreeIndex&>(
            *table->IndexManager->GetIndex(table->IndexManager->IndexDefs.FindByName(name)->ObjectID));
    }

    // Slots in the index's order, walked forward or from the end backward.
    static std::vector<int32_t> Walk(TVellumMemoryTableData* table, const char* name, bool forward)
    {
        std::vector<int32_t> slots;
        std::vector<uint8_t> buffer(static_cast<size_t>(table->RecordDataSize()));
        TVellumRecordRequest request;
        request.Mode = forward ? grmNext : grmPrior;
        request.IndexID = table->IndexManager->IndexDefs.FindByName(name)->ObjectID;
        request.AtBegin = forward;
        request.AtEnd = !forward;
        request.RecordBuffer = buffer.data();
        for (;;) {
            table->ReadTableRecord(-2, request);
            if (request.Result != grOK) break;
            slots.push_back(request.RecordID.PageNo);
            request.AtBegin = request.AtEnd = false;
        }
        if (!forward) std::reverse(slots.begin(), slots.end());
        return slots;
    }

    // Record numbers of every record, and the record at every number, within a view of every
    // third record or without one.
    static std::vector<int64_t> Numbers(TVellumMemoryTableData* table, const char* name, bool inView)
    {
        TVellumBTreeIndex& index = IndexOf(table, name);
        TVellumRecordBitmap view(table);
        view.Reset(true);
        std::vector<int64_t> numbers;
        TVellumMemoryRecordManager& store = *table->Store();
        for (int32_t s = store.LowestSlot(); s <= store.HighestSlot(); ++s)
            if (!store.SlotFree(s) && s % 3 == 0) view.AddRecordID(TVellumRecordID{s, 0});
        TVellumRecordBitmap* bitmap = inView ? &view : nullptr;
        for (int32_t s = store.LowestSlot(); s <= store.HighestSlot(); ++s) {
            if (store.SlotFree(s)) continue;
            numbers.push_back(index.GetRecNo(-2, TVellumRecordID{s, 0}, bitmap, const_cast<uint8_t*>(store.RecordAt(s))));
        }
        const int64_t count = inView ? view.RecordCount() : store.GetRecordCount();
        for (int64_t n = 1; n <= count; ++n) {
            TVellumRecordID id;
            index.SetRecNo(-2, bitmap, id, n);
            numbers.push_back(id.PageNo);
        }
        EXPECT_EQ(RaisedBy([&] { TVellumRecordID id; index.SetRecNo(-2, bitmap, id, count + 1); })->code, 20075);
        EXPECT_EQ(RaisedBy([&] { TVellumRecordID id; index.SetRecNo(-2, bitmap, id, 0); })->code, 20072);
        return numbers;
    }

    // The records of a range on the index: names from "n3" on (in the index's order), walked
    // through the index's range state from its start.
    static std::vector<int32_t> Range(TVellumMemoryTableData* table, const char* name)
    {
        TVellumBTreeIndex& index = IndexOf(table, name);
        std::vector<uint8_t> key(static_cast<size_t>(table->RecordDataSize()));
        SetRecordFieldData(1, table->FieldManager->FieldDefs, "n3", key.data());
        TVellumScanSearchCondition from;
        from.Kind = ScanKindGreaterOrEqual;
        from.KeyBuffer = key.data();
        from.KeyFieldCount = 1;
        void* state = index.CreateRangeState();
        std::vector<int32_t> slots;
        TVellumRecordID id;
        std::vector<uint8_t> buffer(static_cast<size_t>(table->RecordDataSize()));
        for (bool restart = true; index.GetNextInRange(-2, restart, state, id, buffer.data(), nullptr, &from, true);
             restart = false)
            slots.push_back(id.PageNo);
        index.FreeRangeState(state);
        return slots;
    }
};

TEST_F(MirroredIndexes, ADescendingTwinWalksItsAscendingIndexFromTheOtherEnd)
{
    TVellumMemoryTableData* source = Make("Items", 700);
    const int32_t sourcePages = source->GetPageManager()->GetAllocatedPageCount();
    TVellumMemoryTableData* loaded = Fresh();
    TVellumMemoryStream stream;
    Fill(stream, SavedCompact(source));
    loaded->LoadFromStream(stream);
    ASSERT_TRUE(IndexOf(loaded, "Down").IsMirror());
    EXPECT_FALSE(IndexOf(loaded, "Up").IsMirror());
    // The loaded table holds two trees, not three.
    EXPECT_LT(loaded->GetPageManager()->GetAllocatedPageCount() * 3, sourcePages * 2 + 3);

    auto same = [&](const char* when) {
        SCOPED_TRACE(when);
        for (bool forward : {true, false}) EXPECT_EQ(Walk(loaded, "Down", forward), Walk(source, "Down", forward));
        std::vector<int32_t> up = Walk(loaded, "Up", true);
        std::reverse(up.begin(), up.end());
        EXPECT_EQ(Walk(loaded, "Down", true), up);
        for (bool inView : {false, true}) EXPECT_EQ(Numbers(loaded, "Down", inView), Numbers(source, "Down", inView));
    };
    same("as loaded");

    // Changes reach both orders through the twin's entries alone.
    Attach(source);
    cursor.CurrentRecordID = TVellumRecordID{17, 0};
    EXPECT_TRUE(source->DeleteRecord(&cursor));
    Detach();
    Attach(loaded);
    cursor.CurrentRecordID = TVellumRecordID{17, 0};
    EXPECT_TRUE(loaded->DeleteRecord(&cursor));
    Detach();
    for (TVellumMemoryTableData* table : {source, loaded}) {
        Attach(table);
        const TVellumFieldDefs& defs = table->FieldManager->FieldDefs;
        // A batch delete: the twin's entries go, the walker has none to take out.
        cursor.FilterCallback = [&defs](void* record) {
            int32_t id = 0;
            GetRecordFieldData(0, defs, &id, record);
            return id % 4 == 1;
        };
        table->DeleteAllRecords(&cursor);
        cursor.FilterCallback = nullptr;
        for (int i = 0; i < 40; ++i) {
            std::memset(cursor.RecordBuffer, 0, static_cast<size_t>(cursor.RecordDataSize));
            const int32_t id = 1000 + i;
            SetRecordFieldData(0, defs, &id, cursor.RecordBuffer);
            SetRecordFieldData(1, defs, ("n" + std::to_string(i % 5)).c_str(), cursor.RecordBuffer);
            EXPECT_TRUE(table->InsertRecord(&cursor));
        }
        Detach();
    }
    EXPECT_TRUE(IndexOf(loaded, "Down").IsMirror());
    same("after changes");

    // A key range needs a tree of the index's own.
    EXPECT_EQ(Range(loaded, "Down"), Range(source, "Down"));
    EXPECT_FALSE(IndexOf(loaded, "Down").IsMirror());
    same("with its own tree");
}

// Batch deletes of runs over many leaves, emptying and merging them, with names repeated over
// leaves: the walking twin follows what its twin keeps, as the source's own descending tree does.
TEST_F(MirroredIndexes, ABatchDeleteOfLongRunsLeavesTheTwinWalkingWhatIsLeft)
{
    TVellumMemoryTableData* source = Make("Items", 2000);
    TVellumMemoryTableData* loaded = Fresh();
    TVellumMemoryStream stream;
    Fill(stream, SavedCompact(source));
    loaded->LoadFromStream(stream);
    ASSERT_TRUE(IndexOf(loaded, "Down").IsMirror());
    const std::function<bool(int32_t)> batches[] = {
        [](int32_t id) { return id >= 300 && id < 1500; },
        [](int32_t id) { return id % 23 < 20; },
    };
    for (const auto& goes : batches) {
        for (TVellumMemoryTableData* table : {source, loaded}) {
            Attach(table);
            const TVellumFieldDefs& defs = table->FieldManager->FieldDefs;
            cursor.FilterCallback = [&defs, &goes](void* record) {
                int32_t id = 0;
                GetRecordFieldData(0, defs, &id, record);
                return goes(id);
            };
            table->DeleteAllRecords(&cursor);
            cursor.FilterCallback = nullptr;
            Detach();
            for (const char* name : {"Up", "ById", "Down"}) {
                TVellumBTreeIndex& index = IndexOf(table, name);
                if (index.IsMirror()) continue;
                TVellumBTreePageHold root(&index, index.GetPage(-2, index.RootPageNo()));
                TVellumKeyPath path;
                EXPECT_FALSE(RaisedBy([&] { root->CheckIntegrity(-2, path); })) << name;
            }
        }
        ASSERT_TRUE(IndexOf(loaded, "Down").IsMirror());
        for (bool forward : {true, false}) {
            EXPECT_EQ(Walk(loaded, "Down", forward), Walk(source, "Down", forward));
            EXPECT_EQ(Walk(loaded, "Up", forward), Walk(source, "Up", forward));
        }
        std::vector<int32_t> up = Walk(loaded, "Up", true);
        std::reverse(up.begin(), up.end());
        EXPECT_EQ(Walk(loaded, "Down", true), up);
        EXPECT_EQ(up.size(), static_cast<size_t>(source->GetTotalRecordCount()));
    }
    size_t left = 0;
    for (int32_t id = 0; id < 2000; ++id) left += !batches[0](id) && !batches[1](id) ? 1 : 0;
    EXPECT_EQ(Walk(loaded, "Down", true).size(), left);
}

TEST_F(MirroredIndexes, ADescendingTwinBuildsItsOwnTreeWhenItsTwinGoes)
{
    TVellumMemoryTableData* source = Make("Items", 300);
    const std::vector<int32_t> down = Walk(source, "Down", true);
    for (bool dropAll : {false, true}) {
        SCOPED_TRACE(dropAll);
        TVellumMemoryTableData* loaded = Fresh();
        TVellumMemoryStream stream;
        Fill(stream, SavedCompact(source));
        loaded->LoadFromStream(stream);
        ASSERT_TRUE(IndexOf(loaded, "Down").IsMirror());
        const int32_t upID = loaded->IndexManager->IndexDefs.FindByName("Up")->ObjectID;
        if (dropAll) {
            // With every index gone, none builds a tree first.
            loaded->IndexManager->DropAllIndexes(-2);
            loaded->GetPageManager()->CommitSession(-2);
            EXPECT_EQ(loaded->GetPageManager()->GetAllocatedPageCount(), 0);
        } else {
            loaded->IndexManager->DropIndex(-2, upID);
            loaded->GetPageManager()->CommitSession(-2);
            EXPECT_FALSE(IndexOf(loaded, "Down").IsMirror());
            EXPECT_EQ(Walk(loaded, "Down", true), down);
        }
        loaded->DeleteTable(nullptr, true, false);
    }
}

// A file of the paged form saved from a table with a walking twin loads with the twin walking
// again, and older readers' check finds its ascending tree whole.
TEST_F(MirroredIndexes, TablesWithAWalkingTwinSaveAndLoadInBothForms)
{
    TVellumMemoryTableData* source = Make("Items", 300);
    const std::vector<int32_t> down = Walk(source, "Down", true);
    TVellumMemoryTableData* loaded = Fresh();
    TVellumMemoryStream stream;
    Fill(stream, SavedCompact(source));
    loaded->LoadFromStream(stream);
    const Bytes paged = Saved(loaded);
    const Bytes compact = SavedCompact(loaded);
    loaded->DeleteTable(nullptr, true, false);
    for (const Bytes* bytes : {&paged, &compact}) {
        TVellumMemoryTableData* again = Fresh();
        Fill(stream, *bytes);
        again->LoadFromStream(stream);
        EXPECT_EQ(Walk(again, "Down", true), down);
        std::vector<int32_t> up = Walk(again, "Up", true);
        std::reverse(up.begin(), up.end());
        EXPECT_EQ(up, down);
        again->DeleteTable(nullptr, true, false);
    }
}

// Listing every index's order before the orders are written takes a while: the save offers the
// stream a checkpoint at each index, where a stream that must end the write early raises. A save
// ended so leaves the table as it was.
TEST_F(MirroredIndexes, ASaveOffersACheckpointAtEachIndexOrder)
{
    struct Ended {};
    class CheckedStream : public TVellumMemoryStream {
    public:
        void Checkpoint() override
        {
            if (++Seen == EndAt) throw Ended{};
        }
        int Seen = 0;
        int EndAt = 0;
    };
    TVellumMemoryTableData* source = Make("Items", 300);
    const Bytes before = SavedCompact(source);
    CheckedStream counted;
    TVellumTableStream::Save(*source, counted, caNONE, 0, 0, kCompact);
    EXPECT_GE(counted.Seen, source->IndexManager->IndexDefs.Count());
    EXPECT_EQ(Content(counted), before);
    for (int at = 1; at <= counted.Seen; ++at) {
        CheckedStream ended;
        ended.EndAt = at;
        EXPECT_THROW(TVellumTableStream::Save(*source, ended, caNONE, 0, 0, kCompact), Ended);
    }
    EXPECT_EQ(SavedCompact(source), before);
}

// A compact file loads into the same table as the paged form of the same table: the records,
// every index's order (equal keys included), reads from either end, record numbers with and
// without a view, key ranges; and after the same deletes, inserts and updates on both, the same
// again, equal keys in any order among themselves. An order section whose checksum disagrees
// only costs the builds; a record whose checksum disagrees fails the load, and the table loaded
// into keeps what it had.
class CompactAgainstPagedLoad : public MirroredIndexes {
protected:
    struct IndexDecl {
        const char* Name;
        std::vector<const char*> Columns;
        bool Descending = false;
        bool CaseInsensitive = false;
        bool Unique = false;
    };
    // Walked in these orders. NameIdDown is NameIdUp's exact twin; NameDown is ByName's, with
    // equal keys.
    static constexpr const char* kNameLed[] = {"ByName", "NameCI", "NameIdUp", "NameIdDown", "NameDown"};

    // Fields Id, Name, Seq, Body, Data as the fixture's; names repeat in both cases, some NULL;
    // Name and Id together are unique (the few NULL ids have names of their own).
    TVellumMemoryTableData* MakeRich(int rows)
    {
        Detach();
        cursor.TableName = "Items";
        TVellumFieldDefs fields;
        AddField(fields, "Id", FieldTypes::Integer);
        AddField(fields, "Name", FieldTypes::Varchar, 20);
        AddField(fields, "Seq", FieldTypes::AutoInc);
        AddField(fields, "Body", FieldTypes::Memo);
        AddField(fields, "Data", FieldTypes::BLOB);
        const IndexDecl decls[] = {
            {"ByName", {"Name"}},
            {"ById", {"Id"}},
            {"NameCI", {"Name"}, false, true},
            {"NameIdUp", {"Name", "Id"}},
            {"NameIdDown", {"Name", "Id"}, true},
            {"NameDown", {"Name"}, true},
            {"BySeq", {"Seq"}, false, false, true},
        };
        TVellumIndexDefs indexes;
        for (const IndexDecl& decl : decls) {
            TVellumIndexDef* def = indexes.Add();
            def->Name = decl.Name;
            def->Unique = decl.Unique;
            def->SetColumnCount(static_cast<int32_t>(decl.Columns.size()));
            for (size_t c = 0; c < decl.Columns.size(); ++c) {
                def->Column(static_cast<int32_t>(c)).FieldName = decl.Columns[c];
                def->Column(static_cast<int32_t>(c)).Descending = decl.Descending;
                def->Column(static_cast<int32_t>(c)).CaseInsensitive = decl.CaseInsensitive;
            }
        }
        TVellumConstraintDefs constraints;
        auto* table = static_cast<TVellumMemoryTableData*>(database.GetTableData(&cursor));
        table->CreateTable(&cursor, fields, indexes, constraints);
        Attach(table);
        std::vector<TVellumRecordID> ids;
        for (int i = 0; i < rows; ++i) {
            const std::optional<int32_t> id = i % 97 == 0 ? std::nullopt : std::optional<int32_t>(i);
            std::optional<std::string> body;
            if (i % 3) body = std::string(static_cast<size_t>(i % 90), 'b');
            std::optional<std::string> data;
            if (i % 4 == 0) data = "d" + std::to_string(i);
            ids.push_back(Insert(id, NameOf(i), body, data));
        }
        for (size_t i = 5; i < ids.size(); i += 9) Delete(ids[i]);
        Detach();
        return table;
    }
    static std::optional<std::string> NameOf(int i)
    {
        if (i % 29 == 0) return std::nullopt;
        return (i % 2 ? "n" : "N") + std::to_string((i * 7) % 23);
    }

    // The same changes on any table: deletes, inserts of keys already there (NULLs among them),
    // and updates that move records within every index.
    void Change(TVellumMemoryTableData* table)
    {
        Attach(table);
        TVellumMemoryRecordManager& store = *table->Store();
        std::vector<int32_t> slots;
        for (int32_t s = store.LowestSlot(); s <= store.HighestSlot(); ++s)
            if (!store.SlotFree(s)) slots.push_back(s);
        for (size_t i = 0; i < slots.size(); i += 13) Delete(TVellumRecordID{slots[i], 0});
        for (int i = 0; i < 60; ++i) Insert(i % 7 ? std::optional<int32_t>(5000 + i) : std::nullopt, NameOf(i * 3));
        const TVellumFieldDefs& defs = table->FieldManager->FieldDefs;
        for (size_t i = 1; i < slots.size(); i += 17) {
            if (store.SlotFree(slots[i])) continue;
            std::vector<uint8_t> before(store.RecordAt(slots[i]), store.RecordAt(slots[i]) + cursor.RecordDataSize);
            std::memcpy(cursor.RecordBuffer, before.data(), before.size());
            const std::optional<std::string> name = NameOf(static_cast<int>(i) + 1);
            if (name)
                SetRecordFieldData(1, defs, name->c_str(), cursor.RecordBuffer);
            else
                SetBufferBit(true, 1, cursor.RecordBuffer);
            const int32_t id = 9000 + static_cast<int32_t>(i);
            SetRecordFieldData(0, defs, &id, cursor.RecordBuffer);
            cursor.OldRecordBuffer = before.data();
            cursor.CurrentRecordID = TVellumRecordID{slots[i], 0};
            EXPECT_TRUE(table->UpdateRecord(&cursor));
            cursor.OldRecordBuffer = nullptr;
        }
        Detach();
    }

    // An order with each run of equal keys (by the index's own comparison) sorted by slot.
    static std::vector<int32_t> EqualKeysSorted(TVellumMemoryTableData* table, const char* name,
                                                std::vector<int32_t> slots)
    {
        TVellumBTreeKeyRef& keyRef = IndexOf(table, name).KeyLayout();
        const auto keyOf = [&](int32_t slot) {
            std::vector<uint8_t> key(static_cast<size_t>(keyRef.KeySize));
            keyRef.MakeKey(table->Store()->RecordAt(slot), key.data());
            return key;
        };
        for (size_t begin = 0; begin < slots.size();) {
            size_t end = begin + 1;
            const std::vector<uint8_t> first = keyOf(slots[begin]);
            while (end < slots.size() && keyRef.CompareKeys(first.data(), keyOf(slots[end]).data()) == 0) ++end;
            std::sort(slots.begin() + static_cast<std::ptrdiff_t>(begin),
                      slots.begin() + static_cast<std::ptrdiff_t>(end));
            begin = end;
        }
        return slots;
    }

    // Record numbers agree with the index's order: the n-th record walked has number n and is
    // the record at number n, within a view of every third record too.
    static void NumbersFollowTheOrder(TVellumMemoryTableData* table, const char* name)
    {
        TVellumBTreeIndex& index = IndexOf(table, name);
        const std::vector<int32_t> order = Walk(table, name, true);
        for (bool inView : {false, true}) {
            SCOPED_TRACE(inView);
            TVellumRecordBitmap view(table);
            view.Reset(true);
            std::vector<int32_t> seen;
            for (int32_t slot : order)
                if (!inView || slot % 3 == 0) {
                    view.AddRecordID(TVellumRecordID{slot, 0});
                    seen.push_back(slot);
                }
            TVellumRecordBitmap* bitmap = inView ? &view : nullptr;
            for (size_t n = 0; n < seen.size(); ++n) {
                const int32_t slot = seen[n];
                auto* record = const_cast<uint8_t*>(table->Store()->RecordAt(slot));
                ASSERT_EQ(index.GetRecNo(-2, TVellumRecordID{slot, 0}, bitmap, record), static_cast<int64_t>(n + 1));
                TVellumRecordID id;
                index.SetRecNo(-2, bitmap, id, static_cast<int64_t>(n + 1));
                ASSERT_EQ(id.PageNo, slot);
            }
        }
    }

    static std::vector<std::string> AllIndexes(TVellumMemoryTableData* table)
    {
        std::vector<std::string> names;
        for (int32_t i = 0; i < table->IndexManager->IndexDefs.Count(); ++i)
            names.push_back(table->IndexManager->IndexDefs.GetItem(i)->Name);
        return names;
    }

    // The same table as the paged load gave, exactly or with equal keys in any order: records,
    // orders both ways, record numbers, sound trees.
    void Same(TVellumMemoryTableData* paged, TVellumMemoryTableData* compact, bool exactly)
    {
        EXPECT_EQ(Rows(compact), Rows(paged));
        EXPECT_EQ(AllIndexes(compact), AllIndexes(paged));
        for (const std::string& index : AllIndexes(paged)) {
            SCOPED_TRACE(index);
            const char* name = index.c_str();
            for (bool forward : {true, false}) {
                if (exactly)
                    EXPECT_EQ(Walk(compact, name, forward), Walk(paged, name, forward));
                else
                    EXPECT_EQ(EqualKeysSorted(compact, name, Walk(compact, name, forward)),
                              EqualKeysSorted(paged, name, Walk(paged, name, forward)));
            }
            if (exactly) {
                for (bool inView : {false, true})
                    EXPECT_EQ(Numbers(compact, name, inView), Numbers(paged, name, inView));
            }
            NumbersFollowTheOrder(compact, name);
            if (!IndexOf(compact, name).IsMirror()) {
                TVellumBTreeIndex& tree = IndexOf(compact, name);
                TVellumBTreePageHold root(&tree, tree.GetPage(-2, tree.RootPageNo()));
                TVellumKeyPath path;
                EXPECT_FALSE(RaisedBy([&] { root->CheckIntegrity(-2, path); }));
            }
        }
    }

    // Key ranges give the same records (a walking index builds a tree of its own for them).
    static void SameRanges(TVellumMemoryTableData* paged, TVellumMemoryTableData* compact, bool exactly)
    {
        for (const char* name : kNameLed) {
            SCOPED_TRACE(name);
            if (exactly)
                EXPECT_EQ(Range(compact, name), Range(paged, name));
            else
                EXPECT_EQ(EqualKeysSorted(compact, name, Range(compact, name)),
                          EqualKeysSorted(paged, name, Range(paged, name)));
        }
    }

    TVellumMemoryTableData* LoadedFrom(const Bytes& bytes, TVellumMemoryDatabaseData& into)
    {
        TestCursor other;
        other.TableName = "Items";
        other.MemoryTableAllocBy = 1000;
        auto* table = static_cast<TVellumMemoryTableData*>(into.CreateTableData(&other));
        TVellumMemoryStream stream;
        Fill(stream, bytes);
        table->LoadFromStream(stream);
        return table;
    }

    TVellumMemoryDatabaseData third;
};

TEST_F(CompactAgainstPagedLoad, BothFormsLoadTheSameTable)
{
    TVellumMemoryTableData* source = MakeRich(900);
    // Equal keys of the descending index on Name stand otherwise than its twin's read backwards.
    std::vector<int32_t> byName = Walk(source, "ByName", true);
    std::reverse(byName.begin(), byName.end());
    ASSERT_NE(Walk(source, "NameDown", true), byName);

    TVellumMemoryTableData* paged = LoadedFrom(Saved(source), target);
    TVellumMemoryTableData* compact = LoadedFrom(SavedCompact(source), third);
    EXPECT_TRUE(IndexOf(compact, "NameIdDown").IsMirror());
    EXPECT_FALSE(IndexOf(compact, "NameDown").IsMirror());
    {
        SCOPED_TRACE("as loaded");
        Same(paged, compact, true);
        Same(source, compact, true);
    }
    // The forms saved again from the compact load load the same table once more.
    for (TVellumTableStreamForm form : {kPaged, kCompact}) {
        SCOPED_TRACE(form == kPaged ? "saved again, paged" : "saved again, compact");
        TVellumMemoryDatabaseData again;
        TVellumMemoryTableData* reloaded = LoadedFrom(Saved(compact, caNONE, 0, form), again);
        Same(paged, reloaded, true);
        SameRanges(paged, reloaded, true);
        reloaded->DeleteTable(nullptr, true, false);
    }

    Change(paged);
    Change(compact);
    {
        SCOPED_TRACE("after the same changes");
        EXPECT_TRUE(IndexOf(compact, "NameIdDown").IsMirror());
        Same(paged, compact, false);
        SameRanges(paged, compact, false);
    }
    // The key range gave the walking index a tree of its own, which goes on as the other did.
    EXPECT_FALSE(IndexOf(compact, "NameIdDown").IsMirror());
    Change(paged);
    Change(compact);
    {
        SCOPED_TRACE("after more changes");
        Same(paged, compact, false);
        SameRanges(paged, compact, false);
    }
}

TEST_F(CompactAgainstPagedLoad, ADisagreeingChecksumFailsTheLoadAndLeavesTheTable)
{
    TVellumMemoryTableData* source = MakeRich(400);
    const Bytes good = SavedCompact(source);
    TVellumMemoryTableData* kept = LoadedFrom(good, third);
    const std::vector<Row> rows = Rows(kept);
    const std::vector<int32_t> down = Walk(kept, "NameIdDown", true);

    // The orders end the stream, before their checksum; a record's bytes come before them. Either
    // fails the load naming the table, and the table loaded into is left whole.
    const std::string body = "d100";
    const auto at = std::search(good.begin(), good.end(), body.begin(), body.end());
    ASSERT_NE(at, good.end());
    const struct {
        const char* what;
        size_t at;
        int32_t code;
        std::string message;
    } cases[] = {
        {"an order", good.size() - 5, 10467, "Cannot load table 'Items'. Its index orders are damaged, Position = "},
        {"a record", static_cast<size_t>(at - good.begin()) + 1, 10459, "Cannot load table 'Items'. Record No = "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = good;
        bytes[c.at] ^= 0x01;
        TVellumMemoryStream stream;
        Fill(stream, bytes);
        auto raised = RaisedBy([&] { kept->LoadFromStream(stream); });
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->code, c.code);
        EXPECT_EQ(raised->message.rfind(c.message, 0), 0u) << raised->message;
        EXPECT_EQ(Rows(kept), rows);
        EXPECT_EQ(Walk(kept, "NameIdDown", true), down);
        EXPECT_TRUE(IndexOf(kept, "NameIdDown").IsMirror());
    }
}

TEST_F(TableStream, ObjectIdHighWaterOnlyRises)
{
    TVellumMemoryTableData* table = Sample("Items", false);
    const Bytes bytes = Saved(table);
    const int64_t stored = Int64At(bytes, 43 + 5);
    ASSERT_GT(stored, 0);
    TVellumMemoryStream stream;

    target.ObjectIDs.CurrentValue = 1;
    Fill(stream, bytes);
    TVellumMemoryTableData* first = Fresh("A");
    first->LoadFromStream(stream);
    EXPECT_EQ(target.ObjectIDs.CurrentValue, stored);
    first->DeleteTable(nullptr, true, false);  // the next load takes its name

    target.ObjectIDs.CurrentValue = stored + 50;
    Fill(stream, bytes);
    Fresh("B")->LoadFromStream(stream);
    EXPECT_EQ(target.ObjectIDs.CurrentValue, stored + 50);
}

// Streams up to 3.01 carry no checksums: a file written by an earlier build, with memos and a
// BLOB, loads under each older version within the range, and saves back in the checked form.
TEST_F(TableStream, OlderVersionsWithinTheRangeLoad)
{
    TVellumFileStream file(std::string(TIDEWELL_FIXTURES) + "/tables/notes-3.01.dat", tw::fmOpenRead);
    Bytes old(static_cast<size_t>(file.GetSize()));
    file.ReadBuffer(old.data(), static_cast<int32_t>(old.size()));
    // The fixture's rows: the id, then the memo and the BLOB as stored (NULL: nullopt).
    using Note = std::vector<std::optional<std::string>>;
    auto notes = [](TVellumMemoryTableData* table) {
        std::vector<Note> rows;
        TVellumMemoryRecordManager* store = table->Store();
        const TVellumFieldDefs& defs = table->FieldManager->FieldDefs;
        for (int32_t s = store->LowestSlot(); store->GetRecordCount() > 0 && s <= store->HighestSlot(); ++s) {
            if (store->SlotFree(s)) continue;
            const uint8_t* record = store->RecordAt(s);
            int32_t id = 0;
            GetRecordFieldData(0, defs, &id, record);
            Note row{std::to_string(id)};
            for (int32_t f = 1; f < defs.Count(); ++f) {
                if (GetBufferBit(f, record)) {
                    row.push_back(std::nullopt);
                    continue;
                }
                const auto* p = static_cast<const uint8_t*>(BlobRegistry().Resolve(GetBlobHandle(record, *defs.Field(f))));
                row.push_back(std::string(reinterpret_cast<const char*>(p + 12),
                                          static_cast<size_t>(MemoryManager().GetMemSize(p) - 12)));
            }
            rows.push_back(row);
        }
        return rows;
    };
    const std::vector<Note> expected = {
        {"1", "a short description", std::nullopt},
        {"2", std::nullopt, std::string("\x89PNG\0\x01\x02", 7)},
        {"3", std::string(40 * 1024, 'd') + "end", std::string(600, '\xFF')},
        {"4", std::nullopt, std::nullopt},
        {"5", "\xC4\x8D" "e\xC5\xA1tina", std::string(1, '\0')},
    };
    for (double version : {3.01, 1.03, 2.5}) {
        SCOPED_TRACE(version);
        Bytes bytes = old;
        PutDouble(bytes, 4, version);
        TVellumMemoryStream stream;
        Fill(stream, bytes);
        TVellumMemoryTableData* loaded = Fresh();
        ASSERT_FALSE(RaisedBy([&] { loaded->LoadFromStream(stream); }));
        EXPECT_EQ(notes(loaded), expected);
        const Bytes paged = Saved(loaded);
        const Bytes compact = SavedCompact(loaded);
        loaded->DeleteTable(nullptr, true, false);
        for (const Bytes* saved : {&paged, &compact}) {
            Fill(stream, *saved);
            TVellumMemoryTableData* again = Fresh();
            again->LoadFromStream(stream);
            EXPECT_EQ(notes(again), expected);
            again->DeleteTable(nullptr, true, false);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Indexes and the comparison in use

class TableStreamForms : public TableStream, public ::testing::WithParamInterface<TVellumTableStreamForm> {};

INSTANTIATE_TEST_SUITE_P(Forms, TableStreamForms, ::testing::Values(TVellumTableStreamForm::Paged, TVellumTableStreamForm::Compact),
                         [](const auto& info) { return info.param == TVellumTableStreamForm::Paged ? "Paged" : "Compact"; });

TEST_P(TableStreamForms, IndexesStoredUnderAnotherOrderAreRebuilt)
{
    tw::SetCollationLocale("en");
    TVellumMemoryTableData* table = Create("Items", true, false);
    for (const char* name : {"zebra", "apple", "\xC3\xA4pple", "mango", "\xC3\xB6l"}) Insert(1, name);
    Detach();
    const std::vector<std::string> english = {"apple", "\xC3\xA4pple", "mango", "\xC3\xB6l", "zebra"};
    ASSERT_EQ(NamesByIndex(table, "ByName"), english);
    const Bytes bytes = Saved(table, caNONE, 0, GetParam());

    // Swedish puts ä and ö after z: the stored tree no longer agrees and is built again.
    tw::SetCollationLocale("sv");
    TVellumMemoryStream stream;
    Fill(stream, bytes);
    TVellumMemoryTableData* loaded = Fresh();
    loaded->LoadFromStream(stream);
    const std::vector<std::string> swedish = {"apple", "mango", "zebra", "\xC3\xA4pple", "\xC3\xB6l"};
    EXPECT_EQ(NamesByIndex(loaded, "ByName"), swedish);
    EXPECT_EQ(NamesByIndex(loaded, "ById").size(), 5u);
    loaded->DeleteTable(nullptr, true, false);  // the next load takes its name

    // Under the order it was saved in, the tree is taken as it is.
    tw::SetCollationLocale("en");
    Fill(stream, bytes);
    TVellumMemoryTableData* again = Fresh("Again");
    again->LoadFromStream(stream);
    EXPECT_EQ(NamesByIndex(again, "ByName"), english);
}

// A damaged byte among the definitions and index pages either leaves a tree that is rebuilt
// (or, in bytes no tree uses, taken as it is) or makes the load fail; a failed load leaves a
// filled table exactly as it was.
TEST_F(TableStream, DamagedIndexPagesAreRebuiltOrRefused)
{
    TVellumMemoryTableData* table = Create("Items", true, false);
    for (int i = 0; i < 300; ++i) Insert(i, "k" + std::to_string((i * 37) % 300));
    Detach();
    const std::vector<std::string> byName = NamesByIndex(table, "ByName");
    const Bytes bytes = Saved(table);
    TVellumMemoryTableData* kept = Kept();
    const State before = StateOf(kept);
    int rebuilt = 0, refused = 0;
    // The definitions and the page store's header lead the payload (at 56), the pages are the
    // bulk of the stream, the records with their checksums its last 300 x 44 bytes.
    for (size_t at = 56; at < bytes.size() - 300 * 44; at += at < 512 ? 7 : 389) {
        Bytes damaged = bytes;
        damaged[at] ^= 0x5A;
        TVellumMemoryStream stream;
        Fill(stream, damaged);
        TVellumMemoryTableData* loaded = Fresh();
        if (RaisedBy([&] { loaded->LoadFromStream(stream); })) {
            ++refused;
            Fill(stream, damaged);
            EXPECT_TRUE(RaisedBy([&] { kept->LoadFromStream(stream); })) << "damage at " << at;
            EXPECT_EQ(StateOf(kept), before) << "damage at " << at;
        } else {
            if (loaded->IndexManager->IndexDefs.FindByName("ByName")) {
                EXPECT_EQ(NamesByIndex(loaded, "ByName"), byName) << "damage at " << at;
            }
            // A tree taken as it is saves back the damaged bytes; a rebuilt one does not.
            if (Saved(loaded) != damaged) ++rebuilt;
        }
        loaded->DeleteTable(nullptr, true, false);
    }
    EXPECT_GT(rebuilt, 0);
    EXPECT_GT(refused, 0);
}

// The trees of a file saved under another order are rebuilt after everything was read; when
// that rebuild fails (here for want of memory), the table keeps its previous parts.
TEST_P(TableStreamForms, AFailedIndexRebuildLeavesTheTableAsItWas)
{
    tw::SetCollationLocale("en");
    TVellumMemoryTableData* source = Create("Items", true, false);
    for (int i = 0; i < 200; ++i) Insert(i, (i % 2 ? "\xC3\xA4" : "z") + std::to_string(i));
    Detach();
    const Bytes bytes = Saved(source, caNONE, 0, GetParam());
    source->DeleteTable(nullptr, true, false);  // the loads take its name
    TVellumMemoryTableData* kept = Kept();
    const State before = StateOf(kept);

    // Under the order the file was saved in, its trees are taken as they are: the least memory
    // above what is held that such a load needs is enough for everything but a rebuild.
    auto loadsWithin = [&](int64_t margin) {
        TVellumMemoryTableData* scratch = Fresh();
        TVellumMemoryStream stream;
        Fill(stream, bytes);
        test_support::ScopedMemoryLimit limit(test_support::ScopedMemoryLimit::Above(margin));
        const bool loaded = !RaisedBy([&] { scratch->LoadFromStream(stream); });
        limit.Lift();
        scratch->DeleteTable(nullptr, true, false);
        return loaded;
    };
    int64_t low = 0, high = 64 << 20;
    ASSERT_TRUE(loadsWithin(high));
    while (high - low > 64) {
        const int64_t middle = (low + high) / 2;
        (loadsWithin(middle) ? high : low) = middle;
    }

    tw::SetCollationLocale("sv");
    TVellumMemoryStream stream;
    Fill(stream, bytes);
    std::optional<test_support::Raised> raised;
    {
        test_support::ScopedMemoryLimit limit(test_support::ScopedMemoryLimit::Above(high));
        raised = RaisedBy([&] { kept->LoadFromStream(stream); });
    }
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 30004) << raised->message;
    EXPECT_EQ(StateOf(kept), before);

    // The table is whole: with memory enough the same load replaces it, with rebuilt trees.
    Fill(stream, bytes);
    kept->LoadFromStream(stream);
    const std::vector<std::string> swedish = NamesByIndex(kept, "ByName");
    ASSERT_EQ(swedish.size(), 200u);
    EXPECT_EQ(swedish.front(), "z0");
    EXPECT_EQ(swedish.back().rfind("\xC3\xA4", 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// Errors

// Definitions that name a sequence the stream does not hold, or two indexes under one object
// id, loaded once and left a table that could not be saved or extended (30013) or whose trees
// were mixed up until the table could no longer be dropped: such a stream is refused whole.
TEST_F(TableStream, DefinitionsNamingMissingOrSharedObjectsAreRefused)
{
    TVellumMemoryTableData* table = Sample("Items", true);
    const TVellumFieldDefs& fields = table->FieldManager->FieldDefs;
    const int32_t sequenceID = fields.Field(2)->SequenceObjectID;
    const TVellumIndexDefs& indexes = table->IndexManager->IndexDefs;
    const int32_t byNameID = indexes.FindByName("ByName")->ObjectID;
    const Bytes good = Saved(table);
    // The int32 that follows the first occurrence of a name (its length byte and characters)
    // at a distance, which must hold expected.
    auto int32After = [&good](const std::string& name, size_t distance, int32_t expected) {
        const std::string needle = static_cast<char>(name.size()) + name;
        const auto found = std::search(good.begin(), good.end(), needle.begin(), needle.end());
        EXPECT_NE(found, good.end()) << name;
        const size_t at = static_cast<size_t>(found - good.begin()) + needle.size() + distance;
        int32_t value = 0;
        std::memcpy(&value, good.data() + at, 4);
        EXPECT_EQ(value, expected) << name;
        return at;
    };
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
        int32_t code;
        std::string message;
    };
    const Case cases[] = {
        {"the autoinc field names another sequence", int32After("Seq", 10, sequenceID), sequenceID + 100, 30013,
         "Sequence #" + std::to_string(sequenceID + 100) + " not found - Native error: 30013"},
        {"the sequence has another object id", int32After("$S_Autoinc$Items$Seq", 0, sequenceID), sequenceID + 100,
         30013, "Sequence #" + std::to_string(sequenceID) + " not found - Native error: 30013"},
        {"two indexes share an object id", int32After("ById", 0, indexes.FindByName("ById")->ObjectID), byNameID,
         10458, "Duplicate index object id = " + std::to_string(byNameID) + " - Native error: 10458"},
    };
    TVellumMemoryTableData* kept = Kept();
    const State before = StateOf(kept);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = good;
        std::memcpy(bytes.data() + c.at, &c.value, 4);
        auto raised = LoadRaises(kept, bytes);
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->code, c.code);
        EXPECT_EQ(raised->message, c.message);
        EXPECT_EQ(StateOf(kept), before);
    }
}

// A stream whose sections are all there but define no field is no table.
TEST_F(TableStream, AStreamWithoutFieldsIsRefused)
{
    TVellumMemoryStream stream;
    TVellumTableStreamHeader header;
    header.TableName = "Empty";
    header.Version = TableStreamPagedVersion;
    TVellumTableStream::WriteHeader(stream, header);
    WriteInt32(stream, 0, 10205);  // no sequences
    TVellumFieldDefs().SaveToStream(stream);
    TVellumConstraintDefs().SaveToStream(stream);
    TVellumIndexDefs().SaveToStream(stream);
    TVellumMemoryPageManager().SaveToStream(stream);
    stream.Seek(0, tw::soBeginning);
    TVellumMemoryTableData* kept = Kept();
    const State before = StateOf(kept);
    auto raised = RaisedBy([&] { kept->LoadFromStream(stream); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 10131);
    EXPECT_EQ(raised->message, "Error creating table - no fields were specified - Native error: 10131");
    EXPECT_EQ(StateOf(kept), before);
}

TEST_F(TableStream, HeaderErrors)
{
    TVellumMemoryTableData* table = Create("T", false, false);
    Insert(1, "one");
    Detach();
    const Bytes good = Saved(table);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        int32_t code;
        const char* text;
    } cases[] = {
        {"signature", [](Bytes& b) { b[3] = '2'; }, 10161, "Invalid signature = ACS2. Should be ACS1"},
        {"short signature", [](Bytes& b) { b[2] = 0; }, 10161, "Invalid signature = AC. Should be ACS1"},
        {"version 3.05", [](Bytes& b) { PutDouble(b, 4, 3.05); }, 10162, "Invalid version number = 3.05. Should be 3.04"},
        {"version NaN", [nan](Bytes& b) { PutDouble(b, 4, nan); }, 10162, "Invalid version number"},
        {"version 1.02", [](Bytes& b) { PutDouble(b, 4, 1.02); }, 10455, "Invalid version number = 1.02. Should be 3.04"},
        {"version 1.005", [](Bytes& b) { PutDouble(b, 4, 1.005); }, 10454, "Invalid version number"},
        {"version 0.9", [](Bytes& b) { PutDouble(b, 4, 0.9); }, 10443, "Invalid version number = 0.90. Should be 3.04"},
        // Before 3.04 the reserved bytes are zero (as in a 3.04 header whose version was damaged
        // into an older one, they are not); from 3.04 on they hold the header's checksum.
        {"reserved bytes not zero", [](Bytes& b) { b[33] = 1; }, 10463,
         "Cannot load table 'Kept'. Its header is damaged, Position = 0"},
        {"version 3.04 without the checksum", [](Bytes& b) { PutDouble(b, 4, 3.04); }, 10463,
         "Cannot load table 'Kept'. Its header is damaged, Position = 0"},
        {"record count", [](Bytes& b) { b[19] = 0x80; }, 10160, "Invalid record count"},
        {"record count above 32 bits", [](Bytes& b) { b[16] = 1; }, 10160, "Invalid record count"},
        {"empty name", [](Bytes& b) { b[42] = 0; }, 10163, "Invalid table name length = 0"},
        {"name beyond the end", [](Bytes& b) { b[42] = 255; b.resize(60); }, 10163, "Cannot read from stream"},
        {"object id above 32 bits", [](Bytes& b) { b[48] = 1; }, 10417, "Invalid object id"},
        {"negative object id", [](Bytes& b) { b[51] = 0x80; }, 10417, "Invalid object id"},
        {"short header", [](Bytes& b) { b.resize(30); }, 10160,
         "Cannot read from stream. Position = 0, Stream size = 30, Block size = 43, Bytes Read = 30"},
    };
    TVellumMemoryTableData* loaded = Kept();
    const State before = StateOf(loaded);
    for (const Case& c : cases) {
        Bytes bytes = good;
        c.damage(bytes);
        auto raised = LoadRaises(loaded, bytes);
        ASSERT_TRUE(raised) << c.what;
        EXPECT_EQ(raised->code, c.code) << c.what;
        EXPECT_NE(raised->message.find(c.text), std::string::npos) << c.what << ": " << raised->message;
        EXPECT_EQ(StateOf(loaded), before) << c.what;
    }
}

TEST_F(TableStream, CompressedPayloadErrors)
{
    TVellumMemoryTableData* table = Sample("Items", false);
    const Bytes good = Saved(table, caZLIB, 6);
    const size_t payload = 43 + 5 + 8;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        int32_t code;  // 0: the platform's stream error
        const char* text;
    } cases[] = {
        {"unknown algorithm", [](Bytes& b) { b[40] = 9; }, 10173, "Decompress buffer failed. CompAlg = 9"},
        {"no compressed bytes", [](Bytes& b) { std::memset(b.data() + 36, 0, 4); }, 10173, "Decompress buffer failed"},
        {"damaged payload", [payload](Bytes& b) { for (size_t i = payload; i < payload + 8; ++i) b[i] ^= 0xFF; }, 10173,
         "Decompress buffer failed"},
        {"size one more", [](Bytes& b) { b[20] += 1; }, 10174, "Decompress buffer failed. UncompSize = "},
        {"size far too large", [](Bytes& b) { b[26] = 0x7F; }, 10173, "Decompress buffer failed"},
        {"negative size", [](Bytes& b) { b[27] = 0x80; }, 10173, "Decompress buffer failed"},
        {"compressed size beyond the end", [](Bytes& b) { b[39] = 0x10; }, 0, "Stream read error"},
        {"cut payload", [](Bytes& b) { b.resize(b.size() - 1); }, 0, "Stream read error"},
    };
    TVellumMemoryTableData* loaded = Kept();
    const State before = StateOf(loaded);
    for (const Case& c : cases) {
        Bytes bytes = good;
        c.damage(bytes);
        TVellumMemoryStream stream;
        Fill(stream, bytes);
        std::string message;
        int32_t code = -1;
        try {
            loaded->LoadFromStream(stream);
        } catch (const EVellumException& e) {
            code = e.NativeError;
            message = e.Message;
        } catch (const tw::EStreamError& e) {
            code = 0;
            message = e.Message;
        }
        EXPECT_EQ(code, c.code) << c.what << ": " << message;
        EXPECT_NE(message.find(c.text), std::string::npos) << c.what << ": " << message;
        EXPECT_EQ(StateOf(loaded), before) << c.what;
    }
}

// A load tells stored bytes that fail their checks (EVellumDamagedStream, with the code and text
// the check raised) from failures that say nothing about them: a version this build does not
// read, a stream whose reads fail, memory that runs out. Either way the table stays as it was.
TEST_F(TableStream, OnlyStoredBytesThatFailTheirChecksAreDamage)
{
    TVellumMemoryTableData* table = Create("T", false);
    Insert(1, "one", std::string("body"));
    Insert(2, "two", std::string(300000, 'b'));
    Detach();
    const Bytes good = SavedCompact(table);
    const Bytes zipped = Saved(table, caZLIB, 6, kCompact);
    TVellumMemoryTableData* loaded = Kept();
    const State before = StateOf(loaded);
    const auto fromBytes = [&](Bytes bytes) {
        return [&loaded, bytes] {
            TVellumMemoryStream stream;
            Fill(stream, bytes);
            loaded->LoadFromStream(stream);
        };
    };
    const auto changed = [&](Bytes bytes, const std::function<void(Bytes&)>& change) {
        change(bytes);
        return bytes;
    };
    // A file whose every read fails: it is open for writing only.
    const std::string file = ::testing::TempDir() + "unreadable-table.dat";
    {
        TVellumFileStream out(file, tw::fmCreate);
        SaveDataToStream(good.data(), static_cast<int32_t>(good.size()), out, 1);
    }
    struct Case {
        const char* what;
        std::function<void()> load;
        bool damage;
        int32_t code;  // -1: any
    } cases[] = {
        {"a changed byte", fromBytes(changed(good, [](Bytes& b) { b[b.size() / 2] ^= 0x10; })), true, -1},
        {"a cut stream", fromBytes(Bytes(good.begin(), good.end() - 3)), true, -1},
        {"another signature", fromBytes(changed(good, [](Bytes& b) { b[0] = 'X'; })), true, 10161},
        {"a cut compressed payload", fromBytes(Bytes(zipped.begin(), zipped.end() - 1)), true, 0},
        {"an empty stream", fromBytes(Bytes()), true, 10160},
        {"a newer version", fromBytes(changed(good, [](Bytes& b) { PutDouble(b, 4, 3.05); })), false, 10162},
        {"an older version than any read", fromBytes(changed(good, [](Bytes& b) { PutDouble(b, 4, 0.9); })), false, 10443},
        {"memory that runs out",
         [&] {
             TVellumMemoryStream stream;
             Fill(stream, good);
             test_support::ScopedMemoryLimit limit(test_support::ScopedMemoryLimit::Above(64 * 1024));
             loaded->LoadFromStream(stream);
         },
         false, 30004},
        {"reads that fail",
         [&] {
             TVellumFileStream in(::open(file.c_str(), O_WRONLY | O_CLOEXEC), file, true);
             loaded->LoadFromStream(in);
         },
         false, 10469},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool raised = false;
        try {
            c.load();
        } catch (const EVellumException& e) {
            raised = true;
            EXPECT_EQ(dynamic_cast<const EVellumDamagedStream*>(&e) != nullptr, c.damage) << e.Message;
            if (c.code >= 0) {
                EXPECT_EQ(e.NativeError, c.code) << e.Message;
            }
        }
        EXPECT_TRUE(raised);
        EXPECT_EQ(StateOf(loaded), before);
    }
    tw::DeleteFile(file);
}

// A table file ends with its last piece: a byte after it fails the load of a file checked whole
// (compressed or not), naming the table, and leaves the table as it was. A stream inside a larger
// one goes on after its table, and the earlier forms, which carry no such claim, load as before.
TEST_F(TableStream, BytesAfterTheEndOfATableFileAreDamage)
{
    TVellumMemoryTableData* table = Sample("Items", true);
    TVellumMemoryTableData* loaded = Kept();
    const State before = StateOf(loaded);
    for (uint8_t algorithm : {caNONE, caZLIB}) {
        SCOPED_TRACE(static_cast<int>(algorithm));
        Bytes bytes = Saved(table, algorithm, 0, kCompact);
        const size_t end = bytes.size();
        bytes.push_back(0);
        TVellumMemoryStream file;
        Fill(file, bytes);
        file.EndsWithTable = true;
        try {
            loaded->LoadFromStream(file);
            ADD_FAILURE() << "loaded";
        } catch (const EVellumDamagedStream& e) {
            EXPECT_EQ(e.NativeError, 10468);
            EXPECT_EQ(e.Message, "Cannot load table 'Items'. Bytes follow its end, Position = " + std::to_string(end) +
                                     ", Size = " + std::to_string(end + 1) + " - Native error: 10468");
        }
        EXPECT_EQ(StateOf(loaded), before);

        TVellumMemoryStream inside;
        Fill(inside, bytes);
        TVellumMemoryTableData* fresh = Fresh();
        fresh->LoadFromStream(inside);
        EXPECT_EQ(inside.Position(), static_cast<int64_t>(end));
        EXPECT_EQ(Rows(fresh), Rows(table));
        fresh->DeleteTable(nullptr, true, false);
    }
    Bytes paged = Saved(table);
    paged.push_back(0);
    TVellumMemoryStream file;
    Fill(file, paged);
    file.EndsWithTable = true;
    TVellumMemoryTableData* fresh = Fresh();
    fresh->LoadFromStream(file);
    EXPECT_EQ(Rows(fresh), Rows(table));
    fresh->DeleteTable(nullptr, true, false);
}

// Every byte of a record, of a BLOB block's head, of its data and of their checksums is checked
// before the table takes anything: one changed byte fails the load with 10459, naming the table,
// the record and where its damaged piece begins.
TEST_F(TableStream, ADamagedRecordOrBlobBlockFailsTheLoadNamingTheTable)
{
    TVellumMemoryTableData* table = Create("Notes", false);
    Insert(1, "first");
    Insert(2, "second", std::string("the body"), std::string("xyz"));
    Detach();
    const Bytes good = Saved(table);
    const size_t size = static_cast<size_t>(table->RecordDataSize());
    // The second record, then its two blocks, each piece followed by its checksum.
    const size_t dataEnd = good.size();
    const size_t dataData = dataEnd - 4 - 3;
    const size_t dataHead = dataData - 4 - 20;
    const size_t bodyData = dataHead - 4 - 8;
    const size_t bodyHead = bodyData - 4 - 20;
    const size_t record = bodyHead - 4 - size;
    ASSERT_EQ(std::string(good.begin() + static_cast<std::ptrdiff_t>(bodyData),
                          good.begin() + static_cast<std::ptrdiff_t>(bodyData + 8)),
              "the body");
    struct Piece {
        const char* what;
        size_t start;
        size_t length;  // with its checksum
    } pieces[] = {{"record", record, size + 4},
                  {"body head", bodyHead, 24},
                  {"body data", bodyData, 12},
                  {"data head", dataHead, 24},
                  {"data data", dataData, 7}};
    TVellumMemoryTableData* kept = Kept();
    const State before = StateOf(kept);
    const int32_t liveBefore = BlobRegistry().LiveCount();
    for (const Piece& piece : pieces) {
        for (size_t at = piece.start; at < piece.start + piece.length; ++at) {
            SCOPED_TRACE(std::string(piece.what) + " at " + std::to_string(at));
            Bytes bytes = good;
            bytes[at] ^= 0x04;
            auto raised = LoadRaises(kept, bytes);
            ASSERT_TRUE(raised);
            EXPECT_EQ(raised->code, 10459);
            EXPECT_EQ(raised->message, "Cannot load table 'Notes'. Record No = 2 is damaged, Position = " +
                                           std::to_string(piece.start) + " - Native error: 10459");
            EXPECT_EQ(StateOf(kept), before);
            EXPECT_EQ(BlobRegistry().LiveCount(), liveBefore);
        }
    }

    // The record slot map ahead of the records is checked as a whole (its bounds may be refused
    // by their own checks first).
    const size_t mapSize = 13 + static_cast<size_t>((table->Store()->Capacity() + 7) / 8);
    const size_t mapStart = record - (size + 4) - 4 - mapSize;
    for (size_t at = mapStart; at < mapStart + mapSize + 4; at += at < mapStart + 16 ? 1 : 17) {
        SCOPED_TRACE("slot map at " + std::to_string(at));
        Bytes bytes = good;
        bytes[at] ^= 0x01;
        auto raised = LoadRaises(kept, bytes);
        ASSERT_TRUE(raised);
        if (at == mapStart + 4 || at >= mapStart + 13) {  // the no-holes flag, the bits, the checksum
            EXPECT_EQ(raised->message, "Cannot load table 'Notes'. Its record slot map is damaged, Position = " +
                                           std::to_string(mapStart) + " - Native error: 10460");
        }
        EXPECT_EQ(StateOf(kept), before);
    }
}

TEST_F(TableStream, EveryCutPointFailsAndLeavesTheTable)
{
    TVellumMemoryTableData* table = Sample("Items", false);
    TVellumMemoryTableData* loaded = Kept();
    const State before = StateOf(loaded);
    std::vector<int32_t> codes;
    for (uint8_t algorithm : {caNONE, caBZIP}) {
        const Bytes good = Saved(table, algorithm);
        for (size_t cut = 0; cut < good.size(); ++cut) {
            TVellumMemoryStream stream;
            Fill(stream, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
            int32_t code = -1;
            try {
                loaded->LoadFromStream(stream);
            } catch (const EVellumException& e) {
                code = e.NativeError;
            } catch (const tw::EStreamError&) {
                code = 0;
            }
            ASSERT_NE(code, -1) << "cut at " << cut;
            if (algorithm == caNONE) test_support::AddCode(codes, code);
            if (cut < 43) {
                EXPECT_EQ(code, 10160);
            } else if (cut < 48) {
                EXPECT_EQ(code, 10163);
            } else if (cut < 56) {
                EXPECT_EQ(code, 10417);
            } else if (algorithm != caNONE) {
                EXPECT_EQ(code, 0);
            }
            ASSERT_EQ(StateOf(loaded), before) << "cut at " << cut;
        }
    }
    EXPECT_EQ(BlobRegistry().LiveCount(), liveBlobs + 6 + 2);
    // The codes of the uncompressed cuts, in the order of the sections. Counts and sizes that
    // are checked against the bytes left raise their own code for a cut in what follows them
    // (the field list's count, the page store's bits, the records as a whole).
    const std::vector<int32_t> header = {10160, 10163, 10417};
    const std::vector<int32_t> sequences = {10218, 10166, 10169, 10212, 10213, 10214, 10215, 10216, 10217};
    const std::vector<int32_t> fields = {10159, 10691, 10692, 10693, 10694,                           // Seq
                                         10166, 10169, 10187, 10188, 10189, 10192, 10193, 10194, 10183, 10184,  // Body
                                         10166, 10169, 10187, 10188, 10189, 10192, 10193, 10194, 10183, 10184}; // Data
    const std::vector<int32_t> constraintsAndIndexes = {10159};
    const std::vector<int32_t> pages = {10369, 10370, 10371, 10372, 10373, 10374, 10401, 10426};
    // Then the records: the data of all records must be there before any is read (10201),
    // and a cut in a BLOB block raises its head's or its data's code.
    const std::vector<int32_t> records = {10201, 10204, 10201, 10203, 10204, 10203, 10204,
                                          10201, 10203, 10204, 10201, 10203, 10204};
    std::vector<int32_t> expected;
    for (const auto* part : {&header, &sequences, &fields, &constraintsAndIndexes, &pages, &records})
        expected.insert(expected.end(), part->begin(), part->end());
    EXPECT_EQ(codes, expected);
}

// Each mask and form is a case of its own, so the walks over the file run in parallel.
class TableStreamDamage : public TableStream,
                          public ::testing::WithParamInterface<std::tuple<uint8_t, TVellumTableStreamForm>> {};

TEST_P(TableStreamDamage, DamagedBytesNeverHarmTheTable)
{
    const uint8_t mask = std::get<0>(GetParam());
    // The compact form with its index orders.
    const bool compact = std::get<1>(GetParam()) == kCompact;
    TVellumMemoryTableData* table = Sample("Items", compact);
    const Bytes good = Saved(table, caNONE, 0, std::get<1>(GetParam()));
    TVellumMemoryTableData* loaded = Create("Kept", false);
    Insert(3, "three", std::string("b"), std::string("d"));
    Detach();
    const State before = StateOf(loaded);
    for (size_t at = 0; at < good.size(); ++at) {
        {
            Bytes bytes = good;
            bytes[at] ^= mask;
            TVellumMemoryStream stream;
            Fill(stream, bytes);
            TVellumMemoryTableData* scratch = Fresh();
            bool failed = false;
            try {
                scratch->LoadFromStream(stream);
            } catch (const std::exception&) {
                failed = true;
            }
            scratch->DeleteTable(nullptr, true, false);
            if (!failed) continue;
            // The same damage loaded into a filled table leaves it as it was.
            Fill(stream, bytes);
            try {
                loaded->LoadFromStream(stream);
            } catch (const std::exception&) {
            }
            ASSERT_EQ(StateOf(loaded), before) << "damage at " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TableStream, TableStreamDamage,
                         ::testing::Combine(::testing::Values(0xFF, 0x01, 0x80),
                                            ::testing::Values(TVellumTableStreamForm::Paged, TVellumTableStreamForm::Compact)),
                         [](const auto& info) {
                             return "Mask" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == TVellumTableStreamForm::Paged ? "Paged" : "Compact");
                         });

// Every bit of a saved file counts: one flipped bit anywhere, in the header, the name, the
// definitions, the records or the index orders, compressed or not, fails the load, or the load
// gives the very table that was saved (saved again, it gives the same bytes). A failure names
// the table, except where the signature or the version is refused before the name is read; a
// damaged compressed payload may also fail as its decompression does. A compressed payload has
// one bit of each byte flipped, a different one from byte to byte: each decompression costs more
// than a load.
class EveryBitOfAFile : public TableStream, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(EveryBitOfAFile, FailsTheLoadOrGivesTheSavedTable)
{
    const uint8_t algorithm = GetParam();
    // Room for the rows alone: each load allocates the stored capacity.
    cursor.MemoryTableAllocBy = 24;
    TVellumMemoryTableData* table = Create("Items", true);
    std::vector<TVellumRecordID> ids;
    for (int i = 0; i < 22; ++i) {
        const std::optional<int32_t> id = i % 7 == 6 ? std::nullopt : std::optional<int32_t>(500 + (i * 9) % 22);
        std::optional<std::string> body;
        if (i % 3 != 0) body = std::string(static_cast<size_t>(i), 'm');
        std::optional<std::string> data;
        if (i % 5 == 0) data = "d" + std::to_string(i);
        ids.push_back(Insert(id, "n" + std::to_string(i % 8), body, data));
    }
    Delete(ids[4]);
    Delete(ids[13]);
    Detach();
    const Bytes good = Saved(table, algorithm, 0, kCompact);
    const size_t payloadStart = 43 + table->TableName.size() + 8;
    // The refusals of a signature or a version, which come before the name is read.
    const std::vector<int32_t> refusals = {10161, 10162, 10443, 10454, 10455};

    std::vector<std::string> changed;
    std::vector<std::string> unnamed;
    TVellumMemoryStream stream;
    size_t loads = 0;
    for (size_t at = 0; at < good.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            if (algorithm != caNONE && at >= payloadStart && bit != static_cast<int>(at % 8)) continue;
            ++loads;
            Bytes bytes = good;
            bytes[at] ^= static_cast<uint8_t>(1 << bit);
            Fill(stream, bytes);
            const std::string where = "bit " + std::to_string(bit) + " of byte " + std::to_string(at);
            // The high-water value goes into the header of the save below.
            target.ObjectIDs.CurrentValue = 1;
            TVellumMemoryTableData* loaded = Fresh("Items");
            std::optional<test_support::Raised> raised;
            try {
                loaded->LoadFromStream(stream);
            } catch (const EVellumException& e) {
                raised = test_support::Raised{e.NativeError, e.Message};
            } catch (const std::exception& e) {
                raised = test_support::Raised{-1, e.what()};
            }
            if (!raised) {
                if (Saved(loaded, algorithm, 0, kCompact) != good) changed.push_back(where);
            } else if ((algorithm == caNONE || at < payloadStart) &&
                       std::find(refusals.begin(), refusals.end(), raised->code) == refusals.end() &&
                       raised->message.find("Cannot load table 'Items'") == std::string::npos) {
                unnamed.push_back(where + ": " + raised->message);
            }
            loaded->DeleteTable(nullptr, true, false);
        }
    }
    EXPECT_EQ(changed, std::vector<std::string>{}) << changed.size() << " of " << loads << " loads";
    EXPECT_EQ(unnamed, std::vector<std::string>{}) << unnamed.size() << " of " << loads << " loads";
}

INSTANTIATE_TEST_SUITE_P(Algorithms, EveryBitOfAFile, ::testing::Values(caNONE, caZLIB, caBZIP, caPPM),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return GetCompressionAlgorithmName(info.param);
                         });

TEST_F(TableStream, OpenTablesAreNeitherSavedNorLoaded)
{
    TVellumMemoryTableData* table = Create("Items", false);
    TVellumMemoryStream stream;
    auto saved = RaisedBy([&] { table->SaveToStream(stream, caNONE, 0, 0); });
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->code, 10153);
    EXPECT_NE(saved->message.find("Cannot save table 'Items'. Table is open by another dataset"), std::string::npos);
    EXPECT_EQ(stream.GetSize(), 0);
    auto loaded = RaisedBy([&] { table->LoadFromStream(stream); });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->code, 10152);
    EXPECT_NE(loaded->message.find("Cannot load table 'Items'. Table is open by another dataset"), std::string::npos);
}

// A table takes the name stored in the stream. When another table of its database has that
// name, the load is refused and the table and the database stay as they were.
TEST_F(TableStream, AStoredNameThatAnotherTableHasIsRefused)
{
    struct Case {
        const char* other;   // a table beside the one loaded into
        const char* loaded;  // the table loaded into
        bool refused;
    };
    const Case cases[] = {{"A", "B", true}, {"a", "B", true}, {"C", "B", false}, {"C", "a", false}};
    TVellumMemoryTableData* source = Sample("A", true);
    const Bytes bytes = Saved(source);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.other) + " beside " + c.loaded);
        TVellumMemoryDatabaseData db;
        Create(c.other, false, true, &db);
        TVellumMemoryTableData* into = Create(c.loaded, true, true, &db);
        Insert(++n, "kept", std::string("body"));
        Detach();
        const State before = StateOf(into);
        const size_t tables = db.Tables.size();

        auto raised = LoadRaises(into, bytes);
        if (!c.refused) {
            EXPECT_FALSE(raised);
            EXPECT_EQ(into->TableName, "A");
            EXPECT_EQ(Rows(into), Rows(source));
            continue;
        }
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->code, 11491);
        EXPECT_NE(raised->message.find(std::string("Cannot rename table '") + c.loaded + "' to 'A' - table with such "
                                       "name already exists"),
                  std::string::npos)
            << raised->message;
        EXPECT_EQ(StateOf(into), before);
        EXPECT_EQ(db.Tables.size(), tables);
    }
}

// An index whose key cannot fit an index page is refused by the load, which leaves the table
// as it was, instead of by every insert after it.
TEST_F(TableStream, AStoredIndexKeyTooLargeForAPageIsRefused)
{
    TVellumMemoryTableData* source = Create("Wide", true, false);
    Detach();
    // The stream of a table whose indexed Name is wider than a key may be.
    TVellumFieldDefs& fields = source->FieldManager->FieldDefs;
    fields.Field(1)->SetFieldType(FieldTypes::Varchar, 2100);
    fields.CalcRecordLayout();
    const Bytes bytes = Saved(source);

    TVellumMemoryTableData* into = Create("Into", true, true, &target);
    Insert(1, "kept", std::string("body"));
    Detach();
    const State before = StateOf(into);
    auto raised = LoadRaises(into, bytes);
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 20026);
    EXPECT_NE(raised->message.find("Cannot create index 'ByName'. Key size 2102 exceeds"), std::string::npos)
        << raised->message;
    EXPECT_EQ(StateOf(into), before);
}

TEST_F(TableStream, NamesOutsideOneTo255BytesAreRefusedBeforeWriting)
{
    TVellumMemoryTableData* table = Sample("Items", false);
    for (const std::string& name : {std::string(256, 'n'), std::string()}) {
        table->TableName = name;
        TVellumMemoryStream stream;
        auto raised = RaisedBy([&] { table->SaveToStream(stream, caNONE, 0, 0); });
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->code, 10157);
        EXPECT_NE(raised->message.find("Invalid table name length = " + std::to_string(name.size())), std::string::npos);
        EXPECT_EQ(stream.GetSize(), 0);
    }
    table->TableName = std::string(255, 'n');
    TVellumMemoryTableData* loaded = Fresh();
    TVellumMemoryStream stream;
    Fill(stream, Saved(table));
    loaded->LoadFromStream(stream);
    EXPECT_EQ(loaded->TableName, std::string(255, 'n'));
}

TEST_F(TableStream, AFailedCompressionRaisesAndLeavesNoSignature)
{
    TVellumMemoryTableData* table = Sample("Items", false);
    struct Case {
        uint8_t algorithm;
        uint8_t level;
    } cases[] = {{7, 1}, {caZLIB, 10}, {caBZIP, 12}, {caPPM, 10}};
    for (const Case& c : cases) {
        TVellumMemoryStream stream;
        auto raised = RaisedBy([&] { table->SaveToStream(stream, c.algorithm, 0, c.level); });
        ASSERT_TRUE(raised) << int(c.algorithm);
        EXPECT_EQ(raised->code, 10196);
        EXPECT_NE(raised->message.find("Compress buffer failed. CompAlg = " + std::to_string(c.algorithm) +
                                       ", CompMode = " + std::to_string(c.level)),
                  std::string::npos)
            << raised->message;
        const Bytes bytes = Content(stream);
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), Bytes(4, 0));
        stream.Seek(0, tw::soBeginning);
        TVellumMemoryTableData* loaded = Fresh();
        auto load = RaisedBy([&] { loaded->LoadFromStream(stream); });
        ASSERT_TRUE(load);
        EXPECT_EQ(load->code, 10161);
        loaded->DeleteTable(nullptr, true, false);
    }
}

// A save into a stream that stops taking bytes raises the code of what it was writing: the
// header, the name, the high-water value, then the buffered payload (10200) or the compressed
// one (the platform's stream error, 0 here); the header it leaves claims no table stream.
TEST_F(TableStream, AFailedWriteRaisesAndLeavesNoSignature)
{
    TVellumMemoryTableData* table = Sample("Items", false);
    // BLOB data too large for the save's buffer goes straight to the stream, with its own code.
    TVellumMemoryTableData* large = Create("Large", false);
    Insert(1, "large", std::nullopt, std::string(300 * 1024, 'x'));
    Detach();
    struct Case {
        TVellumMemoryTableData* table;
        uint8_t algorithm;
        size_t step;  // between the rooms tried past the first 4096
        std::vector<int32_t> codes;
    } cases[] = {{table, caNONE, 1, {10156, 10157, 10416, 10200}},
                 {table, caZLIB, 1, {10156, 10157, 10416, 0}},
                 {large, caNONE, 997, {10156, 10157, 10416, 10199}}};
    for (const Case& c : cases) {
        const size_t full = Saved(c.table, c.algorithm, 0, kCompact).size();
        std::vector<int32_t> codes;
        for (size_t room = 0; room < full; room += room < 4096 ? 1 : c.step) {
            test_support::FullStream stream(static_cast<int64_t>(room));
            int32_t code = -1;
            try {
                c.table->SaveToStream(stream, c.algorithm, 0, 0);
            } catch (const EVellumException& e) {
                code = e.NativeError;
            } catch (const tw::EStreamError&) {
                code = 0;
            }
            ASSERT_NE(code, -1) << "room " << room;
            test_support::AddCode(codes, code);
            const Bytes bytes = Content(stream);
            if (bytes.size() >= 4) {
                EXPECT_NE(std::string(bytes.begin(), bytes.begin() + 4), "ACS1") << "room " << room;
            }
        }
        EXPECT_EQ(codes, c.codes) << int(c.algorithm);
    }
}

} // namespace
