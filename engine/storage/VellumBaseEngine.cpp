// BLOB registry, table managers, the abstract index, record bitmaps, databases, transactions and
// the record-field helpers. The table itself is in VellumBaseEngine_table.cpp.
#include "engine/storage/VellumBaseEngine.h"

#include "engine/storage/VellumTypes.h"
#include "platform/Collation.h"
#include "platform/Format.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

namespace vellum {

namespace {

// Gives a number from 0 to limit - 1, so limit must be at least 1. Each thread has its own
// generator, so calls from several threads need no lock.
int32_t RandomBelow(int32_t limit)
{
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int32_t>(0, limit - 1)(generator);
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b)
{
    return tw::AnsiSameText(a, b);
}

// Guards the factory that IndexFactory returns. IndexFactory takes no lock itself, so its callers
// hold this one while they read or replace the factory.
std::mutex indexFactoryLock;
TVellumIndexFactory& IndexFactory()
{
    static TVellumIndexFactory factory;
    return factory;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// BLOB registry

TVellumBlobRegistry::~TVellumBlobRegistry()
{
    // Runs the deleter of each buffer still registered. Entries already detached have Live false
    // and are skipped, because their buffer belongs to whoever detached it.
    for (Entry& entry : entries_)
        if (entry.Live && entry.Free) entry.Free(entry.Buffer);
}

// Stores the buffer and returns its handle: slot number plus one in the low SlotBits bits, the
// slot's generation above them. Slot 4 in generation 3 gives (3 << SlotBits) | 5. Because the low
// part is at least 1, zero is free to mean no BLOB. Slots given back are used again before the
// list grows.
uint32_t TVellumBlobRegistry::Register(void* buffer, Deleter deleter)
{
    std::lock_guard guard(lock_);
    size_t slot;
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        // The largest slot number plus one has to fit in SlotMask. With SlotMask - 1 entries the
        // next slot still encodes as SlotMask itself; one more would spill into the generation
        // bits.
        if (entries_.size() >= SlotMask) throw EVellumException(10008, "Too many BLOB buffers");
        entries_.emplace_back();
        slot = entries_.size() - 1;
    }
    Entry& entry = entries_[slot];
    entry.Buffer = buffer;
    entry.Free = deleter;
    entry.Live = true;
    ++live_;
    return (static_cast<uint32_t>(entry.Generation) << SlotBits) | static_cast<uint32_t>(slot + 1);
}

// Checks a handle against its slot; the caller holds lock_. A handle whose buffer has gone fails
// on Live, or on the generation once the slot is in use again. The slot argument may be written
// even when the result is false, so use it only after true.
bool TVellumBlobRegistry::Locate(uint32_t handle, size_t& slot) const
{
    uint32_t slotNo = handle & SlotMask;
    if (slotNo == 0 || slotNo > entries_.size()) return false;
    slot = slotNo - 1;
    const Entry& entry = entries_[slot];
    return entry.Live && entry.Generation == static_cast<uint8_t>(handle >> SlotBits);
}

// The lock covers only the lookup. The pointer stays good until someone releases or detaches the
// handle, which callers have to rule out while they use it.
void* TVellumBlobRegistry::Resolve(uint32_t handle) const
{
    std::lock_guard guard(lock_);
    size_t slot;
    return Locate(handle, slot) ? entries_[slot].Buffer : nullptr;
}

// Takes the buffer out of the registry without running its deleter, so ownership passes to the
// caller. An unknown or outdated handle gives nullptr and changes nothing.
void* TVellumBlobRegistry::Detach(uint32_t handle)
{
    std::lock_guard guard(lock_);
    size_t slot;
    if (!Locate(handle, slot)) return nullptr;
    Entry& entry = entries_[slot];
    void* buffer = entry.Buffer;
    // Moving the generation on is what makes old handles to this slot stop resolving once Register
    // hands it out again. The cast wraps 255 to 0.
    entry = Entry{nullptr, nullptr, static_cast<uint8_t>(entry.Generation + 1), false};
    freeSlots_.push_back(static_cast<uint32_t>(slot));
    --live_;
    return buffer;
}

// Frees the buffer behind a handle; false means the handle was not live. The deleter is called
// after the lock is let go, so slow or nested work in it does not hold up the registry.
bool TVellumBlobRegistry::Release(uint32_t handle)
{
    Deleter deleter = nullptr;
    void* buffer = nullptr;
    {
        std::lock_guard guard(lock_);
        size_t slot;
        if (!Locate(handle, slot)) return false;
        // Read before Detach, which wipes the entry and its deleter with it.
        deleter = entries_[slot].Free;
    }
    // Detach checks the handle again under its own lock. If another thread took the buffer in
    // between, it returns nullptr and the deleter is not run a second time.
    buffer = Detach(handle);
    if (buffer && deleter) deleter(buffer);
    return true;
}

int32_t TVellumBlobRegistry::LiveCount() const
{
    std::lock_guard guard(lock_);
    return live_;
}

TVellumBlobRegistry& BlobRegistry()
{
    // Never destroyed: tables that go at exit may still release their BLOBs through it.
    static auto* registry = new TVellumBlobRegistry;
    return *registry;
}

// Builds the handle byte by byte, low byte first, so the field needs no alignment and the record
// reads the same on any processor. SetBlobHandle writes the same order: 0x01020304 is stored as 04
// 03 02 01.
uint32_t GetBlobHandle(const void* recordBuffer, const TVellumFieldDef& field)
{
    const auto* p = static_cast<const uint8_t*>(recordBuffer) + field.BufferOffset;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void SetBlobHandle(void* recordBuffer, const TVellumFieldDef& field, uint32_t handle)
{
    auto* p = static_cast<uint8_t*>(recordBuffer) + field.BufferOffset;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(handle >> (8 * i));
}

// The marker is two bytes, low byte first, at BlobMarkerOffset from the start of the field, apart
// from the four handle bytes.
uint16_t GetBlobMarker(const void* recordBuffer, const TVellumFieldDef& field)
{
    const auto* p = static_cast<const uint8_t*>(recordBuffer) + field.BufferOffset + BlobMarkerOffset;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void SetBlobMarker(void* recordBuffer, const TVellumFieldDef& field, uint16_t marker)
{
    auto* p = static_cast<uint8_t*>(recordBuffer) + field.BufferOffset + BlobMarkerOffset;
    p[0] = static_cast<uint8_t>(marker);
    p[1] = static_cast<uint8_t>(marker >> 8);
}

// ---------------------------------------------------------------------------------------------
// Sequence manager

TVellumBaseSequenceManager::TVellumBaseSequenceManager(TVellumDatabaseData* database) : Database(database) {}

// Throws instead of returning null, so callers can use the result directly. NextValue and
// LastValue make the same lookup with their own error codes, which tells the failing call from the
// number.
TVellumSequenceDef* TVellumBaseSequenceManager::GetSequence(int32_t objectID)
{
    auto* def = static_cast<TVellumSequenceDef*>(SequenceDefs.FindByID(objectID));
    if (!def) throw EVellumException(30013, "Sequence #%d not found", {objectID});
    return def;
}

// Draws the next value and records it in the session under the sequence's name, where LastValue
// finds it. Without a session the value is still used up but is not remembered anywhere.
int64_t TVellumBaseSequenceManager::NextValue(TVellumBaseSession* session, int32_t objectID)
{
    auto* def = static_cast<TVellumSequenceDef*>(SequenceDefs.FindByID(objectID));
    if (!def) throw EVellumException(30010, "Sequence #%d not found", {objectID});
    int64_t value = def->NextValue();
    if (session) session->SetSequenceValue(def->Name, value);
    return value;
}

// Returns the value this session last drew, not the sequence's current one, so draws by other
// sessions do not show. It throws if there is no session or if the session has not drawn from this
// sequence yet.
int64_t TVellumBaseSequenceManager::LastValue(TVellumBaseSession* session, int32_t objectID)
{
    auto* def = static_cast<TVellumSequenceDef*>(SequenceDefs.FindByID(objectID));
    if (!def) throw EVellumException(30011, "Sequence #%d not found", {objectID});
    int64_t value = 0;
    if (!session || !session->GetSequenceValue(def->Name, value))
        throw EVellumException(30012, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first",
                               {def->Name});
    return value;
}

// For an autoinc field ID in table Orders the name is $S_Autoinc$Orders$ID; otherwise the middle
// part is S_Linked. If the name is taken, a random number from 0 to 65534 is added to the base,
// not to the last attempt, so the name does not grow with each try.
std::string TVellumBaseSequenceManager::MakeSequenceName(bool autoinc, const std::string& fieldName,
                                                         const std::string& tableName) const
{
    const std::string base =
        std::string("$") + (autoinc ? "S_Autoinc" : "S_Linked") + "$" + tableName + "$" + fieldName;
    std::string name = base;
    while (SequenceDefs.IndexOfName(name) >= 0) name = base + std::to_string(RandomBelow(65535));
    return name;
}

// ---------------------------------------------------------------------------------------------
// Field manager

TVellumBaseFieldManager::TVellumBaseFieldManager(TVellumTableData* tableData,
                                                 TVellumBaseSequenceManager* sequenceManager)
    : TableData(tableData), SequenceManager(sequenceManager)
{
    FieldDefs.TrackChanges();
}

void TVellumBaseFieldManager::LoadFromStream(tw::TStream& stream)
{
    TVellumDefinitionsChange change;
    // The definitions carry their own copy of the version, so it has to be set before the stream
    // is read. SaveToStream does the same before writing.
    FieldDefs.FormatVersion = FormatVersion;
    FieldDefs.LoadFromStream(stream);
}

void TVellumBaseFieldManager::SaveToStream(tw::TStream& stream)
{
    FieldDefs.FormatVersion = FormatVersion;
    FieldDefs.SaveToStream(stream);
}

// Fills in defaults and autoinc values for a new record. Fields with neither are left as they are,
// so the caller supplies a buffer already prepared. An autoinc value is written after the default
// and therefore replaces it. With fillAutoinc false no sequence value is used up.
void TVellumBaseFieldManager::InitNewRecord(TVellumBaseSession* session, void* recordBuffer, bool fillAutoinc)
{
    if (!FieldDefs.HasAutoincFields && !FieldDefs.HasDefaultValues) return;
    auto* buffer = static_cast<uint8_t*>(recordBuffer);
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
        TVellumFieldDef* field = FieldDefs.Field(i);
        if (!field->DefaultValue.IsNull() && !IsBLOBBaseType(field->BaseDataType)) {
            // The value's bytes, bounded by the field's slot.
            int32_t n = std::min(field->DefaultValue.DataSize, field->DataSize);
            // The slot is cleared first because the default may be shorter: a 4-byte default in a
            // 10-byte slot leaves six zero bytes instead of what the buffer held before.
            std::memset(buffer + field->BufferOffset, 0, static_cast<size_t>(field->DataSize));
            std::memcpy(buffer + field->BufferOffset, field->DefaultValue.Data, static_cast<size_t>(n));
            // A set bit means null, so it is cleared once the field has a value. Without this the
            // default would be in the buffer but read back as null.
            SetBufferBit(false, i, buffer);
        }
        if (fillAutoinc && IsAutoincType(field->FieldType) && SequenceManager) {
            int64_t value = SequenceManager->NextValue(session, field->SequenceObjectID);
            // Writes the low bytes of the value, low byte first, and at most the eight it has. The
            // value 258 in a 2-byte field is stored as 02 01.
            int32_t n = std::min<int32_t>(field->DataSize, 8);
            for (int32_t b = 0; b < n; ++b) buffer[field->BufferOffset + b] = static_cast<uint8_t>(value >> (8 * b));
            SetBufferBit(false, i, buffer);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Abstract index

TVellumIndex::TVellumIndex(TVellumBaseIndexManager* indexManager) : IndexManager(indexManager) {}

// The base version only takes over the definition and its Temporary flag. It ignores the cursor
// and makes no entries.
void TVellumIndex::Build(TVellumCursor*, TVellumIndexDef& indexDef)
{
    IndexDef.Assign(indexDef);
    Temporary = IndexDef.Temporary;
}

// Looks for an earlier index with the same columns and every direction turned round, whose tree
// read backwards gives this index's order. Columns (A ascending, B descending) match (A
// descending, B ascending). Column order, case handling, Unique and Primary have to agree. The
// result is the other index's ObjectID, or -1; temporary indexes and those without columns have no
// twin.
int32_t FindMirrorTwin(const TVellumIndexDefs& defs, const TVellumIndexDef& def)
{
    if (def.Temporary || def.ColumnCount() == 0) return -1;
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TVellumIndexDef& other = *defs.GetItem(i);
        // The search stops at the definition itself. That makes the order of the list part of the
        // rule, and it also ends the recursion below, which only moves towards the front.
        if (other.ObjectID == def.ObjectID) return -1;  // only earlier definitions
        if (other.Temporary || other.ColumnCount() != def.ColumnCount() || other.Unique != def.Unique ||
            other.Primary != def.Primary)
            continue;
        bool reversed = true;
        for (int32_t c = 0; c < def.ColumnCount() && reversed; ++c) {
            const TVellumIndexColumn& a = def.Column(c);
            const TVellumIndexColumn& b = other.Column(c);
            reversed = a.Descending != b.Descending && a.CaseInsensitive == b.CaseInsensitive &&
                       tw::AnsiUpperCase(a.FieldName) == tw::AnsiUpperCase(b.FieldName);
        }
        // A twin must have no twin of its own, so one index without a tree does not lean on
        // another. With index 1 on A ascending, 2 on A descending and 3 on A ascending, 2 pairs
        // with 1. Index 3 reverses only 2, which is already paired, so it gets -1 and keeps its
        // own tree.
        if (reversed && FindMirrorTwin(defs, other) < 0) return other.ObjectID;
    }
    return -1;
}

// The base version ignores the ordered IDs and falls back to Build without a cursor.
// BuildIndexInOrder passes the returned flag on to its caller.
bool TVellumIndex::BuildInOrder(TVellumIndexDef& indexDef, const std::vector<TVellumRecordID>&,
                                const RecordAtFunction&)
{
    Build(nullptr, indexDef);
    return true;
}

// Makes a one-step range search with an equality condition on all columns of the index and returns
// the first hit. The range state belongs to this call and is freed on success, on no match and
// when the search throws.
bool TVellumIndex::FindEqualKey(int32_t sessionID, const void* keyRecord, TVellumRecordID& recordID)
{
    TVellumScanSearchCondition equal;
    equal.Kind = ScanKindEqual;
    // The condition's buffer pointer is not const, hence the cast.
    equal.KeyBuffer = const_cast<void*>(keyRecord);
    equal.KeyFieldCount = IndexDef.ColumnCount();
    equal.IndexID = IndexDef.ObjectID;
    void* state = CreateRangeState();
    bool found = false;
    try {
        found = GetNextInRange(sessionID, true, state, recordID, nullptr, nullptr, &equal, true);
    } catch (...) {
        FreeRangeState(state);
        throw;
    }
    FreeRangeState(state);
    return found;
}

// Calls found for each record whose first keyFieldCount key columns equal one of the given keys.
// The list of pointers is copied, sorted in index order and stripped of equal keys, so the
// caller's list is unchanged and keys are looked up in index order rather than in the order given.
void TVellumIndex::ForEachListedKey(int32_t sessionID, const std::vector<void*>& keyRecords, int32_t keyFieldCount,
                                    const std::function<void(const TVellumRecordID&)>& found)
{
    // A record has one key, so with each key once no record is found twice.
    std::vector<void*> keys(keyRecords);
    std::sort(keys.begin(), keys.end(), [&](void* a, void* b) { return CompareRecordKeys(a, b, keyFieldCount) < 0; });
    keys.erase(std::unique(keys.begin(), keys.end(),
                           [&](void* a, void* b) { return CompareRecordKeys(a, b, keyFieldCount) == 0; }),
               keys.end());
    for (void* key : keys) {
        TVellumScanSearchCondition equal;
        equal.Kind = ScanKindEqual;
        equal.KeyBuffer = key;
        equal.KeyFieldCount = keyFieldCount;
        equal.IndexID = IndexDef.ObjectID;
        // The state is tied to a deleter so that it is freed even when the search or the callback
        // throws.
        std::unique_ptr<void, std::function<void(void*)>> state(CreateRangeState(),
                                                                [this](void* s) { FreeRangeState(s); });
        TVellumRecordID id;
        // The first call for a key starts its range; later calls go on from the same state. If
        // restart stayed true, the first match would come back again and again.
        bool restart = true;
        while (GetNextInRange(sessionID, restart, state.get(), id, nullptr, nullptr, &equal, true)) {
            restart = false;
            found(id);
        }
    }
}

// Attaches an existing definition without building anything. The index then has its own copy, so a
// change to the root page in one copy has to be carried over to the other, as InsertIndexEntries
// does.
void TVellumIndex::CreateIndexDef(const TVellumIndexDef& indexDef)
{
    IndexDef.Assign(indexDef);
    Temporary = IndexDef.Temporary;
}

// Installs a new factory and returns the one before it, so a caller can put that back later. Both
// steps happen under one lock, and no reader sees the moved-out state in between.
TVellumIndexFactory SetIndexFactory(TVellumIndexFactory factory)
{
    std::lock_guard guard(indexFactoryLock);
    TVellumIndexFactory previous = std::move(IndexFactory());
    IndexFactory() = std::move(factory);
    return previous;
}

// ---------------------------------------------------------------------------------------------
// Index manager

TVellumBaseIndexManager::TVellumBaseIndexManager(TVellumTableData* tableData)
    : TableData(tableData), PageManager(tableData ? tableData->GetPageManager() : nullptr)
{
    IndexDefs.TrackChanges();
}

TVellumBaseIndexManager::~TVellumBaseIndexManager()
{
    try {
        // The value -2 is the session ID used where there is no session.
        DropTemporaryIndexes(-2);
    } catch (...) {
        // Leaving: the pages go with the page stores.
    }
    // Index objects go before the temporary page store, since temporary indexes keep their pages
    // in it.
    OpenIndexes.clear();
    temporaryPageManager_.reset();
}

// Reads the definitions and then the page manager's own data, the order in which SaveToStream
// writes them. The two have to change together. LoadDefinitions and SaveDefinitions handle the
// definitions alone.
void TVellumBaseIndexManager::LoadFromStream(tw::TStream& stream)
{
    TVellumDefinitionsChange change;
    IndexDefs.LoadFromStream(stream);
    if (PageManager) PageManager->LoadFromStream(stream);
}

void TVellumBaseIndexManager::SaveToStream(tw::TStream& stream)
{
    IndexDefs.SaveToStream(stream);
    if (PageManager) PageManager->SaveToStream(stream);
}

// Made on first use and owned by this manager. A table without temporary indexes does not pay for
// the store, and CommitTemporaryPages takes its absence as nothing to commit.
TVellumPageManager* TVellumBaseIndexManager::GetTemporaryPageManager()
{
    if (!temporaryPageManager_) temporaryPageManager_ = std::make_unique<TVellumTemporaryPageManager>();
    return temporaryPageManager_.get();
}

void TVellumBaseIndexManager::AssignIndexDefs(const TVellumIndexDefs& defs)
{
    TVellumDefinitionsChange change;
    IndexDefs.Assign(defs);
}

// Temporary indexes keep their pages in this manager's own store, the others in the table's. The
// choice rests on the index's Temporary flag, which must be set before the index touches a page.
// The result can be null for a manager made without a table.
TVellumPageManager* TVellumBaseIndexManager::GetIndexPageManager(const TVellumIndex& index)
{
    return index.Temporary ? GetTemporaryPageManager() : PageManager;
}

// The factory is copied under the lock and called after it is released, so making an index neither
// blocks SetIndexFactory nor deadlocks if the factory calls it. With no factory installed it
// throws.
std::unique_ptr<TVellumIndex> TVellumBaseIndexManager::CreateIndexObject()
{
    TVellumIndexFactory factory;
    {
        std::lock_guard guard(indexFactoryLock);
        factory = IndexFactory();
    }
    if (!factory) throw EVellumException(20018, "Index not found");
    return factory(this);
}

int32_t TVellumBaseIndexManager::CreateIndex(TVellumCursor* cursor, TVellumIndexDef& indexDef)
{
    TVellumDefinitionsChange change;
    // The new ID is written into the caller's definition as well as returned. The definition joins
    // the list before the build because BuildIndexWith finds it there by ID, to store the result
    // or, on failure, to take it out again.
    indexDef.ObjectID = TableData->Database->NextObjectID();
    IndexDefs.Add()->Assign(indexDef);
    BuildIndex(cursor, indexDef);
    return indexDef.ObjectID;
}

void TVellumBaseIndexManager::LoadDefinitions(tw::TStream& stream)
{
    TVellumDefinitionsChange change;
    IndexDefs.LoadFromStream(stream);
}

void TVellumBaseIndexManager::SaveDefinitions(tw::TStream& stream)
{
    IndexDefs.SaveToStream(stream);
}

void TVellumBaseIndexManager::BuildIndex(TVellumCursor* cursor, TVellumIndexDef& indexDef)
{
    BuildIndexWith(cursor, indexDef, [&](TVellumIndex& index) { index.Build(cursor, indexDef); });
}

// Builds from record IDs and a function that fetches records, without a cursor. A false result is
// not handled as a failure here: the definition stays in the list and the caller decides. Only an
// exception removes it.
bool TVellumBaseIndexManager::BuildIndexInOrder(TVellumIndexDef& indexDef, const std::vector<TVellumRecordID>& ids,
                                                const TVellumIndex::RecordAtFunction& recordAt)
{
    bool built = false;
    BuildIndexWith(nullptr, indexDef, [&](TVellumIndex& index) { built = index.BuildInOrder(indexDef, ids, recordAt); });
    return built;
}

// Common frame of the two build methods. It builds with a short-lived index object, copies
// whatever the build put into indexDef to the stored definition, and lets the object go; GetIndex
// later opens a new one from that definition. If the build throws, its pages are dropped, the
// definition is removed and the same exception goes on.
void TVellumBaseIndexManager::BuildIndexWith(TVellumCursor* cursor, TVellumIndexDef& indexDef,
                                             const std::function<void(TVellumIndex&)>& build)
{
    std::unique_ptr<TVellumIndex> index;
    try {
        index = CreateIndexObject();
        // Set before the build, as it decides which page store the index uses.
        index->Temporary = indexDef.Temporary;
        build(*index);
        int32_t position = IndexDefs.IndexOfID(indexDef.ObjectID);
        if (position >= 0) IndexDefs.GetItem(position)->Assign(indexDef);
    } catch (...) {
        // The pages the failed build made go back to the store.
        if (index) {
            int32_t sessionID = cursor ? cursor->SessionIDOrNone() : -2;
            try {
                // A root page of -1 means the index has no tree, so there is nothing to drop.
                if (index->IndexDef.RootPageNo != -1) index->Drop(sessionID);
                if (TVellumPageManager* pages = GetIndexPageManager(*index)) pages->CommitSession(sessionID);
            } catch (...) {
                // The build's own failure is the one to report.
            }
        }
        int32_t position = IndexDefs.IndexOfID(indexDef.ObjectID);
        // Without this, a definition with no usable tree would stay in the list, and the next
        // insert into the table would try to open it.
        if (position >= 0) IndexDefs.Delete(position);
        throw;
    }
}

// Returns the open index or opens it. The manager owns the object, and the pointer is good until
// CloseIndex, which EmptyIndex and DropIndex also call.
TVellumIndex* TVellumBaseIndexManager::GetIndex(int32_t indexID)
{
    if (TVellumIndex* index = FindOpenIndex(indexID)) return index;
    return OpenIndex(indexID);
}

// Adds a new object without looking for one already open. Go through GetIndex, or two objects for
// one index could hold different root pages. The list holds owning pointers, so its growth does
// not move the indexes themselves.
TVellumIndex* TVellumBaseIndexManager::OpenIndex(int32_t indexID)
{
    auto* def = static_cast<TVellumIndexDef*>(IndexDefs.FindByID(indexID));
    if (!def) throw EVellumException(20018, "Index not found");
    std::unique_ptr<TVellumIndex> index = CreateIndexObject();
    index->CreateIndexDef(*def);
    OpenIndexes.push_back(std::move(index));
    return OpenIndexes.back().get();
}

TVellumIndex* TVellumBaseIndexManager::FindOpenIndex(int32_t indexID) const
{
    for (const auto& index : OpenIndexes)
        if (index->IndexDef.ObjectID == indexID) return index.get();
    return nullptr;
}

// Destroys the open object, and pointers obtained from GetIndex for this ID dangle afterwards. The
// definition stays, and an index that is not open is ignored.
void TVellumBaseIndexManager::CloseIndex(int32_t indexID)
{
    for (auto it = OpenIndexes.begin(); it != OpenIndexes.end(); ++it)
        if ((*it)->IndexDef.ObjectID == indexID) {
            OpenIndexes.erase(it);
            return;
        }
}

// Drops the tree but keeps the definition. The stored root goes to -1 and the open object is
// closed, so the next GetIndex starts from the cleared definition and not from an old copy with
// the dropped root.
void TVellumBaseIndexManager::EmptyIndex(int32_t sessionID, int32_t indexID)
{
    GetIndex(indexID)->Drop(sessionID);
    if (auto* def = static_cast<TVellumIndexDef*>(IndexDefs.FindByID(indexID))) def->RootPageNo = -1;
    CloseIndex(indexID);
}

void TVellumBaseIndexManager::DropIndex(int32_t sessionID, int32_t indexID)
{
    TVellumDefinitionsChange change;
    // An index that walks this one's tree builds its own first.
    for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
        const TVellumIndexDef& def = *IndexDefs.GetItem(i);
        // IndexMirrorRoot in place of a root page marks an index that has no tree and reads its
        // twin's backwards. Such an index has to get its own tree while this one's still exists,
        // and while both definitions are still listed so that FindMirrorTwin can pair them.
        if (def.ObjectID != indexID && def.RootPageNo == IndexMirrorRoot && FindMirrorTwin(IndexDefs, def) == indexID)
            GetIndex(def.ObjectID)->OwnTree(sessionID);
    }
    EmptyIndex(sessionID, indexID);
    int32_t position = IndexDefs.IndexOfID(indexID);
    if (position >= 0) IndexDefs.Delete(position);
}

void TVellumBaseIndexManager::DropAllIndexes(int32_t sessionID)
{
    TVellumDefinitionsChange change;
    // Indexes that walk another's tree have none to drop, and need none made.
    for (int32_t i = 0; i < IndexDefs.Count(); ++i)
        if (IndexDefs.GetItem(i)->RootPageNo == IndexMirrorRoot) {
            // The root is changed from the mirror mark to -1 so that DropIndex no longer sees a
            // dependent index. The open object holds its own copy of the old mark and is closed
            // for that reason.
            IndexDefs.GetItem(i)->RootPageNo = -1;
            CloseIndex(IndexDefs.GetItem(i)->ObjectID);
        }
    while (IndexDefs.Count() > 0) DropIndex(sessionID, IndexDefs.GetItem(0)->ObjectID);
}

// The definitions all stay, so counting upwards is fine here: EmptyIndex does not change the list.
void TVellumBaseIndexManager::EmptyAllIndexes(int32_t sessionID)
{
    for (int32_t i = 0; i < IndexDefs.Count(); ++i) EmptyIndex(sessionID, IndexDefs.GetItem(i)->ObjectID);
}

void TVellumBaseIndexManager::DropTemporaryIndexes(int32_t sessionID)
{
    TVellumDefinitionsChange change;
    // Runs from the back because DropIndex removes the definition at i; going forwards, the one
    // that moved into its place would be skipped.
    for (int32_t i = IndexDefs.Count() - 1; i >= 0; --i)
        if (IndexDefs.GetItem(i)->Temporary) DropIndex(sessionID, IndexDefs.GetItem(i)->ObjectID);
}

int32_t TVellumBaseIndexManager::FindIndexForColumns(const std::vector<std::string>* fieldNames,
                                                     const std::vector<std::string>* descendingList,
                                                     const std::vector<std::string>* caseList) const
{
    return IndexDefs.FindIndexByColumns(fieldNames, descendingList, caseList);
}

int32_t TVellumBaseIndexManager::CreateIndexForColumns()
{
    throw EVellumException(11389, "Error - operation is not supported");
}

int32_t TVellumBaseIndexManager::FindOrCreateIndexForColumns()
{
    throw EVellumException(11390, "Error - operation is not supported");
}

// Moves through an index from the request's record. Unless the move starts at an end, the current
// record is first read by its ID. The copied request points to the same buffer, so the index then
// finds the record's key there. If that read fails, the request ends with grError and the index is
// not asked.
void TVellumBaseIndexManager::ReadThroughIndex(int32_t sessionID, TVellumRecordRequest& request)
{
    if (!request.AtBegin && !request.AtEnd) {
        TVellumRecordRequest current = request;
        current.Mode = grmCurrent;
        // With no index the copy is a plain read by record ID.
        current.IndexID = -1;
        current.AtBegin = false;
        current.AtEnd = false;
        current.SessionID = sessionID;
        TableData->RecordManager->RepairRead = TableData->RepairRead;
        TableData->RecordManager->ReadRecord(current);
        if (current.Result == grError) {
            request.Result = grError;
            return;
        }
    }
    GetIndex(request.IndexID)->GetRecord(sessionID, request);
}

// Compares two records by the first keyFieldCount columns of an index. Zero or a negative count
// means all of its columns.
int TVellumBaseIndexManager::CompareIndexKeys(int32_t indexID, const void* record1, int32_t keyFieldCount,
                                              const void* record2)
{
    if (keyFieldCount <= 0) {
        auto* def = static_cast<TVellumIndexDef*>(IndexDefs.FindByID(indexID));
        if (!def) throw EVellumException(11497, "Cannot find index by ID = %d", {indexID});
        keyFieldCount = def->ColumnCount();
    }
    // An index that was open before stays open: others may hold it. One opened here is closed.
    bool wasOpen = FindOpenIndex(indexID) != nullptr;
    // The index is closed on both ways out, but only if this call opened it.
    int result;
    try {
        result = GetIndex(indexID)->CompareRecordKeys(record1, record2, keyFieldCount);
    } catch (...) {
        if (!wasOpen) CloseIndex(indexID);
        throw;
    }
    if (!wasOpen) CloseIndex(indexID);
    return result;
}

// Outside a transaction the changes to temporary indexes are committed right after each operation.
// Inside one they are left pending here. The early returns spare tables without temporary indexes
// the call.
void TVellumBaseIndexManager::CommitTemporaryPages(TVellumCursor* cursor)
{
    if (!temporaryPageManager_) return;
    bool anyTemporary = false;
    for (int32_t i = 0; i < IndexDefs.Count(); ++i) anyTemporary = anyTemporary || IndexDefs.GetItem(i)->Temporary;
    if (!anyTemporary) return;
    if (cursor->Session && cursor->Session->InTransaction()) return;
    temporaryPageManager_->CommitSession(cursor->SessionIDOrNone());
}

namespace {

// Swaps the cursor's record and old-record buffers while it lives: an update taken back.
class SwappedRecordBuffers {
public:
    explicit SwappedRecordBuffers(TVellumCursor* cursor) : cursor_(cursor)
    {
        std::swap(cursor_->RecordBuffer, cursor_->OldRecordBuffer);
    }
    ~SwappedRecordBuffers() { std::swap(cursor_->RecordBuffer, cursor_->OldRecordBuffer); }
    // Copying is ruled out because each copy would swap the buffers once more when it goes,
    // leaving the cursor with the wrong one.
    SwappedRecordBuffers(const SwappedRecordBuffers&) = delete;
    SwappedRecordBuffers& operator=(const SwappedRecordBuffers&) = delete;

private:
    TVellumCursor* cursor_;
};

} // namespace

// Adds the cursor's record to all indexes or to none. If one refuses, for example the third, the
// entries in the second and then the first are taken out again and the refusal is passed on. The
// index that threw is not touched, so InsertEntry is expected to leave nothing behind when it
// fails.
void TVellumBaseIndexManager::InsertIndexEntries(TVellumCursor* cursor)
{
    // The record's entries go into every index of the table: the page store's lock is taken
    // once for all of them instead of at every page.
    const TVellumPageManager::Hold hold(PageManager);
    int32_t done = 0;
    try {
        for (; done < IndexDefs.Count(); ++done) {
            TVellumIndexDef* def = IndexDefs.GetItem(done);
            TVellumIndex* index = GetIndex(def->ObjectID);
            index->InsertEntry(cursor);
            // An insert can give the open index a new root page in its own copy of the definition.
            // The stored definition has to follow, or an index opened from it later would start at
            // the old root.
            if (index->IndexDef.RootPageNo != def->RootPageNo) def->RootPageNo = index->IndexDef.RootPageNo;
        }
    } catch (...) {
        for (int32_t i = done - 1; i >= 0; --i) {
            try {
                // Failures while undoing are swallowed one by one, so the remaining indexes are
                // still cleaned up and the first error is the one reported.
                GetIndex(IndexDefs.GetItem(i)->ObjectID)->DeleteEntry(cursor);
            } catch (...) {
            }
        }
        throw;
    }
    CommitTemporaryPages(cursor);
}

// Moves the entries from the old record's keys to the new ones, using the cursor's OldRecordBuffer
// and RecordBuffer, so both must be filled. If an index fails, those already done are updated back
// with the two buffers swapped.
void TVellumBaseIndexManager::UpdateIndexEntries(TVellumCursor* cursor)
{
    int32_t done = 0;
    try {
        for (; done < IndexDefs.Count(); ++done) GetIndex(IndexDefs.GetItem(done)->ObjectID)->UpdateEntry(cursor);
    } catch (...) {
        // Lives until the end of the handler, so the cursor has its buffers back in their places
        // by the time the exception leaves.
        SwappedRecordBuffers back(cursor);
        for (int32_t i = done - 1; i >= 0; --i) {
            try {
                GetIndex(IndexDefs.GetItem(i)->ObjectID)->UpdateEntry(cursor);
            } catch (...) {
            }
        }
        throw;
    }
    CommitTemporaryPages(cursor);
}

// Undoes a finished UpdateIndexEntries by running it with the buffers swapped, from the new keys
// to the old. The cursor must still hold both versions of the record.
void TVellumBaseIndexManager::RevertIndexEntries(TVellumCursor* cursor)
{
    SwappedRecordBuffers back(cursor);
    UpdateIndexEntries(cursor);
}

// Removes the cursor's current record from every index. The record is first read again into the
// cursor's buffer, so the entries are found by the stored keys and not by edits made there since.
// If it cannot be read, the indexes stay as they are.
void TVellumBaseIndexManager::DeleteIndexEntries(TVellumCursor* cursor)
{
    TVellumRecordRequest request;
    request.SessionID = cursor->SessionIDOrNone();
    request.Mode = grmCurrent;
    request.RecordID = cursor->CurrentRecordID;
    request.RecordBuffer = cursor->RecordBuffer;
    TableData->RecordManager->ReadRecord(request);
    if (request.Result == grError) return;
    for (int32_t i = 0; i < IndexDefs.Count(); ++i) GetIndex(IndexDefs.GetItem(i)->ObjectID)->DeleteEntry(cursor);
    CommitTemporaryPages(cursor);
}

// Removes many records, index by index. An index that can take the whole batch does so in
// DeleteEntries; if that returns false, the records go one at a time through the cursor. The
// buffers in the batch must hold the stored records, as nothing is read again here.
void TVellumBaseIndexManager::DeleteIndexEntries(TVellumCursor* cursor, const std::vector<TVellumBatchRecord>& records)
{
    if (records.empty()) return;
    const int32_t sessionID = cursor->SessionIDOrNone();
    for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
        TVellumIndex* index = GetIndex(IndexDefs.GetItem(i)->ObjectID);
        if (index->DeleteEntries(sessionID, records)) continue;
        struct Lent {
            TVellumCursor* cursor;
            void* buffer;
            TVellumRecordID id;
            // Gives the cursor its own buffer and record ID back even when DeleteEntry throws.
            // Otherwise it would be left pointing into the caller's batch.
            ~Lent()
            {
                cursor->RecordBuffer = buffer;
                cursor->CurrentRecordID = id;
            }
        } lent{cursor, cursor->RecordBuffer, cursor->CurrentRecordID};
        for (const TVellumBatchRecord& record : records) {
            cursor->RecordBuffer = const_cast<void*>(record.RecordBuffer);
            cursor->CurrentRecordID = record.RecordID;
            index->DeleteEntry(cursor);
        }
    }
    CommitTemporaryPages(cursor);
}

// ---------------------------------------------------------------------------------------------
// Constraint manager

TVellumBaseConstraintManager::TVellumBaseConstraintManager(TVellumTableData* tableData) : TableData(tableData)
{
    ConstraintDefs.TrackChanges();
}

void TVellumBaseConstraintManager::LoadFromStream(tw::TStream& stream)
{
    TVellumDefinitionsChange change;
    ConstraintDefs.LoadFromStream(stream);
}

void TVellumBaseConstraintManager::SaveToStream(tw::TStream& stream)
{
    ConstraintDefs.SaveToStream(stream);
}

// Turns the names in a constraint into object IDs. Fields, and for primary and unique constraints
// the index, must already be defined, otherwise it throws with a code that depends on the kind of
// constraint. It can be run again after definitions change, since it starts from the names each
// time.
void TVellumBaseConstraintManager::ResolveConstraint(TVellumConstraintDef& constraint)
{
    TVellumDefinitionsChange change;
    TVellumFieldDefs* fields = TableData->FieldManager ? &TableData->FieldManager->FieldDefs : nullptr;
    // A table without a field manager is treated as one without the field, so the caller gets the
    // same error and not a null access.
    auto fieldID = [&](const std::string& name, int32_t code) {
        TVellumFieldDef* field = fields ? fields->FindByName(name) : nullptr;
        if (!field) throw EVellumException(code, "Field '%s' not found", {name});
        return field->ObjectID;
    };
    switch (constraint.Kind) {
    case ckPrimary:
    case ckUnique: {
        auto& unique = static_cast<TVellumConstraintDefUnique&>(constraint);
        TVellumIndexDef* index =
            TableData->IndexManager ? TableData->IndexManager->IndexDefs.FindByName(unique.IndexName) : nullptr;
        if (!index)
            throw EVellumException(constraint.Kind == ckPrimary ? 30325 : 30326, "Index '%s' not found",
                                   {unique.IndexName});
        unique.IndexObjectID = index->ObjectID;
        for (auto& column : unique.Columns)
            column.FieldObjectID = fieldID(column.FieldName, constraint.Kind == ckPrimary ? 30331 : 30332);
        break;
    }
    case ckForeignKey: {
        auto& foreignKey = static_cast<TVellumConstraintDefForeignKeyAction&>(constraint);
        for (auto& column : foreignKey.Columns) column.FieldObjectID = fieldID(column.FieldName, 11419);
        break;
    }
    case ckNotNull: {
        auto& notNull = static_cast<TVellumConstraintDefNotNull&>(constraint);
        notNull.FieldObjectID = fieldID(notNull.FieldName, 30027);
        break;
    }
    case ckCheck: {
        auto& check = static_cast<TVellumConstraintDefCheck&>(constraint);
        check.FieldObjectID = fieldID(check.FieldName, 30027);
        break;
    }
    // Nothing to look up: AddForeignKeyAction fills in the IDs from the foreign key it is made
    // from.
    case ckForeignKeyAction: break;
    default: throw EVellumException(30037, "Not implemented yet");
    }
}

void TVellumBaseConstraintManager::ResolveAllConstraints()
{
    TVellumDefinitionsChange change;
    for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) ResolveConstraint(*ConstraintDefs.Constraint(i));
}

// Gives names to constraints that have none. A not-null constraint on field Total of table Orders
// becomes $C_NotNull$Orders$Total. Primary and unique constraints must bring their own name; an
// empty one ends in the exception, with the names given before it kept.
void TVellumBaseConstraintManager::AssignConstraintNames()
{
    TVellumDefinitionsChange change;
    for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        TVellumConstraintDef* constraint = ConstraintDefs.Constraint(i);
        if (!constraint->Name.empty()) continue;
        std::string name;
        switch (constraint->Kind) {
        case ckForeignKey:
        case ckForeignKeyAction: name = MakeUniqueName("FOREIGN_KEY_"); break;
        case ckNotNull: {
            auto* c = static_cast<TVellumConstraintDefNotNull*>(constraint);
            name = "$C_NotNull$" + c->TableName + "$" + c->FieldName;
            break;
        }
        case ckCheck: {
            auto* c = static_cast<TVellumConstraintDefCheck*>(constraint);
            name = "$C_Check$" + c->TableName + "$" + c->FieldName;
            break;
        }
        default: throw EVellumException(30038, "Not implemented yet");
        }
        // The random number is added to this base each time, so repeated clashes do not pile up
        // digits.
        const std::string base = name;
        while (ConstraintDefs.IndexOfName(name) >= 0) name = base + std::to_string(RandomBelow(65535));
        constraint->Name = name.substr(0, MaxDefNameLength);
    }
}

// Adds the constraint that goes with a primary or unique index; a null result means the index
// calls for none. The index definition must already be in the index manager, because
// ResolveConstraint looks it up by name.
void TVellumBaseConstraintManager::AddIndexConstraint(const TVellumIndexDef& indexDef)
{
    TVellumDefinitionsChange change;
    TVellumConstraintDef* constraint = IndexDefToPrimaryOrUniqueConstraint(indexDef, ConstraintDefs);
    if (!constraint) return;
    constraint->ObjectID = TableData->Database->NextObjectID();
    static_cast<TVellumConstraintDefUnique*>(constraint)->TableName = TableData->TableName;
    ResolveConstraint(*constraint);
}

// Removes the primary or unique constraint tied to an index, found by the index's ObjectID. It
// does nothing if there is none, so it can be called for any index.
void TVellumBaseConstraintManager::DropIndexConstraint(int32_t indexID)
{
    TVellumDefinitionsChange change;
    for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        TVellumConstraintDef* constraint = ConstraintDefs.Constraint(i);
        if ((constraint->Kind == ckPrimary || constraint->Kind == ckUnique) &&
            static_cast<TVellumConstraintDefUnique*>(constraint)->IndexObjectID == indexID) {
            ConstraintDefs.Delete(i);
            return;
        }
    }
}

// Records on this table that a foreign key in another table refers to it. The other table and the
// foreign key are kept as other table and companion, and the columns, match type and actions are
// copied, so a later change to the foreign key does not reach this entry by itself. A key named
// FK_Order gives FK_Order_Action unless that is taken. The list owns the returned definition.
TVellumConstraintDefForeignKeyAction*
TVellumBaseConstraintManager::AddForeignKeyAction(const TVellumConstraintDefForeignKey& foreignKey,
                                                  const std::string& referencingTableName, int32_t referencingTableID)
{
    TVellumDefinitionsChange change;
    std::string name = foreignKey.Name + "_Action";
    while (ConstraintDefs.IndexOfName(name) >= 0) name = MakeUniqueName(foreignKey.Name + "_");
    TVellumConstraintDefForeignKeyAction* action = ConstraintDefs.AddForeignKeyAction();
    if (!action) return nullptr;
    action->Name = name.substr(0, MaxDefNameLength);
    action->ObjectID = TableData->Database->NextObjectID();
    action->OtherTableName = referencingTableName;
    action->OtherTableObjectID = referencingTableID;
    action->CompanionName = foreignKey.Name;
    action->CompanionObjectID = foreignKey.ObjectID;
    action->Columns = foreignKey.Columns;
    action->DeleteAction = foreignKey.DeleteAction;
    action->UpdateAction = foreignKey.UpdateAction;
    action->MatchType = foreignKey.MatchType;
    return action;
}

// ---------------------------------------------------------------------------------------------
// Record bitmap

TVellumRecordBitmap::TVellumRecordBitmap(TVellumTableData* tableData) : IDs(0, 10, 100), TableData(tableData)
{
    if (!tableData) throw EVellumException(10425, "Nil pointer occured");
    // Both flags settle how record IDs are compared. For an in-memory table the page number alone
    // identifies a record.
    IDs.ComparePageNoOnly = tableData->InMemoryTable;
    IDs.CompareAsNumber = tableData->TemporaryTable;
}

// Packs a record ID into one number for the position map. Page 7, item 3 becomes 3 * 2^32 + 7 =
// 12884901895; for an in-memory table it is just 7. The casts through unsigned types keep a
// negative page number from filling the item's bits.
uint64_t TVellumRecordBitmap::KeyOf(const TVellumRecordID& id) const
{
    if (IDs.ComparePageNoOnly) return static_cast<uint32_t>(id.PageNo);
    return (static_cast<uint64_t>(static_cast<uint16_t>(id.PageItemNo)) << 32) | static_cast<uint32_t>(id.PageNo);
}

// Finds the zero-based position of a record, or -1. The last position is tried first, which makes
// stepping through a view cheap; otherwise the map is used, built when first needed. The method is
// const but writes these caches, so threads sharing one bitmap need a lock around it.
int32_t TVellumRecordBitmap::PositionOf(const TVellumRecordID& id) const
{
    // A view holds each record once, so the slot that holds it is its position.
    const uint64_t key = KeyOf(id);
    // The remembered position is only a hint. It is checked against the count and the key, so
    // inserts and deletes need not reset it.
    if (lastPosition_ >= 0 && lastPosition_ < IDs.Count() && KeyOf(IDs[lastPosition_]) == key) return lastPosition_;
    if (!positionsValid_) {
        positions_.clear();
        positions_.reserve(static_cast<size_t>(IDs.Count()));
        for (int32_t i = 0; i < IDs.Count(); ++i) positions_.emplace(KeyOf(IDs[i]), i);
        positionsValid_ = true;
    }
    auto it = positions_.find(key);
    if (it == positions_.end()) return -1;
    lastPosition_ = it->second;
    return it->second;
}

// Adding at the end moves no other record, so a valid map only needs the new entry. A map not
// built yet is left alone.
void TVellumRecordBitmap::Append(const TVellumRecordID& id)
{
    IDs.Add(id);
    if (positionsValid_) positions_.emplace(KeyOf(id), IDs.Count() - 1);
}

// With false it empties the view and starts a new one; with true it keeps the IDs and only marks
// the view as complete. Navigate answers with an error until that mark is set.
void TVellumRecordBitmap::Reset(bool complete)
{
    complete_ = complete;
    if (!complete) {
        IDs.SetCount(0);
        IDs.Sorted = true;
        // A view is built far more often than searched: positions are found when first asked.
        // (Clearing an empty map still wipes its buckets.)
        if (!positions_.empty()) positions_.clear();
        positionsValid_ = false;
    }
}

// Sizes the growth steps from the table's record count. A million records give a maximum step of
// 100000 and a first step of 1000; 500 records give 50 and 10. Below ten records the maximum is
// 1000. A view that already holds IDs keeps its steps, as the new array would lose them.
void TVellumRecordBitmap::TuneGrowth()
{
    // The step array offers no setters for its steps: a fresh array takes them.
    int64_t n = TableData->GetTotalRecordCount() / 10;
    if (n <= 0) n = 1000;
    n = std::min<int64_t>(n, INT32_MAX);
    int32_t grow = std::max<int32_t>(static_cast<int32_t>(n / 100), 10);
    if (IDs.Count() == 0) {
        TVellumRecordIDArray fresh(0, grow, static_cast<int32_t>(n));
        // The new array starts with its own flags, so the comparison rules set in the constructor
        // have to be carried over.
        fresh.ComparePageNoOnly = IDs.ComparePageNoOnly;
        fresh.CompareAsNumber = IDs.CompareAsNumber;
        IDs = std::move(fresh);
    }
}

// Sets both steps to one for a view expected to hold a single record, so no spare room is
// allocated. It does nothing if the view has IDs or the steps are already one.
void TVellumRecordBitmap::TuneForOne()
{
    if (IDs.Count() != 0 || (IDs.GrowStep() == 1 && IDs.MaxStep() == 1)) return;
    TVellumRecordIDArray fresh(0, 1, 1);
    fresh.ComparePageNoOnly = IDs.ComparePageNoOnly;
    fresh.CompareAsNumber = IDs.CompareAsNumber;
    IDs = std::move(fresh);
}

// Record numbers count from one: position 0 is record 1. A record not in the view gives -1.
int64_t TVellumRecordBitmap::RecNoOf(const TVellumRecordID& recordID) const
{
    int32_t position = PositionOf(recordID);
    return position < 0 ? -1 : position + 1;
}

// Takes a record number from 1 to the count and throws outside that range. The message shows the
// zero-based number, so asking for record 0 reports item -1.
void TVellumRecordBitmap::GetRecordIDAt(TVellumRecordID& recordID, int64_t recNo) const
{
    if (recNo < 1 || recNo > IDs.Count())
        throw EVellumException(11326, "Invalid item number - ItemNo = %d, ItemCount = %d", {recNo - 1, IDs.Count()});
    recordID = IDs[static_cast<int32_t>(recNo - 1)];
}

bool TVellumRecordBitmap::Contains(const TVellumRecordID& recordID) const
{
    return PositionOf(recordID) >= 0;
}

// Adds a record at the end and keeps track of whether the IDs are still in ascending order. After
// 5 and 8 the list counts as sorted; adding 6 clears the flag, and from then on IDs are added
// without comparison. A duplicate is noticed only while the list is sorted and only against the
// last ID, so callers must not add a record twice.
void TVellumRecordBitmap::AddRecordID(const TVellumRecordID& recordID)
{
    if (IDs.Count() == 0) {
        Append(recordID);
        IDs.LastAppended = recordID;
        return;
    }
    bool wasSorted = IDs.Sorted;
    int c = 0;
    if (wasSorted) {
        // Compared before anything is added, so a refused duplicate leaves the list unchanged.
        c = IDs.Compare(recordID, IDs.LastAppended);
        if (c == 0)
            throw EVellumException(11328, "Error adding record to record map - duplicate record ID = %d %d",
                                   {recordID.PageNo, recordID.PageItemNo});
    }
    Append(recordID);
    if (wasSorted) {
        if (c < 0)
            IDs.Sorted = false;
        else
            IDs.LastAppended = recordID;
    }
}

// Puts a record at the end, at the start or right behind afterID; atEnd wins if both flags are
// set. The chosen place need not fit the ID order, so the list no longer counts as sorted. If
// afterID is not in the view it throws.
void TVellumRecordBitmap::InsertRecordID(const TVellumRecordID& recordID, const TVellumRecordID& afterID, bool atEnd,
                                         bool atStart)
{
    IDs.Sorted = false;
    if (atEnd) {
        Append(recordID);
        return;
    }
    if (atStart) {
        IDs.Insert(0, recordID);
    } else {
        int32_t position = PositionOf(afterID);
        if (position < 0)
            throw EVellumException(11332, "Record does not exist, ID = %d, %d", {afterID.PageNo, afterID.PageItemNo});
        IDs.Insert(position + 1, recordID);
    }
    // Every record behind the new one has moved by one, so the map is built again on the next
    // search. The branch for the end returns earlier, as Append keeps the map right.
    positionsValid_ = false;
}

void TVellumRecordBitmap::DeleteRecordID(const TVellumRecordID& recordID)
{
    int32_t position = PositionOf(recordID);
    if (position < 0)
        throw EVellumException(11327, "Record does not exist, ID = %d, %d", {recordID.PageNo, recordID.PageItemNo});
    IDs.Delete(position);
    // After the deletion the count equals the position only if the last record went. Then no other
    // position changed and removing one key is enough; otherwise the later records have moved up.
    if (position == IDs.Count())
        positions_.erase(KeyOf(recordID));
    else
        positionsValid_ = false;
}

// Keeps up to limit IDs from the zero-based position first and drops the rest. With ten IDs, first
// 3 and limit 4, positions 3 to 6 remain and become 0 to 3. A negative limit keeps everything from
// first on, and a first beyond the end leaves the view empty.
void TVellumRecordBitmap::KeepWindow(int64_t first, int64_t limit)
{
    const int64_t count = IDs.Count();
    first = std::clamp<int64_t>(first, 0, count);
    const int64_t kept = limit < 0 ? count - first : std::min(limit, count - first);
    if (first == 0 && kept == count) return;
    TVellumRecordID* ids = IDs.Items();
    std::move(ids + first, ids + first + kept, ids);
    IDs.SetCount(static_cast<int32_t>(kept));
    // LastAppended may now name a record that was cut off, so AddRecordID must not compare against
    // it.
    IDs.Sorted = false;
    positionsValid_ = false;
}

// Moves within a finished view as ReadThroughIndex does within an index. On success the request
// holds the new record ID; at either end the ID stays as it was and Result says grBOF or grEOF. An
// empty view gives grEOF whatever the mode.
void TVellumRecordBitmap::Navigate(TVellumRecordRequest& request) const
{
    if (!complete_) {
        request.Result = grError;
        return;
    }
    int32_t count = IDs.Count();
    if (count == 0) {
        request.Result = grEOF;
        return;
    }
    // AtBegin means before the first record: next gives the first one, prior gives grBOF, and the
    // current record does not exist there. AtEnd mirrors this.
    if (request.AtBegin) {
        if (request.Mode == grmNext) {
            request.RecordID = IDs[0];
            request.Result = grOK;
            // Remembered so that the next step finds its starting point without the map. The other
            // successful moves do the same.
            lastPosition_ = 0;
        } else {
            request.Result = request.Mode == grmPrior ? grBOF : grError;
        }
        return;
    }
    if (request.AtEnd) {
        if (request.Mode == grmPrior) {
            request.RecordID = IDs[count - 1];
            request.Result = grOK;
            lastPosition_ = count - 1;
        } else {
            request.Result = request.Mode == grmNext ? grEOF : grError;
        }
        return;
    }
    int32_t position = PositionOf(request.RecordID);
    if (position < 0) {
        request.Result = grError;
        return;
    }
    switch (request.Mode) {
    // Only confirms that the record is in the view; the ID is already in the request.
    case grmCurrent: request.Result = grOK; break;
    case grmNext:
        if (position + 1 >= count) {
            request.Result = grEOF;
        } else {
            request.RecordID = IDs[position + 1];
            request.Result = grOK;
            lastPosition_ = position + 1;
        }
        break;
    case grmPrior:
        if (position == 0) {
            request.Result = grBOF;
        } else {
            request.RecordID = IDs[position - 1];
            request.Result = grOK;
            lastPosition_ = position - 1;
        }
        break;
    default: request.Result = grError;
    }
}

// ---------------------------------------------------------------------------------------------
// Database

tw::TThreadList<TVellumDatabaseData*>& DatabaseList()
{
    // Never destroyed: a database that goes at exit still leaves the list.
    static auto* list = new tw::TThreadList<TVellumDatabaseData*>;
    return *list;
}

TVellumDatabaseData::TVellumDatabaseData()
{
    ObjectIDs.Name = "$ObjectIDs";
    ObjectIDs.DataType = BaseTypes::SIGNEDINT32;
    // The upper bound matches the 32-bit IDs that NextObjectID returns, so its cast loses nothing.
    // Without cycling, the sequence does not start over and give out IDs already in use.
    ObjectIDs.MinValue = 0;
    ObjectIDs.MaxValue = INT32_MAX;
    ObjectIDs.CurrentValue = 0;
    ObjectIDs.Increment = 1;
    ObjectIDs.Cycled = false;
}

TVellumDatabaseData::~TVellumDatabaseData()
{
    // The tables go first, while the database they take themselves off is still whole.
    FreeTables();
    DatabaseList().Remove(this);
}

namespace {

// Disposes of the listed tables front first. A table takes itself off the list when it goes;
// one that did not is taken off here.
template <class Dispose> void DisposeOfTables(std::vector<TVellumTableData*>& tables, Dispose dispose) noexcept
{
    // Looks at the front afresh each time because dispose usually changes the vector itself; an
    // iterator would not survive that. Every pass shortens the list by at least one, so the loop
    // ends.
    while (!tables.empty()) {
        TVellumTableData* table = tables.front();
        if (!table) {
            tables.erase(tables.begin());
            continue;
        }
        dispose(table);
        // Compares the address only, since the table may already be gone. If another table has
        // moved to the front, it is left for the next pass.
        if (!tables.empty() && tables.front() == table) tables.erase(tables.begin());
    }
}

} // namespace

// Deletes the table objects, whereas DropAllTablesQuietly first asks each table to delete itself
// and falls back to plain deletion when that throws.
void TVellumDatabaseData::FreeTables() noexcept
{
    DisposeOfTables(Tables, [](TVellumTableData* table) { delete table; });
}

void TVellumDatabaseData::DropAllTablesQuietly() noexcept
{
    DisposeOfTables(Tables, [](TVellumTableData* table) {
        try {
            table->DeleteTable(nullptr, true, false);
        } catch (...) {
            delete table;  // still open somewhere: it goes all the same, quietly
        }
    });
}

void TVellumDatabaseData::RegisterSession(TVellumBaseSession* session)
{
    tw::TCriticalSectionGuard guard(lock_);
    // A session is listed once however often it registers, so a single UnregisterSession takes it
    // off.
    if (std::find(Sessions.begin(), Sessions.end(), session) == Sessions.end()) Sessions.push_back(session);
}

void TVellumDatabaseData::UnregisterSession(TVellumBaseSession* session)
{
    tw::TCriticalSectionGuard guard(lock_);
    auto it = std::find(Sessions.begin(), Sessions.end(), session);
    if (it != Sessions.end()) Sessions.erase(it);
}

// Adds to the given list without clearing it first.
void TVellumDatabaseData::GetTableNames(std::vector<std::string>& names)
{
    tw::TCriticalSectionGuard guard(lock_);
    for (TVellumTableData* table : Tables)
        if (table) names.push_back(table->TableName);
}

// Works on a copy of the names, so the lock is not held while comparing. The answer can be out of
// date as soon as it is returned; use GetTableData where finding and creating have to be one step.
bool TVellumDatabaseData::TableExists(const std::string& tableName)
{
    std::vector<std::string> names;
    GetTableNames(names);
    for (const std::string& name : names)
        if (SameNameIgnoringCase(name, tableName)) return true;
    return false;
}

TVellumTableData* TVellumDatabaseData::FindTableData(TVellumCursor* cursor)
{
    tw::TCriticalSectionGuard guard(lock_);
    for (TVellumTableData* table : Tables)
        if (table && tw::AnsiSameText(table->TableName, cursor->TableName)) return table;
    return nullptr;
}

// The lock is held over both the search and the creation, so two threads cannot each create data
// for the same table. FindTableData takes the same lock again, which requires it to be recursive.
TVellumTableData* TVellumDatabaseData::GetTableData(TVellumCursor* cursor)
{
    tw::TCriticalSectionGuard guard(lock_);
    if (TVellumTableData* table = FindTableData(cursor)) return table;
    return CreateTableData(cursor);
}

// Has its own lock, so numbering objects does not wait for work on the table list.
int32_t TVellumDatabaseData::NextObjectID()
{
    std::lock_guard guard(objectIDLock_);
    return static_cast<int32_t>(ObjectIDs.NextValue());
}

// Makes sure later IDs lie above one already in use. With the current value at 40, 55 raises it to
// 55 and 12 changes nothing. Values outside 0 to INT32_MAX are refused.
void TVellumDatabaseData::RaiseObjectIDHighWater(int64_t value)
{
    if (value < 0 || value > INT32_MAX) throw EVellumException(10417, "Invalid object id = %d", {value});
    std::lock_guard guard(objectIDLock_);
    if (value > ObjectIDs.CurrentValue) ObjectIDs.CurrentValue = value;
}

void TVellumDatabaseData::AddTable(TVellumTableData* table)
{
    tw::TCriticalSectionGuard guard(lock_);
    Tables.push_back(table);
}

void TVellumDatabaseData::RemoveTable(TVellumTableData* table)
{
    tw::TCriticalSectionGuard guard(lock_);
    auto it = std::find(Tables.begin(), Tables.end(), table);
    if (it != Tables.end()) Tables.erase(it);
}

// ---------------------------------------------------------------------------------------------
// Transaction

TVellumTransaction::TVellumTransaction(TVellumBaseSession* session, TVellumDatabaseData* database)
    : sessionID_(session ? session->SessionID : -2), database_(database)
{
    // Starting a transaction looks at the table locks the session already holds. Some of them rule
    // a transaction out; the rest are taken over by locking again under the transaction's own
    // items. After that the session's tables begin the transaction and its cursors save their
    // positions, which Rollback restores.
    std::vector<TVellumTableLockItemForSession> collected;
    database_->CollectSessionLocks(sessionID_, collected);
    for (const auto& item : collected) {
        if (item.Counters[2] > 0 || item.Counters[3] > 0 || item.Counters[4] > 0 || item.Flag != 0) {
            finished_ = true;  // nothing was started
            throw EVellumException(10824, "Cannot start transaction due to remaining table locks in table '%s'",
                                   {item.TableName});
        }
        LockTable(item.TableName, item.Counters[0] > 0);
    }
    ForEachSessionTable([&](TVellumTableData* table) { table->BeginTransaction(sessionID_); });
    ForEachSessionCursor([](TVellumCursor* cursor) { cursor->SavePosition(); });
}

TVellumTransaction::~TVellumTransaction()
{
    // A transaction that was neither committed nor rolled back is rolled back when it goes out of
    // scope.
    if (finished_) return;
    try {
        Rollback();
    } catch (...) {
        // A destructor reports nothing; Close is the place that raises.
    }
}

// To be called after Commit or Rollback. It reports an unfinished transaction by throwing, which
// the destructor cannot do.
void TVellumTransaction::Close()
{
    if (!finished_) throw EVellumException(10819, "Transaction is not finished");
}

// Runs the action once for each table on which the session has a cursor, however many cursors
// there are. The tables are collected under the database lock and the action runs after it is
// released, so it may take other locks or use the table list. The tables must stay alive
// meanwhile.
void TVellumTransaction::ForEachSessionTable(const std::function<void(TVellumTableData*)>& action)
{
    std::vector<TVellumTableData*> tables;
    database_->Lock();
    for (TVellumTableData* table : database_->Tables) {
        if (!table) continue;
        for (TVellumCursor* cursor : table->Cursors())
            if (cursor->SessionIDOrNone() == sessionID_) {
                tables.push_back(table);
                break;
            }
    }
    database_->Unlock();
    for (TVellumTableData* table : tables) action(table);
}

// Works like ForEachSessionTable but reaches every cursor of the session. The action must not
// destroy cursors that are still to come in the collected list.
void TVellumTransaction::ForEachSessionCursor(const std::function<void(TVellumCursor*)>& action)
{
    std::vector<TVellumCursor*> cursors;
    database_->Lock();
    for (TVellumTableData* table : database_->Tables)
        if (table)
            for (TVellumCursor* cursor : table->Cursors())
                if (cursor->SessionIDOrNone() == sessionID_) cursors.push_back(cursor);
    database_->Unlock();
    for (TVellumCursor* cursor : cursors) action(cursor);
}

// Locks a table for the transaction and notes it under the upper-cased name, so different
// spellings share one item. Exclusive takes one X lock; otherwise IS comes first and then S. The
// item stays in the list even if a lock is refused, so ReleaseLocks covers what was obtained
// before.
void TVellumTransaction::LockTable(const std::string& tableName, bool exclusive)
{
    const std::string upper = tw::AnsiUpperCase(tableName);
    TVellumTableLockItemForSession* item = nullptr;
    for (auto& existing : tableLocks_)
        if (existing.TableName == upper) item = &existing;
    if (!item) {
        tableLocks_.push_back(TVellumTableLockItemForSession{upper});
        item = &tableLocks_.back();
    }
    const char* text = "Error - cannot lock table in '%s' mode, table name = '%s'";
    if (exclusive) {
        if (!database_->LockTable(upper, sessionID_, *item, 5)) throw EVellumException(10827, text, {"X", tableName});
    } else {
        if (!database_->LockTable(upper, sessionID_, *item, 0)) throw EVellumException(10828, text, {"IS", tableName});
        if (!database_->LockTable(upper, sessionID_, *item, 1)) throw EVellumException(10829, text, {"S", tableName});
    }
}

void TVellumTransaction::ReleaseLocks()
{
    std::vector<TVellumTableLockItemForSession> locks;
    // The list is emptied before anything is unlocked, so a second call finds nothing and does not
    // release a lock twice.
    locks.swap(tableLocks_);
    for (auto& item : locks)
        if (!database_->UnlockTable(item.TableName, sessionID_, item))
            throw EVellumException(10825, "Cannot unlock table '%s' in transaction", {item.TableName});
}

// Finishes the transaction: first the remaining locks, then the tables, then the page store for
// this session, and last the locks are released. Other sessions get at the tables only after the
// pages are committed. The store is flushed only if asked for.
void TVellumTransaction::Commit(bool flush)
{
    for (auto& item : tableLocks_)
        if (item.Counters[3] > 0 && !database_->LockTable(item.TableName, sessionID_, item, 3)) {
            // Rollback empties tableLocks_, over which this loop runs, so the throw has to follow
            // at once.
            Rollback();
            throw EVellumException(10826, "Commit operation failed - rollback called. Some of modified tables are "
                                          "locked by other sessions");
        }
    try {
        ForEachSessionTable([&](TVellumTableData* table) { table->CommitTransaction(sessionID_); });
        if (database_->PageStore) {
            database_->PageStore->CommitSession(sessionID_);
            if (flush) database_->PageStore->Flush();
        }
    } catch (...) {
        // Some tables may be committed already, so the transaction counts as finished and the
        // destructor does not try to roll back. An error while releasing locks is dropped in
        // favour of the first one.
        finished_ = true;
        try {
            ReleaseLocks();
        } catch (...) {
        }
        throw;
    }
    finished_ = true;
    ReleaseLocks();
}

// Undoes the session's work in the reverse order of Commit: the pages go back first, so the tables
// roll back on top of restored pages, and the cursors return to their saved positions last.
// Positions and locks are also dealt with when a step throws.
void TVellumTransaction::Rollback()
{
    try {
        if (database_->PageStore) database_->PageStore->RollbackSession(sessionID_);
        ForEachSessionTable([&](TVellumTableData* table) { table->RollbackTransaction(sessionID_); });
    } catch (...) {
        ForEachSessionCursor([](TVellumCursor* cursor) { cursor->RestorePosition(); });
        finished_ = true;
        try {
            ReleaseLocks();
        } catch (...) {
        }
        throw;
    }
    ForEachSessionCursor([](TVellumCursor* cursor) { cursor->RestorePosition(); });
    // Set before the locks are released, so an error from ReleaseLocks does not make the
    // destructor roll back again.
    finished_ = true;
    ReleaseLocks();
}

// ---------------------------------------------------------------------------------------------
// Record-field helpers

bool GetRecordFieldData(int32_t fieldNo, const TVellumFieldDefs& defs, void* destination, const void* recordBuffer)
{
    // The number and the buffer are checked before the null bit is read.
    if (fieldNo < 0 || fieldNo >= defs.Count())
        throw EVellumException(10000, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, defs.Count()});
    if (!recordBuffer) throw EVellumException(10003, "Nil pointer occured");
    // A null field gives false and leaves the destination untouched. Without a destination the
    // call is just a test for null.
    if (GetBufferBit(fieldNo, recordBuffer)) return false;
    if (!destination) return true;
    const TVellumFieldDef* field = defs.Field(fieldNo);
    // Only says that the BLOB is not null. The record holds a handle, which GetBlobHandle and the
    // registry turn into the data.
    if (IsBLOBType(field->FieldType)) return true;
    const auto* source = static_cast<const uint8_t*>(recordBuffer) + field->BufferOffset;
    if (IsStringType(field->FieldType)) {
        // Wide text is not copied: the destination receives a pointer into the record buffer,
        // which is good only while that buffer exists and is unchanged. Narrow text below is
        // copied.
        if (IsWideFieldType(field->FieldType)) {
            *static_cast<const char16_t**>(destination) = reinterpret_cast<const char16_t*>(source);
            return true;
        }
        // Up to the terminator, never past the field.
        size_t limit = field->DataSize > 0 ? static_cast<size_t>(field->DataSize - 1) : 0;
        // With a DataSize of 11 at most 10 characters are copied and a terminator is added, so a
        // destination of DataSize bytes is enough even if the stored text has no terminator.
        size_t length = strnlen(reinterpret_cast<const char*>(source), limit);
        std::memcpy(destination, source, length);
        static_cast<uint8_t*>(destination)[length] = 0;
        return true;
    }
    std::memcpy(destination, source, static_cast<size_t>(field->DataSize));
    return true;
}

void SetRecordFieldData(int32_t fieldNo, const TVellumFieldDefs& defs, const void* value, void* recordBuffer)
{
    if (fieldNo < 0 || fieldNo >= defs.Count())
        throw EVellumException(10004, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, defs.Count()});
    if (!recordBuffer) throw EVellumException(10003, "Nil pointer occured");
    // A null value only sets the null bit. The old bytes stay in the buffer, so the bit has to be
    // checked before the field is read.
    if (!value) {
        SetBufferBit(true, fieldNo, recordBuffer);
        return;
    }
    SetBufferBit(false, fieldNo, recordBuffer);
    const TVellumFieldDef* field = defs.Field(fieldNo);
    auto* target = static_cast<uint8_t*>(recordBuffer) + field->BufferOffset;
    // Other types are copied at their full DataSize, so the value must point to at least that many
    // bytes.
    if (!IsStringType(field->FieldType)) {
        std::memcpy(target, value, static_cast<size_t>(field->DataSize));
        return;
    }
    const bool wide = IsWideFieldType(field->FieldType);
    const int64_t terminator = wide ? 2 : 1;
    // The length is in bytes for both kinds of text: three wide characters count as 6. The value
    // must end with a terminator, as that is how its length is found.
    int64_t length = wide ? static_cast<int64_t>(std::char_traits<char16_t>::length(static_cast<const char16_t*>(value))) * 2
                          : static_cast<int64_t>(std::strlen(static_cast<const char*>(value)));
    // An empty string is stored as null, so the two cannot be told apart when the field is read.
    if (length == 0) {
        SetBufferBit(true, fieldNo, recordBuffer);
        return;
    }
    if (length + terminator > field->DataSize) {
        // Cuts the text so that its terminator fits. In a narrow field of 6 bytes, abcdefgh
        // becomes abcde. If the cut falls inside a UTF-8 character, it moves back: abcd followed
        // by a two-byte character is cut at 5, finds a continuation byte there and ends at 4. Wide
        // text is cut to an even length, so 7 bytes hold 4 bytes of text.
        length = std::max<int64_t>(field->DataSize - terminator, 0);
        if (wide) {
            length &= ~int64_t{1};
        } else {
            // Never split a UTF-8 sequence.
            const auto* text = static_cast<const uint8_t*>(value);
            while (length > 0 && (text[length] & 0xC0) == 0x80) --length;
        }
    }
    std::memcpy(target, value, static_cast<size_t>(length));
    // One zero byte for narrow text, two for wide. Bytes behind the terminator keep what they held
    // before, so comparing whole fields byte by byte can tell equal texts apart.
    std::memset(target + length, 0, static_cast<size_t>(terminator));
}

} // namespace vellum
