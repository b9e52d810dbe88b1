// What the storage, cursor and SQL layers use of the engine's dataset components (sessions,
// tables, queries and their definition lists). The dataset layer implements these classes and
// installs one factory; the engine creates and drives components only through them.
//
// Every operation may raise the dataset framework's own error (tw::EDatabaseError) where a
// component is misused, and passes engine errors (EVellumException) on unchanged.
#pragma once

#include "engine/storage/VellumBase.h"
#include "engine/storage/VellumCursor.h"
#include "engine/storage/VellumDefs.h"
#include "engine/storage/VellumTypes.h"
#include "platform/DataSetDefs.h"
#include "platform/SmallList.h"
#include "platform/Exceptions.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw {
class TStream;
}

namespace vellum {

class TVellumVariant;
class TVellumExpression;
class TVellumRecordBitmap;
class TVellumDatabaseData;
class TVellumSQLParams;

// Field type of a BLOB parameter of the dataset framework (ftBlob, ftGraphic) and the like are
// the platform's tw::TFieldType; the engine sees parameters through TVellumSQLParams.

// ---------------------------------------------------------------------------------------------
// Engine-side definition lists of a table component: everything the engine keeps about a field
// or a foreign key that the platform's field definitions cannot hold. The table component makes
// tables from them and reads them back; CREATE TABLE and ALTER TABLE fill them.

class TVellumAdvFieldDef {
public:
    TVellumAdvFieldDef();
    ~TVellumAdvFieldDef();
    TVellumAdvFieldDef(const TVellumAdvFieldDef&) = delete;
    TVellumAdvFieldDef& operator=(const TVellumAdvFieldDef&) = delete;
    // Copies every member; the values into this definition's own value objects.
    void Assign(const TVellumAdvFieldDef& source);

    std::string Name;
    uint8_t DataType = 0;  // engine field type
    bool Required = false;
    int32_t Size = 0;
    // NULL unless set; a minimum or maximum that is not NULL becomes a CHECK on the field.
    TVellumVariant DefaultValue;
    TVellumVariant MinValue;
    TVellumVariant MaxValue;
    // The sequence of an autoinc field.
    int64_t AutoincIncrement = 1;
    int64_t AutoincInitialValue = 0;
    int64_t AutoincMinValue = 0;
    int64_t AutoincMaxValue = INT64_MAX;
    bool AutoincCycled = false;
    uint8_t BlobCompressionAlgorithm = 0;  // 0 NONE, 1 ZLIB, 2 BZIP, 3 PPM
    uint8_t BlobCompressionMode = 0;
    int32_t BlobBlockSize = 102400;
};

// The field definitions in field order; owns them.
class TVellumAdvFieldDefs {
public:
    TVellumAdvFieldDefs() { home_.SetRoom(room_, sizeof(TVellumAdvFieldDef), RoomSlots); }
    ~TVellumAdvFieldDefs() { Clear(); }
    TVellumAdvFieldDefs(const TVellumAdvFieldDefs&) = delete;
    TVellumAdvFieldDefs& operator=(const TVellumAdvFieldDefs&) = delete;

    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    // Outside the list: tw::EListError.
    TVellumAdvFieldDef* Field(int32_t index) const;
    // A new definition with the defaults above, appended.
    TVellumAdvFieldDef* Add();
    // The first definition of that name ignoring case; nullptr when none.
    TVellumAdvFieldDef* Find(std::string_view name) const;
    // Frees the first definition of that name ignoring case; none raises 30349 "Field '%s' not
    // found".
    void Delete(std::string_view name);
    void Clear();
    // Clears, then appends a copy of each of the source's definitions.
    void Assign(const TVellumAdvFieldDefs& source);

private:
    // Every dataset's open fills one; most hold a few definitions, made in place.
    static constexpr uint8_t RoomSlots = 2;
    tw::TSmallList<TVellumAdvFieldDef*, 2> items_;  // owned
    TVellumItemSlots home_;
    alignas(TVellumAdvFieldDef) std::byte room_[RoomSlots * sizeof(TVellumAdvFieldDef)];
};

// True when some field is VARCHAR or WIDEVARCHAR.
bool HasVarLengthStringField(const TVellumAdvFieldDefs& defs);

class TVellumForeignKeyDef {
public:
    // Copies every member.
    void Assign(const TVellumForeignKeyDef& source) { *this = source; }

    std::string Name;
    uint8_t MatchType = 0;     // 0 not given, 1 MATCH FULL, 2 MATCH PARTIAL
    uint8_t DeleteAction = 0;  // 0 not given, 1 CASCADE, 2 SET NULL, 3 SET DEFAULT, 4 NO ACTION
    uint8_t UpdateAction = 0;
    std::string ReferencedTableName;
    std::string ColumnNames;  // separated by ";"
};

// The foreign-key definitions of a table; owns them.
class TVellumForeignKeyDefs {
public:
    TVellumForeignKeyDefs() = default;
    TVellumForeignKeyDefs(const TVellumForeignKeyDefs&) = delete;
    TVellumForeignKeyDefs& operator=(const TVellumForeignKeyDefs&) = delete;

    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    // nullptr outside 0 .. Count() - 1.
    TVellumForeignKeyDef* Items(int32_t index) const;
    TVellumForeignKeyDef* Add();
    void Clear() { items_.clear(); }
    void Assign(const TVellumForeignKeyDefs& source);

private:
    std::vector<std::unique_ptr<TVellumForeignKeyDef>> items_;
};

// ---------------------------------------------------------------------------------------------
// Sessions

// The local session: a TVellumBaseSession connected to "MEMORY" or "TEMP". Starting a
// transaction in either raises 10831; InTransaction is therefore always false here.
class TVellumLocalSessionService : public TVellumBaseSession {
public:
    // The database the session is connected to; nullptr while not connected.
    virtual TVellumDatabaseData* ConnectedDatabase() = 0;
};

// ---------------------------------------------------------------------------------------------
// Datasets

// The dataset side of a table or query component as the engine drives it.
class TVellumDataSetService {
public:
    virtual ~TVellumDataSetService() = default;

    // Setters require an inactive dataset (the dataset framework's error otherwise).
    virtual void SetDatabaseName(const std::string& name) = 0;
    virtual std::string GetDatabaseName() const = 0;
    virtual void SetSessionName(const std::string& name) = 0;
    virtual std::string GetSessionName() const = 0;
    // True also sets the database name to "MEMORY".
    virtual void SetInMemory(uint8_t inMemory) = 0;
    virtual uint8_t GetInMemory() const = 0;

    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool Active() const = 0;
    virtual void Insert() = 0;
    virtual void Edit() = 0;
    virtual void Post() = 0;
    virtual void Cancel() = 0;
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual void Prior() = 0;
    virtual bool Eof() = 0;
    virtual void Last() = 0;
    virtual bool Bof() = 0;
    virtual int64_t GetRecordCount() = 0;  // 0 when inactive
    virtual bool Locate(const std::string& fieldName, const TVellumVariant& value) = 0;
    virtual int32_t FieldCount() = 0;
    virtual int32_t FieldNoByName(const std::string& name) = 0;  // -1 when none
    // mode: 0 read, 1 write, 2 read and write.
    virtual std::unique_ptr<tw::TStream> CreateBlobStream(int32_t fieldNo, uint8_t mode) = 0;

    // Field access through the cursor (10315, 10316 without a cursor). tableNumbering selects
    // the table's full field list instead of the dataset's own.
    virtual void GetFieldValue(TVellumVariant& value, int32_t fieldNo, bool copy, bool tableNumbering) = 0;
    virtual void SetFieldValue(const TVellumVariant& value, int32_t fieldNo, bool flag) = 0;
    virtual void GetCurrentRecordID(TVellumRecordID& recordID) = 0;  // 11352 without a cursor
    virtual void AcquireTable() = 0;
    virtual void ReleaseTable() = 0;
    // The cursor frees the expression when it closes (10300 without a cursor).
    virtual void SetFilterExpression(TVellumExpression* expression) = 0;
    virtual void SetProjection(const std::vector<std::string>& names, const std::vector<std::string>& displayNames) = 0;
    virtual void BatchUpdate(TVellumRecordBitmap* view, const std::vector<std::string>& columnNames,
                             const std::vector<TVellumVariant*>& values) = 0;
    virtual void BatchDelete(TVellumRecordBitmap* view) = 0;

    // The dataset's cursor; nullptr while it has none.
    virtual TVellumCursor* Cursor() = 0;
};

// A table component.
class TVellumTableService : public virtual TVellumDataSetService {
public:
    virtual void SetTableName(const std::string& name) = 0;
    virtual std::string GetTableName() const = 0;
    virtual void SetTemporary(uint8_t temporary) = 0;  // true also sets the database "TEMP"
    virtual void SetExclusive(uint8_t exclusive) = 0;
    virtual void SetReadOnly(bool readOnly) = 0;
    virtual void SetMemoryTableAllocBy(int32_t step) = 0;
    virtual bool GetExists() = 0;

    // Definitions read and refilled before CreateTable. IndexDefs are the component's own
    // (names, ";"- or ","-separated fields, tw::TIndexOptions), which CreateTable makes the
    // indexes from.
    virtual TVellumAdvFieldDefs& AdvFieldDefs() = 0;
    virtual TVellumIndexDefs& AdvIndexDefs() = 0;
    virtual TVellumForeignKeyDefs& ForeignKeyDefs() = 0;
    virtual tw::TIndexDefs& IndexDefs() = 0;
    // What RestructureTable builds the new table from. Open fills them with the table's own
    // definitions and Close keeps them, so a statement opens and closes, edits, restructures.
    virtual TVellumAdvFieldDefs& RestructureFieldDefs() = 0;
    virtual tw::TIndexDefs& RestructureIndexDefs() = 0;
    virtual TVellumForeignKeyDefs& RestructureForeignKeyDefs() = 0;

    virtual void CreateTable() = 0;
    virtual void DeleteTable(uint8_t cascade) = 0;
    virtual void RenameTable(const std::string& newName) = 0;
    virtual void RenameField(const std::string& oldName, const std::string& newName) = 0;
    virtual void DropConstraint(const std::string& name, bool cascade) = 0;
    virtual bool RestructureTable(std::string& errorText) = 0;
    virtual void AddIndex(const std::string& name, const std::string& fields, const std::string& caseInsensitiveFields,
                          const std::string& descendingFields, uint8_t options) = 0;
    virtual void DeleteIndex(const std::string& name) = 0;
    virtual bool ImportTable(TVellumDataSetService& source, std::string& errorText) = 0;

    virtual void SetIndexName(const std::string& name) = 0;
    virtual std::string GetIndexName() = 0;
    virtual void FindIndexForColumns(const std::vector<std::string>& fields, const std::vector<std::string>& directions,
                                     std::string& indexName, const std::vector<std::string>& cases) = 0;
    virtual void SetKey() = 0;
    virtual bool GotoKey() = 0;
    virtual int64_t GetLastAutoincByName(const std::string& fieldName) = 0;

    virtual void LoadFromFile(const std::string& fileName) = 0;
    virtual void SaveToFile(const std::string& fileName, uint8_t algorithm, int32_t value, uint8_t level) = 0;
    virtual void LoadFromStream(tw::TStream& stream) = 0;
    virtual void SaveToStream(tw::TStream& stream, uint8_t algorithm, int32_t value, uint8_t level) = 0;
};

// A query component.
class TVellumQueryService : public virtual TVellumDataSetService {
public:
    virtual void SetSQL(const std::string& text) = 0;
    virtual TVellumSQLParams& Params() = 0;
    virtual void SetRequestLive(uint8_t requestLive) = 0;
    virtual void Prepare() = 0;
    virtual void ExecSQL() = 0;
    virtual int32_t RowsAffected() = 0;
};

// ---------------------------------------------------------------------------------------------
// Creating components and the helpers the SQL layer calls

class TVellumComponentFactory {
public:
    virtual ~TVellumComponentFactory() = default;
    // A new inactive table in "MEMORY", named "Table" plus a random number; owner may be null.
    virtual std::unique_ptr<TVellumTableService> CreateTable(void* owner) = 0;
    virtual std::unique_ptr<TVellumQueryService> CreateQuery(void* owner) = 0;
    // Appends every record of source to destination field by field; errorLog gets one line per
    // failed record or field, each ending in "\r\n", and stays empty when all were copied.
    virtual void CopyDataSetRecords(TVellumDataSetService& source, TVellumDataSetService& destination,
                                    std::string& errorLog) = 0;
    // The session of that name (the "Default" one for an empty name); nullptr when none.
    virtual TVellumLocalSessionService* FindSession(const std::string& name) = 0;
};

namespace detail {
inline std::atomic<TVellumComponentFactory*>& ComponentFactorySlot()
{
    static std::atomic<TVellumComponentFactory*> slot{nullptr};
    return slot;
}
} // namespace detail

// Installs the factory (nullptr removes it) and returns the one installed before.
inline TVellumComponentFactory* SetComponentFactory(TVellumComponentFactory* factory)
{
    return detail::ComponentFactorySlot().exchange(factory);
}

// The installed factory; raises when the dataset layer has installed none.
inline TVellumComponentFactory& ComponentFactory()
{
    TVellumComponentFactory* factory = detail::ComponentFactorySlot().load();
    if (!factory) throw tw::Exception("The dataset components are not installed");
    return *factory;
}

} // namespace vellum
