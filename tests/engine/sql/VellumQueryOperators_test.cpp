// The base operator and the table operator: projection and column names, ORDER BY and TOP,
// DISTINCT, and when a table operator hands out its base table instead of a copy. Each case is
// written as the SQL its hand-built tree stands for.
#include "tests/engine/sql/QueryOperatorTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vellum;
using namespace vellum::test_support;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

bool IsTemporaryResult(TVellumAO& root)
{
    return root.ResultTable->GetTableName().rfind("TEMPORARY_TABLE_", 0) == 0;
}

class QueryOperators : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeTable("t", {"a", "b", "s:s"}, {{"3", "30", "c"}, {"1", "10", "a"}, {"2", "20", "b"}, {"1", "NULL", "a"}},
                  {"b"});
    }
};

TEST_F(QueryOperators, ColumnSelectedTwiceBecomesTwoFields)
{
    // SELECT a, a FROM t: both columns show as written; the second field keeps its own name
    // in the dataset, which holds each name once.
    auto root = Scan("t");
    TVellumSelectList select{Item("a"), Item("a")};
    root->SetProjection(select, false);
    ASSERT_EQ(root->Projection.size(), 2u);
    EXPECT_EQ(root->Columns[static_cast<size_t>(root->Projection[0])].DisplayName, "a");
    EXPECT_EQ(root->Columns[static_cast<size_t>(root->Projection[1])].DisplayName, "a");
    root->Execute(true);
    TVellumCursor* cursor = root->ResultTable->Cursor();
    ASSERT_EQ(cursor->TableFieldDefs.Count(), 2);
    EXPECT_EQ(cursor->TableFieldDefs.Field(0)->Name, "a");
    EXPECT_EQ(cursor->TableFieldDefs.Field(1)->Name, "a_1");
    EXPECT_EQ(ShownNames(*root), (std::vector<std::string>{"a", "a_1"}));
    EXPECT_EQ(cursor->ProjectionFieldDefs.Field(1)->DisplayName, "a");
    EXPECT_EQ(Sorted(Rows(*root->ResultTable)), (std::vector<std::string>{"1,1", "1,1", "2,2", "3,3"}));
}

TEST_F(QueryOperators, DisplayNamesFollowTheSelectList)
{
    // SELECT A, b AS bee FROM t: a name found ignoring case shows as written.
    auto root = Scan("t");
    Execute(*root, {Item("A"), Item("b", "bee")});
    EXPECT_EQ(ShownNames(*root), (std::vector<std::string>{"A", "bee"}));
}

TEST_F(QueryOperators, OrderByPositionOutsideTheResultRaises)
{
    auto root = Scan("t");
    TVellumSelectList select{Item("a")};
    root->SetProjection(select, false);
    EXPECT_EQ(root->GetOrderColumn(1), "a");
    std::string message;
    EXPECT_EQ(CodeOf([&] { root->GetOrderColumn(0); }, &message), 11395);
    EXPECT_THAT(message, ::testing::StartsWith("Invalid column number in ORDER BY clause = 0"));
    EXPECT_EQ(CodeOf([&] { root->GetOrderColumn(2); }), 11395);
}

TEST_F(QueryOperators, MissingTableRaisesWithItsMemoryFlag)
{
    std::string message;
    EXPECT_EQ(CodeOf([] { Scan("nosuch"); }, &message), 10303);
    EXPECT_THAT(message, ::testing::StartsWith("Cannot open table nosuch, InMemory = 1 "));
}

TEST_F(QueryOperators, UnknownSelectedColumnRaises)
{
    auto root = Scan("t");
    TVellumSelectList select{Item("zz")};
    std::string message;
    EXPECT_EQ(CodeOf([&] { root->SetProjection(select, false); }, &message), 10305);
    EXPECT_THAT(message, ::testing::StartsWith("Cannot find field zz "));
}

TEST_F(QueryOperators, RootWithoutRequestLiveIsCopied)
{
    // SELECT * FROM t
    auto root = Scan("t");
    EXPECT_EQ(Execute(*root).size(), 4u);
    EXPECT_TRUE(IsTemporaryResult(*root));
}

TEST_F(QueryOperators, ACopyIsMadeInTheSessionOfItsTable)
{
    // SELECT * FROM t in a session of a thread of its own: the copy must not use the default session.
    TVellumSession own;
    own.SetSessionName("copying");
    auto root = std::make_unique<TVellumAOTable>("MEMORY", "copying", "t", "", true, false);
    EXPECT_EQ(Execute(*root).size(), 4u);
    ASSERT_TRUE(IsTemporaryResult(*root));
    EXPECT_EQ(root->ResultTable->GetSessionName(), "copying");
}

TEST_F(QueryOperators, LiveRootOrderedByAnIndexIsTheBaseTable)
{
    // SELECT * FROM t ORDER BY b, with RequestLive and an index on b
    auto root = Scan("t", "", true);
    TVellumSelectList all;
    root->SetProjection(all, false);
    OrderBy(*root, "b");
    root->Execute(true);
    EXPECT_EQ(root->ResultTable->GetTableName(), "t");
    EXPECT_EQ(Rows(*root->ResultTable),
              (std::vector<std::string>{"1,NULL,a", "1,10,a", "2,20,b", "3,30,c"}));
}

TEST_F(QueryOperators, LiveRootIsCopiedForComputedColumnsOrderWithoutIndexOrDistinct)
{
    // SELECT a, a * 2 AS d FROM t
    {
        auto root = Scan("t", "", true);
        EXPECT_EQ(Sorted(Execute(*root, {Item("a"), ExprItem("a * 2", "d")})),
                  (std::vector<std::string>{"1,2", "1,2", "2,4", "3,6"}));
        EXPECT_TRUE(IsTemporaryResult(*root));
        EXPECT_EQ(ShownNames(*root), (std::vector<std::string>{"a", "d"}));
    }
    // SELECT a FROM t ORDER BY a DESC (no index on a)
    {
        auto root = Scan("t", "", true);
        TVellumSelectList select{Item("a")};
        root->SetProjection(select, false);
        OrderBy(*root, "a DESC");
        root->Execute(true);
        EXPECT_TRUE(IsTemporaryResult(*root));
        EXPECT_EQ(Rows(*root->ResultTable), (std::vector<std::string>{"3", "2", "1", "1"}));
    }
    // SELECT DISTINCT a, s FROM t
    {
        auto root = Scan("t", "", true);
        EXPECT_EQ(Sorted(Execute(*root, {Item("a"), Item("s")}, true)),
                  (std::vector<std::string>{"1,a", "2,b", "3,c"}));
        EXPECT_TRUE(IsTemporaryResult(*root));
    }
}

TEST_F(QueryOperators, NonRootTableOperatorHandsOutItsFilteredBaseTable)
{
    // The input of a TOP: SELECT TOP 10 a FROM t WHERE b >= 20
    auto top = std::make_unique<TVellumAOSQLTopRowCount>(Scan("t"));
    TVellumAO* input = top->Left.get();
    top->SetRowLimits(-1, 10);
    Where(*top, "b >= 20");
    ASSERT_NE(input->Expression, nullptr);
    TVellumSelectList select{Item("a")};
    top->SetProjection(select, false);
    input->Execute(false);
    EXPECT_EQ(input->ResultTable->GetTableName(), "t");
    EXPECT_EQ(input->ResultTable->GetRecordCount(), 2);
    top->Execute(true);
    EXPECT_EQ(Sorted(Rows(*top->ResultTable)), (std::vector<std::string>{"2", "3"}));
}

TEST_F(QueryOperators, DistinctKeepsOneRowPerValueWithAndWithoutAMatchingIndex)
{
    MakeTable("d", {"k", "v"}, {{"2", "1"}, {"NULL", "1"}, {"1", "1"}, {"2", "1"}, {"NULL", "1"}, {"1", "1"}},
              {"k"});
    for (const char* column : {"k", "v"}) {
        SCOPED_TRACE(column);
        // SELECT DISTINCT k FROM d: through the index on k neighbours are compared; v has none,
        // so each row is looked up in the copy.
        auto root = Scan("d");
        const auto rows = Sorted(Execute(*root, {Item(column)}, true));
        EXPECT_EQ(rows, std::string(column) == "k" ? (std::vector<std::string>{"1", "2", "NULL"})
                                                   : (std::vector<std::string>{"1"}));
    }
}

TEST_F(QueryOperators, TopCutsTheOrderedRowsAndSkipsOnlyQualifyingRows)
{
    MakeTable("n", {"id", "b"}, {{"5", "50"}, {"1", "10"}, {"4", "40"}, {"2", "20"}, {"3", "30"}, {"6", "60"}},
              {"b"});
    struct Case {
        const char* sql;
        const char* orderBy;
        const char* where;
        int32_t first;
        int32_t count;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases{
        {"SELECT TOP 2 id FROM n ORDER BY id", "id", "", -1, 2, {"1", "2"}},
        {"SELECT TOP 2 id FROM n ORDER BY b (index)", "b", "", -1, 2, {"1", "2"}},
        {"SELECT TOP 2, 2 id FROM n ORDER BY id DESC", "id DESC", "", 2, 2, {"5", "4"}},
        {"SELECT TOP 2, 2 id FROM n WHERE id > 2 ORDER BY id", "id", "id > 2", 2, 2, {"4", "5"}},
        {"SELECT TOP 0 id FROM n", "", "", -1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto root = std::make_unique<TVellumAOSQLTopRowCount>(Scan("n"));
        root->SetRowLimits(c.first, c.count);
        TVellumSelectList select{Item("id")};
        root->SetProjection(select, false);
        if (*c.orderBy) OrderBy(*root, c.orderBy);
        if (*c.where) Where(*root, c.where);
        root->Execute(true);
        EXPECT_EQ(Rows(*root->ResultTable), c.rows);
    }
}

TEST_F(QueryOperators, AutoincColumnsKeepTheirValuesInACopy)
{
    MakeTable("ai", {"id:ai", "v"}, {{"NULL", "7"}, {"NULL", "8"}, {"NULL", "9"}});
    // SELECT id, v FROM ai WHERE v > 7, copied with a projection and without one
    auto projected = Scan("ai");
    Where(*projected, "v > 7");
    EXPECT_EQ(Execute(*projected, {Item("id"), Item("v")}), (std::vector<std::string>{"2,8", "3,9"}));
    auto join = std::make_unique<TVellumAOJoin>(Scan("ai"), Scan("t"), JoinTypeCross, false, nullptr, nullptr);
    Where(*join, "ai.v = 9 AND t.a = 3");
    EXPECT_EQ(Execute(*join, {Item("ai.id"), Item("t.a")}), (std::vector<std::string>{"3,3"}));
}

TEST_F(QueryOperators, DistinctTopSkipsDistinctRows)
{
    // SELECT DISTINCT TOP 2, 2 a FROM t: the rows 3, 1, 2, 1 give 3, 1, 2; the first is skipped.
    auto root = std::make_unique<TVellumAOSQLTopRowCount>(Scan("t"));
    root->SetRowLimits(2, 2);
    EXPECT_EQ(Execute(*root, {Item("a")}, true), (std::vector<std::string>{"1", "2"}));
    // ... ORDER BY a DESC: 3, 2, 1; the first is skipped.
    auto ordered = std::make_unique<TVellumAOSQLTopRowCount>(Scan("t"));
    ordered->SetRowLimits(2, 2);
    TVellumSelectList select{Item("a")};
    ordered->SetProjection(select, true);
    OrderBy(*ordered, "a DESC");
    ordered->Execute(true);
    EXPECT_EQ(Rows(*ordered->ResultTable), (std::vector<std::string>{"2", "1"}));
}

TEST_F(QueryOperators, RowLimitsAreReadOnceAndNegativeFirstRowStartsAtOne)
{
    auto root = Scan("t");
    root->SetRowLimits(-5, 3);
    EXPECT_EQ(root->FirstRow, 1);
    EXPECT_EQ(root->RowLimit, 3);
}

TEST_F(QueryOperators, ExpressionWithoutAliasIsNamedExpr)
{
    auto root = Scan("t");
    TVellumSelectList select{ExprItem("a + 1")};
    root->SetProjection(select, false);
    EXPECT_EQ(root->Columns.back().Name.rfind("Expr", 0), 0u);
    EXPECT_EQ(root->Columns.back().DisplayName, root->Columns.back().Name);
}

TEST_F(QueryOperators, ATreeWhoseExecutionFailedIsNotExecutedAgain)
{
    auto root = Scan("t");
    root->SetExpression(ParseConditionText("nosuch = 1"));
    EXPECT_EQ(CodeOf([&] { Execute(*root); }), 30197);
    std::string message;
    EXPECT_EQ(CodeOf([&] { root->Execute(true); }, &message), 10336);
}

} // namespace
