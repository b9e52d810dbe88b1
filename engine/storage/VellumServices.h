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
#include "platform/Exceptions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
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
// Engine-side definition lists of a table component

// One engine field definition of a table component.
struct TVellumAdvFieldDef {
    std::string Name;
    uint8_t FieldType = 0;
    uint8_t Required = 0;
    int32_t Size = 0;
    std::unique_ptr<TVellumVariant> DefaultValue;
    std::unique_ptr<TVellumVariant> MinValue;
    std::unique_ptr<TVellumVariant> MaxValue;
    int64_t Increment = 1;
    int64_t InitialValue = 0;
    int64_t SequenceMin = 0;
    int64_t SequenceMax = 0;
    uint8_t Cycled = 0;
    uint8_t BLOBCompressionAlgorithm = 0;
    uint8_t BLOBCompressionMode = 0;
    int32_t BLOBBlockSize = 0;
};

class TVellumAdvFieldDefs {
public:
    virtual ~TVellumAdvFieldDefs() = default;
    // A new definition appended: empty name, field type 0, size 0, default BLOB settings.
    virtual TVellumAdvFieldDef* Add() = 0;
    // The definition whose name equals name ignoring case, or nullptr.
    virtual TVellumAdvFieldDef* Find(const std::string& name) = 0;
    virtual void Delete(const std::string& name) = 0;
    virtual void Clear() = 0;
    virtual TVellumAdvFieldDef* Field(int32_t position) = 0;
    virtual int32_t Count() const = 0;
};

struct TVellumForeignKeyDef {
    std::string Name;
    uint8_t Match = 0;         // 0 none, 1 FULL, 2 PARTIAL
    uint8_t DeleteAction = 0;  // 0 none given, 1 CASCADE, 2 SET NULL, 3 SET DEFAULT, 4 NO ACTION
    uint8_t UpdateAction = 0;
    std::string ReferencedTable;
    std::string Fields;        // names separated by ";"
};

class TVellumForeignKeyDefs {
public:
    virtual ~TVellumForeignKeyDefs() = default;
    virtual TVellumForeignKeyDef* Add() = 0;
    // Replaces the list with copies of the source's definitions.
    virtual void Assign(const TVellumForeignKeyDefs& source) = 0;
    virtual int32_t Count() const = 0;
    virtual TVellumForeignKeyDef* Item(int32_t position) = 0;
};

// ---------------------------------------------------------------------------------------------
// Sessions

// The local session: a TVellumBaseSession connected to "MEMORY" or "TEMP". Starting a
// transaction in either raises 10831; InTransaction is therefore always false here.
class TVellumLocalSessionService : public TVellumBaseSession {
public:
    // The database the session is connected to; nullptr while not connected.
    virtual TVellumDatabaseData* Database() = 0;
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
    virtual bool Eof() = 0;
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

    // Definitions read and refilled before CreateTable.
    virtual TVellumAdvFieldDefs& AdvFieldDefs() = 0;
    virtual TVellumIndexDefs& AdvIndexDefs() = 0;
    virtual TVellumForeignKeyDefs& ForeignKeyDefs() = 0;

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

// True when some field is VARCHAR or WIDEVARCHAR.
inline bool HasVarLengthStringField(TVellumAdvFieldDefs& defs)
{
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (IsVarStringFieldType(defs.Field(i)->FieldType)) return true;
    return false;
}

} // namespace vellum
