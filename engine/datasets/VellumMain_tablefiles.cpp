// Whole tables in and out of the table component: table files and streams in the engine's table
// stream, a table rebuilt from another dataset, and a table rebuilt from changed definitions.
// A save replaces its file only when the whole stream is written; an import over an existing
// table and a restructure build the new table aside and give it the name only when every record
// went in.
#include "engine/datasets/VellumMain.h"

#include "engine/datasets/VellumLocalEngine.h"
#include "engine/storage/VellumBase.h"
#include "engine/storage/VellumStreams.h"
#include "platform/Files.h"
#include "platform/Format.h"

namespace vellum {

namespace {

bool HasForeignKeyAction(const TVellumConstraintDefs& constraints)
{
    for (int32_t i = 0; i < constraints.Count(); ++i)
        if (constraints.Constraint(i)->Kind == ckForeignKeyAction) return true;
    return false;
}

void AppendLine(std::string& log, std::string_view format, const std::string& message)
{
    log += tw::Format(format, {message});
}

// Puts a value back at the end of a scope.
template <class T> class Restore {
public:
    Restore(T& value, T saved) : value_(value), saved_(std::move(saved)) {}
    ~Restore() { value_ = std::move(saved_); }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    T& value_;
    T saved_;
};

// The copy of a restructure numbers its rows afresh before it sets their copied values: each
// autoinc sequence of the new table goes on from where the old table's stood, or its next row
// would take a value a row has, or one a deleted row had.
void CarryAutoincSequences(TVellumTable& from, TVellumTable& to)
{
    auto* source = dynamic_cast<TVellumLocalCursor*>(from.Cursor());
    auto* target = dynamic_cast<TVellumLocalCursor*>(to.Cursor());
    if (!source || !target) return;
    const TVellumFieldDefs& fields = target->TableFieldDefs;
    for (int32_t i = 0; i < fields.Count(); ++i) {
        if (!IsAutoincType(fields.Field(i)->FieldType)) continue;
        const TVellumFieldDefs& old = source->TableFieldDefs;
        for (int32_t j = 0; j < old.Count(); ++j) {
            if (!IsAutoincType(old.Field(j)->FieldType) || !SameText(old.Field(j)->Name, fields.Field(i)->Name))
                continue;
            const int64_t stood = source->AutoincHighWater(j);
            if (stood > target->AutoincHighWater(i)) target->SetLastAutoinc(i, stood);
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Files and streams

void TVellumTable::LoadFromFile(const std::string& fileName)
{
    CheckInactive();
    TVellumFileStream file(fileName, tw::fmOpenRead | tw::fmShareDenyWrite);
    file.EndsWithTable = true;
    LoadFromStream(file);
}

void TVellumTable::SaveToFile(const std::string& fileName, int32_t algorithm, int32_t mode, uint8_t level)
{
    CheckInactive();
    std::unique_ptr<tw::TAtomicFileWriter> writer;
    try {
        writer = std::make_unique<tw::TAtomicFileWriter>(fileName);
    } catch (const tw::EOSError&) {
        throw EVellumException(10104, "Cannot create file. FileName = %s", {fileName});
    }
    {
        TVellumFileStream file(writer->Handle(), fileName, false);
        SaveToStream(file, algorithm, mode, level);
    }
    writer->Commit();
}

void TVellumTable::LoadFromStream(tw::TStream& stream)
{
    CheckInactive();
    Maintain(10923, [&](TVellumCursor& cursor) {
        cursor.LoadFromStream(stream);
        tableName_ = cursor.TableName;
    });
    IndexDefs().Updated = false;
    FieldDefs().Updated = false;
}

void TVellumTable::SaveToStream(tw::TStream& stream, int32_t algorithm, int32_t mode, uint8_t level)
{
    CheckInactive();
    Maintain(10924, [&](TVellumCursor& cursor) {
        cursor.SaveToStream(stream, ToCompressionAlgorithm(algorithm), mode, level);
    });
}

uint64_t TVellumTable::SaveCopyToStream(tw::TStream& stream, std::atomic<bool>* yield)
{
    CheckInactive();
    uint64_t edits = 0;
    Maintain(10924, [&](TVellumCursor& cursor) {
        auto* local = dynamic_cast<TVellumLocalCursor*>(&cursor);
        if (!local) throw EVellumException(10924, "Error - cannot create cursor");
        edits = local->SaveCopyToStream(stream, yield);
    });
    return edits;
}

uint64_t TVellumTable::EditCount()
{
    if (auto* open = Active() ? dynamic_cast<TVellumLocalCursor*>(Cursor()) : nullptr) return open->TableEditCount();
    uint64_t edits = 0;
    Maintain(10924, [&](TVellumCursor& cursor) {
        auto* local = dynamic_cast<TVellumLocalCursor*>(&cursor);
        if (!local) throw EVellumException(10924, "Error - cannot create cursor");
        edits = local->TableEditCount();
    });
    return edits;
}

// ---------------------------------------------------------------------------------------------
// Import and restructure

void TVellumTable::DropTableNamed(const std::string& name) noexcept
{
    try {
        Restore<std::string> back(tableName_, tableName_);
        tableName_ = name;
        DeleteTable(true);
    } catch (...) {
    }
}

bool TVellumTable::ImportTable(tw::TDataSet& source, std::string& log)
{
    const std::string before = log;
    CheckInactive();
    IndexDefs().Clear();
    EngineIndexDefs.Clear();
    FieldDefs().Clear();
    AdvFieldDefs.Clear();
    if (auto* engineSource = dynamic_cast<TVellumDataSet*>(&source))
        AdvFieldDefs.Assign(engineSource->AdvFieldDefs);
    else
        FieldDefs().Assign(source.FieldDefs());
    for (int i = 0; i < FieldDefs().Count(); ++i)
        if (FieldDefs()[i].DataType == tw::ftWideString) FieldDefs()[i].Size *= 2;

    // An existing table stays until the new one is complete.
    const std::string target = tableName_;
    const bool aside = Exists();
    const std::string building = aside ? MakeUniqueName("TEMP_TABLE_") : target;
    {
        Restore<std::string> back(tableName_, target);
        tableName_ = building;
        try {
            CreateTable();
        } catch (const std::exception& e) {
            AppendLine(log, "Error importing table. Cannot create table due to error: %s\r\n", e.what());
            return false;
        }
        bool opened = false;
        try {
            Open();
            opened = true;
        } catch (const std::exception& e) {
            AppendLine(log, "Error importing table. Cannot copy data due to error: %s\r\n", e.what());
        }
        if (opened && !Cursor()) throw EVellumException(10259, "Nil pointer occured");
        if (opened) {
            std::string copyLog;
            try {
                CopyDataSetRecords(source, *this, false, copyLog, tbopImport);
            } catch (const std::exception& e) {
                copyLog += e.what();
            }
            if (!copyLog.empty())
                AppendLine(log, "Error importing table. Cannot copy data due to error: %s\r\n", copyLog);
        }
        // A table in "TEMP" would otherwise go with its last cursor.
        if (temporary_ && Cursor()) Cursor()->KeepTemporaryTable = true;
        Close();
    }
    if (!aside) return log == before;
    if (log != before) {
        DropTableNamed(building);
        return false;
    }
    try {
        DeleteTable(false);
    } catch (const std::exception& e) {
        DropTableNamed(building);
        AppendLine(log, "Error importing table. Cannot create table due to error: %s\r\n", e.what());
        return false;
    }
    {
        Restore<std::string> back(tableName_, target);
        tableName_ = building;
        try {
            RenameTable(target);
        } catch (const std::exception& e) {
            AppendLine(log, "Error importing table. Cannot create table due to error: %s\r\n", e.what());
            return false;
        }
    }
    return true;
}

bool TVellumTable::RestructureTable(std::string& log)
{
    const std::string before = log;
    CheckInactive();
    SettleRestructureDefs();
    TVellumTable rebuilt(nullptr);
    rebuilt.SetTableName(MakeUniqueName("TEMP_TABLE_"));
    rebuilt.SetInMemory(InMemory());
    rebuilt.SetTemporary(temporary_);
    rebuilt.SetDatabaseName(DatabaseName());
    // In this table's session: a worker's restructure never reaches another thread's session.
    rebuilt.SetSessionName(SessionName());
    rebuilt.AdvFieldDefs.Assign(RestructureFieldDefs);
    rebuilt.IndexDefs().Assign(RestructureIndexDefs);
    rebuilt.ForeignKeyDefs.Assign(RestructureForeignKeyDefs);

    bool created = false;
    try {
        if (HasForeignKeyAction(ConstraintDefs))
            throw EVellumException(
                11492, "Cannot restructure (ALTER) table '%s' - table is referenced by foreign key constraint(s)",
                {tableName_});
        rebuilt.CreateTable();
        created = true;
        rebuilt.Open();
    } catch (const std::exception& e) {
        AppendLine(log, "Error restructuring table. Cannot create table due to error: %s\r\n", e.what());
    }

    if (log == before) {
        try {
            Open();
            std::string copyLog;
            CopyDataSetRecords(*this, rebuilt, true, copyLog, tbopRestructure);
            CarryAutoincSequences(*this, rebuilt);
            if (!copyLog.empty())
                AppendLine(log, "Error restructuring table. Cannot copy data due to error: %s\r\n", copyLog);
        } catch (const std::exception& e) {
            AppendLine(log, "Error restructuring table. Cannot copy data due to error: %s\r\n", e.what());
        }
        // Tables in "TEMP" go with their last cursor unless it keeps them.
        for (TVellumTable* table : {this, &rebuilt})
            if (table->temporary_ && table->Cursor()) table->Cursor()->KeepTemporaryTable = true;
        Close();
        rebuilt.Close();
    }

    if (log != before) {
        if (created) rebuilt.DropTableNamed(rebuilt.TableName());
        return false;
    }
    try {
        DeleteTable(true);
    } catch (const std::exception& e) {
        AppendLine(log, "Error restructuring table. Cannot delete table due to error: %s\r\n", e.what());
        // The old table stays as it was; the copy goes again.
        rebuilt.DropTableNamed(rebuilt.TableName());
        return false;
    }
    try {
        rebuilt.RenameTable(tableName_);
    } catch (const std::exception& e) {
        AppendLine(log, "Error restructuring table. Cannot rename table due to error: %s\r\n", e.what());
    }
    return log == before;
}

} // namespace vellum
