// The table component: its properties, opening through a cursor that makes a missing in-memory
// table from the component's definitions, the index selector, the definitions of a closed
// table, the table-level operations and index maintenance, the provider roles, and the engine's
// views of a table (the component factory's and the expressions'). Key search, ranges and
// master/detail are in VellumMain_tablekeys.cpp; files, streams, import and restructuring in
// VellumMain_tablefiles.cpp.
#include "engine/datasets/VellumMain.h"

#include "engine/storage/VellumBase.h"
#include "platform/DatabaseErrors.h"
#include "platform/Format.h"
#include "platform/PerThread.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <typeinfo>

namespace vellum {

namespace {

constexpr std::string_view SMissingTableName = "Missing TableName property";
constexpr std::string_view SDatabaseReadOnly = "Error - database is in read only mode";
constexpr std::string_view SCannotCreateCursor = "Error - cannot create cursor";

[[noreturn]] void NilPointer(int32_t code)
{
    throw EVellumException(code, "Nil pointer occured");
}

// Whether every field of a ";"-separated list is a field definition of the dataset.
bool AllFieldsDefined(const std::string& fields, tw::TFieldDefs& fieldDefs)
{
    const std::vector<std::string> names = tw::FieldNameList(fields);
    return !names.empty() && std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return fieldDefs.IndexOf(name) >= 0;
    });
}

// Tables statements made and freed on this thread, closed and made as new for the next ones:
// each statement makes one per table it reads. Beside them, the cursors they read through,
// closed, with the copies of their tables' definitions: the next statement on the same table
// opens one again and copies only what has changed.
class KeptTables {
public:
    ~KeptTables()
    {
        for (size_t i = 0; i < count_; ++i) delete tables_[i];
    }
    TVellumTable* Take() { return count_ > 0 ? tables_[--count_] : nullptr; }
    // False when the table is not kept (no room).
    bool Keep(TVellumTable* table)
    {
        if (count_ == tables_.size()) return false;
        tables_[count_++] = table;
        return true;
    }
    // The kept cursor last opened on a table of that name; else, while there is room for
    // another, none (a new one is made: statements taking turns over a few tables keep one for
    // each); else the one kept longest.
    std::unique_ptr<TVellumLocalCursor> TakeCursor(const std::string& tableName)
    {
        size_t taken = 0;
        for (size_t i = cursorCount_; i-- > 0;)
            if (cursors_[i]->TableName == tableName) {
                taken = i + 1;
                break;
            }
        if (taken == 0 && cursorCount_ < cursors_.size()) return nullptr;
        if (taken > 0) --taken;
        std::unique_ptr<TVellumLocalCursor> cursor = std::move(cursors_[taken]);
        for (size_t i = taken + 1; i < cursorCount_; ++i) cursors_[i - 1] = std::move(cursors_[i]);
        --cursorCount_;
        return cursor;
    }
    // The cursor, closed, keeping the name of the table it had open; the one kept longest makes
    // room for it.
    void KeepCursor(std::unique_ptr<TVellumLocalCursor> cursor)
    {
        if (cursorCount_ == cursors_.size()) {
            for (size_t i = 1; i < cursorCount_; ++i) cursors_[i - 1] = std::move(cursors_[i]);
            --cursorCount_;
        }
        cursors_[cursorCount_++] = std::move(cursor);
    }
    // Past the thread's end the kept tables are gone; a table freed later frees itself.
    static KeptTables* OfThread() { return tw::TPerThread<KeptTables>::Get(); }

private:
    std::array<TVellumTable*, 4> tables_{};
    size_t count_ = 0;
    std::array<std::unique_ptr<TVellumLocalCursor>, 4> cursors_{};
    size_t cursorCount_ = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The engine's view of a table

// A projection set through the view takes effect on the cursor at once; the table is reopened
// with it, its fields made anew, only once it is read through the view after all. A statement's
// result that its query takes over as a cursor is read no other way: it is never reopened.
//
// A table the engine makes for its statements goes further: its open makes the cursor alone
// (the operator tree reads values through the cursor by field number), and the dataset, with
// its field definitions, fields and record buffers, opens over that cursor the first time it is
// used as a dataset. Every call that uses the dataset therefore settles first.
class TVellumTableAccess : public TVellumDataSetAccess, public TVellumTableService {
public:
    explicit TVellumTableAccess(TVellumTable& table) : TVellumDataSetAccess(table), table_(table) {}

    // Opens go through the cursor alone from now on.
    void OpenCursorsOnly() { cursorOnly_ = true; }

    // Opens the dataset over the cursor, or reopens it with the projection its cursor shows,
    // before it is used as a dataset.
    void Settle()
    {
        if (table_.CursorOnly()) return table_.OpenOverCursor();
        if (!pending_) return;
        const std::unique_ptr<Projection> projection = std::move(pending_);
        if (table_.Active() && table_.Cursor()) TVellumDataSetAccess::SetProjection(projection->Names, projection->Labels);
    }

    void SetProjection(const std::vector<std::string>& names, const std::vector<std::string>& displayNames) override
    {
        pending_.reset();
        TVellumCursor* cursor = Active() ? table_.Cursor() : nullptr;
        if (!cursor) {
            TVellumDataSetAccess::SetProjection(names, displayNames);
            return;
        }
        cursor->SetProjection(names, displayNames);
        cursor->ProjectionOwnedOutside = true;
        // Opened through its cursor alone, the dataset opens over the projected cursor as it is.
        if (table_.CursorOnly())
            table_.CursorProjected();
        else
            pending_ = std::make_unique<Projection>(Projection{names, displayNames});
        // Read as far as the first row, as reopening would: what the rows raise (a subquery
        // returning several rows) is raised by the statement's run, not by its first read.
        cursor->SetToBegin();
        (void)cursor->GetRecord(grmNext);
        cursor->SetToBegin();
    }

    // ---- What the cursor answers alone
    void Open() override
    {
        if (cursorOnly_ && !table_.Active() && !table_.CursorOnly()) {
            pending_.reset();
            table_.OpenCursorOnly();
            return;
        }
        Settle();
        TVellumDataSetAccess::Open();
    }
    bool Active() const override { return table_.CursorOnly() || TVellumDataSetAccess::Active(); }
    int32_t FieldCount() override
    {
        if (table_.CursorOnly()) return table_.Cursor()->ProjectionFieldDefs.Count();
        Settle();
        return TVellumDataSetAccess::FieldCount();
    }
    TVellumAdvFieldDefs& AdvFieldDefs() override
    {
        if (table_.CursorOnly()) return table_.CursorAdvFieldDefs();
        Settle();
        return table_.AdvFieldDefs;
    }
    void AcquireTable() override
    {
        if (table_.CursorOnly()) return table_.Cursor()->AcquireTable();
        TVellumDataSetAccess::AcquireTable();
    }
    void ReleaseTable() override
    {
        if (table_.CursorOnly()) return table_.Cursor()->ReleaseTable();
        TVellumDataSetAccess::ReleaseTable();
    }

    // ---- The dataset read or changed through the view: with the projection's fields.
    void Close() override
    {
        // Closed, the table lets the cursor and its projection go. Opened through its cursor
        // alone, it opens as a dataset first: a closed table keeps the definitions it read.
        pending_.reset();
        Settle();
        TVellumDataSetAccess::Close();
    }
    void SetDatabaseName(const std::string& name) override
    {
        Settle();
        TVellumDataSetAccess::SetDatabaseName(name);
    }
    void SetSessionName(const std::string& name) override
    {
        if (SettingChangesNothing() && name == table_.SessionName()) return;
        Settle();
        TVellumDataSetAccess::SetSessionName(name);
    }
    void SetInMemory(uint8_t inMemory) override
    {
        if (SettingChangesNothing() && inMemory && table_.InMemory() && table_.DatabaseName() == "MEMORY") return;
        Settle();
        TVellumDataSetAccess::SetInMemory(inMemory);
    }
    void Insert() override
    {
        Settle();
        TVellumDataSetAccess::Insert();
    }
    void Edit() override
    {
        Settle();
        TVellumDataSetAccess::Edit();
    }
    void Post() override
    {
        Settle();
        TVellumDataSetAccess::Post();
    }
    void Cancel() override
    {
        Settle();
        TVellumDataSetAccess::Cancel();
    }
    void First() override
    {
        Settle();
        TVellumDataSetAccess::First();
    }
    void Next() override
    {
        Settle();
        TVellumDataSetAccess::Next();
    }
    void Prior() override
    {
        Settle();
        TVellumDataSetAccess::Prior();
    }
    void Last() override
    {
        Settle();
        TVellumDataSetAccess::Last();
    }
    bool Eof() override
    {
        Settle();
        return TVellumDataSetAccess::Eof();
    }
    bool Bof() override
    {
        Settle();
        return TVellumDataSetAccess::Bof();
    }
    int64_t GetRecordCount() override
    {
        Settle();
        return TVellumDataSetAccess::GetRecordCount();
    }
    bool Locate(const std::string& fieldName, const TVellumVariant& value) override
    {
        Settle();
        return TVellumDataSetAccess::Locate(fieldName, value);
    }
    int32_t FieldNoByName(const std::string& name) override
    {
        Settle();
        return TVellumDataSetAccess::FieldNoByName(name);
    }
    std::unique_ptr<tw::TStream> CreateBlobStream(int32_t fieldNo, uint8_t mode) override
    {
        Settle();
        return TVellumDataSetAccess::CreateBlobStream(fieldNo, mode);
    }
    void GetFieldValue(TVellumVariant& value, int32_t fieldNo, bool copy, bool tableNumbering) override
    {
        Settle();
        TVellumDataSetAccess::GetFieldValue(value, fieldNo, copy, tableNumbering);
    }
    void SetFieldValue(const TVellumVariant& value, int32_t fieldNo, bool flag) override
    {
        Settle();
        TVellumDataSetAccess::SetFieldValue(value, fieldNo, flag);
    }
    void GetCurrentRecordID(TVellumRecordID& recordID) override
    {
        Settle();
        TVellumDataSetAccess::GetCurrentRecordID(recordID);
    }
    void BatchUpdate(TVellumRecordBitmap* view, const std::vector<std::string>& columnNames,
                     const std::vector<TVellumVariant*>& values) override
    {
        Settle();
        TVellumDataSetAccess::BatchUpdate(view, columnNames, values);
    }
    void BatchDelete(TVellumRecordBitmap* view) override
    {
        Settle();
        TVellumDataSetAccess::BatchDelete(view);
    }

    void SetTableName(const std::string& name) override
    {
        Settle();
        table_.SetTableName(name);
    }
    std::string GetTableName() const override { return table_.TableName(); }
    void SetTemporary(uint8_t temporary) override
    {
        Settle();
        table_.SetTemporary(temporary != 0);
    }
    void SetExclusive(uint8_t exclusive) override
    {
        Settle();
        table_.SetExclusive(exclusive != 0);
    }
    void SetReadOnly(bool readOnly) override { table_.SetReadOnly(readOnly); }
    void SetMemoryTableAllocBy(int32_t step) override { table_.SetMemoryTableAllocBy(step); }
    bool GetExists() override { return table_.Exists(); }

    TVellumIndexDefs& AdvIndexDefs() override
    {
        Settle();
        return table_.EngineIndexDefs;
    }
    TVellumForeignKeyDefs& ForeignKeyDefs() override
    {
        Settle();
        return table_.ForeignKeyDefs;
    }
    tw::TIndexDefs& IndexDefs() override
    {
        Settle();
        return table_.IndexDefs();
    }
    TVellumAdvFieldDefs& RestructureFieldDefs() override
    {
        Settle();
        table_.SettleRestructureDefs();
        return table_.RestructureFieldDefs;
    }
    tw::TIndexDefs& RestructureIndexDefs() override
    {
        Settle();
        table_.SettleRestructureDefs();
        return table_.RestructureIndexDefs;
    }
    TVellumForeignKeyDefs& RestructureForeignKeyDefs() override
    {
        Settle();
        table_.SettleRestructureDefs();
        return table_.RestructureForeignKeyDefs;
    }

    void CreateTable() override
    {
        Settle();
        table_.CreateTable();
    }
    void DeleteTable(uint8_t cascade) override
    {
        Settle();
        table_.DeleteTable(cascade != 0);
    }
    void RenameTable(const std::string& newName) override
    {
        Settle();
        table_.RenameTable(newName);
    }
    void RenameField(const std::string& oldName, const std::string& newName) override
    {
        Settle();
        table_.RenameField(oldName, newName);
    }
    void DropConstraint(const std::string& name, bool cascade) override
    {
        Settle();
        table_.DropConstraint(name, cascade);
    }
    bool RestructureTable(std::string& errorText) override
    {
        Settle();
        return table_.RestructureTable(errorText);
    }
    // The SQL layer names the case-insensitive fields before the descending ones.
    void AddIndex(const std::string& name, const std::string& fields, const std::string& caseInsensitiveFields,
                  const std::string& descendingFields, uint8_t options) override
    {
        Settle();
        table_.AddIndex(name, fields, options, descendingFields, caseInsensitiveFields);
    }
    void DeleteIndex(const std::string& name) override
    {
        Settle();
        table_.DeleteIndex(name);
    }
    bool ImportTable(TVellumDataSetService& source, std::string& errorText) override
    {
        Settle();
        SettleDataSet(source);
        auto* access = dynamic_cast<TVellumDataSetAccess*>(&source);
        if (!access) NilPointer(10259);
        return table_.ImportTable(access->DataSet(), errorText);
    }

    void SetIndexName(const std::string& name) override
    {
        Settle();
        table_.SetIndexName(name);
    }
    std::string GetIndexName() override { return table_.IndexName(); }
    void FindIndexForColumns(const std::vector<std::string>& fields, const std::vector<std::string>& directions,
                             std::string& indexName, const std::vector<std::string>& cases) override
    {
        table_.FindIndexForColumns(fields, directions, cases, indexName);
    }
    void SetKey() override
    {
        Settle();
        table_.SetKey();
    }
    bool GotoKey() override
    {
        Settle();
        return table_.GotoKey();
    }
    int64_t GetLastAutoincByName(const std::string& fieldName) override
    {
        Settle();
        return table_.GetLastAutoincByName(fieldName);
    }

    void LoadFromFile(const std::string& fileName) override
    {
        Settle();
        table_.LoadFromFile(fileName);
    }
    void SaveToFile(const std::string& fileName, uint8_t algorithm, int32_t value, uint8_t level) override
    {
        Settle();
        table_.SaveToFile(fileName, algorithm, value, level);
    }
    void LoadFromStream(tw::TStream& stream) override
    {
        Settle();
        table_.LoadFromStream(stream);
    }
    void SaveToStream(tw::TStream& stream, uint8_t algorithm, int32_t value, uint8_t level) override
    {
        Settle();
        table_.SaveToStream(stream, algorithm, value, level);
    }

protected:
    // The table is a statement's own: nothing but the engine reaches it, and nothing listens to
    // its changes.
    void OwnedByStatement() { ownedByStatement_ = true; }

private:
    struct Projection {
        std::vector<std::string> Names;
        std::vector<std::string> Labels;
    };

    // Whether setting a property of a statement's own table to the value it has changes nothing:
    // it is closed, and its definitions are to be read again anyway.
    bool SettingChangesNothing()
    {
        return ownedByStatement_ && !pending_ && !table_.CursorOnly() && !table_.Active() &&
               !table_.FieldDefs().Updated && !table_.IndexDefs().Updated;
    }

    TVellumTable& table_;
    std::unique_ptr<Projection> pending_;
    bool cursorOnly_ = false;
    bool ownedByStatement_ = false;
};

void SettleDataSet(TVellumDataSetService& service)
{
    if (auto* table = dynamic_cast<TVellumTableAccess*>(&service)) table->Settle();
}

// ---------------------------------------------------------------------------------------------
// Creation and properties

TVellumTable::TVellumTable(tw::TComponent* owner)
    : TVellumDataSet(owner), tableName_(MakeUniqueName("Table")),
      masterLink_(std::make_unique<tw::TMasterDataLink>(this))
{
    madeName_ = tableName_;
    masterLink_->OnMasterChange = [this] { MasterChanged(); };
    masterLink_->OnMasterDisable = [this] { MasterDisabled(); };
}

TVellumTable::~TVellumTable()
{
    Destroying();
    try {
        Close();
    } catch (...) {
    }
    CloseCursorOnly();
    // The link goes before the dataset: it must not call back into a closing table.
    masterLink_.reset();
}

void TVellumTable::SetTableName(const std::string& name)
{
    if (name == tableName_) return;
    CheckInactive();
    tableName_ = name;
    DataEvent(tw::dePropertyChange, 0);
}

void TVellumTable::SetExclusive(bool value)
{
    CheckInactive();
    exclusive_ = value;
}

void TVellumTable::SetTemporary(bool value)
{
    CheckInactive();
    temporary_ = value;
    if (value) SetDatabaseName("TEMP");
}

void TVellumTable::SetIndexDefs(const tw::TIndexDefs& indexDefs)
{
    IndexDefs().Assign(indexDefs);
}

void TVellumTable::DataEvent(tw::TDataEvent event, intptr_t info)
{
    if (event == tw::dePropertyChange) IndexDefs().Updated = false;
    TVellumDataSet::DataEvent(event, info);
}

TVellumTableService& TVellumTable::TableService()
{
    if (!tableService_) tableService_ = std::make_unique<TVellumTableAccess>(*this);
    return *tableService_;
}

bool TVellumTable::Exists()
{
    if (Database()) return Database()->TableExists(tableName_);
    TVellumDatabase* database = AcquireDatabase();
    if (!database) return false;
    bool exists = false;
    tw::RunThenCleanUp([&] { exists = database->TableExists(tableName_); }, [&] { ReleaseDatabase(database); });
    return exists;
}

// ---------------------------------------------------------------------------------------------
// Cursors

std::unique_ptr<TVellumCursor> TVellumTable::MakeCursor(int32_t noCursor)
{
    TVellumDatabase* database = Database();
    if (!database) NilPointer(10915);
    if (!database->LocalDatabase) throw EVellumException(noCursor, SCannotCreateCursor);
    // A statement's open takes a cursor an earlier statement closed, where one is kept.
    std::unique_ptr<TVellumLocalCursor> cursor;
    if (openingCursorOnly_)
        if (KeptTables* kept = KeptTables::OfThread()) cursor = kept->TakeCursor(tableName_);
    if (!cursor) cursor = std::make_unique<TVellumLocalCursor>();
    cursor->Session = database->Connection();
    cursor->TableName = tableName_;
    cursor->Exclusive = exclusive_;
    cursor->ReadOnly = ReadOnly();
    // A cursor makes a missing table only when in memory; a table in "TEMP" is made as well.
    cursor->InMemory = InMemory() || temporary_;
    cursor->MemoryTableAllocBy = memoryTableAllocBy_;
    cursor->Temporary = temporary_;
    cursor->DesignMode = DesignTimeFlag;
    return cursor;
}

void TVellumTable::AddPersistentFieldDefs()
{
    for (tw::TField* field : Fields()) {
        if (field->FieldKind() != tw::fkData || FieldDefsContain(FieldDefs(), field->FieldName())) continue;
        FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required);
    }
}

namespace {

bool HasIndexConstraint(const TVellumConstraintDefs& constraints, const std::string& indexName)
{
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        const TVellumConstraintDef* constraint = constraints.Constraint(i);
        if ((constraint->Kind == ckPrimary || constraint->Kind == ckUnique) &&
            SameText(static_cast<const TVellumConstraintDefUnique*>(constraint)->IndexName, indexName))
            return true;
    }
    return false;
}

} // namespace

std::unique_ptr<TVellumCursor> TVellumTable::OpenNewCursor()
{
    std::unique_ptr<TVellumCursor> cursor = MakeCursor(10916);
    AddPersistentFieldDefs();
    if (FieldDefs().Count() > 0) FieldDefsToEngineFieldDefs(FieldDefs(), EngineFieldDefs);
    if (IndexDefs().Count() > 0) {
        IndexDefsToEngineIndexDefs(IndexDefs(), EngineIndexDefs, FieldDefs());
        RestructureDefsRead(false, true);
    }
    // A table this makes gets the constraint of each unique or primary index it declares, as
    // CreateTable and CREATE UNIQUE INDEX give it: an index alone would let a duplicate in. An
    // existing table keeps the definitions it has.
    TVellumConstraintDefs constraints;
    constraints.Assign(ConstraintDefs);
    if (!temporary_)
        for (int32_t i = 0; i < EngineIndexDefs.Count(); ++i)
            if (!HasIndexConstraint(constraints, EngineIndexDefs.GetItem(i)->Name))
                IndexDefToPrimaryOrUniqueConstraint(*EngineIndexDefs.GetItem(i), constraints);
    cursor->OpenTable(&EngineFieldDefs, &EngineIndexDefs, &constraints);
    SetReadOnly(cursor->ReadOnly);
    return cursor;
}

TVellumCursor* TVellumTable::CreateCursor()
{
    if (tableName_.empty()) tw::DatabaseError(SMissingTableName, this);
    IndexDefs().Updated = false;
    std::unique_ptr<TVellumCursor> cursor = OpenNewCursor();
    // Opened through the cursor alone, the table reads its index definitions when it opens as
    // a dataset (or when they are asked for).
    if (!openingCursorOnly_ || byFields_) ReadIndexDefs(cursor.get());
    if (!openingCursorOnly_) openedAsDataSet_ = true;
    const std::string indexName = IndexNameOfSelector(indexSelector_, byFields_, cursor.get());
    if (!indexName.empty()) cursor->SetIndexName(indexName);
    return cursor.release();
}

// ---------------------------------------------------------------------------------------------
// Opening through the cursor alone

void TVellumTable::OpenCursorOnly()
{
    CheckInactive();
    if (cursorOnly_) return;
    openingCursorOnly_ = true;
    tw::RunThenCleanUp([&] { MakeCursorOnly(); }, [&] { openingCursorOnly_ = false; });
    cursorOnly_ = true;
    cursorAdvDefsRead_ = false;
    cursorProjected_ = false;
    try {
        TVellumCursor* cursor = Cursor();
        cursor->RefreshFieldDefs();
        // Conditions bind to the buffer the cursor reads into, and the first row is read into
        // it when the projection is set: a dataset's own buffers take over once it opens. A
        // recycled table's buffer of the same size serves again, cleared as a new one.
        if (cursorRecord_ && cursorRecordSize_ == cursor->RecordBufferSize) {
            std::memset(cursorRecord_, 0, static_cast<size_t>(cursorRecordSize_));
        } else {
            if (cursorRecord_) MemoryManager().FreeAndNillMem(cursorRecord_);
            cursorRecord_ = cursor->AllocRecordBuffer();
            cursorRecordSize_ = cursor->RecordBufferSize;
        }
        cursor->RecordBuffer = cursorRecord_;
    } catch (...) {
        CloseCursorOnly();
        throw;
    }
}

void TVellumTable::OpenOverCursor()
{
    if (!cursorOnly_) return;
    cursorOnly_ = false;
    cursorAdvDefsRead_ = false;
    openedAsDataSet_ = true;
    IndexDefs().Updated = false;
    ReadIndexDefs(Cursor());
    // The dataset takes the cursor as it stands: its projection, condition, view and position.
    OpenOverCursorOnly(std::exchange(cursorProjected_, false));
}

TVellumAdvFieldDefs& TVellumTable::CursorAdvFieldDefs()
{
    if (!cursorAdvDefsRead_) {
        TVellumCursor* cursor = Cursor();
        cursor->RefreshFieldDefs();
        EngineDefsToAdvFieldDefs(cursor->ProjectionFieldDefs, cursor->TableFieldDefs, cursor->ConstraintDefs,
                                 AdvFieldDefs);
        cursorAdvDefsRead_ = true;
    }
    return AdvFieldDefs;
}

void TVellumTable::CloseCursorOnly(bool keepCursor) noexcept
{
    if (cursorOnly_) {
        cursorOnly_ = false;
        cursorProjected_ = false;
        if (keepCursor) KeepCursor();
        try {
            FreeCursorOnly();
        } catch (...) {
            // The database let go of quietly: nothing to report to.
        }
        AdvFieldDefs.Clear();
    }
    if (cursorRecord_ && !keepCursor) MemoryManager().FreeAndNillMem(cursorRecord_);
}

void TVellumTable::KeepCursor() noexcept
{
    KeptTables* kept = KeptTables::OfThread();
    TVellumCursor* cursor = Cursor();
    // The table makes local cursors only; one handed in stays its maker's.
    if (!kept || !cursor || SuppliedCursor || Active() || typeid(*cursor) != typeid(TVellumLocalCursor)) return;
    auto* local = static_cast<TVellumLocalCursor*>(cursor);
    try {
        local->CloseKeepingDefs();
    } catch (...) {
        // Closed all the same; it is freed with the dataset's cursor.
        return;
    }
    ForgetCursor();
    kept->KeepCursor(std::unique_ptr<TVellumLocalCursor>(local));
}

bool TVellumTable::Recycle() noexcept
{
    try {
        if (openedAsDataSet_ || Active() || Owner() || OnProgress) return false;
        CloseCursorOnly(true);
        if (Cursor() || SuppliedCursor || Database()) return false;
        if (exclusive_ || temporary_ || memoryTableAllocBy_ != 1000 || !indexSelector_.empty() || byFields_ ||
            !deferRestructureDefs_ || restructureFieldsPending_ || restructureIndexesPending_)
            return false;
        if (Fields().Count() > 0 || FieldDefs().Count() > 0 || IndexDefs().Count() > 0 || EngineFieldDefs.Count() > 0 ||
            EngineIndexDefs.Count() > 0 || ForeignKeyDefs.Count() > 0 || ConstraintDefs.Count() > 0 ||
            RestructureFieldDefs.Count() > 0 || RestructureIndexDefs.Count() > 0 ||
            RestructureForeignKeyDefs.Count() > 0 || Filtered() || !Filter().empty() || MasterSource())
            return false;
        AdvFieldDefs.Clear();
        tableName_ = madeName_;
        static const std::string memory = "MEMORY";
        SetDatabaseName(memory);
        if (!SessionName().empty()) SetSessionName("");
        SetReadOnly(false);
        FieldDefs().Updated = false;
        IndexDefs().Updated = false;
        return true;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Definitions

void TVellumTable::ReadIndexDefs(TVellumCursor* openCursor)
{
    if (IndexDefs().Updated) return;
    AttachDatabase(arIndexDefs, true);
    tw::RunThenCleanUp(
        [&] {
            std::unique_ptr<TVellumCursor> own;
            TVellumCursor* cursor = openCursor ? openCursor : Cursor();
            if (!cursor) {
                own = MakeCursor(10916);
                cursor = own.get();
            }
            // A cursor this table has just opened copied the table's index definitions as it
            // opened: they are read from it as they are. Any other cursor is asked afresh, and
            // its answer copied, as reading the field definitions below may use the cursor.
            TVellumIndexDefs copy;
            const TVellumIndexDefs* indexDefs = &copy;
            if (openCursor && openCursor->Active) {
                indexDefs = &openCursor->IndexDefs;
            } else if (!Projected()) {
                const bool wasOpen = cursor->Active;
                if (!wasOpen) cursor->OpenTable(nullptr, nullptr, nullptr);
                copy.Assign(*cursor->GetIndexDefs());
                if (!wasOpen) cursor->CloseTable();
            } else {
                copy.Assign(*cursor->GetIndexDefs());
            }
            // While a cursor opens, the open reads the field definitions from it right after:
            // reading them now would open the table once more for nothing.
            if (!openCursor) FieldDefs().Update();
            EngineIndexDefsToIndexDefs(*indexDefs, IndexDefs());
            EngineIndexDefs.Assign(*indexDefs);
            RestructureDefsRead(false, true);
            IndexDefs().Updated = true;
        },
        [&] { AttachDatabase(arIndexDefs, false); });
}

void TVellumTable::UpdateIndexDefs()
{
    ReadIndexDefs(nullptr);
}

void TVellumTable::InitFieldDefs()
{
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        // What a restructure starts from: a table has it, a query does not.
        RestructureDefsRead(true, false);
        return;
    }
    AttachDatabase(arFieldDefs, true);
    tw::RunThenCleanUp(
        [&] {
            if (tableName_.empty()) tw::DatabaseError(SMissingTableName, this);
            std::unique_ptr<TVellumCursor> cursor = OpenNewCursor();
            cursor->RefreshFieldDefs();
            EngineFieldDefs.Assign(cursor->ProjectionFieldDefs);
            EngineFieldDefsToFieldDefs(cursor->ProjectionFieldDefs, cursor->ConstraintDefs, FieldDefs());
            EngineDefsToAdvFieldDefs(cursor->ProjectionFieldDefs, cursor->TableFieldDefs, cursor->ConstraintDefs,
                                     AdvFieldDefs);
            RestructureDefsRead(true, false);
        },
        [&] { AttachDatabase(arFieldDefs, false); });
}

void TVellumTable::RestructureDefsRead(bool fields, bool indexes)
{
    restructureFieldsPending_ = restructureFieldsPending_ || fields;
    restructureIndexesPending_ = restructureIndexesPending_ || indexes;
    if (!deferRestructureDefs_) SettleRestructureDefs();
}

void TVellumTable::SettleRestructureDefs()
{
    if (std::exchange(restructureFieldsPending_, false)) {
        RestructureFieldDefs.Assign(AdvFieldDefs);
        RestructureForeignKeyDefs.Assign(ForeignKeyDefs);
    }
    if (std::exchange(restructureIndexesPending_, false)) RestructureIndexDefs.Assign(IndexDefs());
}

void TVellumTable::CloseCursor()
{
    // Closing clears the definitions the lists copy; a component on its way out needs none.
    if (IsDestroying()) {
        restructureFieldsPending_ = false;
        restructureIndexesPending_ = false;
    } else {
        SettleRestructureDefs();
    }
    // The buffer of an open through the cursor alone goes with the cursor; a cursor kept for the
    // next open (a projection reopening the table) may still read into it.
    tw::RunThenCleanUp([&] { TVellumDataSet::CloseCursor(); },
                       [&] {
                           if (cursorRecord_ && !SuppliedCursor) MemoryManager().FreeAndNillMem(cursorRecord_);
                       });
}

// ---------------------------------------------------------------------------------------------
// The index selector

std::string TVellumTable::IndexNameOfSelector(const std::string& selector, bool byFields, TVellumCursor* opening)
{
    if (selector.empty()) return {};
    if (!byFields) return selector;
    IndexDefs().Updated = false;
    ReadIndexDefs(opening);
    return IndexDefs().FindIndexForFields(selector).Name;
}

void TVellumTable::SetIndexName(const std::string& name)
{
    SetIndex(name, false);
}

void TVellumTable::SetIndexFieldNames(const std::string& names)
{
    SetIndex(names, !names.empty());
}

void TVellumTable::SetIndex(const std::string& selector, bool byFields)
{
    if (Active()) CheckBrowseMode();
    if (selector == indexSelector_ && byFields == byFields_) return;
    if (Active()) {
        const std::string previous = Cursor()->IndexName;
        const std::string name = IndexNameOfSelector(selector, byFields);
        try {
            ChangeIndex(name);
        } catch (...) {
            // The cursor goes back to the index it had, so that the table stays usable.
            try {
                ChangeIndex(previous);
            } catch (...) {
            }
            throw;
        }
        ApplyMasterRange();
    }
    indexSelector_ = selector;
    byFields_ = byFields;
    if (Active()) Resync(0);
}

// ---------------------------------------------------------------------------------------------
// Table operations

void TVellumTable::CheckDatabaseWritable() const
{
    if (Database() && Database()->ReadOnly) tw::DatabaseError(SDatabaseReadOnly);
}

void TVellumTable::Maintain(int32_t noCursor, const std::function<void(TVellumCursor&)>& op, MaintainOptions options)
{
    AttachDatabase(arMaintenance, true);
    tw::RunThenCleanUp(
        [&] {
            if (options & kCheckWritable) CheckDatabaseWritable();
            std::unique_ptr<TVellumCursor> cursor = MakeCursor(noCursor);
            cursor->Exclusive = true;
            cursor->ReadOnly = false;
            if (!(options & kWithAllocBy)) cursor->MemoryTableAllocBy = 1000;
            op(*cursor);
        },
        [&] { AttachDatabase(arMaintenance, false); });
}

void TVellumTable::CreateTable()
{
    CheckInactive();
    if (tableName_.empty()) tw::DatabaseError(SMissingTableName, this);
    Maintain(
        10919,
        [&](TVellumCursor& cursor) {
            cursor.KeepTemporaryTable = true;
            AddPersistentFieldDefs();
            if (AdvFieldDefs.Count() == 0)
                FieldDefsToAdvFieldDefs(FieldDefs(), AdvFieldDefs);
            else
                AdvFieldDefsToFieldDefs(AdvFieldDefs, FieldDefs());
            if (IndexDefs().Count() > 0) IndexDefsToEngineIndexDefs(IndexDefs(), EngineIndexDefs, FieldDefs());
            AdvFieldDefsToEngineDefs(AdvFieldDefs, EngineFieldDefs, EngineIndexDefs, temporary_, ConstraintDefs);
            ForeignKeyDefsToConstraintDefs(ForeignKeyDefs, ConstraintDefs);
            cursor.CreateTable(EngineFieldDefs, EngineIndexDefs, ConstraintDefs);
        },
        kCheckWritable | kWithAllocBy);
}

void TVellumTable::DeleteTable(bool ignoreForeignKeys)
{
    CheckInactive();
    if (tableName_.empty()) tw::DatabaseError(SMissingTableName, this);
    Maintain(
        10920, [&](TVellumCursor& cursor) { cursor.DeleteTable(ignoreForeignKeys); }, kCheckWritable);
}

void TVellumTable::RenameTable(const std::string& newName)
{
    CheckInactive();
    CheckDatabaseWritable();
    Maintain(
        10922, [&](TVellumCursor& cursor) { cursor.RenameTable(newName); }, kCheckWritable);
    tableName_ = newName;
}

void TVellumTable::RenameField(const std::string& oldName, const std::string& newName)
{
    CheckInactive();
    Maintain(10959, [&](TVellumCursor& cursor) { cursor.RenameField(oldName, newName); });
}

void TVellumTable::DropConstraint(const std::string& name, bool cascade)
{
    CheckInactive();
    if (!Exists()) tw::DatabaseErrorFmt("Table '%s' does not exist", {tableName_}, this);
    Maintain(1, [&](TVellumCursor& cursor) {
        cursor.OpenTable(nullptr, nullptr, nullptr);
        cursor.DropConstraint(name, cascade, false);
    });
}

// ---------------------------------------------------------------------------------------------
// Indexes

void TVellumTable::ChangeIndexes(const std::function<void(TVellumCursor&)>& op)
{
    FieldDefs().Update();
    AttachDatabase(arIndexDefs, true);
    tw::RunThenCleanUp(
        [&] {
            std::unique_ptr<TVellumCursor> own;
            TVellumCursor* cursor = Cursor();
            if (Active()) {
                CheckBrowseMode();
                CursorPosChanged();
            } else {
                own = OpenNewCursor();
                cursor = own.get();
            }
            const bool exclusive = cursor->Exclusive;
            cursor->Exclusive = true;
            tw::RunThenCleanUp([&] { op(*cursor); }, [&] { cursor->Exclusive = exclusive; });
            IndexDefs().Updated = false;
        },
        [&] { AttachDatabase(arIndexDefs, false); });
}

void TVellumTable::AddIndex(const std::string& name, const std::string& fields, tw::TIndexOptions options,
                            const std::string& descendingFields, const std::string& caseInsensitiveFields)
{
    // Checked before any cursor exists: a bad request leaves no table behind.
    if (name.empty()) throw EVellumException(20046, "Invalid index name '%s'", {""});
    if (fields.empty()) throw EVellumException(20047, "Cannot find index field '%s'", {""});
    ChangeIndexes([&](TVellumCursor& cursor) {
        TVellumIndexDef indexDef;
        BuildEngineIndexDef(indexDef, name, fields, FieldDefs(), caseInsensitiveFields, descendingFields, options);
        cursor.AddIndex(indexDef);
    });
}

void TVellumTable::DeleteIndex(const std::string& name)
{
    ChangeIndexes([&](TVellumCursor& cursor) { cursor.DeleteIndex(name); });
}

void TVellumTable::FindIndexForColumns(const std::vector<std::string>& fields,
                                       const std::vector<std::string>& directions,
                                       const std::vector<std::string>& cases, std::string& indexName)
{
    if (!Cursor()) NilPointer(11382);
    Cursor()->FindIndexForColumns(fields, directions, cases, indexName);
}

int64_t TVellumTable::GetLastAutoinc(int32_t fieldNo)
{
    CheckActive();
    return Cursor()->GetLastAutoinc(fieldNo);
}

int64_t TVellumTable::GetLastAutoincByName(const std::string& fieldName)
{
    CheckActive();
    return GetLastAutoinc(FieldByName(fieldName)->FieldNo() - 1);
}

void TVellumTable::SetLastAutoinc(int32_t fieldNo, int64_t value)
{
    CheckActive();
    Cursor()->SetLastAutoinc(fieldNo, value);
}

// ---------------------------------------------------------------------------------------------
// Provider roles

bool TVellumTable::PSGetDefaultOrder(tw::TIndexDef& order)
{
    try {
        IndexDefs().Update();
        const tw::TIndexDef* chosen = nullptr;
        if (!byFields_ && !indexSelector_.empty())
            chosen = &IndexDefs().Find(indexSelector_);
        else if (byFields_)
            chosen = IndexDefs().GetIndexForFields(indexSelector_, false);
        if (chosen && AllFieldsDefined(chosen->Fields, FieldDefs())) {
            order = *chosen;
            return true;
        }
    } catch (const std::exception&) {
        // A selector that finds nothing counts as none.
    }
    for (tw::TIndexOptions kind : {tw::ixPrimary, tw::ixUnique})
        for (int i = 0; i < IndexDefs().Count(); ++i) {
            const tw::TIndexDef& def = IndexDefs()[i];
            if ((def.Options & kind) && AllFieldsDefined(def.Fields, FieldDefs())) {
                order = def;
                return true;
            }
        }
    return false;
}

std::string TVellumTable::PSGetKeyFields()
{
    // The framework's fields carry no key flags, so its own answer is always empty.
    if (!Exists()) return {};
    IndexDefs().Update();
    for (int i = 0; i < IndexDefs().Count(); ++i) {
        const tw::TIndexDef& def = IndexDefs()[i];
        if (!(def.Options & tw::ixUnique)) continue;
        const std::vector<std::string> names = tw::FieldNameList(def.Fields);
        if (std::all_of(names.begin(), names.end(), [&](const std::string& name) { return FindField(name); }))
            return def.Fields;
    }
    return {};
}

std::vector<tw::TIndexDef> TVellumTable::PSGetIndexDefs(tw::TIndexOptions options)
{
    IndexDefs().Update();
    std::vector<tw::TIndexDef> result;
    for (int i = 0; i < IndexDefs().Count(); ++i) {
        const tw::TIndexDef& def = IndexDefs()[i];
        if (options == 0 || (def.Options & options)) result.push_back(def);
    }
    return result;
}

void TVellumTable::PSSetCommandText(const std::string& text)
{
    if (!text.empty()) SetTableName(text);
}

// ---------------------------------------------------------------------------------------------
// Factories

namespace {

// A table component as subqueries, DISTINCT aggregates and LASTAUTOINC drive it.
class ExprTable : public TVellumExprTable {
public:
    void SetDatabaseName(const std::string& name) override { table_.SetDatabaseName(name); }
    void SetSessionName(const std::string& name) override { table_.SetSessionName(name); }
    void SetTableName(const std::string& name) override { table_.SetTableName(name); }
    void SetInMemory(bool inMemory) override { table_.SetInMemory(inMemory); }
    void SetTemporary(bool temporary) override { table_.SetTemporary(temporary); }
    void SetReadOnly(bool readOnly) override { table_.SetReadOnly(readOnly); }
    bool Exists() override { return table_.Exists(); }
    void ClearDefinitions() override
    {
        table_.FieldDefs().Clear();
        table_.IndexDefs().Clear();
        table_.EngineFieldDefs.Clear();
        table_.EngineIndexDefs.Clear();
        table_.AdvFieldDefs.Clear();
    }
    void AddFieldDef(const std::string& name, uint8_t fieldType, int32_t size) override
    {
        TVellumAdvFieldDef* field = table_.AdvFieldDefs.Add();
        field->Name = name;
        field->DataType = fieldType;
        field->Size = size;
    }
    void AddIndexDef(const std::string& name, const std::string& fields) override
    {
        table_.IndexDefs().Add(name, fields);
    }
    void CreateTable() override { table_.CreateTable(); }
    void SetIndexName(const std::string& name) override { table_.SetIndexName(name); }
    void Open() override { table_.Open(); }
    void Close() override { table_.Close(); }
    bool IsEmpty() override { return table_.IsEmpty(); }
    void SetKey() override { table_.SetKey(); }
    bool GotoKey() override { return table_.GotoKey(); }
    void Insert() override { table_.Insert(); }
    void Post() override { table_.Post(); }
    void SetFieldValue(const TVellumVariant& value, int32_t fieldNo) override
    {
        table_.SetFieldValue(value, fieldNo, false);
    }
    bool FindFieldType(const std::string& name, uint8_t& fieldType) override
    {
        const int32_t position = table_.EngineFieldDefs.IndexOfName(name);
        if (position < 0) return false;
        fieldType = table_.EngineFieldDefs.Field(position)->FieldType;
        return true;
    }
    int64_t GetLastAutoincByName(const std::string& fieldName) override
    {
        return table_.GetLastAutoincByName(fieldName);
    }

private:
    TVellumTable table_;
};

class EngineExprComponents : public TVellumExprDatasets {
public:
    std::unique_ptr<TVellumExprTable> CreateTable() override
    {
        auto table = std::make_unique<ExprTable>();
        if (const std::string* session = RunningQuerySession()) table->SetSessionName(*session);
        return table;
    }
    std::unique_ptr<TVellumExprQuery> CreateQuery() override { return std::make_unique<TVellumExprQueryAccess>(); }
};

// The engine's view of a table without owner it made: the view owns the table, and hands it to
// the kept ones when it goes, where the table allows.
class StatementTableAccess final : public TVellumTableAccess {
public:
    explicit StatementTableAccess(TVellumTable* table) : TVellumTableAccess(*table), component_(table)
    {
        OpenCursorsOnly();
        OwnedByStatement();
    }
    ~StatementTableAccess() override
    {
        KeptTables* kept = KeptTables::OfThread();
        if (!kept || !component_->Recycle() || !kept->Keep(component_)) delete component_;
    }

private:
    TVellumTable* component_;
};

} // namespace

std::unique_ptr<TVellumTableService> CreateTableService(tw::TComponent* owner)
{
    std::unique_ptr<TVellumTableService> table;
    if (owner) {
        auto* component = new TVellumTable(owner);
        component->DeferRestructureDefs();
        auto access = std::make_unique<TVellumOwnedAccess<TVellumTableAccess, TVellumTable>>(component);
        access->OpenCursorsOnly();
        table = std::move(access);
    } else {
        KeptTables* kept = KeptTables::OfThread();
        TVellumTable* component = kept ? kept->Take() : nullptr;
        if (!component) {
            component = new TVellumTable(nullptr);
            component->DeferRestructureDefs();
        }
        try {
            table = std::make_unique<StatementTableAccess>(component);
        } catch (...) {
            delete component;
            throw;
        }
    }
    if (const std::string* session = RunningQuerySession()) table->SetSessionName(*session);
    return table;
}

TVellumExprDatasets& EngineExprDatasets()
{
    static EngineExprComponents datasets;
    return datasets;
}

} // namespace vellum
