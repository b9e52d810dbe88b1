// Structure changes of a table that reach beyond its own definitions: dropping constraints
// together with their foreign-key partners in other tables, renaming fields and the references
// other tables hold to this one, and the cursors opened on those linked tables.
#include "engine/storage/VellumBaseEngine.h"

#include "engine/storage/VellumMemEngine.h"
#include "platform/Collation.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellum {

namespace {

std::string Upper(std::string_view text)
{
    return tw::AnsiUpperCase(text);
}

// Callers cast a constraint that passes this test to TVellumConstraintDefForeignKeyAction to read
// its other table and companion, so a further kind may be added here only if that cast holds for
// it.
bool IsLink(const TVellumConstraintDef* constraint)
{
    return constraint->Kind == ckForeignKey || constraint->Kind == ckForeignKeyAction;
}

// What a link names, copied: the lists it lives in change while the links are followed.
struct LinkCopy {
    std::string Name;
    std::string OtherTableName;
    // The name of the matching constraint in the other table. It is what gets passed to the
    // partner's DropConstraint, while Name serves the error messages of this side.
    std::string CompanionName;
};

// The two link flags follow what the list holds once a constraint has left it.
void RecountLinkFlags(TVellumConstraintDefs& constraints)
{
    // Starting from false lets a flag fall back once its last constraint has gone. Code such as
    // DropCompanionConstraints and RenameTable reads these flags to skip work on other tables, so
    // a stale false would leave partners behind.
    bool keys = false;
    bool actions = false;
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        const uint8_t kind = constraints.Constraint(i)->Kind;
        keys = keys || kind == ckForeignKey;
        actions = actions || kind == ckForeignKeyAction;
    }
    constraints.HasForeignKeys = keys;
    constraints.HasForeignKeyActions = actions;
}

// An action entry stands for a foreign key in some table that references this one. The list itself
// is searched here, not the flag, so the answer does not depend on an earlier recount.
bool HoldsForeignKeyActions(const TVellumConstraintDefs& constraints)
{
    for (int32_t i = 0; i < constraints.Count(); ++i)
        if (constraints.Constraint(i)->Kind == ckForeignKeyAction) return true;
    return false;
}

// Being noreturn, it lets DropConstraint go on to use the manager and the position without an else
// branch after each check.
[[noreturn]] void RaiseMissingConstraint(const std::string& name, const std::string& tableName)
{
    throw EVellumException(11482, "Error - constraint '%s' does not exist in table '%s'", {name, tableName});
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Cursors on linked tables

namespace {

// One factory for the whole process. It is atomic because it can be installed on one thread and
// read on another without a lock, and this code does not delete it, so its owner must keep it
// alive while linked cursors exist.
std::atomic<TVellumReferencedCursorFactory*> cursorFactory{nullptr};

// Turns a missing factory into a logic_error before any cursor is asked for, so the callers never
// work with a null factory.
TVellumReferencedCursorFactory& RequiredFactory()
{
    TVellumReferencedCursorFactory* factory = cursorFactory.load();
    if (!factory) throw std::logic_error("the referenced-cursor factory is not installed");
    return *factory;
}

} // namespace

// Returns the factory that was installed before, so a caller can put it back later. Passing null
// uninstalls the factory, after which opening a linked cursor raises.
TVellumReferencedCursorFactory* SetReferencedCursorFactory(TVellumReferencedCursorFactory* factory)
{
    return cursorFactory.exchange(factory);
}

// May return null, unlike RequiredFactory, so a caller can ask whether a factory is installed
// without an exception.
TVellumReferencedCursorFactory* ReferencedCursorFactory()
{
    return cursorFactory.load();
}

// The factory is read once and handed on to Opened, so the cursor is later closed by the same
// factory that opened it, even if another one is installed in between.
void TVellumLinkedCursor::OpenReferenced(TVellumTableData& table, TVellumCursor* calling, bool exclusive,
                                         const TVellumConstraintDefForeignKeyAction& constraint)
{
    TVellumReferencedCursorFactory& factory = RequiredFactory();
    Opened(factory, factory.OpenReferencedCursor(table, calling, exclusive, constraint));
}

// Takes the session and the in-memory flag directly, for callers such as DropCompanionConstraints
// that have a session but no calling cursor to copy them from.
void TVellumLinkedCursor::OpenCompanion(TVellumTableData& table, TVellumBaseSession* session, bool exclusive,
                                        const TVellumConstraintDefForeignKeyAction& constraint, bool inMemory)
{
    TVellumReferencedCursorFactory& factory = RequiredFactory();
    Opened(factory, factory.OpenCompanionCursor(table, session, exclusive, constraint, inMemory));
}

// A null cursor raises before the members are set, so Close then has nothing new to close. A
// cursor already held would be overwritten without being closed, so one object must not be opened
// twice without a Close between.
void TVellumLinkedCursor::Opened(TVellumReferencedCursorFactory& factory, TVellumCursor* cursor)
{
    if (!cursor) throw EVellumException(10425, "Nil pointer occured");
    factory_ = &factory;
    cursor_ = cursor;
}

void TVellumLinkedCursor::Close() noexcept
{
    if (!cursor_) return;
    TVellumCursor* cursor = cursor_;
    // Cleared before the factory is called, so a second Close does nothing even when the first one
    // failed. The exception is swallowed below because leaving a noexcept function with one would
    // end the program.
    cursor_ = nullptr;
    try {
        factory_->CloseReferencedCursor(cursor);
    } catch (...) {
    }
}

// Prepares a cursor the caller supplies, taking session and in-memory mode from the calling
// cursor, which must therefore not be null. The cursor ends up before the first record with a
// buffer of its own, which CloseReferencedCursor frees.
void TVellumTableData::OpenReferencedCursor(TVellumCursor* cursor, TVellumCursor* callingCursor, bool exclusive,
                                            const TVellumConstraintDefForeignKeyAction& constraint)
{
    cursor->Session = callingCursor->Session;
    cursor->InMemory = callingCursor->InMemory;
    cursor->TableName = constraint.OtherTableName;
    cursor->Exclusive = exclusive;
    cursor->ReadOnly = true;
    // The check comes before OpenTable, so a missing table is reported as a bad foreign key. The
    // message uses constraint.Name, which is why callers fill in the name of their target as well
    // as its table.
    if (!cursor->Session || !cursor->Session->TableExists(constraint.OtherTableName))
        throw EVellumException(11435,
                               "Invalid foreign key '%s' definition in table '%s' - referenced table '%s' does "
                               "not exist",
                               {constraint.Name, TableName, constraint.OtherTableName});
    cursor->OpenTable(nullptr, nullptr, nullptr);
    cursor->RefreshFieldDefs();
    cursor->SetToBegin();
    cursor->RecordBuffer = cursor->AllocRecordBuffer();
}

// Follows the same steps as OpenReferencedCursor but with an explicit session. A null session is
// reported as a missing table, and error 11487 in place of 11435 tells which of the two paths
// failed.
void TVellumTableData::OpenCompanionCursor(TVellumCursor* cursor, TVellumBaseSession* session, bool exclusive,
                                           const TVellumConstraintDefForeignKeyAction& constraint, bool inMemory)
{
    cursor->Session = session;
    cursor->InMemory = inMemory;
    cursor->TableName = constraint.OtherTableName;
    cursor->Exclusive = exclusive;
    cursor->ReadOnly = true;
    if (!session || !session->TableExists(constraint.OtherTableName))
        throw EVellumException(11487,
                               "Invalid foreign key '%s' definition in table '%s' - referenced table '%s' does "
                               "not exist",
                               {constraint.Name, TableName, constraint.OtherTableName});
    cursor->OpenTable(nullptr, nullptr, nullptr);
    cursor->RefreshFieldDefs();
    cursor->SetToBegin();
    cursor->RecordBuffer = cursor->AllocRecordBuffer();
}

// The record buffer goes back while the table is still open. It can be null when opening failed
// partway, and the cursor object itself is not deleted here.
void TVellumTableData::CloseReferencedCursor(TVellumCursor* cursor)
{
    if (!cursor) return;
    if (cursor->RecordBuffer) cursor->FreeRecordBuffer(cursor->RecordBuffer);
    cursor->CloseTable();
}

// ---------------------------------------------------------------------------------------------
// Links to other tables

void TVellumTableData::DropCompanionConstraints(TVellumBaseSession* session)
{
    // Works in two passes: the links are copied first, then followed one at a time. The entries in
    // this table's own list stay, so the caller has to deal with them; DeleteTable, for one,
    // clears both link flags afterwards.
    TVellumDefinitionsChange change;
    if (!session || !ConstraintManager) return;
    TVellumConstraintDefs& constraints = ConstraintManager->ConstraintDefs;
    if (!constraints.HasForeignKeys && !constraints.HasForeignKeyActions) return;
    std::vector<LinkCopy> links;
    const std::string self = Upper(TableName);
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        const TVellumConstraintDef* constraint = constraints.Constraint(i);
        if (!IsLink(constraint)) continue;
        auto* link = static_cast<const TVellumConstraintDefForeignKeyAction*>(constraint);
        // A self reference has its partner in this same list, so there is no other table to open
        // for it.
        if (Upper(link->OtherTableName) == self) continue;
        links.push_back({link->Name, link->OtherTableName, link->CompanionName});
    }
    for (const LinkCopy& link : links) {
        TVellumConstraintDefForeignKeyAction target;
        target.Name = link.Name;
        target.OtherTableName = link.OtherTableName;
        // This table's lock is left while the partner's is taken (see TVellumLinkedTableRelease).
        TVellumLinkedTableRelease released(*this);
        // Declared after the lock release and so destroyed before it: the partner's cursor is
        // closed before this table's lock is taken again. Swapping the two declarations would
        // reverse that order.
        TVellumLinkedCursor cursor;
        cursor.OpenCompanion(*this, session, true, target, InMemoryTable);
        // The partner side only removes its entry; it does not turn back to this table.
        cursor->DropConstraint(link.CompanionName, false, true);
    }
}

// Opens every linked table first and renames only then, so a table that cannot be opened stops the
// work before any reference has changed. This table's own references come last.
void TVellumTableData::RenameReferences(TVellumCursor* cursor, const std::string& oldName, const std::string& newName)
{
    TVellumDefinitionsChange change;
    if (!ConstraintManager) return;
    TVellumConstraintDefs& constraints = ConstraintManager->ConstraintDefs;
    std::vector<LinkCopy> links;
    const std::string old = Upper(oldName);
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        const TVellumConstraintDef* constraint = constraints.Constraint(i);
        if (!IsLink(constraint)) continue;
        auto* link = static_cast<const TVellumConstraintDefForeignKeyAction*>(constraint);
        // Self references are left to the RenameReferencedTable call on this table at the end.
        if (Upper(link->OtherTableName) == old) continue;
        links.push_back({link->Name, link->OtherTableName, link->CompanionName});
    }
    {
        // This table's lock is left while the others' are taken (see TVellumLinkedTableRelease);
        // it is back before this table's own references change.
        TVellumLinkedTableRelease released(*this);
        // The cursors stay open together until all the renames are done. Being declared after the
        // release object, they close before this table's lock comes back.
        std::vector<std::unique_ptr<TVellumLinkedCursor>> held;
        for (const LinkCopy& link : links) {
            TVellumConstraintDefForeignKeyAction target;
            target.Name = link.Name;
            target.OtherTableName = link.OtherTableName;
            held.push_back(std::make_unique<TVellumLinkedCursor>());
            held.back()->OpenReferenced(*this, cursor, true, target);
        }
        for (const auto& linked : held) {
            TVellumTableData* other = Database ? Database->FindTableData(linked->get()) : nullptr;
            if (!other) throw EVellumException(10425, "Nil pointer occured");
            tw::TCriticalSectionGuard otherGuard(other->CriticalSection());
            // The other table searches its list for this table's old name. Renaming Orders to
            // Sales, for example, turns an entry there that names ORDERS into one that names
            // Sales.
            other->RenameReferencedTable(linked->get(), oldName, newName);
        }
        // The held cursors close as they go; a failure while closing is not reported.
    }
    tw::TCriticalSectionGuard guard(lock_);
    RenameReferencedTable(cursor, oldName, newName);
}

// ---------------------------------------------------------------------------------------------
// Constraints

void TVellumTableData::DropConstraint(TVellumCursor* cursor, const std::string& name, bool force, bool partnerSide)
{
    // With partnerSide set, a link is removed from this list alone; without it, the companion goes
    // first. That flag keeps two partners from calling each other without end. The force flag
    // matters only for a primary key, where it allows the drop although other tables still
    // reference it.
    TVellumDefinitionsChange change;
    if (!ConstraintManager) RaiseMissingConstraint(name, TableName);
    TVellumConstraintDefs& constraints = ConstraintManager->ConstraintDefs;
    const int32_t position = constraints.IndexOfName(name);
    if (position < 0) RaiseMissingConstraint(name, TableName);
    TVellumConstraintDef* constraint = constraints.Constraint(position);
    // Copied because the nested drops below may delete entries, after which neither the pointer
    // nor the position can be relied on.
    const std::string constraintName = constraint->Name;

    if (constraint->Kind != ckPrimary) {
        if (IsLink(constraint) && !partnerSide) {
            auto* link = static_cast<TVellumConstraintDefForeignKeyAction*>(constraint);
            // Taken out of the entry before the nested call changes the list the entry lives in.
            const std::string companion = link->CompanionName;
            if (Upper(link->OtherTableName) == Upper(TableName)) {
                // A self reference keeps its partner in this very list.
                DropConstraint(cursor, companion, false, true);
            } else {
                TVellumConstraintDefForeignKeyAction target;
                target.Name = link->Name;
                target.OtherTableName = link->OtherTableName;
                // This table's lock is left while the partner's is taken (see
                // TVellumLinkedTableRelease).
                TVellumLinkedTableRelease released(*this);
                TVellumLinkedCursor other;
                other.OpenReferenced(*this, cursor, true, target);
                other->DropConstraint(companion, false, true);
            }
        }
        // A unique constraint's index stays.
        const int32_t at = constraints.IndexOfName(constraintName);
        // The position was looked up again because a self reference has just removed its partner
        // from this list: with the key at 3 and its partner at 1, the key now stands at 2. A
        // result of -1 means the entry has already gone.
        if (at >= 0) constraints.Delete(at);
        RecountLinkFlags(constraints);
        return;
    }

    // The primary key.
    if (!force && HoldsForeignKeyActions(constraints))
        throw EVellumException(11483,
                               "Cannot delete constraint primary key '%s' in table '%s' - foreign key(s) referencing "
                               "this table exists",
                               {constraintName, TableName});
    // Read now, since the constraint may be gone by the time the index is dropped.
    const int32_t indexID = static_cast<TVellumConstraintDefUnique*>(constraint)->IndexObjectID;
    // Every table that references this one loses its foreign key with the action here. The
    // list shrinks as they go; the entry that moves up into a dropped one's place is visited too.
    for (int32_t i = 0; i < constraints.Count();) {
        // The index advances only past entries that stay. With actions at 1 and 2, dropping the
        // first moves the second to 1, where the next round finds it.
        TVellumConstraintDef* item = constraints.Constraint(i);
        if (item->Kind != ckForeignKeyAction) {
            ++i;
            continue;
        }
        const std::string actionName = item->Name;
        // With partnerSide false, the call goes on to the referencing table and removes the
        // foreign key there before the action leaves this list.
        DropConstraint(cursor, actionName, true, false);
        // If an entry of that name is still in place, the loop steps past it instead of trying the
        // same one forever.
        if (i < constraints.Count() && constraints.Constraint(i)->Name == actionName) ++i;
    }
    // Dropping the index takes its primary key constraint along.
    if (IndexManager && IndexManager->IndexDefs.FindByID(indexID)) DropIndex(indexID, cursor);
    // DropIndex removes the constraint only when it has a cursor and the table is not temporary,
    // and it is not called at all when the index is missing. In those cases the entry is deleted
    // here.
    const int32_t at = constraints.IndexOfName(constraintName);
    if (at >= 0) constraints.Delete(at);
    RecountLinkFlags(constraints);
}

void TVellumMemoryTableData::DropConstraint(TVellumCursor* cursor, const std::string& name, bool force,
                                            bool partnerSide)
{
    // The base method takes no lock for the whole of its work, so it is taken here. The pages are
    // committed only after the base method returns, so an exception skips the commit.
    TVellumDefinitionsChange change;
    tw::TCriticalSectionGuard guard(CriticalSection());
    TVellumTableData::DropConstraint(cursor, name, force, partnerSide);
    CommitPages(cursor ? cursor->SessionIDOrNone() : -2);
}

// ---------------------------------------------------------------------------------------------
// Fields and indexes

void TVellumTableData::RenameField(TVellumCursor*, const std::string& oldName, const std::string& newName)
{
    // All the refusals come before the first change, so a rename that raises leaves the field, its
    // indexes and its constraints as they were.
    TVellumDefinitionsChange change;
    TVellumFieldDef* field = FieldManager ? FieldManager->FieldDefs.FindByName(oldName) : nullptr;
    if (!field) throw EVellumException(30343, "Field '%s' not found", {oldName});
    if (FieldManager->FieldDefs.FindByName(newName))
        throw EVellumException(30344, "Cannot rename field '%s'. Field '%s' already exists", {oldName, newName});
    const std::string old = Upper(oldName);
    if (IndexManager)
        for (int32_t i = 0; i < IndexManager->IndexDefs.Count(); ++i) {
            const TVellumIndexDef* index = IndexManager->IndexDefs.GetItem(i);
            // Index columns refer to the field by name, so a field that an index uses is refused
            // here and no index definition has to be rewritten.
            for (const TVellumIndexColumn& column : index->Columns)
                if (Upper(column.FieldName) == old)
                    throw EVellumException(11489,
                                           "Cannot rename field '%s' in table '%s' - index '%s' includes this field",
                                           {oldName, TableName, index->Name});
        }
    if (ConstraintManager && ConstraintManager->ConstraintDefs.HasForeignKeys) {
        const TVellumConstraintDefs& constraints = ConstraintManager->ConstraintDefs;
        for (int32_t i = 0; i < constraints.Count(); ++i) {
            const TVellumConstraintDef* constraint = constraints.Constraint(i);
            if (!IsLink(constraint)) continue;
            // Link columns carry the field's object ID, so the match does not depend on how the
            // name is spelled.
            for (const TVellumConstraintColumn& column :
                 static_cast<const TVellumConstraintDefForeignKeyAction*>(constraint)->Columns)
                if (column.FieldObjectID == field->ObjectID)
                    throw EVellumException(11488,
                                           "Cannot rename field '%s' in table '%s' - foreign key '%s' includes this "
                                           "field",
                                           {oldName, TableName, constraint->Name});
        }
    }

    // The shortened name is stored once and reused for the constraints below, so that the field
    // and the constraints that name it hold the same text.
    const std::string renamed = newName.substr(0, MaxDefNameLength);
    field->Name = renamed;
    // The field's NOT NULL and CHECK constraints name it too: they follow the new name, so
    // that what is saved and what the constraint messages say match the field.
    if (!ConstraintManager) return;
    TVellumConstraintDefs& constraints = ConstraintManager->ConstraintDefs;
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        TVellumConstraintDef* constraint = constraints.Constraint(i);
        // A match by object ID or by the old name is enough, so a constraint that agrees on only
        // one of them still follows the field.
        if (constraint->Kind == ckNotNull) {
            auto* notNull = static_cast<TVellumConstraintDefNotNull*>(constraint);
            if (notNull->FieldObjectID == field->ObjectID || Upper(notNull->FieldName) == old)
                notNull->FieldName = renamed;
        } else if (constraint->Kind == ckCheck) {
            auto* check = static_cast<TVellumConstraintDefCheck*>(constraint);
            if (check->FieldObjectID == field->ObjectID || Upper(check->FieldName) == old) check->FieldName = renamed;
        }
    }
}

int32_t TVellumTableData::FindOrCreateIndexForColumns(TVellumCursor*, const std::vector<std::string>&)
{
    TVellumDefinitionsChange change;
    throw EVellumException(11392, "Error - operation is not supported");
}

} // namespace vellum
