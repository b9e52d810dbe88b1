// Test doubles for the table layer: a session, a cursor whose operations the table layer never
// calls, an ordered index over one integer column, and a fixture with a memory table.
#pragma once

#include "engine/storage/VellumBaseEngine.h"
#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumTypes.h"
#include "tests/support/NullCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vellum::test_support {

// Runs table code against test doubles. MemoryTableFixture installs an index factory, so that
// index objects created through it are FakeIndex, then creates the table and moves records in and
// out through the buffer of one cursor. FakeIndex keeps its entries in a static map shared by its
// objects, which SetUp empties so that one test does not see the entries of another. Static
// switches make an index build or a single entry fail on demand, and EXPECT_VELLUM_ERROR checks
// the exception that results. The session gives fixed answers: connected, with no transaction
// open.
class TestSession : public TVellumBaseSession {
public:
    bool IsConnected() override { return true; }
    void Connect(bool) override {}
    int32_t DbQueryInt() override { return 0; }
    double DbSessionFloat() override { return 0; }
    int32_t DbSessionInt1() override { return 0; }
    int32_t DbSessionInt2() override { return 0; }
    bool DbSessionBool1() override { return false; }
    bool DbSessionBool2() override { return true; }
    bool DbSessionBool3() override { return true; }
    bool DatabaseFileExists() override { return false; }
    void GetTableNames(std::vector<std::string>&) override {}
    bool TableExists(const std::string&) override { return false; }
    void DbSessionStrings(const std::string&, const std::string&) override {}
    void DbSessionCall() override {}
    bool DbSessionBool4() override { return false; }
    bool InTransaction() override { return false; }
    void StartTransaction() override {}
    void Commit(bool) override {}
    void Rollback() override {}
};

// Only the fields and helpers of the base are used; the table-level operations belong to the
// local cursor. Owns its record buffer; a new buffer starts with every field NULL.
class TestCursor : public test_support::NullCursor {
public:
    // The buffer is freed here, while the cursor's own members still exist; it is null when the
    // fixture never ran Create.
    ~TestCursor() override
    {
        if (RecordBuffer) FreeRecordBuffer(RecordBuffer);
    }
    // Sets one NULL bit for each field in TableFieldDefs, so the definitions must be assigned
    // before a buffer is prepared; with an empty list no bit would be set. The value bytes are
    // left alone, and the flag argument is ignored.
    void InitRecordBuffer(void* buffer, bool) override
    {
        for (int32_t i = 0; i < TableFieldDefs.Count(); ++i) SetBufferBit(true, i, buffer);
    }
};

// An index kept as a sorted list of (key, record ID) over the integer field named by its first
// column; NULL sorts first. Build takes one page from the index's page store for its root.
class FakeIndex : public TVellumIndex {
public:
    // Makes Build throw 99999 after it has taken its root page, which lets a test look at what
    // remains of a half-built index. SetUp switches it off again.
    static inline bool FailBuild = false;
    // Counts destructor runs over the whole process and is not reset by SetUp, so a test should
    // zero it or compare it with an earlier reading.
    static inline int Destroyed = 0;
    // The index of this name refuses to take an entry with this key (99998).
    static inline std::string FailIndex;
    // SetUp does not reset this key. It has no effect while FailIndex is empty, because
    // RefuseFailKey tests the name first.
    static inline int64_t FailKey = 0;

    using TVellumIndex::TVellumIndex;
    ~FakeIndex() override { ++Destroyed; }

    // The key is 64 bits wide although the field is a 32-bit integer, which leaves room for a NULL
    // marker that no real value can equal.
    struct Entry {
        int64_t Key;
        TVellumRecordID ID;
    };

    TVellumTableData* Table() const { return IndexManager->TableData; }
    const TVellumFieldDef* KeyField() const
    {
        return Table()->FieldManager->FieldDefs.FindByName(IndexDef.Column(0).FieldName);
    }
    // Returns INT64_MIN for NULL, which lies below the whole int32 range and so puts NULL first in
    // the order. The value is copied out with memcpy because BufferOffset need not be aligned for
    // an int32_t.
    int64_t KeyOf(const void* record) const
    {
        const TVellumFieldDef* field = KeyField();
        if (GetBufferBit(field->TableFieldNo, record)) return INT64_MIN;
        int32_t v;
        std::memcpy(&v, static_cast<const uint8_t*>(record) + field->BufferOffset, 4);
        return v;
    }
    // Equal keys are ordered by page number, so duplicates have a stable order: (5, page 3) comes
    // before (5, page 7), and both come before (6, page 1).
    static bool Less(const Entry& a, const Entry& b)
    {
        return a.Key != b.Key ? a.Key < b.Key : a.ID.PageNo < b.ID.PageNo;
    }
    // Inserts at the upper bound, which keeps the list sorted without a separate sort. GetRecord
    // and the record numbers depend on that order.
    void Add(const void* record, const TVellumRecordID& id)
    {
        Entry e{KeyOf(record), id};
        Entries().insert(std::upper_bound(Entries().begin(), Entries().end(), e, Less), e);
    }
    // Searches by page number and not by key, so an entry is found even when the record buffer
    // already holds a new key. An unknown ID changes nothing.
    void Remove(const TVellumRecordID& id)
    {
        auto& entries = Entries();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->ID.PageNo == id.PageNo) {
                entries.erase(it);
                return;
            }
    }
    // Gives the zero-based position in key order, or -1 when the record has no entry. The scan is
    // linear since the list is sorted by key, not by page.
    int32_t Find(const TVellumRecordID& id) const
    {
        const auto& entries = Entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].ID.PageNo == id.PageNo) return static_cast<int32_t>(i);
        return -1;
    }
    // Entries live with the definition's object id, so that reopened index objects share them.
    std::vector<Entry>& Entries() const { return Store()[IndexDef.ObjectID]; }
    static std::map<int32_t, std::vector<Entry>>& Store()
    {
        static std::map<int32_t, std::vector<Entry>> store;
        return store;
    }

    // Takes the root page first, then scans the table through the record manager and adds one
    // entry for each record read.
    void Build(TVellumCursor* cursor, TVellumIndexDef& def) override
    {
        TVellumIndex::Build(cursor, def);
        TVellumPageManager* pages = IndexManager->GetIndexPageManager(*this);
        TVellumPage* root = pages->AddPage(cursor->SessionIDOrNone());
        // The page number goes into this index's definition, where Drop looks for it, and into the
        // caller's definition as well.
        IndexDef.RootPageNo = root->PageNo();
        def.RootPageNo = root->PageNo();
        pages->PutPage(root);
        // Thrown before the entries are cleared, so a failed build leaves the page allocated and
        // the earlier entries in place.
        if (FailBuild) throw EVellumException(99999, "Build failed");
        Entries().clear();
        TVellumRecordRequest request;
        std::vector<uint8_t> buffer(static_cast<size_t>(Table()->RecordDataSize()));
        request.RecordBuffer = buffer.data();
        request.AtBegin = true;
        request.Mode = grmNext;
        // The same request is passed each time, so the scan continues from the position it holds.
        // The loop ends at the first result other than grOK, and reusing the buffer is fine
        // because Add keeps just the key and the ID.
        for (;;) {
            Table()->RecordManager->ReadRecord(request);
            if (request.Result != grOK) break;
            Add(buffer.data(), request.RecordID);
        }
    }
    void Drop(int32_t sessionID) override
    {
        // A root of -1 means there is no page to give back.
        if (IndexDef.RootPageNo != -1) IndexManager->GetIndexPageManager(*this)->RemovePage(sessionID, IndexDef.RootPageNo);
        Entries().clear();
    }
    // Turns the request into a position in the sorted list, then has the record manager read that
    // record. With three entries and the second one current, grmNext moves from position 1 to 2;
    // another grmNext gives 3, which reports grEOF and sets AtEnd. A grmPrior from there starts at
    // the end and returns position 2 again.
    void GetRecord(int32_t, TVellumRecordRequest& request) override
    {
        if (request.Mode == grmCurrent) throw EVellumException(20053, "Invalid get record mode for index: grmCurrent");
        const auto& entries = Entries();
        // An empty list answers grEOF in both directions and leaves the AtBegin and AtEnd flags as
        // they were.
        if (entries.empty()) {
            request.Result = grEOF;
            return;
        }
        int32_t at;
        if (request.AtBegin) {
            at = request.Mode == grmNext ? 0 : -1;
        } else if (request.AtEnd) {
            at = request.Mode == grmPrior ? static_cast<int32_t>(entries.size()) - 1 : static_cast<int32_t>(entries.size());
        } else {
            int32_t current = Find(request.RecordID);
            // A current record without an entry has no neighbours to move to, so this is an error
            // and not an end of the list.
            if (current < 0) {
                request.Result = grError;
                return;
            }
            at = current + (request.Mode == grmNext ? 1 : -1);
        }
        if (at < 0) {
            request.Result = grBOF;
            request.AtBegin = true;
            request.AtEnd = false;
            return;
        }
        if (at >= static_cast<int32_t>(entries.size())) {
            request.Result = grEOF;
            request.AtEnd = true;
            request.AtBegin = false;
            return;
        }
        request.RecordID = entries[static_cast<size_t>(at)].ID;
        request.AtBegin = false;
        request.AtEnd = false;
        // The read needs grmCurrent, so it works on a copy. The caller's Mode stays as it was and
        // the next call can go on in the same direction.
        TVellumRecordRequest read = request;
        read.Mode = grmCurrent;
        Table()->RecordManager->ReadRecord(read);
        request.Result = read.Result;
    }
    TVellumKeyPath* CreateKeyPath() override { return nullptr; }
    void FreeKeyPath(TVellumKeyPath*& path) override { path = nullptr; }
    // Reports just whether the record has an entry; no path is filled in, in keeping with
    // CreateKeyPath returning null.
    bool FindRecordPath(int32_t, const TVellumRecordID& id, TVellumKeyPath*, void*) override { return Find(id) >= 0; }
    int CompareKeyPaths(TVellumKeyPath*, TVellumKeyPath*) override { return 0; }
    // Record numbers start at 1: the entry at position 0 is record 1, and a record without an
    // entry gives -1.
    int64_t GetRecNo(int32_t, const TVellumRecordID& id, TVellumRecordBitmap*, void*) override
    {
        int32_t at = Find(id);
        return at < 0 ? -1 : at + 1;
    }
    // The inverse of GetRecNo. The checked at() throws std::out_of_range for a number outside 1 to
    // the entry count; 0 becomes a huge index after the cast.
    void SetRecNo(int32_t, TVellumRecordBitmap*, TVellumRecordID& id, int64_t recNo) override
    {
        id = Entries().at(static_cast<size_t>(recNo - 1)).ID;
    }
    void RemoveDuplicateKeys(int32_t, TVellumRecordBitmap*) override {}
    void* CreateRangeState() override { return nullptr; }
    void FreeRangeState(void*) override {}
    bool GetNextInRange(int32_t, bool, void*, TVellumRecordID&, void*, TVellumScanSearchCondition*,
                        TVellumScanSearchCondition*, bool) override
    {
        return false;
    }
    // Compares instead of subtracting, because a difference that involves the INT64_MIN of a NULL
    // key could overflow. Two NULL keys compare as equal.
    int CompareRecordKeys(const void* record1, const void* record2, int32_t) override
    {
        int64_t a = KeyOf(record1), b = KeyOf(record2);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    int GetConditionDirection(const TVellumScanSearchCondition&) override { return 0; }
    int64_t EstimateRangeCount(int32_t, TVellumScanSearchCondition*, TVellumScanSearchCondition*, int64_t) override
    {
        return 0;
    }
    // Uniqueness is not enforced by this index: both checks accept whatever they are given, and
    // Add stores duplicate keys side by side.
    bool CheckUnique(int32_t, const void*) override { return true; }
    bool CheckUniqueOnUpdate(int32_t, const void*, const void*) override { return true; }
    // The key is read last, after the name has matched, so other indexes do not touch the record
    // here.
    void RefuseFailKey(const void* record) const
    {
        if (!FailIndex.empty() && IndexDef.Name == FailIndex && KeyOf(record) == FailKey)
            throw EVellumException(99998, "Entry refused");
    }
    // The refusal comes before Add, so a refused insert leaves the list unchanged.
    void InsertEntry(TVellumCursor* cursor) override
    {
        RefuseFailKey(cursor->RecordBuffer);
        Add(cursor->RecordBuffer, cursor->CurrentRecordID);
    }
    void DeleteEntry(TVellumCursor* cursor) override { Remove(cursor->CurrentRecordID); }
    // The check runs before the old entry is removed, so a refused update keeps it. Changing key 5
    // to 9 then removes the entry by page number and adds it again at the place for 9.
    void UpdateEntry(TVellumCursor* cursor) override
    {
        RefuseFailKey(cursor->RecordBuffer);
        Remove(cursor->CurrentRecordID);
        Add(cursor->RecordBuffer, cursor->CurrentRecordID);
    }
};

// The factory is global state. It has to be set before indexes are created, and TearDown replaces
// it with an empty one.
inline void InstallFakeIndexes()
{
    SetIndexFactory([](TVellumBaseIndexManager* manager) { return std::make_unique<FakeIndex>(manager); });
}

// A memory database with one table "Items" (Id INTEGER, Name VARCHAR(20), Seq AUTOINC) and a
// cursor on it holding a record buffer.
class MemoryTableFixture : public ::testing::Test {
protected:
    // The static switches and the entry map outlive a fixture, so they are reset here and not left
    // to the previous test.
    void SetUp() override
    {
        InstallFakeIndexes();
        FakeIndex::FailBuild = false;
        FakeIndex::FailIndex.clear();
        FakeIndex::Store().clear();
        database.RegisterSession(&session);
        cursor.Session = &session;
        cursor.TableName = "Items";
        cursor.InMemory = true;
    }
    // Detaches while the cursor and the database still exist. The table pointer is null when a
    // test never called Create.
    void TearDown() override
    {
        if (table) table->DetachCursor(&cursor);
        SetIndexFactory({});
    }

    void AddField(TVellumFieldDefs& defs, const char* name, uint8_t type, int32_t size = 0)
    {
        TVellumFieldDef* f = defs.Add();
        f->Name = name;
        f->SetFieldType(type, size);
    }

    // Creates the table and attaches the cursor; withIndex adds index "ById" on Id.
    TVellumMemoryTableData* Create(bool withIndex = false, int32_t allocBy = 1000)
    {
        cursor.MemoryTableAllocBy = allocBy;
        TVellumFieldDefs fields;
        AddField(fields, "Id", FieldTypes::Integer);
        AddField(fields, "Name", FieldTypes::Varchar, 20);
        AddField(fields, "Seq", FieldTypes::AutoInc);
        TVellumIndexDefs indexes;
        if (withIndex) {
            TVellumIndexDef* index = indexes.Add();
            index->Name = "ById";
            index->SetColumnCount(1);
            index->Column(0).FieldName = "Id";
        }
        TVellumConstraintDefs constraints;
        table = static_cast<TVellumMemoryTableData*>(database.GetTableData(&cursor));
        table->CreateTable(&cursor, fields, indexes, constraints);
        // The definitions are copied from the table after CreateTable and before the buffer is
        // allocated, because InitRecordBuffer counts TableFieldDefs to mark the fields NULL.
        cursor.TableFieldDefs.Assign(table->FieldManager->FieldDefs);
        cursor.IndexDefs.Assign(table->IndexManager->IndexDefs);
        table->AttachCursor(&cursor);
        cursor.RecordBuffer = cursor.AllocRecordBuffer();
        return table;
    }

    // Writes Id (NULL for INT32_MIN) and Name into the cursor's buffer.
    void Fill(int32_t id, const char* name = "x")
    {
        std::memset(cursor.RecordBuffer, 0, static_cast<size_t>(cursor.RecordDataSize));
        const TVellumFieldDefs& defs = table->FieldManager->FieldDefs;
        for (int32_t i = 0; i < defs.Count(); ++i) SetBufferBit(true, i, cursor.RecordBuffer);
        if (id != INT32_MIN) SetRecordFieldData(0, defs, &id, cursor.RecordBuffer);
        SetRecordFieldData(1, defs, name, cursor.RecordBuffer);
    }

    // Returns the ID the cursor holds after the insert. EXPECT_TRUE does not stop the test, so
    // after a failed insert that ID need not belong to a new record.
    TVellumRecordID Insert(int32_t id, const char* name = "x")
    {
        Fill(id, name);
        table->InitNewRecord(&cursor, cursor.RecordBuffer, true);
        EXPECT_TRUE(table->InsertRecord(&cursor));
        return cursor.CurrentRecordID;
    }

    // NULL comes back as INT32_MIN, the same marker Fill takes, so a stored INT32_MIN could not be
    // told apart from NULL.
    int32_t IdOf(const void* buffer) const
    {
        int32_t v = -1;
        if (!GetRecordFieldData(0, table->FieldManager->FieldDefs, &v, buffer)) return INT32_MIN;
        return v;
    }
    int32_t CurrentId() const { return IdOf(cursor.RecordBuffer); }

    // Reads every record the cursor sees from the beginning, in its order.
    std::vector<int32_t> ReadAll()
    {
        std::vector<int32_t> ids;
        cursor.SetToBegin();
        while (table->GetRecord(&cursor, grmNext) == grOK) ids.push_back(CurrentId());
        return ids;
    }

    // Declared first and so destroyed last: the cursor frees its buffer while the session and the
    // database still exist.
    TVellumMemoryDatabaseData database;
    TestSession session;
    TestCursor cursor;
    // Borrowed from the database, so the fixture does not delete it.
    TVellumMemoryTableData* table = nullptr;
};

// Checks the code and the message of an engine exception.
#define EXPECT_VELLUM_ERROR(statement, code, text)                                     \
    do {                                                                               \
        try {                                                                          \
            statement;                                                                 \
            ADD_FAILURE() << "no exception, expected " << (code);                      \
        } catch (const ::vellum::EVellumException& e) {                               \
            EXPECT_EQ(e.NativeError, (code));                                          \
            EXPECT_NE(e.Message.find(text), std::string::npos) << e.Message;           \
        }                                                                              \
    } while (0)

} // namespace vellum::test_support
