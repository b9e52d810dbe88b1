// Constraints of a table: the record check (primary key, foreign key, unique, not null, range
// check), the link a new foreign key makes to the table it references, and the delete and
// update actions that a referenced table carries out on the records that refer to it.
#include "engine/storage/VellumBaseEngine.h"

#include "engine/storage/VellumConverts.h"
#include "engine/storage/VellumTypes.h"
#include "engine/storage/VellumVariant.h"
#include "platform/Collation.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace vellum {

namespace {

// Table and field names are compared by uppercasing both sides, so "Orders" and "ORDERS" name the
// same table.
std::string Upper(std::string_view text)
{
    return tw::AnsiUpperCase(text);
}

// Records whose delete is under way (their actions are running) and records that a cascade
// removed, on this thread. A referencing record whose own delete is under way is not a
// referencing record any more: that is what ends a cascade through a cycle of references.
struct CascadeTrack {
    // Counts the ApplyForeignKeyActions calls now nested on this thread. A cascade that reaches a
    // second table raises it from 1 to 2, and while it is above 0 NoteRecordDeleted records what
    // is deleted.
    int32_t actionDepth = 0;
    // Counts the CascadeBatch brackets open on this thread. It keeps the removed list alive
    // between the single deletes of one batch, when actionDepth falls back to 0.
    int32_t batchDepth = 0;
    // Used as a stack: a delete pushes its record before its actions run and pops it when they
    // end. The table is part of the entry because a record ID alone does not tell which table it
    // belongs to.
    std::vector<std::pair<const TVellumTableData*, TVellumRecordID>> underWay;
    // Emptied only when both depths are 0, so an inner cascade cannot wipe what an outer one or a
    // running batch still needs to know.
    std::vector<std::pair<const TVellumTableData*, TVellumRecordID>> removed;
};

// Each thread has its own track, so a cascade sees only its own deletes, and the lists need no
// lock.
CascadeTrack& Track()
{
    thread_local CascadeTrack track;
    return track;
}

bool Listed(const std::vector<std::pair<const TVellumTableData*, TVellumRecordID>>& list,
            const TVellumTableData* table, const TVellumRecordID& id)
{
    for (const auto& entry : list)
        if (entry.first == table && entry.second == id) return true;
    return false;
}

// A cursor on another table, closed and freed on every path out; the calling table's lock is
// left while it is open.
class ReferencedCursor {
public:
    ReferencedCursor() = default;
    ~ReferencedCursor() { Close(); }
    ReferencedCursor(const ReferencedCursor&) = delete;
    ReferencedCursor& operator=(const ReferencedCursor&) = delete;

    // If OpenReferenced throws, released_ is already set; the destructor of this object still runs
    // Close, which ends the release and brings the calling table's lock back.
    void Open(TVellumTableData& table, TVellumCursor* calling, bool exclusive,
              const TVellumConstraintDefForeignKeyAction& constraint)
    {
        // The calling table's lock is left while the other table is in use (taken back after
        // the cursor closed): holding it there would order two tables' locks both ways round.
        released_.emplace(table);
        cursor_.OpenReferenced(table, calling, exclusive, constraint);
    }
    // The cursor must close before the release ends, so that the calling table's lock is not taken
    // back while the other table is still in use. ValidateForeignKeys closes explicitly and the
    // destructor then closes again, so a second call has to stay harmless.
    void Close() noexcept
    {
        cursor_.Close();
        released_.reset();
    }
    TVellumCursor* get() const { return cursor_.get(); }

private:
    std::optional<TVellumLinkedTableRelease> released_;
    TVellumLinkedCursor cursor_;
};

// A key condition the expression code made, freed through it on every path out.
class KeyCondition {
public:
    // Takes over the expression. The hooks are held by reference and must outlive this object,
    // because the destructor frees through them.
    KeyCondition(TVellumScanConditionHooks& hooks, TVellumExpression* expression)
        : hooks_(hooks), expression_(expression)
    {
    }
    ~KeyCondition() { hooks_.FreeExpression(expression_); }
    KeyCondition(const KeyCondition&) = delete;
    KeyCondition& operator=(const KeyCondition&) = delete;

    TVellumExpression* get() const { return expression_; }

private:
    TVellumScanConditionHooks& hooks_;
    TVellumExpression* expression_;
};

// Turns a field's lasting object ID into its position in the list, which is the number the NULL
// bits of a record buffer are addressed by. Gives -1 when no field has that ID, so callers check
// before using it as an index.
int32_t FieldNoByObjectID(const TVellumFieldDefs& fields, int32_t objectID)
{
    for (int32_t i = 0; i < fields.Count(); ++i)
        if (fields.Field(i)->ObjectID == objectID) return i;
    return -1;
}

// Whether the primary key's values differ between the two records (NULL differs from a value).
bool KeyChanged(const TVellumFieldDefs& fields, const TVellumIndexDef& primary, const void* oldRecord,
                const void* newRecord)
{
    // Whatever cannot be compared counts as changed: a missing record here, or a key column
    // without a field below. The caller then goes on to look for referencing records instead of
    // skipping them.
    if (!oldRecord || !newRecord) return true;
    for (int32_t i = 0; i < primary.ColumnCount(); ++i) {
        const int32_t no = fields.IndexOfName(primary.Column(i).FieldName);
        if (no < 0) return true;
        const TVellumFieldDef* field = fields.Field(no);
        const bool oldNull = GetBufferBit(no, oldRecord);
        const bool newNull = GetBufferBit(no, newRecord);
        if (oldNull != newNull) return true;
        // Both are NULL here, so the column is equal and its data bytes, which carry no value, are
        // not compared.
        if (oldNull) continue;
        const auto* a = static_cast<const uint8_t*>(oldRecord) + field->BufferOffset;
        const auto* b = static_cast<const uint8_t*>(newRecord) + field->BufferOffset;
        // The stored bytes are compared over the field's whole DataSize, without collation. A text
        // key that goes from "abc" to "ABC" therefore counts as changed, even where an index would
        // treat the two as equal.
        if (std::memcmp(a, b, static_cast<size_t>(field->DataSize)) != 0) return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Cascade bookkeeping

bool TVellumTableData::WasCascadeDeleted(const TVellumRecordID& recordID) const
{
    return Listed(Track().removed, this, recordID);
}

// Outside of referential actions nothing is recorded: a plain delete at depth 0 leaves the list as
// it is.
void TVellumTableData::NoteRecordDeleted(const TVellumRecordID& recordID)
{
    CascadeTrack& track = Track();
    if (track.actionDepth > 0) track.removed.emplace_back(this, recordID);
}

// Calls come in pairs, true before a run of deletes and false after it. Example: the batch raises
// batchDepth to 1, deleting one record cascades to another, and actionDepth returns to 0, yet the
// removed list stays because batchDepth is still 1. The closing call brings it to 0 and clears the
// list.
void TVellumTableData::CascadeBatch(bool starting)
{
    CascadeTrack& track = Track();
    if (starting) {
        ++track.batchDepth;
    } else {
        --track.batchDepth;
        if (track.batchDepth == 0 && track.actionDepth == 0) track.removed.clear();
    }
}

// FindReferencingRecords asks this to drop records that are already being deleted further up the
// call chain.
bool TVellumTableData::DeleteUnderWay(const TVellumRecordID& recordID) const
{
    return Listed(Track().underWay, this, recordID);
}

// ---------------------------------------------------------------------------------------------
// Record checks

void TVellumBaseConstraintManager::CheckRecord(TVellumCursor* cursor, int32_t sessionID, bool skipForeignKeys,
                                               const TVellumRecordID& recordID, bool insert, const void* oldRecord,
                                               const void* newRecord)
{
    // Constraints are checked in the order of the definition list and the first violation throws,
    // so a normal return means that none was violated. The values come from newRecord; oldRecord
    // only serves the duplicate checks.
    const TVellumFieldDefs& fields = TableData->FieldManager->FieldDefs;
    // The code passed in is the error number to raise, so each kind of constraint reports a
    // missing field under its own number.
    auto fieldOf = [&](int32_t objectID, int32_t code) -> const TVellumFieldDef* {
        const int32_t no = FieldNoByObjectID(fields, objectID);
        if (no < 0) throw EVellumException(code, "Field #%d not found", {objectID});
        return fields.Field(no);
    };
    // Takes only fields that came from fieldOf, so the position lookup finds them and the bit
    // number is valid.
    auto isNull = [&](const TVellumFieldDef* field) {
        return GetBufferBit(FieldNoByObjectID(fields, field->ObjectID), newRecord);
    };
    for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        TVellumConstraintDef* constraint = ConstraintDefs.Constraint(i);
        switch (constraint->Kind) {
        case ckPrimary: {
            auto* primary = static_cast<TVellumConstraintDefUnique*>(constraint);
            // Every key column is tested for NULL before the index is asked about duplicates, so a
            // NULL in the key is reported as such and not as a duplicate.
            for (const TVellumConstraintColumn& column : primary->Columns) {
                const TVellumFieldDef* field = fieldOf(column.FieldObjectID, 30329);
                if (isNull(field))
                    throw EVellumException(30330, "Constraint '%s' violated. Value in field '%s' cannot be null",
                                           {primary->Name, field->Name});
            }
            if (TableData->IsDuplicateKey(sessionID, primary->IndexObjectID, recordID, insert, oldRecord, newRecord))
                throw EVellumException(30319, "Primary Key constraint '%s' violated. Duplicate found.", {primary->Name});
            break;
        }
        case ckForeignKey: {
            // The caller can leave out this check alone; the other kinds of constraint still
            // apply.
            if (skipForeignKeys) break;
            auto* foreignKey = static_cast<TVellumConstraintDefForeignKeyAction*>(constraint);
            if (TableData->ForeignKeyViolated(cursor, *foreignKey))
                throw EVellumException(11420, "Constraint foreign key '%s' violated in table '%s'",
                                       {foreignKey->Name, TableData->TableName});
            break;
        }
        case ckUnique: {
            auto* unique = static_cast<TVellumConstraintDefUnique*>(constraint);
            // Unlike the primary key there is no NULL test here: how NULL values count towards
            // uniqueness is left to the index.
            if (TableData->IsDuplicateKey(sessionID, unique->IndexObjectID, recordID, insert, oldRecord, newRecord))
                throw EVellumException(30320, "Constraint unique '%s' violated. Duplicate found.", {unique->Name});
            break;
        }
        case ckNotNull: {
            auto* notNull = static_cast<TVellumConstraintDefNotNull*>(constraint);
            const TVellumFieldDef* field = fieldOf(notNull->FieldObjectID, 30024);
            if (isNull(field))
                throw EVellumException(30026, "Constraint '%s' violated. Value in field '%s' cannot be null",
                                       {notNull->Name, field->Name});
            break;
        }
        case ckCheck: {
            auto* check = static_cast<TVellumConstraintDefCheck*>(constraint);
            const TVellumFieldDef* field = fieldOf(check->FieldObjectID, 30028);
            // A NULL passes the range check; refusing it is the work of a not null constraint.
            if (isNull(field)) break;
            const void* value = static_cast<const uint8_t*>(newRecord) + field->BufferOffset;
            // The bound is the left operand, so crGreater means that the minimum lies above the
            // value. With a minimum of 10 the value 9 is refused and 10 itself passes. A NULL
            // bound leaves this side of the range open.
            if (!check->MinValue.IsNull() &&
                CompareData(check->MinValue.Data, value, check->MinValue.DataType, field->BaseDataType, false, false, -1,
                            false, check->MinValue.DataSize, field->DataSize) == crGreater)
                throw EVellumException(30029, "Constraint '%s' violated. Value in field '%s' cannot be lower then '%s'",
                                       {check->Name, field->Name, check->MinValue.GetAsString()});
            // The mirror of the test above: crLess means that the maximum lies below the value.
            // With a maximum of 20 the value 20 passes and 21 is refused.
            if (!check->MaxValue.IsNull() &&
                CompareData(check->MaxValue.Data, value, check->MaxValue.DataType, field->BaseDataType, false, false, -1,
                            false, check->MaxValue.DataSize, field->DataSize) == crLess)
                throw EVellumException(30030,
                                       "Constraint '%s' violated. Value in field '%s' cannot be greater then '%s'",
                                       {check->Name, field->Name, check->MaxValue.GetAsString()});
            break;
        }
        // This entry belongs to the referenced side of a foreign key and says nothing about the
        // record's own values; ApplyForeignKeyActions carries it out.
        case ckForeignKeyAction: break;
        default: throw EVellumException(30036, "Not implemented yet");
        }
    }
}

void TVellumTableData::CheckConstraints(TVellumCursor* cursor, int32_t sessionID, bool skipForeignKeys,
                                        const TVellumRecordID& recordID, bool insert, const void* oldRecord,
                                        const void* newRecord)
{
    TVellumRecordWork work(*this);
    if (!ConstraintManager) return;
    ConstraintManager->CheckRecord(cursor, sessionID, skipForeignKeys, recordID, insert, oldRecord, newRecord);
}

bool TVellumTableData::IsDuplicateKey(int32_t sessionID, int32_t indexID, const TVellumRecordID&, bool insert,
                                      const void* oldRecord, const void* newRecord)
{
    // An empty table can hold no duplicate, so the index is not even looked up.
    if (GetTotalRecordCount() == 0) return false;
    TVellumIndex* index = IndexManager->GetIndex(indexID);
    // The index answers whether the key is unique, hence the negation. An update hands over the
    // old record too, so that the index can tell the record's own present key from another
    // record's.
    if (insert) return !index->CheckUnique(sessionID, newRecord);
    return !index->CheckUniqueOnUpdate(sessionID, oldRecord, newRecord);
}

bool TVellumTableData::CheckForeignKeyNulls(TVellumCursor* cursor, const TVellumConstraintDefForeignKeyAction& foreignKey,
                                            bool& mixed)
{
    // Three outcomes share two results. True means the key passes without a lookup; false with
    // mixed set means it is violated without a lookup; false with mixed clear means the referenced
    // table has to be searched.
    mixed = false;
    const uint8_t match = foreignKey.MatchType;
    if (match > fkmPartial)
        throw EVellumException(11421, "Error checking constraint foreign key '%s' in table '%s' - invalid match type = %d",
                               {foreignKey.Name, TableName, match});
    int32_t nulls = 0;
    const int32_t count = static_cast<int32_t>(foreignKey.Columns.size());
    for (int32_t i = 0; i < count; ++i) {
        const int32_t objectID = foreignKey.Columns[static_cast<size_t>(i)].FieldObjectID;
        const int32_t no = FieldNoByObjectID(cursor->TableFieldDefs, objectID);
        if (no < 0)
            throw EVellumException(11422,
                                   "Error checking constraint foreign key '%s' in table '%s' - invalid column "
                                   "specification, column index = %d, column object id = %d",
                                   {foreignKey.Name, TableName, i, objectID});
        const bool isNull = GetBufferBit(no, cursor->RecordBuffer);
        // The match type decides how far the loop runs. For the columns (NULL, 5), fkmNone returns
        // true at the first NULL, fkmPartial returns false at the 5, and fkmFull counts on to the
        // end.
        if (match == fkmNone && isNull) return true;
        if (match == fkmPartial && !isNull) return false;
        if (isNull) ++nulls;
    }
    // Full match wants all columns NULL or none. With two columns, 2 NULLs pass, 1 is mixed and so
    // a violation, and 0 goes on to the lookup.
    if (match == fkmFull) {
        if (nulls == count) return true;
        mixed = nulls > 0;
        return false;
    }
    // PARTIAL with every column NULL; no match with none NULL.
    return match == fkmPartial;
}

bool TVellumTableData::ForeignKeyViolated(TVellumCursor* cursor, const TVellumConstraintDefForeignKeyAction& foreignKey)
{
    bool mixed = false;
    const bool skip = CheckForeignKeyNulls(cursor, foreignKey, mixed);
    // The order matters: mixed comes with a false result, so without this test a half-NULL key
    // under full match would go on to the lookup.
    if (mixed) return true;
    if (skip) return false;

    // Declared before the key condition, so the condition, which was built against this cursor, is
    // freed before the cursor closes.
    ReferencedCursor referenced;
    try {
        referenced.Open(*this, cursor, false, foreignKey);
    } catch (const std::exception& e) {
        // Engine and platform exceptions carry their text in a Message member; for others what()
        // is used. The text goes into a new error that names the foreign key and the table being
        // checked.
        const auto* engine = dynamic_cast<const EVellumException*>(&e);
        const auto* platform = dynamic_cast<const tw::Exception*>(&e);
        const std::string message = engine ? engine->Message : (platform ? platform->Message : std::string(e.what()));
        throw EVellumException(
            11423, "Error checking constraint foreign key '%s' in table '%s' - cannot open referenced table due to error: %s",
            {foreignKey.Name, TableName, message});
    }
    TVellumCursor* other = referenced.get();
    const TVellumIndexDef* primary = other->GetIndexDefs()->FindPrimary();
    if (!primary)
        throw EVellumException(
            11424, "Error checking constraint foreign key '%s' in table '%s' - primary key not found in referenced table '%s'",
            {foreignKey.Name, TableName, foreignKey.OtherTableName});
    // The columns are paired by position, so each foreign key column needs a key column opposite
    // it. ValidateForeignKeys is stricter when the key is linked and demands equal counts.
    if (primary->ColumnCount() < static_cast<int32_t>(foreignKey.Columns.size()))
        throw EVellumException(11425,
                               "Error checking constraint foreign key '%s' in table '%s' - primary key '%s' has invalid "
                               "number of columns in referenced table '%s'",
                               {foreignKey.Name, TableName, primary->Name, foreignKey.OtherTableName});
    TVellumScanConditionHooks& hooks = RequiredScanConditionHooks();
    KeyCondition condition(hooks, hooks.BuildKeyCondition(other, cursor, *primary, foreignKey));
    TVellumTableData* table = Database ? Database->FindTableData(other) : nullptr;
    if (!table) throw EVellumException(10425, "Nil pointer occured");
    // The key is violated when no record in the referenced table satisfies the condition.
    return !table->LocateRecord(other, condition.get(), true, nullptr, nullptr, true, true, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Linking new foreign keys

void TVellumTableData::ValidateForeignKeys(TVellumCursor* cursor)
{
    TVellumDefinitionsChange change;
    if (!ConstraintManager) return;
    struct Added {
        TVellumTableData* table;
        std::string name;
        TVellumConstraintDefForeignKeyAction* foreignKey;
    };
    // The cursors stay open until all foreign keys are through, because undoing a failure works on
    // the tables behind them. They are held by pointer since a ReferencedCursor can be neither
    // copied nor moved when the vector grows.
    std::vector<std::unique_ptr<ReferencedCursor>> kept;
    // The list of what to undo. The action is kept by name and looked up again in the undo, so no
    // pointer into another table's list has to stay valid.
    std::vector<Added> added;
    bool passed = false;
    try {
        const TVellumFieldDefs& ownFields = FieldManager->FieldDefs;
        TVellumConstraintDefs& defs = ConstraintManager->ConstraintDefs;
        for (int32_t i = 0; i < defs.Count(); ++i) {
            // A table that refers to itself gets its action appended to this very list. Count() is
            // read again on every turn, and entries of any other kind are passed over here.
            if (defs.Constraint(i)->Kind != ckForeignKey) continue;
            auto* foreignKey = static_cast<TVellumConstraintDefForeignKey*>(defs.Constraint(i));
            const std::string& otherName = foreignKey->OtherTableName;
            // The defaults serve a table that refers to itself: its own definitions are used and
            // no second cursor is opened on it.
            TVellumTableData* other = this;
            const TVellumIndexDefs* otherIndexes = &IndexManager->IndexDefs;
            const TVellumFieldDefs* otherFields = &ownFields;
            if (Upper(otherName) != Upper(TableName)) {
                kept.push_back(std::make_unique<ReferencedCursor>());
                kept.back()->Open(*this, cursor, true, *foreignKey);
                TVellumCursor* c = kept.back()->get();
                other = Database ? Database->FindTableData(c) : nullptr;
                if (!other) throw EVellumException(10425, "Nil pointer occured");
                otherIndexes = c->GetIndexDefs();
                otherFields = &c->TableFieldDefs;
            }
            const TVellumIndexDef* primary = otherIndexes->FindPrimary();
            if (!primary)
                throw EVellumException(11442,
                                       "Invalid foreign key '%s' definition in table '%s' - referenced table '%s' has no "
                                       "primary key",
                                       {foreignKey->Name, TableName, otherName});
            // Column c of the foreign key is matched with column c of the primary key below, so
            // the loop may index both lists only when the counts agree.
            if (primary->ColumnCount() != static_cast<int32_t>(foreignKey->Columns.size()))
                throw EVellumException(11443,
                                       "Invalid foreign key '%s' definition in table '%s' - referenced table '%s' has "
                                       "primary key that does not correspond foreign key by number of fields",
                                       {foreignKey->Name, TableName, otherName});
            for (int32_t c = 0; c < primary->ColumnCount(); ++c) {
                const std::string& ownName = foreignKey->Columns[static_cast<size_t>(c)].FieldName;
                const std::string& keyName = primary->Column(c).FieldName;
                const TVellumFieldDef* own = ownFields.FindByName(ownName);
                if (!own)
                    throw EVellumException(11444,
                                           "Invalid foreign key '%s' definition in table '%s' - field '%s' does not exist",
                                           {foreignKey->Name, TableName, ownName});
                const TVellumFieldDef* key = otherFields->FindByName(keyName);
                if (!key)
                    throw EVellumException(11445,
                                           "Invalid foreign key '%s' definition in table '%s' - primary key field '%s' "
                                           "does not exist in referenced table '%s'",
                                           {foreignKey->Name, TableName, keyName, otherName});
                // The types need not be identical: it is enough that the two have a common type to
                // be compared in, where 0 means that there is none, and that both are simple field
                // types.
                if (GetCommonDataType(own->BaseDataType, key->BaseDataType) == 0 || !IsSimpleFieldType(own->FieldType) ||
                    !IsSimpleFieldType(key->FieldType))
                    throw EVellumException(11446,
                                           "Invalid foreign key '%s' definition in table '%s' - types of foreign key "
                                           "field '%s' and primary key field '%s' of the referenced table '%s' mismatches",
                                           {foreignKey->Name, TableName, ownName, keyName, otherName});
            }
            if (!other->ConstraintManager) throw EVellumException(10425, "Nil pointer occured");
            TVellumConstraintDefForeignKeyAction* action = nullptr;
            {
                // Other cursors read the other table's constraints under its lock.
                tw::TCriticalSectionGuard otherGuard(other->CriticalSection());
                action = other->ConstraintManager->AddForeignKeyAction(*foreignKey, TableName, -1);
            }
            if (!action) throw EVellumException(10425, "Nil pointer occured");
            // Noted only once the action exists, so a key that fails one of the checks above
            // leaves nothing of its own to undo, while the keys before it are taken back.
            added.push_back({other, action->Name, foreignKey});
            // The foreign key remembers the name and object ID of its counterpart in the
            // referenced table; the undo below clears both again.
            foreignKey->CompanionName = action->Name;
            foreignKey->CompanionObjectID = action->ObjectID;
        }
        passed = true;
    } catch (...) {
        // A foreign key that failed leaves no action behind in any referenced table.
        for (const Added& a : added) {
            TVellumConstraintDefs& otherDefs = a.table->ConstraintManager->ConstraintDefs;
            const int32_t at = otherDefs.IndexOfName(a.name);
            if (at >= 0) otherDefs.Delete(at);
            a.foreignKey->CompanionName.clear();
            a.foreignKey->CompanionObjectID = 0;
        }
        // Closed only after the undo, which still reached the referenced tables through their
        // pointers.
        for (auto& c : kept) c->Close();
        throw;
    }
    const int32_t sessionID = cursor ? cursor->SessionIDOrNone() : -2;
    // Only tables other than this one are in the list; a self-reference opened no cursor, so its
    // changes are not applied here.
    for (auto& c : kept) {
        try {
            if (passed)
                if (TVellumTableData* table = Database ? Database->FindTableData(c->get()) : nullptr)
                    table->ApplyDefinitionChanges(sessionID);
        } catch (...) {
        }
        // The cursor closes last because FindTableData finds the table by way of it.
        c->Close();
    }
}

// ---------------------------------------------------------------------------------------------
// Referential actions

void TVellumTableData::ApplyForeignKeyActions(TVellumCursor* cursor, bool update)
{
    if (!ConstraintManager) return;
    CascadeTrack& track = Track();
    // Only a delete is registered. An updated record goes on existing, so it must stay visible as
    // a referencing record.
    const bool registered = !update;
    if (registered) track.underWay.emplace_back(this, cursor->CurrentRecordID);
    ++track.actionDepth;
    // Undoes the bookkeeping on each way out, including the early return and the exceptions below.
    // Nested calls end in reverse order, so the last entry of underWay is this call's own.
    struct Leave {
        CascadeTrack& track;
        bool registered;
        ~Leave()
        {
            --track.actionDepth;
            if (registered && !track.underWay.empty()) track.underWay.pop_back();
            if (track.actionDepth == 0 && track.batchDepth == 0) track.removed.clear();
        }
    } leave{track, registered};

    const TVellumIndexDef* primary = IndexManager ? IndexManager->IndexDefs.FindPrimary() : nullptr;
    // An update that leaves the referenced key as it was concerns no referencing record.
    if (update && primary && !KeyChanged(FieldManager->FieldDefs, *primary, cursor->OldRecordBuffer, cursor->RecordBuffer))
        return;

    TVellumConstraintDefs& defs = ConstraintManager->ConstraintDefs;
    for (int32_t i = 0; i < defs.Count(); ++i) {
        if (defs.Constraint(i)->Kind != ckForeignKeyAction) continue;
        // Copied: a cascade may change this table's constraint list.
        TVellumConstraintDefForeignKeyAction action;
        action.Assign(*defs.Constraint(i));
        const uint8_t code = update ? action.UpdateAction : action.DeleteAction;
        // No action means that the referencing records are not even searched for. fkaNone is
        // different: it refuses the change, but only when referencing records are found.
        if (code == fkaNoAction) continue;
        // One cursor for each action, closed at the end of every turn, also on continue, so the
        // calling table's lock is back before the next definition is read.
        ReferencedCursor referencing;
        referencing.Open(*this, cursor, false, action);
        TVellumCursor* other = referencing.get();
        if (FindReferencingRecords(other, cursor, update, action)) continue;
        if (code == fkaNone) {
            if (update)
                throw EVellumException(11454,
                                       "Cannot update record(s) in table '%s' - constraint foreign key '%s' in table '%s' "
                                       "violated",
                                       {TableName, action.CompanionName, action.OtherTableName});
            throw EVellumException(11455,
                                   "Cannot delete record(s) in table '%s' - constraint foreign key '%s' in table '%s' "
                                   "violated",
                                   {TableName, action.CompanionName, action.OtherTableName});
        }
        if (code > fkaNoAction)
            throw EVellumException(11456,
                                   "Error - invalid foreign key action (%d) in table '%s' referencing foreign key '%s' in "
                                   "table '%s'",
                                   {code, TableName, action.CompanionName, action.OtherTableName});
        // Deletes go through the cursor that FindReferencingRecords has just narrowed to the
        // referencing records. A cascading update goes to ApplyAction instead, which writes the
        // new key into them.
        if (!update && code == fkaCascade)
            other->DeleteAllRecords();
        else
            ApplyAction(other, cursor, code, action);
    }
}

bool TVellumTableData::FindReferencingRecords(TVellumCursor* referencing, TVellumCursor* cursor, bool update,
                                              const TVellumConstraintDefForeignKeyAction& action)
{
    const TVellumIndexDef* primary = IndexManager ? IndexManager->IndexDefs.FindPrimary() : nullptr;
    if (!primary)
        throw EVellumException(
            11457, "Error checking constraint foreign key '%s' in table '%s' - primary key not found in referenced table '%s'",
            {action.CompanionName, action.OtherTableName, TableName});
    if (primary->ColumnCount() < static_cast<int32_t>(action.Columns.size()))
        throw EVellumException(11458,
                               "Error checking constraint foreign key '%s' in table '%s' - primary key '%s' has invalid "
                               "number of columns in referenced table '%s'",
                               {action.CompanionName, action.OtherTableName, primary->Name, TableName});
    // The key condition takes its values from cursor->RecordBuffer, so an update swaps in the old
    // record for the search. When the key goes from 5 to 7, the referencing records still hold 5.
    // The destructor puts the buffer back even after an exception.
    struct BufferBack {
        TVellumCursor* cursor;
        void* saved;
        ~BufferBack() { cursor->RecordBuffer = saved; }
    } back{cursor, cursor->RecordBuffer};
    if (update) cursor->RecordBuffer = cursor->OldRecordBuffer;

    // The cursor frees its bound filter expression when it closes.
    referencing->BoundFilterExpression =
        RequiredScanConditionHooks().BuildKeyConditionByNames(referencing, cursor, *primary, action);
    TVellumTableData* table = Database ? Database->FindTableData(referencing) : nullptr;
    if (!table) throw EVellumException(10425, "Nil pointer occured");
    table->BuildView(referencing);
    TVellumRecordBitmap* view = referencing->View;
    // Returning true means that nothing refers to the record, and a cursor without a view counts
    // as that.
    if (!view) return true;
    if (!update) {
        // A record whose own delete is under way (a record that refers to itself, or a cycle
        // of references) is already being taken care of.
        for (int32_t i = view->IDs.Count() - 1; i >= 0; --i) {
            const TVellumRecordID id = view->IDs[i];  // a copy: the array shrinks under it
            if (table->DeleteUnderWay(id)) view->DeleteRecordID(id);
        }
    }
    return view->RecordCount() == 0;
}

void TVellumTableData::ApplyAction(TVellumCursor* referencing, TVellumCursor* cursor, uint8_t code,
                                   const TVellumConstraintDefForeignKeyAction& action)
{
    const TVellumIndexDef* primary = IndexManager ? IndexManager->IndexDefs.FindPrimary() : nullptr;
    // Only a cascade reads the key's new values; setting NULL or the default works without a
    // primary key.
    if (code == fkaCascade && !primary)
        throw EVellumException(
            11460, "Error checking constraint foreign key '%s' in table '%s' - primary key not found in referenced table '%s'",
            {action.CompanionName, action.OtherTableName, TableName});
    // Names and values run in parallel: entry i of one belongs to entry i of the other, in the
    // order of the foreign key's columns.
    std::vector<std::string> names;
    std::vector<std::unique_ptr<TVellumVariant>> values;
    for (size_t i = 0; i < action.Columns.size(); ++i) {
        const std::string& name = action.Columns[i].FieldName;
        const TVellumFieldDef* field = referencing->TableFieldDefs.FindByName(name);
        if (!field)
            throw EVellumException(11458, "Invalid foreign key '%s' definition in table '%s' - field '%s' does not exist",
                                   {action.CompanionName, action.OtherTableName, name});
        names.push_back(field->Name);
        auto value = std::make_unique<TVellumVariant>();
        switch (code) {
        // The NULL still carries the field's data type.
        case fkaSetNull: value->Clear(field->BaseDataType); break;
        case fkaSetDefault: value->Assign(field->DefaultValue, true); break;
        case fkaCascade: {
            // Position i is valid because FindReferencingRecords has already refused a primary key
            // with fewer columns than the action.
            const std::string& keyName = primary->Column(static_cast<int32_t>(i)).FieldName;
            int32_t keyNo = -1;
            for (int32_t f = 0; f < cursor->TableFieldDefs.Count(); ++f)
                if (Upper(cursor->TableFieldDefs.Field(f)->Name) == Upper(keyName)) {
                    keyNo = f;
                    break;
                }
            if (keyNo < 0)
                throw EVellumException(11461,
                                       "Invalid foreign key '%s' definition in table '%s' - field '%s' does not exist",
                                       {action.CompanionName, TableName, keyName});
            // By now the record buffer swapped for the search is back in place, so this reads the
            // new key. When the key goes from 5 to 7, the referencing records get 7.
            cursor->GetFieldValue(*value, keyNo, true, true);
            break;
        }
        default:
            throw EVellumException(11462,
                                   "Error - invalid foreign key action (%d) in table '%s' referencing foreign key '%s' in "
                                   "table '%s'",
                                   {code, TableName, action.CompanionName, action.OtherTableName});
        }
        values.push_back(std::move(value));
    }
    // The update takes plain pointers; the values stay owned by the vector above, which lives
    // until the update has returned.
    std::vector<TVellumVariant*> pointers;
    for (auto& v : values) pointers.push_back(v.get());
    referencing->UpdateAllRecords(names, pointers, code == fkaCascade);
}

} // namespace vellum
