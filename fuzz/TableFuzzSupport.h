// A session on one engine database and a walk over a loaded table: every record, every field,
// every BLOB and every index, so that what a damaged file left behind gets used.
#pragma once

#include "engine/datasets/VellumLocalBLOBStream.h"
#include "engine/datasets/VellumLocalEngine.h"
#include "engine/storage/VellumVariant.h"
#include "fuzz/FuzzSupport.h"

#include <string>
#include <vector>

namespace vellum::fuzz {

// Connects a session to a named local database, hands out cursors on it, and reads through the
// table a cursor names. The session refers to the database by name, so the database is named and
// registered before the session connects. Each cursor keeps a plain pointer to the session and
// must be gone before this object is. WalkTable opens and closes the table itself; an engine error
// while opening leaves it, so the caller has to handle that.
template <class Database> class FuzzDatabase {
public:
    explicit FuzzDatabase(const char* name)
    {
        InitLocalEngine();
        if (database.DatabaseName != name) database.DatabaseName = name;
        DatabaseList().Add(&database);
        session.DatabaseName = name;
        session.Connect(true);
    }

    std::unique_ptr<TVellumLocalCursor> MakeCursor(const std::string& tableName, bool exclusive = false)
    {
        auto cursor = std::make_unique<TVellumLocalCursor>();
        cursor->Session = &session;
        cursor->TableName = tableName;
        cursor->InMemory = database.DatabaseName == "MEMORY";
        cursor->Temporary = !cursor->InMemory;
        cursor->Exclusive = exclusive;
        return cursor;
    }

    // Drops every table, so each input starts from an empty database.
    void DropAll()
    {
        std::vector<std::string> names;
        session.GetTableNames(names);
        // The names are collected first, so deleting does not disturb the loop, and a table that
        // refuses deletion does not keep the others.
        for (const std::string& name : names) Refusable([&] { MakeCursor(name, true)->DeleteTable(false); });
    }

    // Declared before session, so it is destroyed after it.
    Database database;
    TVellumLocalSession session;
};

inline void ReadBlob(TVellumLocalCursor& cursor, int32_t fieldNo)
{
    TVellumStream* blob = cursor.OpenBlob(false, fieldNo, bmRead);
    if (!blob) return;
    uint8_t chunk[4096];
    blob->Seek(0, tw::soBeginning);
    // Stops after 64 chunks, 256 KiB, however long the value claims to be.
    for (int i = 0; i < 64 && blob->Read(chunk, sizeof chunk) > 0; ++i) {
    }
    cursor.CloseBlob(fieldNo);
}

// Reads the table through the cursor, in natural order and along each index.
inline void WalkTable(TVellumLocalCursor& cursor)
{
    cursor.OpenTable(nullptr, nullptr, nullptr);
    cursor.RefreshFieldDefs();
    cursor.RecordBuffer = cursor.AllocRecordBuffer();
    // Frees the buffer before closing the table, also when an exception leaves the walk.
    struct BufferRelease {
        TVellumLocalCursor& cursor;
        ~BufferRelease()
        {
            if (cursor.RecordBuffer) cursor.FreeRecordBuffer(cursor.RecordBuffer);
            cursor.RecordBuffer = nullptr;
            cursor.CloseTable();
        }
    } release{cursor};

    std::vector<std::string> orders{""};
    // At most eight indexes are added: twelve definitions still give nine passes.
    if (TVellumIndexDefs* indexes = cursor.GetIndexDefs())
        for (int32_t i = 0; i < indexes->Count() && i < 8; ++i) orders.push_back(indexes->GetItem(i)->Name);
    const int32_t fields = cursor.ProjectionFieldDefs.Count();
    for (const std::string& order : orders) {
        // An error ends this pass only; the next order starts again from the beginning.
        Refusable([&] {
            cursor.SetIndexName(order);
            cursor.SetToBegin();
            (void)cursor.GetRecordCount();
            for (int rows = 0; rows < 1000 && cursor.GetRecord(grmNext) == grOK; ++rows) {
                for (int32_t f = 0; f < fields; ++f) {
                    if (IsBLOBType(cursor.ProjectionFieldDefs.Field(f)->FieldType)) {
                        Refusable([&] { ReadBlob(cursor, f); });
                        continue;
                    }
                    // Refused per field, so one bad value does not hide the rest of the record.
                    Refusable([&] {
                        TVellumVariant value;
                        cursor.GetFieldValue(value, f, true, false);
                        if (!value.IsNull()) (void)value.GetAsString();
                    });
                }
            }
        });
    }
}

} // namespace vellum::fuzz
