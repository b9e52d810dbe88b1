// Table components declared in code as the reader declares its tables, and helpers that fill and
// read them, for the tests of the table component.
#pragma once

#include "engine/datasets/VellumMain.h"
#include "tests/engine/datasets/DataSetTestSupport.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vellum::test_support {

// An item-shaped table: id (the primary index ById), feedid (the index ByFeed), title, isread.
inline void DeclareItems(TVellumTable& table, const std::string& name)
{
    table.SetTableName(name);
    table.FieldDefs().Add("id", tw::ftInteger, 0, true);
    table.FieldDefs().Add("feedid", tw::ftInteger);
    table.FieldDefs().Add("title", tw::ftString, 60);
    table.FieldDefs().Add("isread", tw::ftString, 1);
    table.IndexDefs().Add("ById", "id", tw::ixPrimary | tw::ixUnique);
    table.IndexDefs().Add("ByFeed", "feedid");
}

// Appends (id, feedid) rows titled "item <id>".
inline void FillItems(TVellumTable& table, const std::vector<std::pair<int32_t, int32_t>>& rows)
{
    for (const auto& [id, feedId] : rows) AppendItem(table, id, feedId, "item " + std::to_string(id));
}

// The values of one integer field over the dataset's view, from its first record.
inline std::vector<int32_t> Column(tw::TDataSet& dataSet, const std::string& field)
{
    std::vector<int32_t> values;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) values.push_back(dataSet.FieldByName(field)->AsInteger());
    return values;
}

// The same, sorted: records of equal keys come in an order of the engine's choosing.
inline std::vector<int32_t> SortedColumn(tw::TDataSet& dataSet, const std::string& field)
{
    std::vector<int32_t> values = Column(dataSet, field);
    std::sort(values.begin(), values.end());
    return values;
}

} // namespace vellum::test_support
