// The query component: its SQL lines and parameters, preparing and unpreparing with the reasons
// it holds its database for, running the text through the statement processor, the master link,
// the provider roles, and the engine's views of a query (the component factory's and the
// expressions').
#include "engine/datasets/VellumMain.h"

#include "engine/sql/VellumLexer.h"
#include "engine/storage/VellumTypes.h"
#include "engine/storage/VellumVariant.h"
#include "platform/Collation.h"
#include "platform/DatabaseErrors.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace vellum {

namespace {

constexpr std::string_view SProcessorSwitchedOff = "Error - SQL processor is switched off by compiler directives";

// The platform's form of an engine value: BLOBs and memos as their bytes.
tw::Variant VariantOf(const TVellumVariant& value)
{
    if (value.IsNull()) return tw::Variant::Null();
    switch (value.DataType) {
    case BaseTypes::BLOB:
    case BaseTypes::MEMO:
    case BaseTypes::BYTES:
    case BaseTypes::VARBYTES: {
        std::string bytes;
        value.GetTypedValue(&bytes, value.DataType == BaseTypes::MEMO ? BaseTypes::MEMO : BaseTypes::BLOB);
        return tw::Variant(bytes);
    }
    case BaseTypes::WIDEMEMO: return tw::Variant(value.GetAsWideString());
    default: return value.GetAsVariant();
    }
}

// The tokens of the text's first statement, read without binding parameters.
class StatementTokens {
public:
    explicit StatementTokens(const std::string& text) : lexer_(text, &names_)
    {
        // Every parameter the text names has a value here, so none is refused.
        for (const std::string& name : tw::FindSQLParamNames(text)) names_.Add().Name = name;
        lexer_.NextStatement();
    }
    // The next token; false at the end.
    bool Next(TToken& token) { return lexer_.NextToken(token); }

private:
    TVellumSQLParams names_;
    TVellumLexer lexer_;
};

// A word of the text in any case, reserved or not.
bool IsPlainWord(const TToken& token, std::string_view word)
{
    return (token.TokenType == tktReservedWord || token.TokenType == tktString) &&
           tw::AnsiUpperCase(token.Text) == word;
}

bool IsName(const TToken& token)
{
    return token.TokenType == tktString || token.TokenType == tktBracketedString ||
           token.TokenType == tktQuotedString;
}

// Reads tokens up to the first one outside parentheses that is word; false when none is.
bool SkipToTopLevelWord(StatementTokens& tokens, TToken& token, std::string_view word)
{
    int depth = 0;
    while (tokens.Next(token)) {
        if (token.TokenType == tktLeftParenthesis) ++depth;
        else if (token.TokenType == tktRightParenthesis) --depth;
        else if (depth == 0 && IsPlainWord(token, word)) return true;
    }
    return false;
}

thread_local const std::string* runningSession = nullptr;

// Makes a query's session the running one on this thread while its text runs; a subquery run
// inside restores the outer query's when it ends.
class RunningSessionScope {
public:
    explicit RunningSessionScope(const std::string& session) : previous_(runningSession), session_(session)
    {
        runningSession = session_.empty() ? nullptr : &session_;
    }
    ~RunningSessionScope() { runningSession = previous_; }
    RunningSessionScope(const RunningSessionScope&) = delete;
    RunningSessionScope& operator=(const RunningSessionScope&) = delete;

private:
    const std::string* previous_;
    std::string session_;
};

} // namespace

const std::string* RunningQuerySession()
{
    return runningSession;
}

// ---------------------------------------------------------------------------------------------
// The engine's view of a query

TVellumQueryAccess::TVellumQueryAccess(TVellumQuery& query) : TVellumDataSetAccess(query), query_(query) {}

void TVellumQueryAccess::SetSQL(const std::string& text)
{
    query_.SQL().SetText(text);
}

TVellumSQLParams& TVellumQueryAccess::Params()
{
    return query_.Processor() ? *query_.Processor()->Params : none_;
}

void TVellumQueryAccess::SetRequestLive(uint8_t requestLive)
{
    query_.RequestLive = requestLive != 0;
}

void TVellumQueryAccess::Prepare()
{
    query_.Prepare();
}

void TVellumQueryAccess::ExecSQL()
{
    query_.ExecSQL();
}

int32_t TVellumQueryAccess::RowsAffected()
{
    return query_.RowsAffected();
}

// ---------------------------------------------------------------------------------------------
// Creation and properties

TVellumQuery::TVellumQuery(tw::TComponent* owner)
    : TVellumDataSet(owner)
{
    masterLink_.emplace(*this);
    sql_.OnChange = [this] { SQLChanged(); };
}

TVellumQuery::~TVellumQuery()
{
    Destroying();
    try {
        Close();
    } catch (...) {
    }
    SetPrepared(false);
    sql_.OnChange = nullptr;
    // The link goes before the dataset: it must not call back into a closing query.
    masterLink_.reset();
}

void TVellumQuery::SetSQL(const tw::TStringList& lines)
{
    if (lines.Text() != sql_.Text()) sql_.Assign(lines);
}

void TVellumQuery::SetParams(const tw::TParams& params)
{
    params_.AssignValues(params);
}

void TVellumQuery::SQLChanged()
{
    CloseDataSet();
    // Every name starts with a colon: a text without one leaves an empty list empty.
    const std::string& text = sql_.Text();
    if (ParamCheck && (params_.Count() > 0 || text.find(':') != std::string::npos)) {
        tw::TParams found;
        found.ParseSQL(text, true);
        found.AssignValues(params_);
        params_.Assign(found);
    }
    DataEvent(tw::dePropertyChange, 0);
}

tw::TDataSource* TVellumQuery::DataSource() const
{
    return masterLink_ ? masterLink_->DataSource() : nullptr;
}

void TVellumQuery::SetDataSource(tw::TDataSource* source)
{
    if (source && IsLinkedTo(source)) tw::DatabaseError(tw::SCircularDataLink, this);
    masterLink_->SetDataSource(source);
}

// ---------------------------------------------------------------------------------------------
// Preparing

void TVellumQuery::Prepare()
{
    const bool held = Attached(arPrepare);
    AttachDatabase(arPrepare, true);
    // A failed first prepare holds nothing, so a later open does not pass for a prepared one.
    try {
        SetPrepared(true);
    } catch (...) {
        if (!held) AttachDatabase(arPrepare, false);
        throw;
    }
    // Prepared, the statements run again without being parsed.
    processor_->KeepStatements = true;
}

void TVellumQuery::UnPrepare()
{
    // Unpreparing takes the cursor an open query shows.
    if (Active()) Close();
    SetPrepared(false);
    AttachDatabase(arPrepare, false);
}

void TVellumQuery::SetPrepared(bool value)
{
    if (value) {
        if (Cursor()) throw EVellumException(30141, "Cannot perform this operation on an open dataset");
        if (processor_) return;
        savedRowsAffected_ = -1;
        noResult_ = true;
        const std::string& text = sql_.Text();
        if (text.size() < 2) throw EVellumException(30142, "No SQL statement available");
        if (Database() && !Database()->LocalDatabase && !InMemory()) tw::DatabaseError(SProcessorSwitchedOff, this);
        auto processor = std::make_unique<TVellumLocalSQLProcessor>(&QueryService());
        processor->CommandClasses = CommandClasses;
        processor->RequestLive = RequestLive ? 1 : 0;
        processor->InMemory = InMemory() ? 1 : 0;
        processor->ShareBaseTable = !CopiesResult;
        processor->KeepStatements = Attached(arPrepare);
        processor->SetSQLText(text.c_str());
        processor_ = std::move(processor);
        return;
    }
    // The cursors shown or kept belong to the processor's last statement.
    DropKeptFields();
    FreeSpareRecordBuffers();
    ForgetCursor();
    if (processor_ && noResult_) savedRowsAffected_ = RowsAffected();
    processor_.reset();
}

void TVellumQuery::AttachDatabase(uint8_t reason, bool on)
{
    if (!on && Attached(reason) && (AttachReasons() & ~(1u << reason)) == 0) SetPrepared(false);
    TVellumDataSet::AttachDatabase(reason, on);
}

void TVellumQuery::CloseDataSet()
{
    Close();
    SetPrepared(false);
}

int32_t TVellumQuery::RowsAffected() const
{
    if (!processor_) return savedRowsAffected_;
    // The processor counts in 64 bits; a count past the 32-bit range reads as its nearest end.
    return static_cast<int32_t>(std::clamp<int64_t>(processor_->RowsAffected, INT32_MIN, INT32_MAX));
}

// ---------------------------------------------------------------------------------------------
// Running

TVellumCursor* TVellumQuery::CreateCursor()
{
    return Run(true);
}

bool TVellumQuery::KeepsFieldsOnClose() const
{
    return processor_ && processor_->KeepStatements;
}

bool TVellumQuery::KeepsRecordBuffers() const
{
    return processor_ && processor_->KeepStatements;
}

void TVellumQuery::OpenCursor(bool infoQuery)
{
    SameResultShape = false;
    if (SuppliedCursor && !infoQuery && processor_) {
        bool same = static_cast<size_t>(params_.Count()) == runParams_.size();
        for (int i = 0; same && i < params_.Count(); ++i) {
            const auto& [type, value] = runParams_[static_cast<size_t>(i)];
            same = type == params_[i].DataType && value == params_[i].Value();
        }
        // The kept cursor stays with the statement that made it; the next run frees it. Shown
        // again, it reads the table as it is now.
        if (!same)
            SuppliedCursor = nullptr;
        else
            SuppliedCursor->ResetView();
        SameResultShape = same;
    }
    TVellumDataSet::OpenCursor(infoQuery);
}

void TVellumQuery::ExecSQL()
{
    CheckInactive();
    AttachDatabase(arExecute, true);
    tw::RunThenCleanUp([&] { Run(false); }, [&] { AttachDatabase(arExecute, false); });
}

TVellumCursor* TVellumQuery::Run(bool withResult)
{
    // Every line ends in "\n": an empty text is a list without lines.
    if (sql_.Text().empty()) throw EVellumException(20034, "No SQL statement available");
    SetPrepared(true);
    SetParamsFromMaster();
    FillProcessorParams();
    // Only a result is shown again for the same values (OpenCursor); a run without one keeps none.
    runParams_.clear();
    if (withResult)
        for (int i = 0; i < params_.Count(); ++i) runParams_.emplace_back(params_[i].DataType, params_[i].Value());
    // A run frees the statements of the run before, and with them the result kept from it.
    SuppliedCursor = nullptr;
    const RunningSessionScope session(SessionName());
    if (!withResult) {
        processor_->ExecSQL();
        noResult_ = true;
        return nullptr;
    }
    TVellumCursor* cursor = processor_->Execute();
    noResult_ = cursor == nullptr;
    // Fields kept from the last open serve only the same columns.
    SameResultShape = processor_->SameResultShape;
    if (!SameResultShape) DropKeptFields();
    if (cursor) {
        // The result shows the columns its statement chose, in its order and under its names:
        // opening it here must not reset them to all the stored columns.
        cursor->ProjectionOwnedOutside = true;
        SuppliedCursor = cursor;
        SetReadOnly(processor_->ResultReadOnly != 0 || (Database() && Database()->ReadOnly));
    }
    return cursor;
}

void TVellumQuery::SetParamsFromMaster()
{
    tw::TDataSet* master = DataSource() ? DataSource()->DataSet() : nullptr;
    if (!master) return;
    master->FieldDefs().Update();
    for (int i = 0; i < params_.Count(); ++i) {
        tw::TParam& param = params_[i];
        if (param.Bound) continue;
        const std::string name = param.Name;
        param.AssignField(*master->FieldByName(name));
        param.Name = name;
        // Taken from the master for this run only: the next run takes the master's value again.
        param.Bound = false;
    }
}

void TVellumQuery::FillProcessorParams()
{
    if (params_.Count() == 0) return;
    TVellumSQLParams& target = *processor_->Params;
    // Run again with the same parameters, the list keeps its items and their blocks and only the
    // values change.
    bool same = target.Count() == params_.Count();
    for (int i = 0; same && i < params_.Count(); ++i) same = target.Items(i).Name == params_[i].Name;
    if (!same) {
        target.Clear();
        for (int i = 0; i < params_.Count(); ++i) target.Add().Name = params_[i].Name;
    }
    for (int i = 0; i < params_.Count(); ++i) {
        const tw::TParam& param = params_[i];
        TVellumSQLParam& value = target.Items(i);
        if (param.IsNull()) {
            value.Clear(0);
            continue;
        }
        // An integer into the integer it held the run before, as the general path below stores
        // it, without looking its types up again.
        static const uint8_t integerType = GetBaseDataType(GetFieldTypeByVCLType(tw::ftInteger));
        if (param.DataType == tw::ftInteger && value.DataType == integerType && param.Value().Holds<int32_t>()) {
            value.SetAsInteger(param.Value().Get<int32_t>());
            continue;
        }
        const uint8_t fieldType = GetFieldTypeByVCLType(param.DataType);
        const bool blob = param.DataType == tw::ftBlob || param.DataType == tw::ftGraphic;
        if (blob || param.DataType == tw::ftMemo || param.DataType == tw::ftFmtMemo) {
            // Bytes as they stand: read as a text, a memo would end at its first zero byte.
            const uint8_t type = blob ? BaseTypes::BLOB : BaseTypes::MEMO;
            if (value.DataType != type) value.Clear(type);
            if (param.Value().Holds<std::string>())
                value.SetTypedValue(&param.Value().Get<std::string>(), type);
            else {
                const std::string bytes = param.AsString();
                value.SetTypedValue(&bytes, type);
            }
        } else {
            const uint8_t type = GetBaseDataType(fieldType);
            if (value.DataType != type) value.Clear(type);
            value.SetAsVariant(param.Value());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Master link

tw::TDataSet* TVellumQueryDataLink::DetailDataSet() const
{
    return &query_;
}

void TVellumQueryDataLink::ActiveChanged()
{
    if (query_.Active()) query_.RefreshParams();
}

void TVellumQueryDataLink::CheckBrowseMode()
{
    if (query_.Active()) query_.CheckBrowseMode();
}

void TVellumQueryDataLink::RecordChanged(tw::TField* field)
{
    if (!field && query_.Active()) query_.RefreshParams();
}

void TVellumQuery::RefreshParams()
{
    DisableControls();
    tw::RunThenCleanUp(
        [&] {
            tw::TDataSet* master = DataSource() ? DataSource()->DataSet() : nullptr;
            if (master && master->Active() && master->State() != tw::dsSetKey) {
                Close();
                Open();
            }
        },
        [&] { EnableControls(); });
}

void TVellumQuery::GetDetailLinkFields(std::vector<tw::TField*>& masterFields, std::vector<tw::TField*>& detailFields)
{
    masterFields.clear();
    detailFields.clear();
    tw::TDataSet* master = DataSource() ? DataSource()->DataSet() : nullptr;
    if (!master) return;
    for (int i = 0; i < params_.Count(); ++i) {
        tw::TField* masterField = master->FindField(params_[i].Name);
        if (!masterField) continue;
        masterFields.push_back(masterField);
        if (tw::TField* detailField = FindField(params_[i].Name)) detailFields.push_back(detailField);
    }
}

// ---------------------------------------------------------------------------------------------
// Provider roles

bool TVellumQuery::PSGetDefaultOrder(tw::TIndexDef& order)
{
    // A text the lexer cannot read has no order to offer.
    try {
        return DefaultOrderOfText(order);
    } catch (const EVellumException&) {
        return false;
    }
}

bool TVellumQuery::DefaultOrderOfText(tw::TIndexDef& order)
{
    StatementTokens tokens(sql_.Text());
    TToken token;
    bool found = false;
    while (!found && SkipToTopLevelWord(tokens, token, "ORDER"))
        found = tokens.Next(token) && IsPlainWord(token, "BY");
    if (!found) return false;

    std::vector<std::string> fields;
    std::vector<std::string> descending;
    std::string last;
    auto endItem = [&] {
        if (!last.empty()) fields.push_back(last);
        last.clear();
    };
    while (tokens.Next(token)) {
        if (IsName(token)) {
            last = token.Text;  // a qualified name keeps its last part
        } else if (token.TokenType == tktDot) {
        } else if (token.TokenType == tktInt) {
            const int position = std::atoi(token.Text.c_str());
            if (position >= 1 && position <= FieldCount())
                last = Fields()[position - 1]->FieldName();
            else if (position >= 1 && position <= FieldDefs().Count())
                last = FieldDefs()[position - 1].Name;
        } else if (IsPlainWord(token, "DESC") || IsPlainWord(token, "DESCENDING")) {
            if (!last.empty()) descending.push_back(last);
        } else if (IsPlainWord(token, "ASC") || IsPlainWord(token, "ASCENDING")) {
        } else if (token.TokenType == tktComma) {
            endItem();
        } else {
            break;
        }
    }
    endItem();
    if (fields.empty()) return false;
    auto joined = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : ";") + name;
        return text;
    };
    order = tw::TIndexDef{};
    order.Fields = joined(fields);
    order.DescFields = joined(descending);
    return true;
}

std::string TVellumQuery::PSGetTableName()
{
    try {
        return TableNameOfText();
    } catch (const EVellumException&) {
        return {};
    }
}

std::string TVellumQuery::TableNameOfText()
{
    StatementTokens tokens(sql_.Text());
    TToken token;
    if (!SkipToTopLevelWord(tokens, token, "FROM")) return {};
    if (!tokens.Next(token)) return {};
    if (IsPlainWord(token, "MEMORY") && !tokens.Next(token)) return {};
    if (!IsName(token)) return {};
    const std::string table = token.Text;
    if (!tokens.Next(token)) return table;
    // An alias, with or without AS.
    const bool alias = IsPlainWord(token, "AS") ? tokens.Next(token) : token.TokenType != tktReservedWord && IsName(token);
    if (alias && !tokens.Next(token)) return table;
    if (token.TokenType == tktComma) return {};
    for (std::string_view join : {"JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL"})
        if (IsPlainWord(token, join)) return {};
    return table;
}

void TVellumQuery::PSSetCommandText(const std::string& text)
{
    if (!text.empty()) sql_.SetText(text);
}

void TVellumQuery::PSSetParams(const tw::TParams& params)
{
    if (params.Count() > 0) params_.AssignValues(params);
    Close();
}

TVellumQueryService& TVellumQuery::QueryService()
{
    if (!queryService_) queryService_.emplace(*this);
    return *queryService_;
}

// ---------------------------------------------------------------------------------------------
// Views the engine makes

TVellumExprQueryAccess::TVellumExprQueryAccess(std::unique_ptr<TVellumQuery> query) : query_(std::move(query))
{
    // A subquery stays open while its statement may change the table it read.
    query_->CopiesResult = true;
}

TVellumExprQueryAccess::~TVellumExprQueryAccess() = default;

void TVellumExprQueryAccess::SetSQLText(const std::string& text)
{
    query_->SQL().SetText(text);
}

void TVellumExprQueryAccess::SetParamValue(int32_t index, const TVellumVariant& value)
{
    tw::TParam& param = query_->Params()[index];
    param.DataType = GetVCLTypeByFieldType(GetFieldTypeByBaseType(value.DataType));
    param.SetValue(VariantOf(value));
}

std::string TVellumExprQueryAccess::FieldName(int32_t fieldNo)
{
    return query_->Fields()[fieldNo]->FieldName();
}

void TVellumExprQueryAccess::GetFieldValue(TVellumVariant& value, int32_t fieldNo)
{
    query_->GetFieldValue(value, fieldNo, true, false);
}

bool TVellumExprQueryAccess::Locate(const std::string& fieldName, const tw::Variant& value)
{
    return query_->Locate(fieldName, {value}, 0);
}

std::unique_ptr<TVellumQueryService> CreateQueryService(tw::TComponent* owner)
{
    return std::make_unique<TVellumOwnedAccess<TVellumQueryAccess, TVellumQuery>>(new TVellumQuery(owner));
}

} // namespace vellum
