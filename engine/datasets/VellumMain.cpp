// Start-up and shutdown, the definition converters and the record copy. The sessions and the
// database component are in VellumMain_sessions.cpp.
#include "engine/datasets/VellumMain.h"

#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumTempEngine.h"
#include "engine/storage/VellumTypes.h"
#include "engine/storage/VellumVariant.h"
#include "platform/Collation.h"
#include "platform/DatabaseErrors.h"
#include "platform/Format.h"

#include <cmath>
#include <mutex>

namespace vellum {

namespace {

// What the start-up made; the session list and "Default" are read from any thread.
struct EngineState {
    // Guards the phase and the two database pointers. It is not recursive and EngineStartup and
    // EngineShutdown hold it throughout, so nothing they call may call either of them again.
    std::mutex lock;
    // The phase only moves forward. After ShutDown there is no way back to Started, so a later
    // EngineStartup returns at once and the engine runs at most once per process.
    enum { NotStarted, Started, ShutDown } phase = NotStarted;
    // Both databases are owned here through raw pointers and deleted by EngineShutdown;
    // DatabaseDataList holds the same pointers for the sessions to find.
    TVellumDatabaseData* memory = nullptr;
    TVellumDatabaseData* temp = nullptr;
    // Atomic because Sessions() and DefaultSession() read these two without taking the lock.
    std::atomic<TVellumSessionList*> sessions{nullptr};
    std::atomic<TVellumSession*> defaultSession{nullptr};
};

EngineState& State()
{
    // Never destroyed: components freed at exit may still ask for the session list.
    static auto* state = new EngineState;
    return *state;
}

// Strips only the space character, so tabs and line ends stay. The result is a view into the
// caller's text and has to be copied before that text goes; a text of blanks alone gives an empty
// view.
std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

bool InList(const std::vector<std::string>& list, std::string_view name)
{
    for (const std::string& entry : list)
        if (tw::SameFieldName(entry, name)) return true;
    return false;
}

// The reverse of SplitFieldList for names without separators or outer blanks: "A" and "B" give
// "A;B", a single name stands alone, and an empty list gives an empty text.
std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) text += (i ? ";" : "") + names[i];
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown

void EngineStartup()
{
    EngineState& state = State();
    std::lock_guard guard(state.lock);
    if (state.phase != EngineState::NotStarted) return;
    InitLocalEngine();
    // Called for its effect alone: the list exists from here on instead of being made by the first
    // dataset.
    DatasetList();
    // Both databases stay in unique pointers until they are in the list, so an exception on the
    // way frees them; the release calls afterwards hand them to the state. The order of the two
    // Add calls is the order in which sessions find them.
    auto memory = std::make_unique<TVellumMemoryDatabaseData>();
    auto temp = std::make_unique<TVellumTemporaryDatabaseData>();
    DatabaseDataList().Add(memory.get());
    DatabaseDataList().Add(temp.get());
    state.memory = memory.release();
    state.temp = temp.release();
    DesignTimeFlag = false;
    auto* sessions = new TVellumSessionList;
    // Published before the default session is made, because a session joins the session list when
    // it is constructed and reaches it through Sessions().
    state.sessions = sessions;
    auto defaultSession = std::make_unique<TVellumSession>(nullptr);
    defaultSession->SetSessionName("Default");
    // The raw pointer has to be taken before the move into Own, which leaves the local unique
    // pointer empty.
    state.defaultSession = defaultSession.get();
    sessions->Own(std::move(defaultSession));
    // Set last, so the phase says Started only when each step above has succeeded.
    state.phase = EngineState::Started;
}

void EngineShutdown()
{
    EngineState& state = State();
    std::lock_guard guard(state.lock);
    if (state.phase != EngineState::Started) return;
    state.phase = EngineState::ShutDown;
    // The list is taken out of the state before it is deleted. Whatever runs while the sessions go
    // then gets nullptr from Sessions() and DefaultSession(), not an object that is half
    // destroyed.
    TVellumSessionList* sessions = state.sessions.exchange(nullptr);
    state.defaultSession = nullptr;
    // Sessions go before the databases, since deactivating them closes database components whose
    // connections still use "MEMORY" and "TEMP".
    delete sessions;
    {
        // The list stays locked over both deletes, so no other thread can pick up a database from
        // it while that database is being freed.
        tw::TThreadList<TVellumDatabaseData*>::Locked list(DatabaseDataList());
        // Each database leaves the list as it goes; "MEMORY" drops the tables still in it.
        delete state.memory;
        delete state.temp;
        state.memory = nullptr;
        state.temp = nullptr;
    }
}

tw::TThreadList<TVellumDataSet*>& DatasetList()
{
    // Never destroyed: a dataset freed after the shutdown still leaves it.
    static auto* list = new tw::TThreadList<TVellumDataSet*>;
    return *list;
}

TVellumSessionList* Sessions()
{
    // Read without the state's lock on purpose: sessions made or freed while EngineStartup or
    // EngineShutdown holds that lock can still ask for the list without a deadlock.
    return State().sessions.load();
}

TVellumSession* DefaultSession()
{
    return State().defaultSession.load();
}

tw::TCriticalSection& SessionLock()
{
    // Allocated once and not destroyed, so a session or database component freed during process
    // exit can still take the lock.
    static auto* lock = new tw::TCriticalSection;
    return *lock;
}

// ---------------------------------------------------------------------------------------------
// Record copy

void CopyDataSetRecords(tw::TDataSet& source, tw::TDataSet& destination, bool progressOnSource, std::string& errorLog,
                        TVellumTableOperation operation)
{
    errorLog.clear();
    source.CheckBrowseMode();
    // Used only to work out the percentage. The loop below ends at the source's Eof, so a count
    // that is off changes the progress reports but not which records are copied.
    const int64_t total = source.RecordCount();
    tw::TDataSet& reporter = progressOnSource ? source : destination;
    // Gives nullptr when the chosen dataset offers no progress event; report then does nothing and
    // answers false, so the copy cannot be aborted.
    const auto* progress = dynamic_cast<const TVellumProgressSource*>(&reporter);
    auto report = [&](double percent) {
        bool abort = false;
        if (progress && progress->OnProgressEvent()) progress->OnProgressEvent()(&reporter, percent, operation, abort);
        return abort;
    };
    // An abort here comes before the bookmark is taken and before First, so there is no position
    // to restore; finish does not run and 100 is not reported.
    if (report(0)) {
        errorLog = "Operation aborted";
        return;
    }

    const tw::TBookmark start = source.GetBookmark();
    // The source goes back first and 100 is reported second, so the handler's last call sees the
    // source at its old record. The abort answer of that call is ignored. Without a bookmark the
    // source stays where the loop left it.
    auto finish = [&] {
        if (!start.empty()) source.GotoBookmark(start);
        report(100);
    };
    try {
        source.First();
    } catch (const std::exception&) {
        // This failure happens outside RunThenCleanUp, so finish has to be called by hand.
        errorLog += "Cannot retrieve first record";
        finish();
        return;
    }
    // The highest whole percentage reported so far; it starts at 0 because report(0) has already
    // been made.
    int64_t last = 0;
    // The clean-up also runs when the body throws. Insert is not caught inside the loop, so its
    // exception leaves through here, after the source is back in place and 100 has been reported.
    tw::RunThenCleanUp([&] {
        for (int64_t n = 1; !source.Eof(); ++n) {
            destination.Insert();
            for (tw::TField* from : source.Fields()) {
                // The position comes from the field definitions but indexes the field list, so the
                // destination's two lists have to run in the same order. Source fields without a
                // counterpart are skipped, and so is a definition beyond the last field.
                const int position = destination.FieldDefs().IndexOf(from->FieldName());
                if (position < 0 || position >= destination.FieldCount()) continue;
                tw::TField* to = destination.Fields()[position];
                try {
                    // A null source field is not written, so the destination field keeps what the
                    // fresh insert gave it.
                    if (from->IsNull()) continue;
                    if (to->DataType() == tw::ftLargeint)
                        to->SetAsLargeInt(from->AsLargeInt());
                    else if (to->DataType() == tw::ftBytes)
                        to->SetAsString(from->AsString());
                    else
                        to->Assign(*from);
                } catch (const std::exception& e) {
                    // A failed field does not stop the record: it is logged, the remaining fields
                    // are still copied and the record is posted.
                    errorLog += tw::Format("Error copying table. Record #%d, field '%s' was copied with Null value "
                                           "due to error: %s\r\n",
                                           {n, from->FieldName(), e.what()});
                }
            }
            try {
                destination.Post();
            } catch (const std::exception& e) {
                errorLog += tw::Format("Error copying table. Record #%d was not imported due to error: %s\r\n",
                                       {n, e.what()});
                // The record is given up: the next one needs a fresh insert.
                destination.Cancel();
            }
            try {
                source.Next();
            } catch (const std::exception&) {
                // Here n is the record just handled, so after record 7 the message names record 8
                // as the one that could not be read. The failure is logged and not rethrown;
                // finish still runs.
                errorLog += "\r\n";
                errorLog += tw::Format("Cannot retieve record #%d, operation aborted. %d records were successfully "
                                       "copied\r\n",
                                       {n + 1, n});
                break;
            }
            // With 1000 records, records 1 to 4 give 0.1 to 0.4, which round to 0 and are not
            // reported; record 5 gives 0.5, rounds to 1 and is reported as 0.5, and the next
            // report comes at record 15. With a total of 0 the first record gives 100 and later
            // ones report nothing more.
            const double percent = total > 0 ? static_cast<double>(n) * 100.0 / static_cast<double>(total) : 100.0;
            const auto rounded = static_cast<int64_t>(std::llround(percent));
            if (rounded > last) {
                last = rounded;
                if (report(percent)) {
                    // An abort keeps the records already posted; only the rest of the source is
                    // left out.
                    errorLog += "\r\n";
                    errorLog += "Operation aborted";
                    break;
                }
            }
        }
    }, finish);
}

// ---------------------------------------------------------------------------------------------
// Converters

void SplitFieldList(std::vector<std::string>* list, std::string_view text)
{
    // Entries are appended and the list is not emptied, so callers pass a fresh one.
    if (!list || text.empty()) return;
    std::string all(text);
    for (char& c : all)
        if (c == ',') c = ';';
    size_t start = 0;
    for (;;) {
        const size_t end = all.find(';', start);
        // On the last piece end is npos, and the oversized length is cut at the end of the text.
        // "A, B;;C" gives "A", "B", "" and "C"; a trailing separator, as in "A;", adds an empty
        // entry. Each view is copied into the list while the local text still exists.
        list->emplace_back(TrimBlanks(std::string_view(all).substr(start, end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

bool FieldDefsContain(const tw::TFieldDefs& fieldDefs, std::string_view name)
{
    for (int i = 0; i < fieldDefs.Count(); ++i)
        if (tw::AnsiSameText(fieldDefs[i].Name, name)) return true;
    return false;
}

uint8_t ToCompressionAlgorithm(int32_t algorithm)
{
    // The range is checked on the full 32-bit value before narrowing; otherwise 257 would wrap to
    // 1 and pass as a valid code.
    return algorithm >= 1 && algorithm <= 3 ? static_cast<uint8_t>(algorithm) : 0;
}

uint8_t FromCompressionAlgorithm(int32_t algorithm)
{
    return ToCompressionAlgorithm(algorithm);
}

void FieldDefsToEngineFieldDefs(const tw::TFieldDefs& fieldDefs, TVellumFieldDefs& engineFieldDefs)
{
    engineFieldDefs.Clear();
    for (int i = 0; i < fieldDefs.Count(); ++i) {
        const tw::TFieldDef& def = fieldDefs[i];
        TVellumFieldDef* field = engineFieldDefs.Add();
        field->Name = CutDefName(def.Name);
        // The definition's Required flag has no place in an engine field definition and is dropped
        // here; AdvFieldDefsToEngineDefs turns it into a NOT NULL constraint.
        field->SetFieldType(GetFieldTypeByVCLType(def.DataType), def.Size);
    }
}

void EngineFieldDefsToFieldDefs(const TVellumFieldDefs& engineFieldDefs, const TVellumConstraintDefs& constraintDefs,
                                tw::TFieldDefs& fieldDefs)
{
    fieldDefs.Clear();
    for (int32_t i = 0; i < engineFieldDefs.Count(); ++i) {
        const TVellumFieldDef* field = engineFieldDefs.Field(i);
        // Required starts as false for each field; the loop over the constraints below raises it.
        fieldDefs.Add(field->Name, GetVCLTypeByFieldType(field->FieldType), field->Size, false);
    }
    for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
        const TVellumConstraintDef* constraint = constraintDefs.Constraint(i);
        if (constraint->Kind != ckNotNull) continue;
        auto* notNull = static_cast<const TVellumConstraintDefNotNull*>(constraint);
        const TVellumMetaObjectDef* field = engineFieldDefs.FindByID(notNull->FieldObjectID);
        // A constraint whose field id is not in the list is passed over here, whereas
        // EngineDefsToAdvFieldDefs raises an exception when the table lacks the field.
        if (!field) continue;
        const int position = fieldDefs.IndexOf(field->Name);
        if (position >= 0) fieldDefs[position].Required = true;
    }
}

void FieldDefsToAdvFieldDefs(const tw::TFieldDefs& fieldDefs, TVellumAdvFieldDefs& advFieldDefs)
{
    advFieldDefs.Clear();
    for (int i = 0; i < fieldDefs.Count(); ++i) {
        const tw::TFieldDef& def = fieldDefs[i];
        TVellumAdvFieldDef* adv = advFieldDefs.Add();
        // The name is taken as it stands; CutDefName is applied later, when
        // AdvFieldDefsToEngineDefs makes the engine definition.
        adv->Name = def.Name;
        adv->DataType = GetFieldTypeByVCLType(def.DataType);
        adv->Size = def.Size;
        adv->Required = def.Required;
    }
}

void AdvFieldDefsToFieldDefs(const TVellumAdvFieldDefs& advFieldDefs, tw::TFieldDefs& fieldDefs)
{
    fieldDefs.Clear();
    for (int32_t i = 0; i < advFieldDefs.Count(); ++i) {
        const TVellumAdvFieldDef* adv = advFieldDefs.Field(i);
        fieldDefs.Add(adv->Name, GetVCLTypeByFieldType(adv->DataType), adv->Size, adv->Required);
    }
}

void AdvFieldDefsToEngineDefs(const TVellumAdvFieldDefs& advFieldDefs, TVellumFieldDefs& engineFieldDefs,
                              const TVellumIndexDefs& engineIndexDefs, bool temporary,
                              TVellumConstraintDefs& constraintDefs)
{
    engineFieldDefs.Clear();
    // Emptied for temporary tables too, so the caller gets an empty list and not the constraints
    // of an earlier call.
    constraintDefs.Clear();
    for (int32_t i = 0; i < advFieldDefs.Count(); ++i) {
        const TVellumAdvFieldDef* adv = advFieldDefs.Field(i);
        TVellumFieldDef* field = engineFieldDefs.Add();
        field->Name = CutDefName(adv->Name);
        field->SetFieldType(adv->DataType, adv->Size);
        field->AutoincIncrement = adv->AutoincIncrement;
        field->AutoincInitialValue = adv->AutoincInitialValue;
        field->AutoincMinValue = adv->AutoincMinValue;
        field->AutoincMaxValue = adv->AutoincMaxValue;
        field->AutoincCycled = adv->AutoincCycled;
        field->DefaultValue.Assign(adv->DefaultValue, true);
        field->BLOBCompressionAlgorithm = ToCompressionAlgorithm(adv->BlobCompressionAlgorithm);
        field->BLOBCompressionMode = adv->BlobCompressionMode;
        field->BLOBBlockSize = adv->BlobBlockSize;
        // Temporary tables keep no constraints at all.
        if (temporary) continue;
        // The constraint takes the name as stored in the engine field, after CutDefName, so that
        // the two agree even where that call changed the name.
        if (adv->Required) constraintDefs.AddNotNull()->FieldName = field->Name;
        // One bound is enough for a CHECK; the bound that was not given goes in as null.
        if (!adv->MinValue.IsNull() || !adv->MaxValue.IsNull()) {
            TVellumConstraintDefCheck* check = constraintDefs.AddCheck();
            check->FieldName = field->Name;
            check->MinValue.Assign(adv->MinValue, true);
            check->MaxValue.Assign(adv->MaxValue, true);
        }
    }
    if (temporary) return;
    for (int32_t i = 0; i < engineIndexDefs.Count(); ++i)
        IndexDefToPrimaryOrUniqueConstraint(*engineIndexDefs.GetItem(i), constraintDefs);
}

void EngineDefsToAdvFieldDefs(const TVellumFieldDefs& cursorFieldDefs, const TVellumFieldDefs& tableFieldDefs,
                              const TVellumConstraintDefs& constraintDefs, TVellumAdvFieldDefs& advFieldDefs)
{
    advFieldDefs.Clear();
    for (int32_t i = 0; i < cursorFieldDefs.Count(); ++i) {
        const TVellumFieldDef* field = cursorFieldDefs.Field(i);
        TVellumAdvFieldDef* adv = advFieldDefs.Add();
        adv->Name = field->Name;
        adv->DataType = field->FieldType;
        adv->Size = field->Size;
        adv->AutoincIncrement = field->AutoincIncrement;
        adv->AutoincInitialValue = field->AutoincInitialValue;
        adv->AutoincMinValue = field->AutoincMinValue;
        adv->AutoincMaxValue = field->AutoincMaxValue;
        adv->AutoincCycled = field->AutoincCycled;
        adv->BlobCompressionAlgorithm = FromCompressionAlgorithm(field->BLOBCompressionAlgorithm);
        adv->BlobCompressionMode = field->BLOBCompressionMode;
        adv->BlobBlockSize = field->BLOBBlockSize;
        adv->DefaultValue.Assign(field->DefaultValue, true);
    }
    // The cursor's field that shows the table's field at tableFieldNo, if any.
    auto advFor = [&](int32_t tableFieldNo) -> TVellumAdvFieldDef* {
        // Definitions were added in cursor order, so both lists share the index i. If the table
        // has ID, Name and Age and the cursor shows Age, then ID, a constraint on table position 2
        // lands on definition 0. When the cursor shows a table field twice, only the first takes
        // it.
        for (int32_t i = 0; i < cursorFieldDefs.Count(); ++i)
            if (cursorFieldDefs.Field(i)->TableFieldNo == tableFieldNo) return advFieldDefs.Field(i);
        return nullptr;
    };
    for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
        const TVellumConstraintDef* constraint = constraintDefs.Constraint(i);
        switch (constraint->Kind) {
        case ckPrimary:
        case ckForeignKey:
        case ckUnique:
        case ckForeignKeyAction: break;
        case ckNotNull: {
            auto* notNull = static_cast<const TVellumConstraintDefNotNull*>(constraint);
            const int32_t position = tableFieldDefs.IndexOfID(notNull->FieldObjectID);
            // A field the table itself lacks is an error, but one the cursor merely does not show
            // is skipped, because a projection may leave out constrained fields.
            if (position < 0) throw EVellumException(30032, "Field #%d not found", {notNull->FieldObjectID});
            if (TVellumAdvFieldDef* adv = advFor(position)) adv->Required = true;
            break;
        }
        case ckCheck: {
            auto* check = static_cast<const TVellumConstraintDefCheck*>(constraint);
            const int32_t position = tableFieldDefs.IndexOfID(check->FieldObjectID);
            if (position < 0) throw EVellumException(30031, "Field #%d not found", {check->FieldObjectID});
            if (TVellumAdvFieldDef* adv = advFor(position)) {
                adv->MinValue.Assign(check->MinValue, true);
                adv->MaxValue.Assign(check->MaxValue, true);
            }
            break;
        }
        default: throw EVellumException(30039, "Not implemented yet");
        }
    }
}

void BuildEngineIndexDef(TVellumIndexDef& indexDef, const std::string& name, const std::string& fields,
                         const tw::TFieldDefs& fieldDefs, const std::string& caseInsensitiveFields,
                         const std::string& descendingFields, tw::TIndexOptions options)
{
    // Both checks come before indexDef is touched. A column that is not found raises later, when
    // the name, flags and earlier columns are already set, so after that exception indexDef is not
    // fit for use.
    if (name.empty()) throw EVellumException(20048, "Invalid index name '%s'", {std::string()});
    if (fields.empty()) throw EVellumException(20049, "Cannot find index field '%s'", {std::string()});
    indexDef.Name = CutDefName(name);
    indexDef.Unique = (options & tw::ixUnique) != 0;
    indexDef.Primary = (options & tw::ixPrimary) != 0;
    std::vector<std::string> columns, caseInsensitive, descending;
    SplitFieldList(&columns, fields);
    SplitFieldList(&caseInsensitive, caseInsensitiveFields);
    SplitFieldList(&descending, descendingFields);
    indexDef.SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
        if (fieldDefs.IndexOf(columns[i]) < 0)
            throw EVellumException(20050, "Cannot find index field '%s'", {columns[i]});
        TVellumIndexColumn& column = indexDef.Column(static_cast<int32_t>(i));
        column.FieldName = CutDefName(columns[i]);
        // An option covers all columns, while the lists pick single ones: fields "A;B" with
        // descending fields "B" and no ixDescending give A ascending and B descending. The lookup
        // uses the name before CutDefName, as the lists hold it; list entries that are not columns
        // have no effect.
        column.Descending = (options & tw::ixDescending) != 0 || InList(descending, columns[i]);
        column.CaseInsensitive = (options & tw::ixCaseInsensitive) != 0 || InList(caseInsensitive, columns[i]);
    }
}

void IndexDefToEngineIndexDef(const tw::TIndexDef& indexDef, TVellumIndexDef& engineIndexDef,
                              const tw::TFieldDefs& fieldDefs)
{
    BuildEngineIndexDef(engineIndexDef, indexDef.Name, indexDef.Fields, fieldDefs, indexDef.CaseInsFields,
                        indexDef.DescFields, indexDef.Options);
}

void IndexDefsToEngineIndexDefs(const tw::TIndexDefs& indexDefs, TVellumIndexDefs& engineIndexDefs,
                                const tw::TFieldDefs& fieldDefs)
{
    engineIndexDefs.Clear();
    for (int i = 0; i < indexDefs.Count(); ++i) IndexDefToEngineIndexDef(indexDefs[i], *engineIndexDefs.Add(), fieldDefs);
}

void EngineIndexDefsToIndexDefs(const TVellumIndexDefs& engineIndexDefs, tw::TIndexDefs& indexDefs)
{
    indexDefs.Clear();
    for (int32_t i = 0; i < engineIndexDefs.Count(); ++i) {
        const TVellumIndexDef* index = engineIndexDefs.GetItem(i);
        std::vector<std::string> names, descending, caseInsensitive;
        for (const TVellumIndexColumn& column : index->Columns) {
            names.push_back(column.FieldName);
            if (column.Descending) descending.push_back(column.FieldName);
            if (column.CaseInsensitive) caseInsensitive.push_back(column.FieldName);
        }
        // Column direction and case go into the two lists set below, not into the options, because
        // an option would apply to the whole index. Columns A descending and B ascending give
        // Fields "A;B" and DescFields "A", which BuildEngineIndexDef reads back the same way.
        tw::TIndexDef& def = indexDefs.Add(index->Name, Joined(names),
                                           static_cast<tw::TIndexOptions>((index->Unique ? tw::ixUnique : 0) |
                                                                          (index->Primary ? tw::ixPrimary : 0)));
        def.DescFields = Joined(descending);
        def.CaseInsFields = Joined(caseInsensitive);
    }
}

void ForeignKeyDefsToConstraintDefs(const TVellumForeignKeyDefs& foreignKeyDefs, TVellumConstraintDefs& constraintDefs)
{
    // Unlike the other converters this one does not empty its destination, so the keys join
    // constraints already there. AdvFieldDefsToEngineDefs clears the same kind of list and
    // therefore has to run first when both fill one.
    for (int32_t i = 0; i < foreignKeyDefs.Count(); ++i) {
        const TVellumForeignKeyDef* def = foreignKeyDefs.Items(i);
        std::vector<std::string> columns;
        SplitFieldList(&columns, def->ColumnNames);
        // Checked before the constraint is added, so a failing definition leaves no half-filled
        // key; those converted before it stay in the list.
        if (columns.empty())
            throw EVellumException(11418,
                                   "Error - no columns specified in foreign key definition, key name = %s, reference "
                                   "table name = %s",
                                   {def->Name, def->ReferencedTableName});
        TVellumConstraintDefForeignKey* key = constraintDefs.AddForeignKey();
        key->Name = CutDefName(def->Name);
        key->ObjectID = -1;
        key->OtherTableName = CutDefName(def->ReferencedTableName);
        key->MatchType = def->MatchType;
        key->DeleteAction = def->DeleteAction;
        key->UpdateAction = def->UpdateAction;
        // Columns are referred to by name; their object ids, like the key's own above, are set to
        // -1.
        for (const std::string& column : columns) key->Columns.push_back({CutDefName(column), -1});
    }
}

void ConstraintDefsToForeignKeyDefs(const TVellumConstraintDefs& constraintDefs, TVellumForeignKeyDefs& foreignKeyDefs)
{
    // Only foreign keys are taken over, and the object ids are left behind, so the way back
    // through ForeignKeyDefsToConstraintDefs rests on the names.
    foreignKeyDefs.Clear();
    for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
        const TVellumConstraintDef* constraint = constraintDefs.Constraint(i);
        if (constraint->Kind != ckForeignKey) continue;
        auto* key = static_cast<const TVellumConstraintDefForeignKey*>(constraint);
        TVellumForeignKeyDef* def = foreignKeyDefs.Add();
        def->Name = key->Name;
        def->ReferencedTableName = key->OtherTableName;
        def->MatchType = key->MatchType;
        def->DeleteAction = key->DeleteAction;
        def->UpdateAction = key->UpdateAction;
        std::vector<std::string> names;
        for (const TVellumConstraintColumn& column : key->Columns) names.push_back(column.FieldName);
        def->ColumnNames = Joined(names);
    }
}

// ---------------------------------------------------------------------------------------------
// Components the engine makes

TVellumComponentWatch::TVellumComponentWatch(tw::TComponent* watched) : watched_(watched)
{
    // Registers for the notice that the watched component sends when it is freed; Notification
    // depends on it. A null component is accepted and counts as not alive.
    if (watched_) watched_->FreeNotification(this);
}

TVellumComponentWatch::~TVellumComponentWatch()
{
    // Once the component has gone, watched_ is null and nothing is touched; otherwise the
    // registration is withdrawn, so the component does not later notify a freed watch.
    if (watched_) watched_->RemoveFreeNotification(this);
}

void TVellumComponentWatch::Notification(tw::TComponent* component, tw::TOperation operation)
{
    // Other components may send notices too, hence the comparison. When TVellumOwnedAccess deletes
    // its component, this clears watched_ before the watch itself is destroyed, so the destructor
    // leaves the freed component alone.
    if (operation == tw::opRemove && component == watched_) watched_ = nullptr;
    tw::TComponent::Notification(component, operation);
}

} // namespace vellum
