// Set operations and grouping built by hand as the SELECT builds them.
#include "tests/engine/sql/QueryOperatorTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vellum;
using namespace vellum::test_support;

namespace {

// Each test fills small tables, builds an operator tree over them, executes its root and compares
// the result rows as comma-joined strings. Set operations run through RunSet, which always reads
// t1 on the left and t2 on the right, while grouping tests wrap a table scan or a join in a group
// operator. Projection is set before a HAVING condition or an ORDER BY is attached, and execution
// comes last. Expectations wrapped in Sorted leave the row order open; the others fix it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// SELECT <columns> FROM table, as one operand of a set operation.
std::unique_ptr<TVellumAO> Select(const std::string& table, const std::vector<std::string>& columns)
{
    auto op = Scan(table);
    TVellumSelectList select;
    for (const std::string& column : columns) select.push_back(Item(column));
    op->SetProjection(select, false);
    return op;
}

// A null correspondingBy pairs the selected columns by position, which differs from passing an
// empty list: that raises an error.
std::vector<std::string> RunSet(uint8_t kind, bool distinct, const std::vector<std::string>& columns = {"a"},
                                const TVellumFields* correspondingBy = nullptr)
{
    TVellumAOUnion root(Select("t1", columns), Select("t2", columns), kind, false, distinct, correspondingBy);
    root.Execute(true);
    // The rows are copied out as strings here because root is a local and is destroyed on return.
    return Rows(*root.ResultTable);
}

TEST(QuerySets, UnionIntersectAndExcept)
{
    MakeTable("t1", {"a"}, {{"1"}, {"2"}});
    MakeTable("t2", {"a"}, {{"2"}, {"3"}});
    // Without distinct the 2 found in both tables stays twice, and the t1 rows come before the t2
    // rows.
    EXPECT_EQ(RunSet(SetKindUnion, false), (std::vector<std::string>{"1", "2", "2", "3"}));
    EXPECT_EQ(Sorted(RunSet(SetKindUnion, true)), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(RunSet(SetKindExcept, true), (std::vector<std::string>{"1"}));
    EXPECT_EQ(RunSet(SetKindIntersect, true), (std::vector<std::string>{"2"}));
}

TEST(QuerySets, UnionWithAnEmptyLeftInputGivesTheRightRows)
{
    MakeTable("t1", {"a"}, {});
    MakeTable("t2", {"a"}, {{"2"}, {"3"}});
    EXPECT_EQ(RunSet(SetKindUnion, false), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(Sorted(RunSet(SetKindUnion, true)), (std::vector<std::string>{"2", "3"}));
}

TEST(QuerySets, ExceptAllKeepsRepeatedRowsAndNullsFindNoPartner)
{
    MakeTable("t1", {"a", "b"}, {{"1", "1"}, {"1", "1"}, {"2", "NULL"}, {"3", "3"}});
    MakeTable("t2", {"a", "b"}, {{"3", "3"}, {"2", "2"}});
    // Only 3,3 finds an equal row in t2 and drops out. The row 2,NULL stays although t2 holds 2,2,
    // and 1,1 stays twice because distinct is off.
    EXPECT_EQ(Sorted(RunSet(SetKindExcept, false, {"a", "b"})),
              (std::vector<std::string>{"1,1", "1,1", "2,NULL"}));
}

TEST(QuerySets, ColumnPairsOfDifferentTypesAreRefused)
{
    MakeTable("t1", {"a", "s:s"}, {{"1", "x"}});
    MakeTable("t2", {"a", "b"}, {{"1", "2"}});
    std::string message;
    EXPECT_EQ(CodeOf([&] { RunSet(SetKindUnion, false, {"a", "*"}); }, &message), 10338);
    EXPECT_THAT(message, ::testing::HasSubstr("'s'"));
    EXPECT_THAT(message, ::testing::HasSubstr("'b'"));
    // Integer and AutoInc pair.
    MakeTable("t1", {"a:ai"}, {{"NULL"}, {"NULL"}});
    MakeTable("t2", {"a"}, {{"1"}, {"7"}});
    // The two NULLs are stored as the generated values 1 and 2. The 1 they share with t2 appears
    // once, so the two column types are compared by value.
    EXPECT_EQ(Sorted(RunSet(SetKindUnion, true)), (std::vector<std::string>{"1", "2", "7"}));
}

TEST(QuerySets, CorrespondingByPairsOnlyTheNamedColumns)
{
    MakeTable("t1", {"a", "b"}, {{"1", "10"}});
    MakeTable("t2", {"b", "a"}, {{"20", "2"}});
    TVellumFields by = FieldList({"b"});
    // Both operands select a and b, but only b reaches the result, so the a values 1 and 2 are
    // gone.
    EXPECT_EQ(RunSet(SetKindUnion, false, {"a", "b"}, &by), (std::vector<std::string>{"10", "20"}));
    TVellumFields none;
    EXPECT_EQ(CodeOf([&] { RunSet(SetKindUnion, false, {"a", "b"}, &none); }), 10337);
    TVellumFields missing = FieldList({"zz"});
    std::string message;
    // A name that neither operand has leaves no column pair, hence the item count of 0 in the
    // message.
    EXPECT_EQ(CodeOf([&] { RunSet(SetKindUnion, false, {"a", "b"}, &missing); }, &message), 10339);
    EXPECT_THAT(message, ::testing::StartsWith("Empty field list, item count = 0"));
}

// ---------------------------------------------------------------------------------------------
// Grouping

std::unique_ptr<TVellumAOGroupBy> GroupBy(const std::string& table, const std::vector<std::string>& columns)
{
    // The list is local, so the pointer handed to the constructor is valid only during
    // construction. No columns means a null list, which makes the whole input one group.
    TVellumFields list = FieldList(columns);
    return std::make_unique<TVellumAOGroupBy>(Scan(table), columns.empty() ? nullptr : &list);
}

TEST(QueryGrouping, EmptyInputGivesOneAggregateRowOnlyWithoutGroups)
{
    MakeTable("t", {"a", "b"}, {});
    // SELECT COUNT(*) FROM t
    EXPECT_EQ(Execute(*GroupBy("t", {}), {ExprItem("COUNT(*)")}), (std::vector<std::string>{"0"}));
    // SELECT a, COUNT(*) FROM t GROUP BY a
    EXPECT_TRUE(Execute(*GroupBy("t", {"a"}), {Item("a"), ExprItem("COUNT(*)")}).empty());
}

TEST(QueryGrouping, GroupsAreKeyRunsOfTheOrderedInput)
{
    // Equal keys are deliberately not adjacent, so the input must be ordered before runs are
    // formed. The sums are 3+2 for key 1, 1+4 for key 2 and 5+6 for NULL.
    MakeTable("t", {"a", "b"}, {{"2", "1"}, {"NULL", "5"}, {"1", "3"}, {"2", "4"}, {"NULL", "6"}, {"1", "2"}});
    // SELECT a, COUNT(*), SUM(b) FROM t GROUP BY a: all-NULL keys form one group
    EXPECT_EQ(Sorted(Execute(*GroupBy("t", {"a"}), {Item("a"), ExprItem("COUNT(*)"), ExprItem("SUM(b)")})),
              (std::vector<std::string>{"1,2,5", "2,2,5", "NULL,2,11"}));
    // SELECT SUM(b) FROM t
    EXPECT_EQ(Execute(*GroupBy("t", {}), {ExprItem("SUM(b)")}), (std::vector<std::string>{"21"}));
    // ... GROUP BY a HAVING COUNT(*) > 1 AND a > 1
    auto having = GroupBy("t", {"a"});
    TVellumSelectList select{Item("a"), ExprItem("SUM(b)")};
    having->SetProjection(select, false);
    // Key NULL passes by its sum of 11 and key 1 by a = 1 despite its sum of 5. Key 2 also sums to
    // 5 and fails both sides.
    auto condition = ParseConditionText("SUM(b) > 5 OR a = 1");
    PushDownConditions(*condition, having.get(), true);
    // An emptied condition shows that the operator took over all of it; otherwise the rows below
    // would not test the filter.
    ASSERT_TRUE(condition->IsEmpty());
    having->Execute(true);
    EXPECT_EQ(Sorted(Rows(*having->ResultTable)), (std::vector<std::string>{"1,5", "NULL,11"}));
}

TEST(QueryGrouping, SelectedColumnsMustBeGroupColumns)
{
    MakeTable("t", {"a", "b"}, {{"1", "1"}});
    auto root = GroupBy("t", {"a"});
    TVellumSelectList select{Item("a"), Item("b")};
    std::string message;
    // The ungrouped column b is refused when the projection is set, before anything executes.
    EXPECT_EQ(CodeOf([&] { root->SetProjection(select, false); }, &message), 10342);
    EXPECT_THAT(message, ::testing::StartsWith("Field is not included in GROUP BY list."));
    std::string missing;
    // An unknown group column fails earlier still, in the constructor.
    EXPECT_EQ(CodeOf([&] { GroupBy("t", {"zz"}); }, &missing), 10343);
}

TEST(QueryGrouping, DistinctAppliesToGroups)
{
    // The group counts are 2, 2 and 1, so distinct must work on the finished groups to leave 1 and
    // 2.
    MakeTable("t", {"a"}, {{"1"}, {"1"}, {"2"}, {"2"}, {"3"}});
    // SELECT DISTINCT COUNT(*) FROM t GROUP BY a
    EXPECT_EQ(Sorted(Execute(*GroupBy("t", {"a"}), {ExprItem("COUNT(*)")}, true)),
              (std::vector<std::string>{"1", "2"}));
}

TEST(QueryGrouping, GroupsOfAJoinOrderedAndCut)
{
    MakeTable("a", {"id", "g"}, {{"1", "1"}, {"2", "1"}, {"3", "2"}, {"4", "3"}});
    MakeTable("b", {"aid", "v"}, {{"1", "10"}, {"2", "20"}, {"3", "35"}, {"4", "1"}});
    // SELECT TOP 2 a.g, SUM(b.v) AS s FROM a JOIN b ON a.id = b.aid GROUP BY a.g ORDER BY s DESC
    TVellumFields l = FieldList({"a.id"}), r = FieldList({"b.aid"});
    auto join = std::make_unique<TVellumAOJoin>(Scan("a"), Scan("b"), JoinTypeInner, false, &l, &r);
    TVellumFields groups = FieldList({"a.g"});
    auto root = std::make_unique<TVellumAOGroupBy>(std::move(join), &groups);
    // The -1 gives no first row, so counting starts at the top and 2 is the number of rows kept.
    root->SetRowLimits(-1, 2);
    TVellumSelectList select{Item("a.g"), ExprItem("SUM(b.v)", "s")};
    root->SetProjection(select, false);
    // The name s exists only as an alias in the select list, so the projection has to be set
    // first. The sums are 30, 35 and 1; ordering them before the cut drops group 3.
    OrderBy(*root, "s DESC");
    root->Execute(true);
    EXPECT_EQ(Rows(*root->ResultTable), (std::vector<std::string>{"2,35", "1,30"}));
}

} // namespace
