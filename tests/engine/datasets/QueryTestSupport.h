// Statement classes of the query tests' own, so that the query component can be seen running
// text before the engine's own statements exist. They reach tables only through the engine's
// component factory, as statements do:
//   SELECT * FROM t [WHERE filter]     the table itself as the result, the filter bound to its
//                                      cursor (parameters written in as their values); read-only
//                                      unless a live result was asked for
//   UPDATE t SET f = v [WHERE k IN (a, b ...)]   v a number, a text or a parameter; row by row
//   DELETE FROM t                      every row
#pragma once

#include "engine/datasets/VellumMain.h"
#include "engine/sql/VellumConditions.h"
#include "engine/sql/VellumSQLProcessor.h"
#include "engine/storage/VellumVariant.h"
#include "platform/Collation.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace vellum::test_support {

// Runs of the test SELECT in this process.
inline std::atomic<int> selectRuns{0};

// The table the statement names, opened through the factory in the query's session.
inline std::unique_ptr<TVellumTableService> OpenStatementTable(TVellumQueryService* query, const std::string& name)
{
    auto table = ComponentFactory().CreateTable(nullptr);
    if (query) table->SetSessionName(query->GetSessionName());
    table->SetTableName(name);
    table->Open();
    return table;
}

class TestSelect : public TVellumSQLCommand {
public:
    using TVellumSQLCommand::TVellumSQLCommand;

    void Parse() override
    {
        while (ReadNextToken() && !IsWord("FROM")) {
        }
        ReadNextToken();
        table_ = Token->Text;
        if (!ReadNextToken() || !IsWord("WHERE")) return;
        while (ReadNextToken()) {
            if (!filter_.empty()) filter_ += ' ';
            if (Token->TokenType == tktParameter)
                filter_ += Token->ParamValue->IsNull() ? "NULL" : Token->ParamValue->GetAsString();
            else if (Token->TokenType == tktQuotedString)
                filter_ += QuoteSQLString(Token->Text);
            else
                filter_ += Token->Text;
        }
    }

    void Execute(TVellumQueryService* query, bool, uint8_t& resultReadOnly, uint8_t requestLive) override
    {
        ++selectRuns;
        result_ = OpenStatementTable(query, table_);
        if (!filter_.empty()) {
            auto condition = std::make_unique<TVellumExpression>();
            ParseFilter(*condition, dynamic_cast<TVellumExprCursor*>(result_->Cursor()), filter_, false, false);
            result_->SetFilterExpression(condition.release());
        }
        resultReadOnly = requestLive ? 0 : 1;
    }

    TVellumCursor* GetResultCursor() override { return result_ ? result_->Cursor() : nullptr; }
    TVellumTableService* GetResultTable() override { return result_.get(); }

private:
    bool IsWord(const char* word) const { return tw::AnsiUpperCase(Token->Text) == word; }

    std::string table_;
    std::string filter_;
    std::unique_ptr<TVellumTableService> result_;
};

class TestUpdate : public TVellumSQLCommand {
public:
    using TVellumSQLCommand::TVellumSQLCommand;

    void Parse() override
    {
        ReadNextToken();
        table_ = Token->Text;
        ReadNextToken();  // SET
        ReadNextToken();
        field_ = Token->Text;
        ReadNextToken();  // =
        ReadNextToken();
        if (Token->TokenType == tktParameter) {
            value_ = Token->ParamValue;
        } else {
            value_ = std::make_shared<TVellumVariant>();
            if (Token->TokenType == tktInt)
                value_->SetAsInteger(std::stoi(Token->Text));
            else
                value_->SetAsString(Token->Text);
        }
        if (!ReadNextToken()) return;  // WHERE
        ReadNextToken();
        key_ = Token->Text;
        ReadNextToken();  // IN
        ReadNextToken();  // (
        while (ReadNextToken() && Token->TokenType != tktRightParenthesis)
            if (Token->TokenType == tktInt) keys_.push_back(std::stoll(Token->Text));
    }

    void Execute(TVellumQueryService* query, bool, uint8_t&, uint8_t) override
    {
        auto table = OpenStatementTable(query, table_);
        const int32_t fieldNo = table->FieldNoByName(field_);
        const int32_t keyNo = key_.empty() ? -1 : table->FieldNoByName(key_);
        for (table->First(); !table->Eof(); table->Next()) {
            if (keyNo >= 0) {
                TVellumVariant key;
                table->GetFieldValue(key, keyNo, true, false);
                if (std::find(keys_.begin(), keys_.end(), key.GetAsLargeInt()) == keys_.end()) continue;
            }
            table->Edit();
            table->SetFieldValue(*value_, fieldNo, false);
            table->Post();
            ++RowsAffected;
        }
    }

private:
    std::string table_;
    std::string field_;
    std::shared_ptr<TVellumVariant> value_;
    std::string key_;
    std::vector<int64_t> keys_;
};

class TestDelete : public TVellumSQLCommand {
public:
    using TVellumSQLCommand::TVellumSQLCommand;

    void Parse() override
    {
        ReadNextToken();  // FROM
        ReadNextToken();
        table_ = Token->Text;
    }

    void Execute(TVellumQueryService* query, bool, uint8_t&, uint8_t) override
    {
        auto table = OpenStatementTable(query, table_);
        RowsAffected = static_cast<int32_t>(table->GetRecordCount());
        table->BatchDelete(nullptr);
    }

private:
    std::string table_;
};

inline TVellumSQLCommandClasses TestStatements()
{
    TVellumSQLCommandClasses classes;
    classes.Set<TestSelect>(TVellumSQLStatement::Select);
    classes.Set<TestUpdate>(TVellumSQLStatement::Update);
    classes.Set<TestDelete>(TVellumSQLStatement::Delete);
    return classes;
}

// A query in "MEMORY" that runs the test statements.
inline std::unique_ptr<TVellumQuery> TestQuery(const std::string& text = "", tw::TComponent* owner = nullptr)
{
    auto query = std::make_unique<TVellumQuery>(owner);
    query->CommandClasses = TestStatements();
    if (!text.empty()) query->SQL().SetText(text);
    return query;
}

} // namespace vellum::test_support
