// Joins built by hand as the SELECT builds them: cross joins as nested loops, inner and outer
// joins as index nested loops, with the ON conjuncts that stay at an outer join deciding matches.
#include "tests/engine/sql/QueryOperatorTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vellum;
using namespace vellum::test_support;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

std::unique_ptr<TVellumAOJoin> Join(int32_t type, const std::vector<std::string>& left = {},
                                    const std::vector<std::string>& right = {}, const std::string& a = "a",
                                    const std::string& b = "b")
{
    TVellumFields l = FieldList(left), r = FieldList(right);
    return std::make_unique<TVellumAOJoin>(Scan(a), Scan(b), type, false, &l, &r);
}

// ON text: the join pairs are taken out first, the rest pushed as the ON condition.
std::unique_ptr<TVellumAOJoin> JoinOn(int32_t type, const std::string& on)
{
    auto left = Scan("a");
    auto right = Scan("b");
    auto condition = ParseConditionText(on);
    std::vector<TVellumSelectListItem> first, second;
    ExtractJoinFields(*condition, left.get(), right.get(), first, second);
    TVellumFields l, r;
    for (auto& item : first) l.Add(item);
    for (auto& item : second) r.Add(item);
    auto join = std::make_unique<TVellumAOJoin>(std::move(left), std::move(right), type, false, &l, &r);
    PushDownConditions(*condition, join.get(), false, true);
    EXPECT_TRUE(condition->IsEmpty());
    return join;
}

TEST(QueryJoins, OuterAndInnerJoinsWithAnEmptyInnerInput)
{
    MakeTable("a", {"id"}, {{"1"}, {"2"}, {"3"}});
    MakeTable("b", {"aid", "v"}, {});
    // SELECT * FROM a LEFT OUTER JOIN b ON a.id = b.aid
    auto left = Join(JoinTypeLeft, {"a.id"}, {"b.aid"});
    EXPECT_EQ(Execute(*left), (std::vector<std::string>{"1,NULL,NULL", "2,NULL,NULL", "3,NULL,NULL"}));
    // SELECT * FROM a INNER JOIN b ON a.id = b.aid
    auto inner = Join(JoinTypeInner, {"a.id"}, {"b.aid"});
    EXPECT_TRUE(Execute(*inner).empty());
}

TEST(QueryJoins, FullOuterJoinGivesTheOuterRowsThenTheUnmatchedInnerRows)
{
    MakeTable("a", {"id"}, {{"1"}, {"2"}});
    MakeTable("b", {"aid"}, {{"2"}, {"3"}});
    const std::vector<std::string> expected{"1,NULL", "2,2", "NULL,3"};
    // ON a.id = b.aid, and the same pair named right side first
    EXPECT_EQ(Execute(*Join(JoinTypeFull, {"a.id"}, {"b.aid"})), expected);
    EXPECT_EQ(Execute(*Join(JoinTypeFull, {"b.aid"}, {"a.id"})), expected);
    EXPECT_EQ(Execute(*JoinOn(JoinTypeFull, "b.aid = a.id")), expected);
}

TEST(QueryJoins, FullOuterJoinOfAnEmptyInputGivesTheOtherInputsRows)
{
    MakeTable("a", {"id"}, {});
    MakeTable("b", {"aid"}, {{"2"}, {"3"}});
    EXPECT_EQ(Execute(*Join(JoinTypeFull, {"a.id"}, {"b.aid"})), (std::vector<std::string>{"NULL,2", "NULL,3"}));
}

TEST(QueryJoins, ARowMatchingSeveralInnerRowsComesOncePerMatch)
{
    MakeTable("a", {"id"}, {{"1"}, {"2"}});
    MakeTable("b", {"aid", "v"}, {{"1", "10"}, {"1", "11"}, {"1", "12"}, {"3", "30"}}, {"aid"});
    // SELECT * FROM a LEFT JOIN b ON a.id = b.aid, with b searched through its index
    EXPECT_EQ(Sorted(Execute(*Join(JoinTypeLeft, {"a.id"}, {"b.aid"}))),
              (std::vector<std::string>{"1,1,10", "1,1,11", "1,1,12", "2,NULL,NULL"}));
    // RIGHT JOIN: every b row once, a side NULL where a has no match
    EXPECT_EQ(Sorted(Execute(*Join(JoinTypeRight, {"a.id"}, {"b.aid"}))),
              (std::vector<std::string>{"1,1,10", "1,1,11", "1,1,12", "NULL,3,30"}));
}

TEST(QueryJoins, NullJoinKeysNeverMatch)
{
    MakeTable("a", {"id", "x"}, {{"NULL", "1"}, {"2", "2"}});
    MakeTable("b", {"aid", "v"}, {{"NULL", "10"}, {"2", "20"}});
    EXPECT_EQ(Execute(*Join(JoinTypeInner, {"a.id"}, {"b.aid"})), (std::vector<std::string>{"2,2,2,20"}));
    EXPECT_EQ(Sorted(Execute(*Join(JoinTypeLeft, {"a.id"}, {"b.aid"}))),
              (std::vector<std::string>{"2,2,2,20", "NULL,1,NULL,NULL"}));
    EXPECT_EQ(Sorted(Execute(*Join(JoinTypeFull, {"a.id"}, {"b.aid"}))),
              (std::vector<std::string>{"2,2,2,20", "NULL,1,NULL,NULL", "NULL,NULL,NULL,10"}));
}

TEST(QueryJoins, OnConjunctsOfAnOuterJoinDecideMatchesAndWhereFiltersJoinedRows)
{
    MakeTable("a", {"id", "x"}, {{"1", "5"}, {"2", "50"}});
    MakeTable("b", {"aid", "v"}, {{"1", "10"}, {"2", "20"}});
    // SELECT a.id, b.v FROM a LEFT JOIN b ON a.id = b.aid AND a.x < b.v
    auto on = JoinOn(JoinTypeLeft, "a.id = b.aid AND a.x < b.v");
    EXPECT_EQ(on->Expression, nullptr);
    EXPECT_EQ(Execute(*on, {Item("a.id"), Item("b.v")}), (std::vector<std::string>{"1,10", "2,NULL"}));
    // ... ON a.id = b.aid AND a.x > 1: a conjunct on the preserved side only never drops its rows
    EXPECT_EQ(Execute(*JoinOn(JoinTypeLeft, "a.id = b.aid AND a.x > 10"), {Item("a.id"), Item("b.v")}),
              (std::vector<std::string>{"1,NULL", "2,20"}));
    // ... ON a.id = b.aid WHERE a.x < b.v: a WHERE conjunct filters the joined rows
    auto where = JoinOn(JoinTypeLeft, "a.id = b.aid");
    Where(*where, "a.x < b.v");
    EXPECT_EQ(Execute(*where, {Item("a.id"), Item("b.v")}), (std::vector<std::string>{"1,10"}));
}

TEST(QueryJoins, CrossJoinPairsEveryRowAndIsEmptyWithAnEmptyInput)
{
    MakeTable("a", {"id"}, {{"1"}, {"2"}});
    MakeTable("b", {"v"}, {{"7"}, {"8"}});
    EXPECT_EQ(Execute(*Join(JoinTypeCross, {}, {})), (std::vector<std::string>{"1,7", "1,8", "2,7", "2,8"}));
    MakeTable("b", {"v"}, {});
    EXPECT_TRUE(Execute(*Join(JoinTypeCross, {}, {})).empty());
}

TEST(QueryJoins, ConstructionErrors)
{
    MakeTable("a", {"id", "x"}, {{"1", "1"}});
    MakeTable("b", {"id", "y"}, {{"1", "1"}});
    struct Case {
        const char* sql;
        std::vector<std::string> left, right;
        int32_t code;
        const char* text;
    };
    const std::vector<Case> cases{
        {"ON a.x < b.y", {}, {}, 10333, "Empty field list, item count = 0"},
        {"lists of different length", {"a.x"}, {}, 10330, "Error - different lists length. L1 = 1, L2 = 0"},
        {"ON id = b.y", {"id"}, {"b.y"}, 10331,
         "Invalid field for join operation. Table name = '', FieldName = 'id', i = 0, FieldExists = 2"},
        {"ON a.x = zz", {"a.x"}, {"zz"}, 10332,
         "Invalid field for join operation. Table name = '', FieldName = 'zz', i = 0, FieldExists = 0"},
        {"ON a.x = a.id", {"a.x"}, {"a.id"}, 10334,
         "Both join fields are from the same table. Field1 = 'x', Field2 = 'id', No1 = 1, No2 = 0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string message;
        EXPECT_EQ(CodeOf([&] { Join(JoinTypeInner, c.left, c.right); }, &message), c.code);
        EXPECT_THAT(message, ::testing::StartsWith(c.text));
    }
}

TEST(QueryJoins, CommonColumnNamesAreMadeUniqueAndShownAsTheirInputNames)
{
    MakeTable("a", {"id", "x"}, {{"1", "5"}});
    MakeTable("b", {"id", "x"}, {{"1", "6"}});
    MakeTable("c", {"id", "x"}, {{"1", "7"}});
    TVellumFields l = FieldList({"a.id"}), r = FieldList({"b.id"});
    auto ab = std::make_unique<TVellumAOJoin>(Scan("a"), Scan("b"), JoinTypeInner, false, &l, &r);
    TVellumFields l2 = FieldList({"b.id"}), r2 = FieldList({"c.id"});
    auto abc = std::make_unique<TVellumAOJoin>(std::move(ab), Scan("c"), JoinTypeInner, false, &l2, &r2);
    std::vector<std::string> names;
    for (const auto& column : abc->Columns) names.push_back(column.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "x", "id_1", "x_1", "id_12", "x_12"}));
    // SELECT a.x, b.id FROM a JOIN b ...: b.id alone shows as id; beside a.id it keeps id_1
    auto one = Join(JoinTypeInner, {"a.id"}, {"b.id"});
    Execute(*one, {Item("a.x"), Item("b.id")});
    EXPECT_EQ(ShownNames(*one), (std::vector<std::string>{"x", "id"}));
    auto both = Join(JoinTypeInner, {"a.id"}, {"b.id"});
    Execute(*both, {Item("a.id"), Item("b.id")});
    EXPECT_EQ(ShownNames(*both), (std::vector<std::string>{"id", "id_1"}));
}

TEST(QueryJoins, NaturalJoinPairsEveryCommonColumn)
{
    MakeTable("a", {"id", "k", "x"}, {{"1", "1", "5"}, {"2", "1", "6"}});
    MakeTable("b", {"k", "id", "y"}, {{"1", "1", "7"}, {"1", "3", "8"}});
    auto join = std::make_unique<TVellumAOJoin>(Scan("a"), Scan("b"), JoinTypeInner, true, nullptr, nullptr);
    EXPECT_EQ(join->LeftJoinColumns.size(), 2u);
    EXPECT_EQ(Execute(*join, {Item("a.x"), Item("b.y")}), (std::vector<std::string>{"5,7"}));
}

TEST(QueryJoins, TheInputWithAUsableIndexIsSearched)
{
    MakeTable("a", {"id"}, {{"1"}, {"2"}});
    MakeTable("b", {"aid"}, {{"1"}, {"1"}, {"2"}, {"2"}, {"3"}}, {"aid"});
    auto join = Join(JoinTypeInner, {"a.id"}, {"b.aid"});
    join->Left->Execute(false);
    join->Right->Execute(false);
    EXPECT_FALSE(TVellumAOJoin::HasJoinIndex(*join->Left->ResultTable, join->LeftJoinFields));
    EXPECT_TRUE(TVellumAOJoin::HasJoinIndex(*join->Right->ResultTable, join->RightJoinFields));
    join->First();
    EXPECT_TRUE(join->LeftIsOuter);
    int rows = 0;
    for (; !join->Eof(); join->Next()) ++rows;
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(Sorted(Execute(*join)), (std::vector<std::string>{"1,1", "1,1", "2,2", "2,2"}));
}

} // namespace
