// Small tables of "MEMORY" made through the table component, operator trees built by hand the
// way the SELECT builds them, and their results read back as text rows.
#pragma once

#include "engine/datasets/VellumMain.h"
#include "engine/sql/VellumExprParser.h"
#include "engine/sql/VellumLexer.h"
#include "engine/sql/VellumQueryOperators.h"
#include "tests/engine/datasets/DataSetTestSupport.h"
#include "tests/support/EngineErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vellum::test_support {

// "name" for an integer column, "name:s" for a string of 20, "name:ai" for an autoinc one.
inline void MakeTable(const std::string& name, const std::vector<std::string>& columns,
                      const std::vector<std::vector<std::string>>& rows,
                      const std::vector<std::string>& indexedColumns = {})
{
    TVellumTable table;
    table.SetTableName(name);
    if (table.Exists()) table.DeleteTable();
    std::vector<std::string> fields;
    for (const std::string& column : columns) {
        const auto colon = column.find(':');
        const std::string field = column.substr(0, colon);
        fields.push_back(field);
        const std::string kind = colon == std::string::npos ? "" : column.substr(colon + 1);
        if (kind == "s")
            table.FieldDefs().Add(field, tw::ftString, 20);
        else if (kind == "ai")
            table.FieldDefs().Add(field, tw::ftAutoInc);
        else
            table.FieldDefs().Add(field, tw::ftInteger);
    }
    for (const std::string& field : indexedColumns) table.IndexDefs().Add("By" + field, field);
    table.CreateTable();
    table.Open();
    for (const auto& row : rows) {
        table.Append();
        for (size_t i = 0; i < row.size(); ++i)
            if (row[i] != "NULL") table.FieldByName(fields[i])->SetAsString(row[i]);
        table.Post();
    }
    table.Close();
}

// A table operator over a table of "MEMORY".
inline std::unique_ptr<TVellumAO> Scan(const std::string& table, const std::string& alias = "", bool live = false)
{
    return std::make_unique<TVellumAOTable>("MEMORY", "", table, alias, true, live);
}

// A select-list item naming a column ("t.a" or "a"), with an alias when given.
inline TVellumSelectListItem Item(const std::string& column, const std::string& alias = "")
{
    TVellumSelectListItem item;
    const auto dot = column.find('.');
    if (dot != std::string::npos) {
        item.TableName = column.substr(0, dot);
        item.FieldName = column.substr(dot + 1);
    } else {
        item.FieldName = column;
    }
    item.AllFields = item.FieldName == "*";
    item.Alias = alias;
    return item;
}

// A value or condition of SQL text, bound to nothing yet.
inline std::unique_ptr<TVellumExpression> ParseText(const std::string& text, bool condition)
{
    TVellumLexer lexer(text, nullptr);
    lexer.NextStatement();
    auto expression = std::make_unique<TVellumExpression>();
    if (condition)
        ParseCondition(*expression, lexer);
    else
        ParseValue(*expression, lexer);
    return expression;
}
inline std::unique_ptr<TVellumExpression> ParseValueText(const std::string& text) { return ParseText(text, false); }
inline std::unique_ptr<TVellumExpression> ParseConditionText(const std::string& text) { return ParseText(text, true); }

inline TVellumSelectListItem ExprItem(const std::string& text, const std::string& alias = "")
{
    TVellumSelectListItem item;
    item.IsExpression = true;
    item.Expression = ParseValueText(text).release();
    item.Alias = alias;
    return item;
}

inline TVellumFields FieldList(const std::vector<std::string>& columns)
{
    TVellumFields fields;
    for (const std::string& column : columns) fields.Add(Item(column));
    return fields;
}

// Projects, executes as the root, and returns the rows of the result as "v1,v2" texts.
inline std::vector<std::string> Rows(TVellumTableService& table)
{
    std::vector<std::string> rows;
    TVellumVariant value;
    for (table.First(); !table.Eof(); table.Next()) {
        std::string row;
        for (int32_t f = 0; f < table.FieldCount(); ++f) {
            table.GetFieldValue(value, f, true, false);
            row += (f ? "," : "") + (value.IsNull() ? std::string("NULL") : value.GetAsString());
        }
        rows.push_back(row);
    }
    return rows;
}

inline std::vector<std::string> Execute(TVellumAO& root, TVellumSelectList select = {},
                                    bool distinct = false)
{
    root.SetProjection(select, distinct);
    root.Execute(true);
    return Rows(*root.ResultTable);
}

// The names of the result's fields as the dataset shows them.
inline std::vector<std::string> ShownNames(TVellumAO& root)
{
    std::vector<std::string> names;
    TVellumCursor* cursor = root.ResultTable->Cursor();
    for (int32_t i = 0; i < cursor->ProjectionFieldDefs.Count(); ++i)
        names.push_back(cursor->ProjectionFieldDefs.Field(i)->Name);
    return names;
}

inline std::vector<std::string> Sorted(std::vector<std::string> rows)
{
    std::sort(rows.begin(), rows.end());
    return rows;
}

// ORDER BY as the SELECT applies it: "b DESC, a" reveals each column and orders by its name.
inline void OrderBy(TVellumAO& root, const std::string& text)
{
    std::string fields, descending;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = std::min(text.find(',', pos), text.size());
        std::string entry = text.substr(pos, end - pos);
        while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
        const std::string name = entry.substr(0, entry.find(' '));
        TVellumIntegerArray matches(0, 1, 100);
        root.FindColumns(name, "", true, &matches, false);
        ASSERT_GT(matches.Count(), 0) << name;
        const std::string column = root.GetColumnName(matches[0], false);
        fields += (fields.empty() ? "" : ";") + column;
        if (entry.find(" DESC") != std::string::npos) descending += (descending.empty() ? "" : ";") + column;
        pos = end + 1;
    }
    root.SetOrderBy(fields, descending, "", "", true);
}

// Pushes the WHERE conjuncts of the text down the tree as the SELECT does.
inline void Where(TVellumAO& root, const std::string& text)
{
    auto condition = ParseConditionText(text);
    PushDownConditions(*condition, &root, false);
    ASSERT_TRUE(condition->IsEmpty()) << "a conjunct found no operator";
}

} // namespace vellum::test_support
