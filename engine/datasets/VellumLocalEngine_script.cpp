// The table script of the local cursor: the SQL text, in the engine's own dialect, that
// recreates the cursor's table from its definition copies and its rows.
#include "engine/datasets/VellumLocalEngine.h"

#include "engine/datasets/VellumLocalBLOBStream.h"
#include "engine/sql/VellumExprParser.h"
#include "engine/sql/VellumExpressions.h"
#include "engine/storage/VellumCompression.h"
#include "engine/storage/VellumDateUtils.h"
#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumTypes.h"
#include "engine/storage/VellumVariant.h"
#include "platform/Collation.h"
#include "platform/TextConvert.h"

#include <algorithm>
#include <climits>
#include <limits>

namespace vellum {

namespace {

constexpr const char* CRLF = "\r\n";
// Between the lines of a list: columns, index columns, values.
constexpr const char* LineSeparator = ",\r\n";
// Between the names of a list on one line.
constexpr const char* NameSeparator = ", ";

// A "]" inside a bracketed name is doubled, as the lexer reads it back: a name cannot end its
// brackets early and turn the rest of itself into SQL.
std::string ScriptName(const std::string& name, bool bracketNames)
{
    return bracketNames ? QuoteSQLName(name) : name;
}

std::string IndexColumnItem(const TVellumIndexColumn& column, bool bracketNames)
{
    std::string item = ScriptName(column.FieldName, bracketNames);
    if (column.Descending) item += " DESC";
    if (column.CaseInsensitive) item += " NOCASE";
    return item;
}

// Empty for "no action given": the statement takes no ON DELETE or ON UPDATE without a word.
std::string ActionText(uint8_t action)
{
    switch (action) {
    case fkaCascade: return "CASCADE";
    case fkaSetNull: return "SET NULL";
    case fkaSetDefault: return "SET DEFAULT";
    case fkaNoAction: return "NO ACTION";
    default: return {};
    }
}

std::string MatchText(uint8_t match)
{
    switch (match) {
    case fkmFull: return "MATCH FULL ";
    case fkmPartial: return "MATCH PARTIAL ";
    default: return {};
    }
}

std::string ForeignKeyScript(const TVellumConstraintDefForeignKey& key, bool bracketNames)
{
    std::string text = "FOREIGN KEY " + ScriptName(key.Name, bracketNames) + " (";
    for (size_t i = 0; i < key.Columns.size(); ++i) {
        if (i > 0) text += NameSeparator;
        text += ScriptName(key.Columns[i].FieldName, bracketNames);
    }
    // The referenced table stands in the same database: no MEMORY in front of it.
    text += ") REFERENCES " + ScriptName(key.OtherTableName, bracketNames) + " " + MatchText(key.MatchType);
    if (const std::string action = ActionText(key.DeleteAction); !action.empty()) text += "ON DELETE " + action + " ";
    if (const std::string action = ActionText(key.UpdateAction); !action.empty()) text += "ON UPDATE " + action + " ";
    return text;
}

// Everything of an INSERT up to its first value. Without BLOB data the BLOB fields are left out,
// and a column list names the fields that are written.
std::string InsertHead(const TVellumFieldDefs& fields, const std::string& tableReference, bool withBlobData,
                       bool bracketNames)
{
    std::string columns;
    bool hasBlobs = false;
    for (int32_t i = 0; i < fields.Count(); ++i) hasBlobs = hasBlobs || IsBLOBType(fields.Field(i)->FieldType);
    if (!withBlobData && hasBlobs) {
        columns = "(";
        bool first = true;
        for (int32_t i = 0; i < fields.Count(); ++i) {
            const TVellumFieldDef* field = fields.Field(i);
            if (IsBLOBType(field->FieldType)) continue;
            if (!first) columns += NameSeparator;
            columns += ScriptName(field->Name, bracketNames);
            first = false;
        }
        columns += ") ";
    }
    return "INSERT INTO " + tableReference + " " + columns + "VALUES (" + CRLF;
}

// Lends the cursor a record buffer of its own for a walk over the records; the cursor gets its
// position and its buffer back when the scope ends, however it ends.
class ScriptWalk {
public:
    explicit ScriptWalk(TVellumCursor& cursor) : cursor_(cursor), position_(cursor.GetPosition())
    {
        previous_ = cursor_.RecordBuffer;
        try {
            cursor_.RecordBuffer = cursor_.AllocRecordBuffer();
        } catch (...) {
            TVellumCursor::FreePosition(position_);
            throw;
        }
    }
    ~ScriptWalk()
    {
        try {
            cursor_.FreeRecordBuffer(cursor_.RecordBuffer);
        } catch (...) {
        }
        cursor_.RecordBuffer = previous_;
        cursor_.SetPosition(position_);
        try {
            TVellumCursor::FreePosition(position_);
        } catch (...) {
        }
    }
    ScriptWalk(const ScriptWalk&) = delete;
    ScriptWalk& operator=(const ScriptWalk&) = delete;

private:
    TVellumCursor& cursor_;
    TVellumCursorPosition* position_;
    void* previous_ = nullptr;
};

} // namespace

void TVellumLocalCursor::GetTableScript(bool withCreate, bool withDrop, bool withIndexes, bool withDropIndex,
                                        bool withData, bool withBlobData, bool bracketNames, std::string& script)
{
    std::string text;
    std::string tableReference = ScriptName(TableName, bracketNames);
    if (InMemory) tableReference = "MEMORY " + tableReference;

    if (withCreate) {
        if (withDrop) text += DropTableScript(tableReference);
        text += CreateTableScript(tableReference, bracketNames);
    }
    if (withIndexes)
        for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
            const TVellumIndexDef* index = IndexDefs.GetItem(i);
            // The primary index is part of CREATE TABLE.
            if (index->Primary) continue;
            if (withDropIndex) text += DropIndexScript(*index, tableReference, bracketNames);
            text += CreateIndexScript(*index, tableReference, bracketNames);
        }
    if (withData) {
        // Open BLOB streams of the caller stay as they are: the values are read through streams
        // of the walk's own, so nothing the caller holds is freed under it.
        ScriptWalk walk(*this);
        TVellumVariant value;
        const std::string head = InsertHead(TableFieldDefs, tableReference, withBlobData, bracketNames);
        SetToBegin();
        while (GetRecord(grmNext) == grOK) InsertScript(text, head, withBlobData, value);
    }
    script = std::move(text);
}

std::string TVellumLocalCursor::DropTableScript(const std::string& tableReference) const
{
    return "DROP TABLE " + tableReference + " CASCADE;" + CRLF;
}

std::string TVellumLocalCursor::CreateTableScript(const std::string& tableReference, bool bracketNames) const
{
    std::string text = "CREATE TABLE " + tableReference + " (" + CRLF;
    for (int32_t i = 0; i < TableFieldDefs.Count(); ++i) {
        if (i > 0) text += LineSeparator;
        text += "\t" + FieldScript(*TableFieldDefs.Field(i), bracketNames);
    }
    for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
        const TVellumIndexDef* index = IndexDefs.GetItem(i);
        if (!index->Primary) continue;
        text += std::string(LineSeparator) + "PRIMARY KEY " + ScriptName(index->Name, bracketNames) + " (";
        for (int32_t c = 0; c < index->ColumnCount(); ++c) {
            if (c > 0) text += NameSeparator;
            text += IndexColumnItem(index->Column(c), bracketNames);
        }
        text += ")";
    }
    for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        const TVellumConstraintDef* constraint = ConstraintDefs.Constraint(i);
        if (constraint->Kind != ckForeignKey) continue;
        text += LineSeparator +
                ForeignKeyScript(static_cast<const TVellumConstraintDefForeignKey&>(*constraint), bracketNames);
    }
    return text + CRLF + ");" + CRLF;
}

std::string TVellumLocalCursor::FieldScript(const TVellumFieldDef& field, bool bracketNames) const
{
    std::string line = ScriptName(field.Name, bracketNames);
    if (IsAutoincType(field.FieldType)) {
        line += " " + AutoincScript(field);
    } else {
        line += " " + GetSQLNameByFieldType(field.FieldType);
        if (IsStringType(field.FieldType) || IsBytesFieldType(field.FieldType))
            line += " (" + std::to_string(field.Size) + ")";
    }
    if (IsBLOBType(field.FieldType)) line += BlobOptionsScript(field);
    if (!field.DefaultValue.IsNull()) line += " DEFAULT " + ValueScript(field.DefaultValue);

    const std::string upperName = tw::AnsiUpperCase(field.Name);
    for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        const TVellumConstraintDef* constraint = ConstraintDefs.Constraint(i);
        if (constraint->Kind == ckNotNull) {
            const auto& notNull = static_cast<const TVellumConstraintDefNotNull&>(*constraint);
            if (tw::AnsiUpperCase(notNull.FieldName) == upperName) line += " NOT NULL";
        } else if (constraint->Kind == ckCheck) {
            const auto& check = static_cast<const TVellumConstraintDefCheck&>(*constraint);
            if (tw::AnsiUpperCase(check.FieldName) != upperName) continue;
            if (!check.MinValue.IsNull()) line += " MINVALUE " + ValueScript(check.MinValue);
            if (!check.MaxValue.IsNull()) line += " MAXVALUE " + ValueScript(check.MaxValue);
        }
    }
    return line;
}

std::string TVellumLocalCursor::AutoincScript(const TVellumFieldDef& field) const
{
    std::string text = " " + GetSQLNameByFieldType(FieldTypes::AutoInc) + " (" +
                       GetSQLNameByFieldType(field.FieldType) + " INITIALVALUE " +
                       std::to_string(field.AutoincInitialValue) + " INCREMENT " +
                       std::to_string(field.AutoincIncrement) + " ";
    text += field.AutoincMinValue != 0 ? "MINVALUE " + std::to_string(field.AutoincMinValue) : "NOMINVALUE";
    text += " ";
    text += field.AutoincMaxValue == std::numeric_limits<int64_t>::max()
                ? std::string("NOMAXVALUE")
                : "MAXVALUE " + std::to_string(field.AutoincMaxValue);
    text += field.AutoincCycled ? " CYCLED)" : " NOCYCLED)";
    return text;
}

std::string TVellumLocalCursor::BlobOptionsScript(const TVellumFieldDef& field) const
{
    return " BLOBBLOCKSIZE " + std::to_string(field.BLOBBlockSize) + " BLOBCOMPRESSIONALGORITHM " +
           GetCompressionAlgorithmName(field.BLOBCompressionAlgorithm) + " BLOBCOMPRESSIONMODE " +
           std::to_string(field.BLOBCompressionMode);
}

std::string TVellumLocalCursor::DropIndexScript(const TVellumIndexDef& index, const std::string& tableReference,
                                                bool bracketNames) const
{
    // IF EXISTS: after the script's own DROP and CREATE TABLE, or on a table without the index,
    // a plain DROP INDEX would stop the script.
    return "DROP INDEX IF EXISTS " + tableReference + "." + ScriptName(index.Name, bracketNames) + ";" + CRLF;
}

std::string TVellumLocalCursor::CreateIndexScript(const TVellumIndexDef& index, const std::string& tableReference,
                                                  bool bracketNames) const
{
    std::string text = std::string("CREATE ") + (index.Unique ? "UNIQUE " : "") + "INDEX " +
                       ScriptName(index.Name, bracketNames) + " ON " + tableReference + " (" + CRLF;
    for (int32_t c = 0; c < index.ColumnCount(); ++c) {
        if (c > 0) text += LineSeparator;
        text += "\t" + IndexColumnItem(index.Column(c), bracketNames);
    }
    return text + CRLF + ");" + CRLF;
}

void TVellumLocalCursor::InsertScript(std::string& script, const std::string& head, bool withBlobData,
                                      TVellumVariant& value)
{
    script += head;
    bool first = true;
    for (int32_t i = 0; i < TableFieldDefs.Count(); ++i) {
        const bool blob = IsBLOBType(TableFieldDefs.Field(i)->FieldType);
        if (blob && !withBlobData) continue;
        if (!first) script += LineSeparator;
        first = false;
        script += '\t';
        if (blob) {
            script += BlobValueScript(i);
        } else {
            GetFieldValue(value, i, false, true);
            script += ValueScript(value);
        }
    }
    script += CRLF;
    script += ");";
    script += CRLF;
}

std::string TVellumLocalCursor::ValueScript(const TVellumVariant& value)
{
    if (value.IsNull()) return "NULL";
    // Dates and times are quoted like texts: unquoted, 2024-01-31 would read back as a sum.
    if (value.IsStringOrMemo() || value.IsDateTime()) return QuoteSQLString(value.GetAsString());
    // Number texts never follow the process locale: "." whatever the user's separator.
    return value.GetAsString();
}

std::string TVellumLocalCursor::BlobValueScript(int32_t fieldNo)
{
    TVellumOpenedBLOB blob = RequireTable()->OpenBlob(this, false, bmRead, fieldNo);
    TVellumCompressedBLOBStream& stream = *blob.Stream;
    const int64_t size = stream.Size();
    if (size <= 0) return "NULL";
    TVellumBlock bytes;
    bytes.Allocate(size);
    stream.Seek(0, tw::soBeginning);
    for (int64_t done = 0; done < size;) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(size - done, INT32_MAX));
        stream.ReadBuffer(static_cast<uint8_t*>(bytes.p) + done, count);
        done += count;
    }
    return "TOBLOB ('" + BinaryToFormattedText(bytes.p, size) + "',MIME64)";
}

} // namespace vellum
