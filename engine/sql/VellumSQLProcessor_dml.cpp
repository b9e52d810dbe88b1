// INSERT, UPDATE and DELETE: their parsers, and their runs through a table component (INSERT)
// or the live result of a SELECT of their table (UPDATE, DELETE).
#include "engine/sql/VellumSQLProcessor.h"

#include "engine/sql/VellumExprParser.h"
#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumTypes.h"
#include "platform/DatabaseErrors.h"
#include "platform/Stream.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace vellum {

namespace {

using namespace sql_messages;


constexpr TTokenTypes kTableNameTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord};

bool Is(const TToken& token, TTokenType type) { return token.TokenType == type; }

TToken MakeToken(TTokenType type, uint16_t word, const char* text, const TToken& at)
{
    TToken token;
    token.TokenType = type;
    token.ReservedWord = word;
    token.Text = text;
    token.Line = at.Line;
    token.Column = at.Column;
    return token;
}

// Parses the SELECT the statement's tokens were rewritten into, from their start; nothing may
// follow it.
std::unique_ptr<TVellumSQLSelect> ParseRewrittenSelect(TVellumSQLCommand& statement)
{
    TSQLCommand& command = statement.Lexer->Command;
    command.Count = static_cast<int32_t>(command.Tokens.size());
    command.Current = 0;
    std::unique_ptr<TVellumSQLSelect> select = TVellumSQLCommand::Create<TVellumSQLSelect>(*statement.Lexer,
                                                                                         statement.Query);
    statement.ReadCurrentToken();
    statement.CheckEndOfStatement(ErrSQLTrailingToken);
    return select;
}

bool IsMemoType(uint8_t fieldType)
{
    return fieldType == FieldTypes::Memo || fieldType == FieldTypes::FormattedMemo || fieldType == FieldTypes::WideMemo;
}

// The field number of a column name in the table; an unknown name raises.
int32_t FieldNumber(TVellumTableService& table, const std::string& name)
{
    const int32_t fieldNo = table.FieldNoByName(name);
    if (fieldNo < 0) throw EVellumException(30349, "Field '%s' not found", {name});
    return fieldNo;
}

uint8_t FieldTypeOf(TVellumTableService& table, int32_t fieldNo)
{
    TVellumAdvFieldDefs& defs = table.AdvFieldDefs();
    return fieldNo >= 0 && fieldNo < defs.Count() ? defs.Field(fieldNo)->DataType : 0;
}

// Releases the table's IRW lock when an UPDATE ends, however it ends.
class IRWLockGuard {
public:
    explicit IRWLockGuard(TVellumCursor& cursor) : cursor_(cursor) { cursor_.LockTableIRW(10677); }
    ~IRWLockGuard()
    {
        try {
            cursor_.UnlockTableIRW(10678);
        } catch (...) {
            // Nothing to report to from a destructor.
        }
    }
    IRWLockGuard(const IRWLockGuard&) = delete;
    IRWLockGuard& operator=(const IRWLockGuard&) = delete;

private:
    TVellumCursor& cursor_;
};

} // namespace

void CopyValueToField(const TVellumVariant* value, TVellumTableService& dataset, int32_t fieldNo)
{
    if (!value) throw EVellumException(30359, "Value is Null");
    // An empty memo is stored as NULL.
    if (!value->IsNull() && IsMemoType(FieldTypeOf(dataset, fieldNo)) && !value->IsBLOB() &&
        value->StringLength() == 0) {
        dataset.SetFieldValue(TVellumVariant(), fieldNo, false);
        return;
    }
    // A BLOB value keeps every byte in a memo, zero bytes included (a text conversion would end
    // it at the first).
    if (!value->IsNull() && value->IsBLOB() && IsMemoType(FieldTypeOf(dataset, fieldNo))) {
        std::unique_ptr<tw::TStream> stream = dataset.CreateBlobStream(fieldNo, 1);
        // The value's closing zero (two in a wide memo) is not part of its bytes.
        const int32_t size = value->DataSize - (value->DataType == BaseTypes::WIDEMEMO ? 2 : 1);
        if (size > 0) stream->WriteBuffer(value->Data, size);
        return;
    }
    dataset.SetFieldValue(*value, fieldNo, false);
}

// Drops the select's view when the statement ends: an open filtered cursor would be kept up to
// date by every later change of the table. A prepared statement keeps the table open for its
// next run.
namespace {
struct ReleaseView {
    TVellumSQLSelect& select;
    ~ReleaseView() { select.SetKeptTreeAside(); }
};
} // namespace

TVellumTableService& LiveView(TVellumSQLSelect& select, TVellumQueryService* query, bool execute,
                              uint8_t& resultReadOnly)
{
    select.Execute(query, execute, resultReadOnly, 1);
    // Changes made to an operator's copy would be lost with it while reported as done.
    auto* table = AsTableOperator(select.ResultOperator.get());
    if (!table || !table->RequestLive || !table->ShowsBase())
        throw EVellumException(ErrSQLResultNotLive, "Rows of a joined, grouped or copied result cannot be changed");
    return *table->ResultTable;
}

// ---------------------------------------------------------------------------------------------
// INSERT

void TVellumSQLInsert::Parse()
{
    if (!ReadCurrentToken()) throw EVellumException(30204, kBlank);
    if (!ReadNextToken()) RaiseSQLEnd(30205, *Token);
    if (!IsWord(*Token, "INTO")) RefuseExpectedToken(*Token, 30206, "INTO");
    ExpectNextToken(kTableNameTypes, 30207, kTableNameExpected);
    if (IsReservedWord(*Token, Word::MEMORY)) {
        MemoryKeyword = 1;
        ExpectNextToken(kTableNameTypes, 30208, kTableNameExpected);
    }
    TableName = Token->Text;
    if (!ReadNextToken()) RaiseSQLEnd(30209, *Token);
    if (IsWord(*Token, "PASSWORD")) {
        ExpectNextToken({tktQuotedString}, 30210, kPasswordExpected);
        Password = Token->Text;
        if (!ReadNextToken()) RaiseSQLEnd(30211, *Token);
    }
    if (Is(*Token, tktLeftParenthesis)) {
        do {
            ReadNextToken();
            if (!kTableNameTypes.Contains(Token->TokenType)) RefuseToken(*Token, 2156, kFieldNameExpected);
            Columns.push_back(Token->Text);
            ExpectNextToken({tktRightParenthesis, tktComma}, 30212, kCloseOrComma);
        } while (!Is(*Token, tktRightParenthesis));
        if (!ReadNextToken()) RaiseSQLEnd(30213, *Token);
    }

    if (IsWord(*Token, "VALUES")) {
        ExpectNextToken({tktLeftParenthesis}, 30214, kOpenExpected);
        ParseValues();
        if (!Columns.empty() && Columns.size() != Values.size())
            throw EVellumException(ErrSQLColumnCountMismatch,
                                   "Number of columns (%d) differs from the number of values (%d)",
                                   {static_cast<int32_t>(Columns.size()), static_cast<int32_t>(Values.size())});
    } else if (IsReservedWord(*Token, Word::SELECT)) {
        Select = Create<TVellumSQLSelect>(*Lexer, Query);
        ReadCurrentToken();
    } else if (IsWord(*Token, "DEFAULT")) {
        ReadNextToken();
        if (!IsWord(*Token, "VALUES")) RefuseExpectedToken(*Token, ErrSQLTrailingToken, "VALUES");
        ReadNextToken();
    } else {
        // Anything else would insert an empty record and ignore the rest.
        RefuseToken(*Token, ErrSQLTrailingToken, kUnexpectedToken);
    }
    CheckEndOfStatement(ErrSQLTrailingToken);
}

void TVellumSQLInsert::ParseValues()
{
    for (;;) {
        if (!ReadNextToken()) RaiseSQLEnd(30203, *Token);
        std::unique_ptr<TVellumExpression> value = NewExpression();
        ParseValue(*value, *Lexer);
        ReadCurrentToken();
        if (value->IsEmpty()) {
            if (Is(*Token, tktNone)) RaiseSQLEnd(30203, *Token);
            RefuseToken(*Token, 30357, "Error parsing parameter '%s' at line %d, column %d");
        }
        Values.push_back(std::move(value));
        if (Is(*Token, tktRightParenthesis)) break;
        if (Is(*Token, tktNone)) RaiseSQLEnd(30203, *Token);
        // A missing comma would swallow the next value.
        if (!Is(*Token, tktComma)) RefuseToken(*Token, ErrSQLValuesSeparator, kCloseOrComma);
    }
    ReadNextToken();
}

TVellumSQLInsert::~TVellumSQLInsert()
{
    try {
        // The cursor took the buffer only for the length of a run.
        if (record_) MemoryManager().FreeAndNillMem(record_);
    } catch (...) {
        // Nothing to report to from a destructor.
    }
    if (!table_) return;
    try {
        table_->Close();
    } catch (...) {
        // Nothing to report to from a destructor; the table goes with its component.
    }
}

bool TVellumSQLInsert::CanRunAgain()
{
    return !Select;
}

bool TVellumSQLInsert::RebindParams(const TVellumSQLParams& params)
{
    return bindings_.Rebind(Values, params);
}

void TVellumSQLInsert::Execute(TVellumQueryService* query, bool execute, uint8_t& resultReadOnly, uint8_t)
{
    RowsAffected = 0;
    if (Select) {
        std::unique_ptr<TVellumTableService> table =
            MakeTableComponent(Query, TableName, MemoryKeyword || !Query || Query->GetInMemory());
        table->Open();
        InsertSelected(*table, query, execute, resultReadOnly);
        table->Close();
        return;
    }
    if (!table_) {
        std::unique_ptr<TVellumTableService> table =
            MakeTableComponent(Query, TableName, MemoryKeyword || !Query || Query->GetInMemory());
        table->Open();
        std::vector<int32_t> fieldNos;
        for (size_t i = 0; i < Values.size(); ++i) {
            const int32_t fieldNo = Columns.empty() ? static_cast<int32_t>(i) : FieldNumber(*table, Columns[i]);
            if (fieldNo >= table->FieldCount())
                throw EVellumException(ErrSQLColumnCountMismatch,
                                       "Number of columns (%d) differs from the number of values (%d)",
                                       {table->FieldCount(), static_cast<int32_t>(Values.size())});
            fieldNos.push_back(fieldNo);
        }
        table_ = std::move(table);
        fieldNos_ = std::move(fieldNos);
    }
    InsertValues(*table_);
    RowsAffected = 1;
}

const TVellumVariant& TVellumSQLInsert::ValueOf(TVellumTableService& table, size_t i)
{
    if (TVellumVariant* value = Values[i]->GetValue(true)) return *value;
    const int32_t fieldNo = fieldNos_[i];
    const uint8_t type = FieldTypeOf(table, fieldNo);
    const std::string name = Columns.empty() ? table.AdvFieldDefs().Field(fieldNo)->Name : Columns[i];
    throw EVellumException(30356, "Parameter Value undefined (FieldName='%s', Type='%s')",
                           {name, GetFieldTypeName(type)});
}

void TVellumSQLInsert::InsertValues(TVellumTableService& table)
{
    if (posted_) {
        if (TVellumCursor* cursor = table.Cursor()) {
            InsertThroughCursor(table, *cursor);
            return;
        }
    }
    table.Insert();
    try {
        for (size_t i = 0; i < Values.size(); ++i) CopyValueToField(&ValueOf(table, i), table, fieldNos_[i]);
        table.Post();
    } catch (...) {
        table.Cancel();
        throw;
    }
    posted_ = true;
}

namespace {

// CopyValueToField into the cursor's record buffer: what the table component does with the value,
// without its record window.
void CopyValueToRecord(const TVellumVariant& value, TVellumCursor& cursor, int32_t fieldNo)
{
    const TVellumFieldDefs& defs = cursor.ProjectionFieldDefs;
    const TVellumFieldDef* column = fieldNo >= 0 && fieldNo < defs.Count() ? defs.Field(fieldNo) : nullptr;
    if (!column || value.IsNull() || !IsBLOBType(column->FieldType)) {
        cursor.SetFieldValue(value, fieldNo, nullptr, false);
        return;
    }
    // An empty memo is stored as NULL.
    if (IsMemoType(column->FieldType) && !value.IsBLOB() && value.StringLength() == 0) {
        cursor.SetFieldValue(TVellumVariant(), fieldNo, nullptr, false);
        return;
    }
    // BLOB and memo bytes go over as they stand, zero bytes included; other values are converted
    // to the column's type first. The value's closing zero (two in a wide memo) is not stored.
    const auto isBytes = [](uint8_t type) { return type == BaseTypes::BLOB || type == BaseTypes::MEMO; };
    const bool keepBytes = value.IsBLOB() && IsMemoType(column->FieldType);
    const TVellumVariant* data = &value;
    TVellumVariant converted;
    if (!keepBytes && (!isBytes(value.DataType) || !isBytes(column->BaseDataType))) {
        converted.Assign(value, true);
        converted.CastTo(column->BaseDataType);
        data = &converted;
    }
    const int32_t terminator = data->DataType == BaseTypes::WIDEMEMO ? 2 : 1;
    const int32_t size = data->IsNull() ? 0 : std::max(data->DataSize - terminator, 0);
    cursor.WriteWholeBlob(fieldNo, data->Data, size);
}

// Puts the cursor's record buffer back as it was, however the run ends.
class RecordBufferScope {
public:
    RecordBufferScope(TVellumCursor& cursor, void* buffer) : cursor_(cursor), saved_(cursor.RecordBuffer)
    {
        cursor_.RecordBuffer = buffer;
        cursor_.OldRecordBuffer = nullptr;
    }
    ~RecordBufferScope() { cursor_.RecordBuffer = saved_; }
    RecordBufferScope(const RecordBufferScope&) = delete;
    RecordBufferScope& operator=(const RecordBufferScope&) = delete;

private:
    TVellumCursor& cursor_;
    void* saved_;
};

} // namespace

void TVellumSQLInsert::InsertThroughCursor(TVellumTableService& table, TVellumCursor& cursor)
{
    if (!record_) record_ = cursor.AllocRecordBuffer();
    const RecordBufferScope scope(cursor, record_);
    cursor.InitRecordBuffer(record_, true);
    // A new record has no record ID yet.
    std::memset(static_cast<uint8_t*>(record_) + cursor.RecordIDOffset, 0xFF, sizeof(TVellumRecordID));
    std::string failure;
    try {
        for (size_t i = 0; i < Values.size(); ++i) CopyValueToRecord(ValueOf(table, i), cursor, fieldNos_[i]);
        cursor.BeginInsert();
        cursor.PostRecord(true);
        if (cursor.ResultCode == crDone) return;
        failure = cursor.ResultText;
    } catch (...) {
        cursor.CancelRecord(true);
        throw;
    }
    cursor.CancelRecord(true);
    tw::DatabaseError(failure);
}

void TVellumSQLInsert::InsertSelected(TVellumTableService& table, TVellumQueryService* query, bool execute,
                                      uint8_t& resultReadOnly)
{
    Select->Execute(query, execute, resultReadOnly, 0);
    TVellumTableService& source = *Select->GetResultTable();
    const int64_t before = table.GetRecordCount();
    if (Columns.empty()) {
        std::string errorLog;
        ComponentFactory().CopyDataSetRecords(source, table, errorLog);
        if (!errorLog.empty())
            throw EVellumException(11350, "Error - INSERT from SELECT failed, table name = %s, error log: %s",
                                   {TableName, errorLog});
    } else {
        // The column list names where each selected column goes.
        if (static_cast<int32_t>(Columns.size()) != source.FieldCount())
            throw EVellumException(ErrSQLColumnCountMismatch,
                                   "Number of columns (%d) differs from the number of values (%d)",
                                   {static_cast<int32_t>(Columns.size()), source.FieldCount()});
        std::vector<int32_t> targets;
        for (const std::string& column : Columns) targets.push_back(FieldNumber(table, column));
        TVellumVariant value;
        for (source.First(); !source.Eof(); source.Next()) {
            table.Insert();
            try {
                for (size_t i = 0; i < targets.size(); ++i) {
                    source.GetFieldValue(value, static_cast<int32_t>(i), true, false);
                    CopyValueToField(&value, table, targets[i]);
                }
                table.Post();
            } catch (...) {
                table.Cancel();
                throw;
            }
        }
    }
    RowsAffected = static_cast<int32_t>(table.GetRecordCount() - before);
}

// ---------------------------------------------------------------------------------------------
// UPDATE

void TVellumSQLUpdate::Parse()
{
    if (!ReadCurrentToken()) throw EVellumException(30216, kBlank);
    const TToken first = *Token;
    ExpectNextToken(kTableNameTypes, 30217, kTableNameExpected);
    if (IsReservedWord(*Token, Word::MEMORY)) {
        MemoryKeyword = 1;
        ExpectNextToken(kTableNameTypes, 30218, kTableNameExpected);
    }
    TableName = Token->Text;
    ReadNextToken();
    if (IsWord(*Token, "PASSWORD")) {
        ExpectNextToken({tktQuotedString}, 30219, kPasswordExpected);
        Password = Token->Text;
        ReadNextToken();
    }
    if (!IsWord(*Token, "SET")) RefuseExpectedToken(*Token, 30220, "SET");
    ReadNextToken();
    for (;;) {
        if (Is(*Token, tktNone)) RaiseSQLEnd(30223, *Token);
        Columns.push_back(Token->Text);
        ReadNextToken();
        if (Token->Text != "=" || Is(*Token, tktQuotedString)) RefuseExpectedToken(*Token, 30221, "=");
        if (!ReadNextToken()) RaiseSQLEnd(30161, *Token);
        std::unique_ptr<TVellumExpression> value = NewExpression();
        ParseValue(*value, *Lexer);
        ReadCurrentToken();
        if (value->IsEmpty()) RefuseToken(*Token, 30160, kExpressionExpected);
        Values.push_back(std::move(value));
        if (Is(*Token, tktNone) || IsWord(*Token, "WHERE")) break;
        if (!Is(*Token, tktComma)) RefuseExpectedToken(*Token, 30222, ",");
        if (!ReadNextToken()) RaiseSQLEnd(30223, *Token);
    }

    // The rows to change are those of «SELECT * FROM [MEMORY] table [WHERE …]». The tokens are
    // replaced: Token keeps a copy of its own.
    Token.Detach();
    TSQLCommand& command = Lexer->Command;
    std::vector<TToken> tokens{MakeToken(tktReservedWord, Word::SELECT, "select", first),
                               MakeToken(tktNone, NoReservedWord, "*", first),
                               MakeToken(tktReservedWord, Word::FROM, "from", first)};
    if (MemoryKeyword) tokens.push_back(MakeToken(tktReservedWord, Word::MEMORY, "MEMORY", first));
    tokens.push_back(MakeToken(tktString, NoReservedWord, TableName.c_str(), first));
    if (!Is(*Token, tktNone))
        for (int32_t i = Lexer->TokenPosition(); i < command.Count; ++i) tokens.push_back(command.Tokens[i]);
    command.Tokens = std::move(tokens);
    Select = ParseRewrittenSelect(*this);
}

bool TVellumSQLUpdate::CanRunAgain()
{
    return Select && Select->CanRunAgain();
}

bool TVellumSQLUpdate::RebindParams(const TVellumSQLParams& params)
{
    // The SET values are the statement's own for its life: their parameters are found once.
    return bindings_.Rebind(Values, params) && CanRunAgain() && Select->RebindParams(params);
}

void TVellumSQLUpdate::Execute(TVellumQueryService* query, bool execute, uint8_t& resultReadOnly, uint8_t)
{
    RowsAffected = 0;
    Select->KeepParsed = KeepParsed;
    const ReleaseView release{*Select};
    TVellumTableService& view = LiveView(*Select, query, execute, resultReadOnly);
    TVellumCursor* cursor = view.Cursor();
    if (!cursor) throw EVellumException(10316, "Nil pointer occured");
    const IRWLockGuard lock(*cursor);

    // Constants (a parameter's value among them) read no record: they need no cursor and go to
    // the batch as they stand, which only reads them. A BLOB or memo column holds a reference to
    // its value, which only the row-by-row way makes: such a column is changed row by row, as is
    // one whose value is a BLOB.
    bool constant = true;
    for (size_t i = 0; i < Values.size() && constant; ++i) {
        TVellumExpression& value = *Values[i];
        const int32_t fieldNo = view.FieldNoByName(Columns[i]);
        constant = value.IsSingleConst() && !IsBLOBType(value.GetDataType()) &&
                   !(fieldNo >= 0 && IsBLOBType(FieldTypeOf(view, fieldNo)));
    }
    if (constant) {
        constants_.clear();
        for (const std::unique_ptr<TVellumExpression>& value : Values) constants_.push_back(value->GetValue(true));
        const int64_t count = view.GetRecordCount();
        view.BatchUpdate(nullptr, Columns, constants_);
        RowsAffected += static_cast<int32_t>(count);
        return;
    }

    auto* exprCursor = dynamic_cast<TVellumExprCursor*>(cursor);
    for (const std::unique_ptr<TVellumExpression>& value : Values) value->BindToCursor(exprCursor);

    // The rows of the view are taken first, so a row the change moves or lets stay in the view
    // is changed once, and a row the change brings into it not at all.
    std::set<TVellumRecordID> pending;
    TVellumRecordID id;
    for (view.First(); !view.Eof(); view.Next()) {
        view.GetCurrentRecordID(id);
        pending.insert(id);
    }
    std::vector<int32_t> fieldNos;
    for (const std::string& column : Columns) fieldNos.push_back(FieldNumber(view, column));
    view.First();
    while (!pending.empty() && !view.Eof()) {
        view.GetCurrentRecordID(id);
        if (pending.erase(id) == 0) {
            view.Next();
            continue;
        }
        view.Edit();
        try {
            // The SET expressions read the cursor's record: make it the one being edited.
            TVellumVariant scratch;
            view.GetFieldValue(scratch, 0, false, false);
            for (const std::unique_ptr<TVellumExpression>& value : Values) value->BindToRecordBuffer(cursor->RecordBuffer);
            for (size_t i = 0; i < Values.size(); ++i) CopyValueToField(Values[i]->GetValue(true), view, fieldNos[i]);
            const int64_t count = view.GetRecordCount();
            view.Post();
            ++RowsAffected;
            // A row that left the view leaves the view on the row after it.
            if (view.GetRecordCount() == count) view.Next();
        } catch (...) {
            view.Cancel();
            throw;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// DELETE

void TVellumSQLDelete::Parse()
{
    // «DELETE FROM …» is read as «SELECT * FROM …»; Token keeps a copy of its own.
    Token.Detach();
    TSQLCommand& command = Lexer->Command;
    if (command.Count == 0) RaiseSQLEnd(30224, *Token);
    command.Tokens.resize(static_cast<size_t>(command.Count));
    const TToken first = command.Tokens[0];
    command.Tokens[0] = MakeToken(tktNone, NoReservedWord, "*", first);
    command.Tokens.insert(command.Tokens.begin(), MakeToken(tktReservedWord, Word::SELECT, "select", first));
    Select = ParseRewrittenSelect(*this);
}

bool TVellumSQLDelete::CanRunAgain()
{
    return Select && Select->CanRunAgain();
}

bool TVellumSQLDelete::RebindParams(const TVellumSQLParams& params)
{
    return CanRunAgain() && Select->RebindParams(params);
}

void TVellumSQLDelete::Execute(TVellumQueryService* query, bool execute, uint8_t& resultReadOnly, uint8_t)
{
    RowsAffected = 0;
    if (!Select) RaiseStatementSpent();
    Select->KeepParsed = KeepParsed;
    const ReleaseView release{*Select};
    TVellumTableService& view = LiveView(*Select, query, execute, resultReadOnly);
    RowsAffected = static_cast<int32_t>(view.GetRecordCount());
    view.BatchDelete(nullptr);
}

} // namespace vellum
