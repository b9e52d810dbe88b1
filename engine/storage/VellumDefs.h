// Metadata definitions of a table (fields, indexes, constraints, sequences), the lists that own
// them, and their stored forms inside a table stream.
#pragma once

#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumVariant.h"
#include "platform/SmallList.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellum {

// Longest name a definition can store: names are kept in short strings (a length byte and
// the characters) inside table files.
inline constexpr int32_t MaxDefNameLength = 255;
// A name cut to MaxDefNameLength bytes, never inside a UTF-8 character.
std::string CutDefName(std::string_view name);

// The definitions version: rises with every change to the definitions a table keeps (its
// managers' lists, see TVellumMetaObjectDefs::TrackChanges, and the structure operations that
// change their items in place). A copy taken at one version is still the table's while the
// version stays; one counter for all tables, as a change to one table can reach into others
// (foreign keys, renames). Thread-safe.
uint64_t DefinitionsVersion();
void DefinitionsChanged();

// Raises the definitions version when it goes, also on a failure: a structure operation that
// changes definitions in place holds one.
class TVellumDefinitionsChange {
public:
    TVellumDefinitionsChange() = default;
    ~TVellumDefinitionsChange() { DefinitionsChanged(); }
    TVellumDefinitionsChange(const TVellumDefinitionsChange&) = delete;
    TVellumDefinitionsChange& operator=(const TVellumDefinitionsChange&) = delete;
};

// Room in place for the first few items of a list that owns its items: such lists mostly hold a
// few items for a short while (a statement's copies of a table's definitions), where a heap block
// for each would cost more than the rest of the copy. The list hands over the room, which lives
// as long as the list does; an item made here is freed here.
class TVellumItemSlots {
public:
    void SetRoom(void* room, size_t slotSize, uint8_t slotCount)
    {
        room_ = static_cast<std::byte*>(room);
        slotSize_ = slotSize;
        slotCount_ = slotCount < 8 ? slotCount : 8;
    }
    // A T in a free slot, or from the heap when they are all taken.
    template <class T> T* Make()
    {
        void* slot = Take();
        if (!slot) return new T();
        try {
            return new (slot) T();
        } catch (...) {
            GiveBack(slot);
            throw;
        }
    }
    // Destroys an item made by Make (or with new).
    template <class T> void Free(T* item) noexcept
    {
        if (Holds(item)) {
            item->~T();
            GiveBack(item);
        } else {
            delete item;
        }
    }

private:
    void* Take()
    {
        for (uint8_t i = 0; i < slotCount_; ++i) {
            if (used_ & (1u << i)) continue;
            used_ = static_cast<uint8_t>(used_ | (1u << i));
            return room_ + i * slotSize_;
        }
        return nullptr;
    }
    bool Holds(const void* p) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const auto room = reinterpret_cast<std::uintptr_t>(room_);
        return p && room_ && at >= room && at < room + slotCount_ * slotSize_;
    }
    void GiveBack(const void* p)
    {
        const auto offset = reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(room_);
        used_ = static_cast<uint8_t>(used_ & ~(1u << (offset / slotSize_)));
    }

    std::byte* room_ = nullptr;
    size_t slotSize_ = 0;
    uint8_t slotCount_ = 0;
    uint8_t used_ = 0;  // a bit per slot
};

// Constraint kinds as they are stored in front of each constraint.
inline constexpr uint8_t ckPrimary = 0;
inline constexpr uint8_t ckForeignKey = 1;
inline constexpr uint8_t ckUnique = 2;
inline constexpr uint8_t ckNotNull = 3;
inline constexpr uint8_t ckCheck = 4;
inline constexpr uint8_t ckForeignKeyAction = 5;

// Foreign key action codes (delete and update) and match types.
inline constexpr uint8_t fkaNone = 0;
inline constexpr uint8_t fkaCascade = 1;
inline constexpr uint8_t fkaSetNull = 2;
inline constexpr uint8_t fkaSetDefault = 3;
inline constexpr uint8_t fkaNoAction = 4;
inline constexpr uint8_t fkmNone = 0;
inline constexpr uint8_t fkmFull = 1;
inline constexpr uint8_t fkmPartial = 2;

// ---------------------------------------------------------------------------------------------
// Definitions

class TVellumMetaObjectDef {
public:
    TVellumMetaObjectDef() = default;
    virtual ~TVellumMetaObjectDef() = default;
    TVellumMetaObjectDef(const TVellumMetaObjectDef&) = delete;
    TVellumMetaObjectDef& operator=(const TVellumMetaObjectDef&) = delete;

    // Copies from a definition of the same class (the parts a different class shares with
    // this one are copied, nothing else).
    virtual void Assign(const TVellumMetaObjectDef& source);
    virtual void LoadFromStream(tw::TStream& stream);
    virtual void SaveToStream(tw::TStream& stream) const;

    std::string Name;
    int32_t ObjectID = -1;
};

class TVellumFieldDef : public TVellumMetaObjectDef {
public:
    TVellumFieldDef();
    ~TVellumFieldDef() override;

    void Assign(const TVellumMetaObjectDef& source) override;
    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream) const override;

    // Stores the field type and its base data type; raises 30007 for a type without one.
    void SetFieldType(uint8_t fieldType, int32_t size);
    // DataSize from the base type and size; StoredSize 6 for out-of-line (BLOB, varchar) types.
    void CalcDataSize();

    uint8_t BaseDataType = 0;
    uint8_t FieldType = 0;
    int32_t Size = 0;
    int32_t StoredSize = 0;
    int32_t DataSize = 0;
    int32_t StoredOffset = 0;
    int32_t BufferOffset = 0;
    int32_t TableFieldNo = 0;
    int32_t SequenceObjectID = -1;
    TVellumVariant DefaultValue;
    uint8_t BLOBCompressionAlgorithm = 0;
    uint8_t BLOBCompressionMode = 0;
    int32_t BLOBBlockSize = 102400;
    int64_t AutoincIncrement = 1;
    int64_t AutoincInitialValue = 0;
    int64_t AutoincMinValue = 0;   // 0: no minimum
    int64_t AutoincMaxValue = std::numeric_limits<int64_t>::max();  // largest: no maximum
    bool AutoincCycled = false;
    double FormatVersion = 0.0;   // handed down by the owning list
    // The label a cursor's projection shows the field under (empty: its name); never stored.
    std::string DisplayName;
};

class TVellumIndexColumn {
public:
    std::string FieldName;
    bool Descending = false;
    bool CaseInsensitive = false;
};

class TVellumIndexDef : public TVellumMetaObjectDef {
public:
    TVellumIndexDef();
    ~TVellumIndexDef() override;

    void Assign(const TVellumMetaObjectDef& source) override;
    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream) const override;

    // Column at a position; raises EListError outside 0..ColumnCount-1.
    TVellumIndexColumn& Column(int32_t position);
    const TVellumIndexColumn& Column(int32_t position) const;
    int32_t ColumnCount() const { return static_cast<int32_t>(Columns.size()); }
    // Growing adds empty columns, shrinking drops the columns beyond n.
    void SetColumnCount(int32_t n);

    uint8_t IndexKind = 0;
    std::vector<TVellumIndexColumn> Columns;   // in key order
    bool Unique = false;
    bool Primary = false;
    int32_t RootPageNo = -1;
    bool Temporary = false;   // never stored; cleared on read
};

class TVellumSequenceDef : public TVellumMetaObjectDef {
public:
    TVellumSequenceDef() = default;

    void Assign(const TVellumMetaObjectDef& source) override;
    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream) const override;
    // Steps the sequence; 30009 past the maximum of a sequence that does not cycle.
    virtual int64_t NextValue();

    uint8_t DataType = 11;
    int64_t MinValue = 0;
    int64_t MaxValue = 4294967295LL;
    int64_t CurrentValue = 0;
    int64_t Increment = 1;
    bool Cycled = true;
};

// One column of a UNIQUE, PRIMARY KEY, FOREIGN KEY or foreign-key action constraint.
struct TVellumConstraintColumn {
    std::string FieldName;
    int32_t FieldObjectID = 0;
};

class TVellumConstraintDef : public TVellumMetaObjectDef {
public:
    void Assign(const TVellumMetaObjectDef& source) override;

    uint8_t Kind = 0;

protected:
    explicit TVellumConstraintDef(uint8_t kind) : Kind(kind) {}
};

// NOT NULL on one field. Pair 1 is carried without a role; pair 2 names the table.
class TVellumConstraintDefNotNull : public TVellumConstraintDef {
public:
    TVellumConstraintDefNotNull();

    void Assign(const TVellumMetaObjectDef& source) override;
    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream) const override;

    std::string Pair1Name;
    int32_t Pair1ObjectID = 0;
    std::string TableName;
    int32_t TableObjectID = 0;
    std::string FieldName;
    int32_t FieldObjectID = 0;
};

// Range check on one field; a NULL bound means no bound on that side.
class TVellumConstraintDefCheck : public TVellumConstraintDef {
public:
    TVellumConstraintDefCheck();
    ~TVellumConstraintDefCheck() override;

    void Assign(const TVellumMetaObjectDef& source) override;
    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream) const override;

    std::string Pair1Name;
    int32_t Pair1ObjectID = 0;
    std::string TableName;
    int32_t TableObjectID = 0;
    std::string FieldName;
    int32_t FieldObjectID = 0;
    TVellumVariant MinValue;
    TVellumVariant MaxValue;
};

// UNIQUE; the third pair is the index that enforces it.
class TVellumConstraintDefUnique : public TVellumConstraintDef {
public:
    TVellumConstraintDefUnique() : TVellumConstraintDef(ckUnique) {}

    void Assign(const TVellumMetaObjectDef& source) override;
    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream) const override;

    std::string Pair1Name;
    int32_t Pair1ObjectID = 0;
    std::string TableName;
    int32_t TableObjectID = 0;
    std::string IndexName;
    int32_t IndexObjectID = 0;
    std::vector<TVellumConstraintColumn> Columns;

protected:
    explicit TVellumConstraintDefUnique(uint8_t kind) : TVellumConstraintDef(kind) {}
};

class TVellumConstraintDefPrimary : public TVellumConstraintDefUnique {
public:
    TVellumConstraintDefPrimary() : TVellumConstraintDefUnique(ckPrimary) {}
};

// The referenced table's record of a foreign key. Pair 1 is the other table (the referencing
// one here, the referenced one in a FOREIGN KEY), pair 2 the companion constraint there.
class TVellumConstraintDefForeignKeyAction : public TVellumConstraintDef {
public:
    TVellumConstraintDefForeignKeyAction() : TVellumConstraintDef(ckForeignKeyAction) {}

    void Assign(const TVellumMetaObjectDef& source) override;
    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream) const override;

    std::string OtherTableName;
    int32_t OtherTableObjectID = 0;
    std::string CompanionName;
    int32_t CompanionObjectID = 0;
    uint8_t DeleteAction = fkaNone;
    uint8_t UpdateAction = fkaNone;
    uint8_t MatchType = fkmNone;
    std::vector<TVellumConstraintColumn> Columns;

protected:
    explicit TVellumConstraintDefForeignKeyAction(uint8_t kind) : TVellumConstraintDef(kind) {}
};

class TVellumConstraintDefForeignKey : public TVellumConstraintDefForeignKeyAction {
public:
    TVellumConstraintDefForeignKey() : TVellumConstraintDefForeignKeyAction(ckForeignKey) {}
};

// ---------------------------------------------------------------------------------------------
// Lists: each owns its definitions and keeps them in insertion order.

class TVellumMetaObjectDefs {
public:
    TVellumMetaObjectDefs() = default;
    virtual ~TVellumMetaObjectDefs();
    TVellumMetaObjectDefs(const TVellumMetaObjectDefs&) = delete;
    TVellumMetaObjectDefs& operator=(const TVellumMetaObjectDefs&) = delete;

    int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
    int32_t Count() const { return GetCount(); }
    // Appends and returns the position.
    virtual int32_t AddObject(std::unique_ptr<TVellumMetaObjectDef> item);
    // Creates a definition of the list's kind and appends it; 30339 where the list has none.
    virtual TVellumMetaObjectDef* InternalAddCreated();
    virtual void LoadFromStream(tw::TStream& stream);
    virtual void SaveToStream(tw::TStream& stream) const;
    // Copies the source's items; 10424 on a second item of the same name (the list then holds
    // the copies made before it). Items the list holds already at the same positions, of the
    // source item's class, take the copies in place.
    virtual void Assign(const TVellumMetaObjectDefs& source);
    virtual void Delete(int32_t position);
    virtual void Insert(int32_t position, std::unique_ptr<TVellumMetaObjectDef> item);
    virtual void Move(int32_t currentPosition, int32_t newPosition);
    virtual void Clear();
    // Makes every change of the list raise the definitions version: for the lists a table
    // keeps as its own definitions.
    void TrackChanges() { tracked_ = true; }

    // Position out of range: EListError.
    TVellumMetaObjectDef* Item(int32_t position) const
    {
        if (static_cast<size_t>(position) >= items_.size()) CheckPosition(position, Count());
        return items_[static_cast<size_t>(position)];
    }
    // Replaces (and frees) the item at a position.
    void SetItem(int32_t position, std::unique_ptr<TVellumMetaObjectDef> item);

    // Names compare ignoring case.
    int32_t IndexOfName(std::string_view name) const;
    TVellumMetaObjectDef* FindByName(std::string_view name) const;
    int32_t IndexOfID(int32_t objectID) const;
    TVellumMetaObjectDef* FindByID(int32_t objectID) const;

    // Item count last read from a stream.
    int32_t StreamItemCount = 0;

protected:
    virtual const char* ClassName() const { return "TVellumMetaObjectDefs"; }
    // Fewest bytes one item of this list can take in a stream; bounds a stored item count.
    virtual int64_t MinStoredItemSize() const;
    // Whether an item is of the class InternalAddCreated makes: such an item can take a copy in
    // place of a new one. A new one has the defaults of what the copy leaves out: see ResetForCopy.
    virtual bool IsOwnKind(const TVellumMetaObjectDef&) const { return false; }
    virtual void ResetForCopy(TVellumMetaObjectDef&) const {}
    // Reads the int32 item count and checks it against the bytes left.
    int32_t ReadItemCount(tw::TStream& stream, int32_t code);
    void CheckPosition(int32_t position, int32_t limit) const;
    void Changed() const
    {
        if (tracked_) DefinitionsChanged();
    }

    // Room in place for the first items the list makes itself (MakeItem): a derived list that
    // hands it over frees its items in its own destructor (FreeItems) while the room is there.
    TVellumItemSlots home_;
    template <class T> T* MakeItem() { return home_.Make<T>(); }
    // Appends an item the list made; frees it when the append fails.
    void AppendMade(TVellumMetaObjectDef* item);
    void FreeItem(TVellumMetaObjectDef* item) noexcept { home_.Free(item); }
    // Removes and frees the last items until count are left; no change is reported.
    void TrimTo(size_t count) noexcept
    {
        if (items_.size() > count) FreeItemsFrom(count);
    }
    void FreeItems() noexcept { TrimTo(0); }

    // Owned; the pointers to the first few in place.
    tw::TSmallList<TVellumMetaObjectDef*, 4> items_;

private:
    void FreeItemsFrom(size_t count) noexcept;

    bool tracked_ = false;
};

class TVellumFieldDefs : public TVellumMetaObjectDefs {
public:
    TVellumFieldDefs() { home_.SetRoom(room_, sizeof(TVellumFieldDef), RoomSlots); }
    ~TVellumFieldDefs() override { FreeItems(); }

    TVellumFieldDef* Field(int32_t position) const { return static_cast<TVellumFieldDef*>(Item(position)); }
    TVellumFieldDef* Add();
    TVellumFieldDef* FindByName(std::string_view name) const;
    TVellumMetaObjectDef* InternalAddCreated() override;
    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream) const override;
    // Null bitmap size, then each field's stored and buffer offsets; sets the summaries.
    void CalcRecordLayout();

    bool HasBLOBOrVarStringFields = false;
    bool HasAutoincFields = false;
    bool HasDefaultValues = false;
    double FormatVersion = 0.0;

protected:
    const char* ClassName() const override { return "TVellumFieldDefs"; }
    int64_t MinStoredItemSize() const override;
    bool IsOwnKind(const TVellumMetaObjectDef& item) const override;
    void ResetForCopy(TVellumMetaObjectDef& item) const override;

private:
    // A statement copies the field lists of the tables it reads, which mostly have a few fields.
    static constexpr uint8_t RoomSlots = 2;
    alignas(TVellumFieldDef) std::byte room_[RoomSlots * sizeof(TVellumFieldDef)];
};

class TVellumIndexDefs : public TVellumMetaObjectDefs {
public:
    TVellumIndexDef* GetItem(int32_t position) const { return static_cast<TVellumIndexDef*>(Item(position)); }
    void SetItem(int32_t position, std::unique_ptr<TVellumIndexDef> item);
    TVellumIndexDef* Add();
    TVellumIndexDef* FindByName(std::string_view name) const;
    TVellumIndexDef* FindPrimary() const;
    // Object id of the first index whose leading columns match; -1 when none. The option
    // lists hold "ASC"/"DESC" and "CASE"/"NO_CASE" (anything else: either).
    int32_t FindIndexByColumns(const std::vector<std::string>* fieldNames,
                               const std::vector<std::string>* ascDescList,
                               const std::vector<std::string>* caseList) const;
    TVellumMetaObjectDef* InternalAddCreated() override;
    void SaveToStream(tw::TStream& stream) const override;

protected:
    const char* ClassName() const override { return "TVellumIndexDefs"; }
    int64_t MinStoredItemSize() const override;
    bool IsOwnKind(const TVellumMetaObjectDef& item) const override;
};

class TVellumConstraintDefs : public TVellumMetaObjectDefs {
public:
    TVellumConstraintDef* Constraint(int32_t position) const { return static_cast<TVellumConstraintDef*>(Item(position)); }
    TVellumConstraintDefPrimary* AddPrimary();
    TVellumConstraintDefForeignKey* AddForeignKey();
    TVellumConstraintDefUnique* AddUnique();
    TVellumConstraintDefNotNull* AddNotNull();
    TVellumConstraintDefCheck* AddCheck();
    TVellumConstraintDefForeignKeyAction* AddForeignKeyAction();
    // Creates through the add operation of a kind; nullptr for a kind outside 0..5.
    TVellumConstraintDef* AddOfKind(uint8_t kind);

    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream) const override;
    void Assign(const TVellumMetaObjectDefs& source) override;

    // Whether some foreign-key action would act on a delete / an update (code other than 4).
    bool HasDeleteActions() const;
    bool HasUpdateActions() const;

    bool HasForeignKeys = false;
    bool HasForeignKeyActions = false;

protected:
    const char* ClassName() const override { return "TVellumConstraintDefs"; }
    int64_t MinStoredItemSize() const override;
};

class TVellumSequenceDefs : public TVellumMetaObjectDefs {
public:
    TVellumSequenceDef* Sequence(int32_t position) const { return static_cast<TVellumSequenceDef*>(Item(position)); }
    TVellumSequenceDef* Add();
    TVellumMetaObjectDef* InternalAddCreated() override;
    // The count alone: the table stream moves the sequence definitions itself.
    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream) const override;

protected:
    const char* ClassName() const override { return "TVellumSequenceDefs"; }
    int64_t MinStoredItemSize() const override;
    bool IsOwnKind(const TVellumMetaObjectDef& item) const override;
};

// Appends a PRIMARY KEY (index marked primary) or UNIQUE (marked unique) constraint made from
// the index: named like the index, naming the index and its object id, one column per index
// column. Returns nullptr and changes nothing for any other index.
TVellumConstraintDef* IndexDefToPrimaryOrUniqueConstraint(const TVellumIndexDef& indexDef,
                                                          TVellumConstraintDefs& constraints);

} // namespace vellum
