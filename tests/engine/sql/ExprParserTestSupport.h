// Parsing helpers for the parser and condition tests: trees written as text, parse errors
// as code and message, and a dataset factory whose queries only record their SQL text.
#pragma once

#include "engine/sql/VellumExprParser.h"
#include "engine/sql/VellumExpressions.h"
#include "engine/sql/VellumLexer.h"
#include "tests/engine/sql/ExprTestSupport.h"
#include "tests/support/EngineErrors.h"

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace vellum::parser_test {

// The tree in prefix form: operators by a short name, field references by name, constants by
// value (strings quoted). Subqueries show their kind, negation and text.
inline std::string Dump(const TVellumExprNode* node)
{
    if (!node) return "<nil>";
    if (typeid(*node) == typeid(TVellumExprNodeConst)) {
        const TVellumVariant& v = node->Value;
        if (v.IsNull()) return "NULL";
        if (v.IsStringOrMemo()) return "'" + v.GetAsString() + "'";
        if (v.DataType == BaseTypes::LOGICAL) return v.GetAsBoolean() ? "TRUE" : "FALSE";
        return v.GetAsString();
    }
    if (auto* f = dynamic_cast<const TVellumExprNodeField*>(node))
        return f->TableName.empty() ? f->FieldName : f->TableName + "." + f->FieldName;
    std::string name;
    if (auto* s = dynamic_cast<const TVellumExprNodeSubQuery*>(node)) {
        name = typeid(*node) == typeid(TVellumExprNodeSubQueryExists) ? "EXISTS"
               : typeid(*node) == typeid(TVellumExprNodeSubQueryIN)   ? "INSELECT"
                                                                       : "SELECT";
        if (s->Negated) name = "NOT " + name;
    } else {
        switch (node->OpCode) {
        case ExprOp::In: name = "IN"; break;
        case ExprOp::NotIn: name = "NOTIN"; break;
        case ExprOp::Between: name = "BETWEEN"; break;
        case ExprOp::NotBetween: name = "NOTBETWEEN"; break;
        case ExprOp::Add: name = "SUM+"; break;
        case ExprOp::Negate: name = "NEG"; break;
        case ExprOp::Length: name = "LENGTH"; break;
        case ExprOp::Pos: name = "POS"; break;
        case ExprOp::Substring: name = "SUBSTRING"; break;
        case ExprOp::Now: name = "NOW"; break;
        case ExprOp::CurrentDate: name = "CURRENT_DATE"; break;
        case ExprOp::CurrentTime: name = "CURRENT_TIME"; break;
        case ExprOp::ToDate: name = "TODATE"; break;
        case ExprOp::ToString: name = "TOSTRING"; break;
        case ExprOp::Cast: name = "CAST"; break;
        case ExprOp::ToBlob: name = "TOBLOB"; break;
        case ExprOp::LastAutoinc: name = "LASTAUTOINC"; break;
        default: name = GetOperatorName(node->OpCode); break;
        }
    }
    if (auto* a = dynamic_cast<const TVellumExprNodeAggregated*>(node); a && a->Distinct) name += " DISTINCT";
    if (auto* c = dynamic_cast<const TVellumExprNodeCast*>(node)) name += ":" + std::to_string(c->TargetType);
    // A chain of * and / shows the operator before each factor after the first.
    auto* term = dynamic_cast<const TVellumExprNodeArithmetic*>(node);
    if (term && term->Steps.empty()) term = nullptr;
    std::string out = (term ? std::string("TERM") : name) + "(";
    for (int32_t i = 0; i < node->ChildCount(); ++i) {
        if (i) out += ", ";
        if (term && i > 0 && static_cast<size_t>(i - 1) < term->Steps.size())
            out += term->Steps[static_cast<size_t>(i - 1)] == ExprOp::Divide ? "/" : "*";
        out += Dump(node->Child(i));
    }
    return out + ")";
}

// Parses the first statement of text as a condition or a value into expression; the lexer
// stays available for checking where parsing stopped.
struct Parsed {
    explicit Parsed(const std::string& text, TVellumSQLParams* params = nullptr) : lexer(text, params)
    {
        lexer.NextStatement();
    }
    Parsed& Condition()
    {
        ParseCondition(expression, lexer);
        return *this;
    }
    Parsed& Value()
    {
        ParseValue(expression, lexer);
        return *this;
    }
    std::string Tree() const { return Dump(expression.Root.get()); }
    // Text of the token the parser stopped on ("" at the end).
    std::string Rest()
    {
        TToken t;
        return lexer.CurrentToken(t) ? t.Text : std::string();
    }

    TVellumLexer lexer;
    TVellumExpression expression;
};

inline std::string ConditionTree(const std::string& text) { return Parsed(text).Condition().Tree(); }
inline std::string ValueTree(const std::string& text) { return Parsed(text).Value().Tree(); }

// Message without the " - Native error: ..." tail.
inline std::string Text(const test_support::Raised& r)
{
    const auto at = r.message.find(" - Native error:");
    return at == std::string::npos ? r.message : r.message.substr(0, at);
}

// Queries that keep the SQL text they were given and prepare nothing.
class RecordingQuery : public TVellumExprQuery {
public:
    explicit RecordingQuery(std::vector<std::string>& texts) : texts_(texts) {}
    void SetSQLText(const std::string& text) override { texts_.push_back(text); }
    void SetDatabaseName(const std::string&) override {}
    void SetSessionName(const std::string&) override {}
    void SetInMemory(bool) override {}
    void Prepare() override {}
    int32_t ParamCount() override { return 0; }
    std::string ParamName(int32_t) override { return {}; }
    void SetParamValue(int32_t, const TVellumVariant&) override {}
    void Open() override {}
    void Close() override {}
    int32_t RecordCount() override { return 0; }
    bool Eof() override { return true; }
    std::string FieldName(int32_t) override { return {}; }
    void GetFieldValue(TVellumVariant& value, int32_t) override { value.Clear(0); }
    bool Locate(const std::string&, const tw::Variant&) override { return false; }

private:
    std::vector<std::string>& texts_;
};

class RecordingDatasets : public TVellumExprDatasets {
public:
    RecordingDatasets() { previous_ = SetExprDatasets(this); }
    ~RecordingDatasets() override { SetExprDatasets(previous_); }
    std::unique_ptr<TVellumExprTable> CreateTable() override { return nullptr; }
    std::unique_ptr<TVellumExprQuery> CreateQuery() override { return std::make_unique<RecordingQuery>(Texts); }

    std::vector<std::string> Texts;

private:
    TVellumExprDatasets* previous_ = nullptr;
};

} // namespace vellum::parser_test
