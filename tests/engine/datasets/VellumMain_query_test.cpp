// The query component: SQL lines and their parameters, preparing and unpreparing, opening and
// ExecSQL, rows affected, BLOB parameters, the master link, the provider roles, and the engine's
// views of a query (its component factory and the subqueries of expressions). Most tests run the
// text through statement classes of the tests' own (QueryTestSupport.h), which count their runs;
// the last ones run the engine's own SQL statements.
#include "engine/datasets/VellumMain.h"

#include "engine/storage/VellumVariant.h"
#include "platform/DataLinks.h"
#include "platform/DatabaseErrors.h"
#include "tests/engine/datasets/QueryTestSupport.h"
#include "tests/engine/datasets/TableTestSupport.h"
#include "tests/support/EngineErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <thread>
#include <unistd.h>

using namespace vellum;
using namespace vellum::test_support;

namespace {

const auto* environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Each test has an item table of its own, named after the test: ids 1 to 4, feeds 1, 1, 2, 2.
class QueryComponent : public ::testing::Test {
protected:
    QueryComponent()
    {
        DeclareItems(items, TestTable());
        items.Open();
        FillItems(items, {{1, 1}, {2, 1}, {3, 2}, {4, 2}});
        items.Close();
    }
    ~QueryComponent() override
    {
        items.Close();
        items.DeleteTable(true);
    }

    std::string Select(const std::string& where = "") const
    {
        return "SELECT * FROM " + TestTable() + (where.empty() ? "" : " WHERE " + where);
    }
    // The isread flags of the table, by id.
    std::string ReadFlags()
    {
        std::string flags;
        items.Open();
        items.SetIndexName("ById");
        for (items.First(); !items.Eof(); items.Next()) {
            const std::string flag = items.FieldByName("isread")->AsString();
            flags += flag.empty() ? "-" : flag;
        }
        items.Close();
        return flags;
    }

    TVellumTable items;
};

Raised RaisedOrNone(const std::function<void()>& f) { return RaisedBy(f).value_or(Raised{}); }

TEST_F(QueryComponent, ParametersFollowTheTextLineByLineKeepingValuesByName)
{
    auto query = TestQuery();
    query->SQL().Add("UPDATE t SET title = :title");
    ASSERT_EQ(query->Params().Count(), 1);
    query->Params()[0].SetAsString("kept");
    query->SQL().Add("WHERE feedid = :feed AND title <> ':quoted'");
    ASSERT_EQ(query->Params().Count(), 2);
    EXPECT_EQ(query->Params()[0].Name, "title");
    EXPECT_EQ(query->Params()[0].AsString(), "kept");
    EXPECT_EQ(query->Params()[0].DataType, tw::ftString);
    EXPECT_EQ(query->Params()[1].Name, "feed");
    EXPECT_TRUE(query->Params()[1].IsNull());

    // A parameter that leaves the text takes its value with it.
    query->SQL().SetText("UPDATE t SET isread = :feed");
    ASSERT_EQ(query->Params().Count(), 1);
    query->SQL().Add("AND title = :title");
    EXPECT_TRUE(query->Params().FindParam("title")->IsNull());

    // Without ParamCheck the list stays as it is.
    query->ParamCheck = false;
    query->SQL().SetText("DELETE FROM t");
    EXPECT_EQ(query->Params().Count(), 2);
}

TEST_F(QueryComponent, WritingTheSameTextLeavesAnOpenQueryAloneAndADifferentOneClosesIt)
{
    auto query = TestQuery(Select());
    query->Open();
    tw::TStringList same;
    same.SetText(Select());
    query->SetSQL(same);
    EXPECT_TRUE(query->Active());

    tw::TStringList other;
    other.SetText(Select("feedid = 2"));
    query->SetSQL(other);
    EXPECT_FALSE(query->Active());
    EXPECT_FALSE(query->Prepared());
    query->Open();
    EXPECT_EQ(Ids(*query), (std::vector<int32_t>{3, 4}));
}

TEST_F(QueryComponent, NoLinesRaiseBeforeAnythingIsPrepared)
{
    auto query = TestQuery();
    const Raised prepared = RaisedOrNone([&] { query->Prepare(); });
    EXPECT_EQ(prepared.code, 30142);
    EXPECT_EQ(prepared.message, "No SQL statement available - Native error: 30142");
    EXPECT_EQ(query->Database(), nullptr) << "a failed prepare holds no database";

    for (const auto& run : {std::function<void()>([&] { query->Open(); }), std::function<void()>([&] {
                                query->ExecSQL();
                            })}) {
        const Raised raised = RaisedOrNone(run);
        EXPECT_EQ(raised.code, 20034);
        EXPECT_EQ(raised.message, "No SQL statement available - Native error: 20034");
        EXPECT_FALSE(query->Prepared());
        EXPECT_FALSE(query->Active());
        EXPECT_EQ(query->Database(), nullptr);
    }
}

TEST_F(QueryComponent, OpenShowsTheResultOfTheLastStatementReadOnlyUnlessLive)
{
    auto query = TestQuery("UPDATE " + TestTable() + " SET isread = 'Y' WHERE id IN (2);\n" + Select("feedid = 1"));
    query->Open();
    EXPECT_EQ(Ids(*query), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(query->FieldByName("isread")->AsString(), "Y") << "the statement before the last ran first";
    EXPECT_TRUE(query->ReadOnly());
    EXPECT_EQ(query->RowsAffected(), 1) << "counted while the query is prepared";
    query->Close();
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->RowsAffected(), -1) << "a run that gave a result leaves nothing to keep";

    query->RequestLive = true;
    query->Open();
    EXPECT_FALSE(query->ReadOnly());
    query->Edit();
    query->FieldByName("isread")->SetAsString("N");
    query->Post();
    query->Close();
    EXPECT_EQ(ReadFlags(), "NY--");
}

TEST_F(QueryComponent, OpeningAStatementWithoutResultRunsItThenFailsAndStaysClosed)
{
    auto query = TestQuery("UPDATE " + TestTable() + " SET isread = 'Y'");
    const Raised raised = RaisedOrNone([&] { query->Open(); });
    EXPECT_EQ(raised.code, 20001);
    EXPECT_EQ(raised.message, "Error creating table handle - Native error: 20001");
    EXPECT_FALSE(query->Active());
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->Database(), nullptr);
    EXPECT_EQ(query->RowsAffected(), 4);
    EXPECT_EQ(ReadFlags(), "YYYY");
}

TEST_F(QueryComponent, ExecSQLWithAnIntegerParameterChangesTheNamedRowsAndCountsThem)
{
    auto query = TestQuery();
    EXPECT_EQ(query->RowsAffected(), -1);
    query->SQL().Add("UPDATE " + TestTable() + " SET feedid=:dp ");
    query->SQL().Add("WHERE id IN (1,3)");
    query->Params()[0].SetAsInteger(7);
    query->ExecSQL();
    EXPECT_EQ(query->RowsAffected(), 2);
    EXPECT_FALSE(query->Prepared()) << "unprepared when the ExecSQL ended";
    EXPECT_EQ(query->Database(), nullptr);
    items.Open();
    items.SetIndexName("ById");
    EXPECT_EQ(Column(items, "feedid"), (std::vector<int32_t>{7, 1, 7, 2}));
    items.Close();

    // A SELECT given to ExecSQL runs and its result goes.
    query->SQL().SetText(Select());
    const int runs = selectRuns;
    query->ExecSQL();
    EXPECT_EQ(selectRuns, runs + 1);
    EXPECT_FALSE(query->Active());
    EXPECT_EQ(query->RowsAffected(), 0);
}

TEST_F(QueryComponent, ExecSQLOnAnOpenQueryRunsNothing)
{
    auto query = TestQuery(Select());
    query->Open();
    const int runs = selectRuns;
    EXPECT_EQ(DatabaseErrorOf([&] { query->ExecSQL(); }), "Cannot perform this operation on an open dataset");
    EXPECT_EQ(selectRuns, runs);
    EXPECT_TRUE(query->Active());
    EXPECT_EQ(Ids(*query), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(QueryComponent, AfterPrepareCloseAndReopenShowTheResultWithoutRunningAgain)
{
    auto query = TestQuery(Select("feedid = 2"));
    query->Prepare();
    EXPECT_TRUE(query->Prepared());
    const int runs = selectRuns;
    query->Open();
    EXPECT_EQ(Ids(*query), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(RaisedOrNone([&] { query->Prepare(); }).code, 30141) << "not while it shows a cursor";
    query->Close();
    EXPECT_TRUE(query->Prepared());
    query->Open();
    EXPECT_EQ(Ids(*query), (std::vector<int32_t>{3, 4}));
    query->Close();
    EXPECT_EQ(selectRuns, runs + 1);

    // Unprepared, the next open runs the text again.
    query->Open();
    query->UnPrepare();
    EXPECT_FALSE(query->Active()) << "unpreparing closed the query first";
    query->Open();
    EXPECT_EQ(selectRuns, runs + 2);
    query->Close();
    EXPECT_FALSE(query->Prepared());

    // A new text runs again, also under Prepare.
    query->Prepare();
    query->Open();
    query->SQL().SetText(Select("feedid = 1"));
    EXPECT_FALSE(query->Active());
    query->Open();
    EXPECT_EQ(Ids(*query), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(selectRuns, runs + 4);
    query->Close();
    EXPECT_TRUE(query->Prepared()) << "the prepare still holds";
    // An ExecSQL runs again and takes the kept result with the statements it replaces.
    query->ExecSQL();
    query->Open();
    EXPECT_EQ(Ids(*query), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(selectRuns, runs + 6);
    query->UnPrepare();
    EXPECT_EQ(query->Database(), nullptr);
}

TEST_F(QueryComponent, PreparingAnOpenQueryRaises)
{
    auto query = TestQuery(Select());
    query->Open();
    const Raised raised = RaisedOrNone([&] { query->Prepare(); });
    EXPECT_EQ(raised.code, 30141);
    EXPECT_EQ(raised.message, "Cannot perform this operation on an open dataset - Native error: 30141");
    query->Close();
    EXPECT_FALSE(query->Prepared()) << "the failed prepare holds nothing";
}

TEST_F(QueryComponent, RowsAffectedIsTheSumWhilePreparedAndKeptOnlyFromRunsWithoutResult)
{
    const std::string update = "UPDATE " + TestTable() + " SET isread = 'Y' WHERE id IN ";
    auto query = TestQuery(update + "(1, 2); " + update + "(3)");
    query->Prepare();
    EXPECT_EQ(query->RowsAffected(), 0);
    query->ExecSQL();
    EXPECT_EQ(query->RowsAffected(), 3);
    EXPECT_TRUE(query->Prepared());
    query->UnPrepare();
    EXPECT_EQ(query->RowsAffected(), 3);
    // Preparing starts over.
    query->Prepare();
    EXPECT_EQ(query->RowsAffected(), 0);
    query->UnPrepare();
    EXPECT_EQ(query->RowsAffected(), 0) << "a prepare without a run leaves no result either";

    // A failing run keeps what its earlier statements did.
    query->SQL().SetText(update + "(4); DROP TABLE x");
    EXPECT_EQ(RaisedOrNone([&] { query->ExecSQL(); }).code, ErrSQLStatementNotSupported);
    EXPECT_EQ(query->RowsAffected(), 1);
    EXPECT_EQ(ReadFlags(), "YYYY");
}

TEST_F(QueryComponent, ParametersReachTheStatementsWithTheirTypes)
{
    items.Close();
    TVellumTable memos;
    memos.SetTableName(TestTable() + "_memo");
    memos.FieldDefs().Add("id", tw::ftInteger);
    memos.FieldDefs().Add("fil", tw::ftMemo);
    memos.FieldDefs().Add("n", tw::ftLargeint);
    memos.FieldDefs().Add("raw", tw::ftBlob);
    memos.Open();
    memos.AppendRecord({1, std::string("old"), 5});
    memos.Close();

    // BLOB bytes go in unchanged: text into a memo, any bytes into a BLOB field.
    const std::string text = "line\r\n\xc3\xa9\xff end";
    auto query = TestQuery("UPDATE " + memos.TableName() + " SET fil=:fil WHERE id IN (1)");
    query->Params()[0].SetAsBlob(text);
    query->ExecSQL();
    EXPECT_EQ(query->RowsAffected(), 1);
    const std::string bytes("\0a\0\xff", 4);
    query->SQL().SetText("UPDATE " + memos.TableName() + " SET raw=:raw");
    query->Params()[0].SetAsBlob(bytes);
    query->ExecSQL();
    memos.Open();
    EXPECT_EQ(memos.FieldByName("fil")->AsString(), text);
    EXPECT_EQ(memos.FieldByName("raw")->AsString(), bytes);
    // What a statement reads of a BLOB field goes back unchanged.
    TVellumVariant raw;
    memos.GetFieldValue(raw, 3, true, false);
    memos.Edit();
    memos.SetFieldValue(raw, 3, false);
    memos.Post();
    EXPECT_EQ(memos.FieldByName("raw")->AsString(), bytes);
    memos.Close();

    // NULL stays NULL; a 64-bit value keeps its width.
    query->SQL().SetText("UPDATE " + memos.TableName() + " SET fil=:fil");
    query->Params()[0].Clear();
    query->ExecSQL();
    query->SQL().SetText("UPDATE " + memos.TableName() + " SET n=:n");
    query->Params()[0].SetAsLargeInt(int64_t{1} << 40);
    query->ExecSQL();
    memos.Open();
    EXPECT_TRUE(memos.FieldByName("fil")->IsNull());
    EXPECT_EQ(memos.FieldByName("n")->AsLargeInt(), int64_t{1} << 40);
    memos.Close();

    // A type the engine has no field type for.
    query->Params()[0].DataType = tw::ftADT;
    query->Params()[0].SetValue(1);
    const Raised raised = RaisedOrNone([&] { query->ExecSQL(); });
    EXPECT_EQ(raised.code, 30289);
    EXPECT_EQ(raised.message.rfind("Unknown DataType: '", 0), 0u) << raised.message;
    memos.DeleteTable(true);
}

TEST_F(QueryComponent, MasterRecordGivesUnboundParametersAndRunsTheQueryAgain)
{
    TVellumTable feeds;
    feeds.SetTableName(TestTable() + "_feeds");
    feeds.FieldDefs().Add("feedid", tw::ftInteger);
    feeds.IndexDefs().Add("ById", "feedid", tw::ixPrimary | tw::ixUnique);
    feeds.SetIndexName("ById");
    feeds.Open();
    feeds.AppendRecord({1});
    feeds.AppendRecord({2});
    feeds.First();
    tw::TDataSource source;
    source.SetDataSet(&feeds);

    auto query = TestQuery(Select("feedid = :feedid"));
    query->SetDataSource(&source);
    query->Open();
    EXPECT_EQ(Ids(*query), (std::vector<int32_t>{1, 2}));
    feeds.Next();
    EXPECT_EQ(Ids(*query), (std::vector<int32_t>{3, 4})) << "the master's new record ran the query again";
    EXPECT_FALSE(query->Params()[0].Bound) << "taken from the master for the run only";

    std::vector<tw::TField*> masterFields;
    std::vector<tw::TField*> detailFields;
    query->GetDetailLinkFields(masterFields, detailFields);
    EXPECT_EQ(masterFields, std::vector<tw::TField*>{feeds.FieldByName("feedid")});
    EXPECT_EQ(detailFields, std::vector<tw::TField*>{query->FieldByName("feedid")});

    // A value the caller set stays.
    query->Params()[0].SetAsInteger(1);
    feeds.First();
    EXPECT_EQ(Ids(*query), (std::vector<int32_t>{1, 2}));
    feeds.Next();
    EXPECT_EQ(Ids(*query), (std::vector<int32_t>{1, 2}));

    // A master without the parameter's field.
    query->Close();
    query->SQL().SetText(Select("feedid = :other"));
    EXPECT_EQ(DatabaseErrorOf([&] { query->Open(); }), "Field 'other' not found");
    query->GetDetailLinkFields(masterFields, detailFields);
    EXPECT_TRUE(masterFields.empty());

    // The query cannot follow a source of its own.
    tw::TDataSource own;
    own.SetDataSet(query.get());
    EXPECT_EQ(DatabaseErrorOf([&] { query->SetDataSource(&own); }), "Circular datalinks are not allowed");
    query->SetDataSource(nullptr);
    feeds.Close();
    feeds.DeleteTable(true);
}

TEST_F(QueryComponent, ProviderRolesReadTheTextAndSetItsParameters)
{
    struct OrderCase {
        std::string text;
        bool found;
        std::string fields;
        std::string descending;
    };
    const OrderCase orders[] = {
        {"SELECT a, b FROM t ORDER BY t.a, b DESC", true, "a;b", "b"},
        {"SELECT a FROM t WHERE a IN (SELECT x FROM u ORDER BY x) ORDER BY [c d] ASC, a", true, "c d;a", ""},
        {"SELECT a FROM t WHERE a = :p", false, "", ""},
        {"SELECT a FROM t ORDER BY 'unclosed", false, "", ""},
    };
    for (const OrderCase& c : orders) {
        auto query = TestQuery(c.text);
        tw::TIndexDef order;
        EXPECT_EQ(query->PSGetDefaultOrder(order), c.found) << c.text;
        EXPECT_EQ(order.Fields, c.fields) << c.text;
        EXPECT_EQ(order.DescFields, c.descending) << c.text;
    }

    const std::pair<const char*, const char*> tables[] = {
        {"SELECT * FROM feeds WHERE id = :id", "feeds"},
        {"SELECT * FROM feeds f WHERE f.id = 1", "feeds"},
        {"SELECT * FROM feeds AS f, items", ""},
        {"SELECT * FROM feeds f JOIN items i ON f.id = i.feedid", ""},
        {"DELETE FROM [old items]", "old items"},
        {"UPDATE feeds SET a = 1", ""},
        {"SELECT * FROM 'unclosed", ""},
    };
    for (const auto& [text, table] : tables) EXPECT_EQ(TestQuery(text)->PSGetTableName(), table) << text;

    auto query = TestQuery(Select("feedid = :feed"));
    query->Params()[0].SetAsInteger(1);
    query->PSSetCommandText("");
    EXPECT_EQ(query->SQL().Text(), Select("feedid = :feed") + "\n");
    query->Open();
    tw::TParams params;
    params.CreateParam(tw::ftInteger, "feed").SetAsInteger(2);
    query->PSSetParams(params);
    EXPECT_FALSE(query->Active());
    EXPECT_EQ(query->PSGetParams()[0].AsInteger(), 2);
    query->PSExecute();
    EXPECT_EQ(query->RowsAffected(), 0);
    query->PSSetCommandText("DELETE FROM " + TestTable());
    query->PSExecute();
    EXPECT_EQ(query->RowsAffected(), 4);
}

TEST_F(QueryComponent, TheEnginesFactoryMakesQueriesTheirOwnersOrViewsFree)
{
    auto service = ComponentFactory().CreateQuery(nullptr);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->RowsAffected(), -1);
    EXPECT_EQ(service->GetDatabaseName(), "MEMORY");
    EXPECT_EQ(RaisedOrNone([&] { service->Prepare(); }).code, 30142);
    EXPECT_EQ(service->Params().Count(), 0) << "no processor, no parameters";
    // The engine's own statements run, not the tests': none of them finds this table.
    service->SetSQL("UPDATE no_such_table SET a = :a");
    EXPECT_NE(RaisedOrNone([&] { service->ExecSQL(); }).code, 0);

    // An owner that goes first takes the query with it; the view then frees nothing.
    auto owner = std::make_unique<tw::TComponent>(nullptr);
    auto owned = ComponentFactory().CreateQuery(owner.get());
    EXPECT_EQ(owner->ComponentCount(), 1);
    owner.reset();
    owned.reset();

    auto expressionQuery = ExprDatasets()->CreateQuery();
    ASSERT_NE(expressionQuery, nullptr);
    EXPECT_EQ(RaisedOrNone([&] { expressionQuery->Prepare(); }).code, 30142) << "a query, not 11382";
}

// Expressions' subqueries run through query components of the tests' statements.
class TestStatementQueries : public TVellumExprDatasets {
public:
    std::unique_ptr<TVellumExprTable> CreateTable() override { return EngineExprDatasets().CreateTable(); }
    std::unique_ptr<TVellumExprQuery> CreateQuery() override
    {
        auto view = std::make_unique<TVellumExprQueryAccess>();
        view->Query().CommandClasses = TestStatements();
        return view;
    }
};

TEST_F(QueryComponent, SubqueriesRunAsQueryComponentsWithTheExpressionsParameters)
{
    TestStatementQueries queries;
    TVellumExprDatasets* previous = SetExprDatasets(&queries);
    TVellumSQLParams params;
    TVellumSQLParam& wanted = params.Add();
    wanted.Name = "wanted";
    wanted.SetAsInteger(3);

    TVellumExprNodeSubQuery scalar(Select("id = :wanted"), nullptr, false, "", "MEMORY", true, &params);
    EXPECT_EQ(scalar.GetValue().GetAsInteger(), 3);

    TVellumExprNodeSubQuery several(Select("feedid = 2"), nullptr, false, "", "MEMORY", true, nullptr);
    EXPECT_EQ(RaisedOrNone([&] { several.GetValue(); }).code, 10849);

    auto operand = std::make_unique<TVellumExprNodeConst>();
    operand->Value.SetAsInteger(2);
    TVellumExprNodeSubQueryIN in(Select("feedid = 1"), std::move(operand), false, "", "MEMORY", true, nullptr);
    EXPECT_TRUE(in.GetValue().GetAsBoolean());
    in.Operand->Value.SetAsInteger(3);
    EXPECT_FALSE(in.GetValue().GetAsBoolean());

    TVellumExprNodeSubQueryExists none(Select("feedid = 9"), nullptr, false, "", "MEMORY", true, nullptr);
    EXPECT_FALSE(none.GetValue().GetAsBoolean());
    SetExprDatasets(previous);
}

// Workers as the reader runs them: each thread with a session of its own and queries bound to
// it, over one shared table. Under ThreadSanitizer this shows the query component shares nothing
// unguarded between threads.
TEST_F(QueryComponent, QueriesOfTheirOwnSessionsRunOnFourThreadsOverASharedTable)
{
    constexpr int Threads = 4;
    constexpr int Rounds = 20;
    items.Open();
    for (int32_t id = 5; id <= 4 * Threads; ++id) AppendItem(items, id, 3 + id % Threads, "item");
    items.Close();

    std::vector<int> seen(Threads, 0);
    std::vector<std::string> failures(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            try {
                auto session = NamedSession("QueryThread" + std::to_string(t));
                const int32_t feed = 3 + t;
                for (int round = 0; round < Rounds; ++round) {
                    auto update = TestQuery("UPDATE " + TestTable() + " SET isread = :flag WHERE feedid IN (" +
                                            std::to_string(feed) + ")");
                    update->SetSessionName(session->SessionName());
                    update->Params()[0].SetAsString(round % 2 ? "Y" : "N");
                    update->ExecSQL();
                    if (update->RowsAffected() != 3) failures[t] = "rows affected";

                    auto select = TestQuery(Select("feedid = :feed"));
                    select->SetSessionName(session->SessionName());
                    select->Params()[0].SetAsInteger(feed);
                    select->Open();
                    for (select->First(); !select->Eof(); select->Next()) ++seen[t];
                    select->Close();
                }
            } catch (const std::exception& e) {
                failures[t] = e.what();
            }
        });
    for (std::thread& worker : workers) worker.join();
    for (int t = 0; t < Threads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        EXPECT_EQ(seen[t], 3 * Rounds) << "thread " << t;
    }
    EXPECT_EQ(ReadFlags(), "----YYYYYYYYYYYY");
}

// ---------------------------------------------------------------------------------------------
// The engine's own statements

std::unique_ptr<TVellumQuery> SQLQuery(const std::string& text = "")
{
    auto query = std::make_unique<TVellumQuery>();
    if (!text.empty()) query->SQL().SetText(text);
    return query;
}

// The first field of the one-row result of text, as an integer.
int32_t SQLValue(const std::string& text)
{
    auto query = SQLQuery(text);
    query->Open();
    return query->Fields()[0]->AsInteger();
}

// Dropping, renaming or changing table is refused while something holds it open.
void ExpectDdlRefused(const std::string& t)
{
    for (const std::string& ddl :
         {"DROP TABLE " + t, "RENAME TABLE " + t + " TO " + t + "_new", "ALTER TABLE " + t + " ADD (extra INTEGER)"}) {
        std::string failure;
        try {
            SQLQuery(ddl)->ExecSQL();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_NE(failure.find("Table is open by another dataset"), std::string::npos) << ddl << ": " << failure;
    }
}

// The tables statements read are let go with them, also when the statement ran in a session
// freed before the thread's next statement: nothing keeps a rename (or a drop) from the table.
TEST_F(QueryComponent, StatementsLeaveNothingOfTheTablesTheyReadBehind)
{
    const std::string t = TestTable();
    for (const std::string& text : {"SELECT 1 FROM " + t, "SELECT * FROM " + t + " WHERE id > 1",
                                    "SELECT id FROM " + t + " ORDER BY title DESC", "SELECT COUNT(*) FROM " + t})
        SQLQuery(text)->Open();
    {
        auto session = NamedSession("StatementTables");
        auto query = SQLQuery("SELECT 1, id FROM " + t + " WHERE feedid = 2");
        query->SetSessionName(session->SessionName());
        query->Open();
        EXPECT_EQ(query->RecordCount(), 2);
    }
    EXPECT_EQ(SQLValue("SELECT COUNT(*) FROM " + t + " WHERE feedid = 1"), 2);
    SQLQuery("RENAME TABLE " + t + " TO " + t + "_moved")->ExecSQL();
    EXPECT_EQ(SQLValue("SELECT COUNT(*) FROM " + t + "_moved"), 4);
    SQLQuery("RENAME TABLE " + t + "_moved TO " + t)->ExecSQL();
    EXPECT_EQ(SQLValue("SELECT MAX(id) FROM " + t), 4);
}

// The columns and rows of text's result: "name,name,|value,value,|..." in the result's order.
std::string ResultText(const std::string& text, const std::string& sessionName = "")
{
    auto query = SQLQuery(text);
    if (!sessionName.empty()) query->SetSessionName(sessionName);
    query->Open();
    std::string result;
    for (tw::TField* field : query->Fields()) result += field->FieldName() + ",";
    for (query->First(); !query->Eof(); query->Next()) {
        result += "|";
        for (tw::TField* field : query->Fields()) result += field->AsString() + ",";
    }
    return result;
}

// Statements over several tables in turn, more than a thread keeps the cursors of, each read as
// its definitions stand after every kind of change between two statements: columns added and
// dropped, a table dropped and made again under its name with other types, indexes, renames.
TEST_F(QueryComponent, StatementsTakingTurnsOverChangingTablesReadEachAsItStands)
{
    const std::string t = TestTable();
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        names.push_back(t + "_" + std::to_string(i));
        SQLQuery("CREATE TABLE " + names.back() + " (n INTEGER, c" + std::to_string(i) + " VARCHAR(" +
                 std::to_string(8 + 8 * i) + "))")
            ->ExecSQL();
        SQLQuery("INSERT INTO " + names.back() + " VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')")
            ->ExecSQL();
    }
    auto row = [](int i) { return "n,c" + std::to_string(i) + ",|" + std::to_string(i) + ",v" + std::to_string(i) + ","; };
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(ResultText("SELECT * FROM " + names[i]), row(i)) << names[i];
            EXPECT_EQ(ResultText("SELECT 1 AS one FROM " + names[i % 2]), "one,|1,");
        }

    const std::string& a = names[0];
    const std::string& b = names[1];
    SQLQuery("ALTER TABLE " + a + " ADD (z INTEGER DEFAULT 7)")->ExecSQL();
    EXPECT_EQ(ResultText("SELECT * FROM " + a), "n,c0,z,|0,v0,7,");
    EXPECT_EQ(ResultText("SELECT * FROM " + b), row(1));
    SQLQuery("ALTER TABLE " + a + " DROP n")->ExecSQL();
    EXPECT_EQ(ResultText("SELECT * FROM " + a), "c0,z,|v0,7,");
    EXPECT_EQ(ResultText("SELECT z, 1 AS one FROM " + a), "z,one,|7,1,");
    SQLQuery("ALTER TABLE " + a + " RENAME z TO y")->ExecSQL();
    EXPECT_EQ(ResultText("SELECT * FROM " + a), "c0,y,|v0,7,");
    EXPECT_EQ(ResultText("SELECT y, 1 AS one FROM " + a), "y,one,|7,1,");

    // The same name and column names again, with other types and sizes.
    SQLQuery("DROP TABLE " + a)->ExecSQL();
    SQLQuery("CREATE TABLE " + a + " (c0 INTEGER, z VARCHAR(30))")->ExecSQL();
    SQLQuery("INSERT INTO " + a + " VALUES (5, 'a longer text than before')")->ExecSQL();
    SQLQuery("INSERT INTO " + a + " VALUES (4, 'x')")->ExecSQL();
    EXPECT_EQ(ResultText("SELECT * FROM " + a), "c0,z,|5,a longer text than before,|4,x,");
    SQLQuery("CREATE INDEX ByC0 ON " + a + " (c0)")->ExecSQL();
    EXPECT_EQ(ResultText("SELECT c0 FROM " + a + " ORDER BY c0"), "c0,|4,|5,");
    SQLQuery("DROP INDEX " + a + ".ByC0")->ExecSQL();
    EXPECT_EQ(ResultText("SELECT c0 FROM " + a + " ORDER BY c0 DESC"), "c0,|5,|4,");
    SQLQuery("DELETE FROM " + a)->ExecSQL();
    EXPECT_EQ(ResultText("SELECT * FROM " + a), "c0,z,");

    // Renamed both ways between two statements.
    SQLQuery("RENAME TABLE " + b + " TO " + b + "_moved")->ExecSQL();
    EXPECT_EQ(ResultText("SELECT * FROM " + b + "_moved"), row(1));
    EXPECT_EQ(CodeOf([&] { SQLQuery("SELECT * FROM " + b)->Open(); }), 10303);
    SQLQuery("RENAME TABLE " + b + "_moved TO " + b)->ExecSQL();
    EXPECT_EQ(ResultText("SELECT c1, n FROM " + b), "c1,n,|v1,1,");

    for (const std::string& name : names) SQLQuery("DROP TABLE " + name)->ExecSQL();
    EXPECT_EQ(CodeOf([&] { SQLQuery("SELECT * FROM " + a)->Open(); }), 10303);
}

// Threads of their own sessions read the same tables in turn; each read shows the table's
// columns and rows, and none of it holds a table once the threads are done.
TEST_F(QueryComponent, StatementsOfSeveralThreadsTakingTurnsOverTablesReadEachWhole)
{
    constexpr int Threads = 4;
    constexpr int Rounds = 20;
    const std::string t = TestTable();
    const std::string other = t + "_other";
    SQLQuery("CREATE TABLE " + other + " (k VARCHAR(4), v INTEGER)")->ExecSQL();
    SQLQuery("INSERT INTO " + other + " VALUES ('a', 1)")->ExecSQL();
    const std::string items = ResultText("SELECT id, feedid FROM " + t);
    std::vector<std::string> failures(Threads);
    std::vector<std::thread> workers;
    for (int w = 0; w < Threads; ++w)
        workers.emplace_back([&, w] {
            try {
                auto session = NamedSession("TurnThread" + std::to_string(w));
                const std::string name = session->SessionName();
                for (int round = 0; round < Rounds && failures[w].empty(); ++round) {
                    if (ResultText("SELECT id, feedid FROM " + t, name) != items) failures[w] = "items";
                    if (ResultText("SELECT * FROM " + other, name) != "k,v,|a,1,") failures[w] = "other";
                    if (ResultText("SELECT 1 AS one FROM " + other, name) != "one,|1,") failures[w] = "constant";
                }
            } catch (const std::exception& e) {
                failures[w] = e.what();
            }
        });
    for (std::thread& worker : workers) worker.join();
    for (int w = 0; w < Threads; ++w) EXPECT_EQ(failures[w], "") << "thread " << w;
    SQLQuery("DROP TABLE " + other)->ExecSQL();
    SQLQuery("RENAME TABLE " + t + " TO " + t + "_moved")->ExecSQL();
    SQLQuery("RENAME TABLE " + t + "_moved TO " + t)->ExecSQL();
}

TEST_F(QueryComponent, EngineStatementsStoreTheParametersAndCountTheRowsTheyChange)
{
    // The reader's feed update: an integer parameter, two ids.
    auto update = SQLQuery();
    update->SQL().Add("UPDATE " + TestTable() + " SET feedid=:dp ");
    update->SQL().Add("WHERE id IN (1,2)");
    update->Params()[0].SetAsInteger(9);
    update->ExecSQL();
    EXPECT_EQ(update->RowsAffected(), 2);

    auto insert = SQLQuery("INSERT INTO " + TestTable() + " (id, title, feedid) VALUES (:a, :b, :c)");
    insert->Params()[0].SetAsInteger(5);
    insert->Params()[1].SetAsString("fifth");
    insert->Params()[2].Clear();
    insert->ExecSQL();
    EXPECT_EQ(insert->RowsAffected(), 1);

    auto select = SQLQuery("SELECT id, feedid, title FROM " + TestTable() + " ORDER BY id");
    select->Open();
    EXPECT_EQ(Column(*select, "feedid"), (std::vector<int32_t>{9, 9, 2, 2, 0}));
    select->Last();
    EXPECT_EQ(select->FieldByName("title")->AsString(), "fifth");
    EXPECT_TRUE(select->FieldByName("feedid")->IsNull());
}

// The result keeps the statement's projection when the query opens it: the chosen columns in
// their order and names, and no column a grouping copied from its input.
TEST_F(QueryComponent, TheResultShowsTheColumnsTheStatementChose)
{
    auto query = SQLQuery("SELECT title AS name, id FROM " + TestTable() + " WHERE id = 2");
    query->Open();
    ASSERT_EQ(query->FieldCount(), 2);
    EXPECT_EQ(query->Fields()[0]->FieldName(), "name");
    EXPECT_EQ(query->Fields()[0]->AsString(), "item 2");
    EXPECT_EQ(query->Fields()[1]->FieldName(), "id");
    EXPECT_EQ(query->Fields()[1]->AsInteger(), 2);

    auto totals = SQLQuery("SELECT MIN(id), MAX(id), COUNT(*) FROM " + TestTable() + " WHERE feedid = 2");
    totals->Open();
    ASSERT_EQ(totals->FieldCount(), 3);
    EXPECT_EQ(totals->Fields()[0]->AsInteger(), 3);
    EXPECT_EQ(totals->Fields()[1]->AsInteger(), 4);
    EXPECT_EQ(totals->Fields()[2]->AsInteger(), 2);
}

// A query given other text shows that statement's columns and definitions (names, types, sizes,
// order) at the next open, and the same ones again after a close and reopen; the parameters are
// those of the text as it stands after each change.
TEST_F(QueryComponent, EachTextShowsItsOwnFieldsDefinitionsAndParametersAcrossReopens)
{
    struct Column {
        std::string name;
        tw::TFieldType type;
        int32_t size;
    };
    struct Case {
        std::string text;
        std::vector<Column> columns;
        std::vector<std::string> params;
        std::string firstRow;
    };
    const std::string t = TestTable();
    const Case cases[] = {
        {"SELECT title, id FROM " + t + " WHERE id = 2", {{"title", tw::ftString, 60}, {"id", tw::ftInteger, 0}}, {}, "item 2|2"},
        {"SELECT 1 AS one FROM " + t + " WHERE id = 3", {{"one", tw::ftLargeint, 0}}, {}, "1"},
        {"SELECT isread, feedid, id\r\nFROM " + t + "\nWHERE feedid = :feed AND id > :above ORDER BY id",
         {{"isread", tw::ftString, 1}, {"feedid", tw::ftInteger, 0}, {"id", tw::ftInteger, 0}},
         {"feed", "above"},
         "|2|4"},
        {"SELECT * FROM " + t + " WHERE id = :id",
         {{"id", tw::ftInteger, 0}, {"feedid", tw::ftInteger, 0}, {"title", tw::ftString, 60}, {"isread", tw::ftString, 1}},
         {"id"},
         "1|1|item 1|"},
    };
    auto shown = [](TVellumQuery& query) {
        std::string row;
        for (int i = 0; i < query.FieldCount(); ++i) row += (i ? "|" : "") + query.Fields()[i]->AsString();
        return row;
    };
    auto query = SQLQuery();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        query->SQL().SetText(c.text);
        ASSERT_EQ(query->Params().Count(), static_cast<int>(c.params.size()));
        for (size_t i = 0; i < c.params.size(); ++i) {
            EXPECT_EQ(query->Params()[static_cast<int>(i)].Name, c.params[i]);
            query->Params()[static_cast<int>(i)].SetAsInteger(i == 0 && c.params.size() == 2 ? 2 : 1);
        }
        if (c.params.size() == 2) query->Params()[1].SetAsInteger(3);
        for (int open = 0; open < 2; ++open) {
            query->Open();
            ASSERT_EQ(query->FieldCount(), static_cast<int>(c.columns.size()));
            ASSERT_EQ(query->FieldDefs().Count(), static_cast<int>(c.columns.size()));
            for (size_t i = 0; i < c.columns.size(); ++i) {
                const tw::TField& field = *query->Fields()[static_cast<int>(i)];
                const tw::TFieldDef& def = query->FieldDefs()[static_cast<int>(i)];
                EXPECT_EQ(field.FieldName(), c.columns[i].name);
                EXPECT_EQ(field.DataType(), c.columns[i].type);
                EXPECT_EQ(field.Size(), c.columns[i].size);
                EXPECT_EQ(field.FieldNo(), static_cast<int32_t>(i) + 1);
                EXPECT_EQ(def.Name, c.columns[i].name);
                EXPECT_EQ(def.DataType, c.columns[i].type);
                EXPECT_EQ(def.Size, c.columns[i].size);
                EXPECT_EQ(def.FieldNo, static_cast<int32_t>(i) + 1);
            }
            EXPECT_EQ(shown(*query), c.firstRow);
            query->Close();
            EXPECT_EQ(query->FieldCount(), 0) << "an unprepared query frees the fields it made";
        }
    }
    // Prepared, the fields stay over a close and serve the reopen.
    query->SQL().SetText(cases[0].text);
    query->Prepare();
    query->Open();
    query->Close();
    query->Open();
    EXPECT_EQ(shown(*query), cases[0].firstRow);
    EXPECT_EQ(query->FieldDefs().Count(), 2);
    query->SQL().Add("AND title = :title");
    EXPECT_FALSE(query->Prepared());
    ASSERT_EQ(query->Params().Count(), 1);
    EXPECT_EQ(query->Params()[0].Name, "title");
    query->Params()[0].SetAsString("item 2");
    query->Open();
    EXPECT_EQ(shown(*query), cases[0].firstRow);
}

// A prepared text runs again for each ExecSQL, each run with the parameters it is given.
TEST_F(QueryComponent, APreparedStatementRunsAgainWithNewParameterValues)
{
    auto insert = SQLQuery("INSERT INTO " + TestTable() + " (id, feedid) VALUES (:id, :feed)");
    insert->Prepare();
    for (int32_t id = 5; id <= 7; ++id) {
        insert->Params()[0].SetAsInteger(id);
        insert->Params()[1].SetAsInteger(id * 10);
        insert->ExecSQL();
        EXPECT_EQ(insert->RowsAffected(), 1);
        EXPECT_TRUE(insert->Prepared());
    }
    insert->UnPrepare();
    EXPECT_EQ(SQLValue("SELECT SUM(feedid) FROM " + TestTable() + " WHERE id > 4"), 180);
}

// Each run of a prepared SELECT, UPDATE or DELETE gives the result of its own parameter values;
// a kept result is shown again only for the values it was made with.
TEST_F(QueryComponent, PreparedStatementsRunAgainWithOtherParameterValues)
{
    auto select = SQLQuery("SELECT id FROM " + TestTable() + " WHERE feedid = :feed AND id > :above ORDER BY id");
    select->Prepare();
    struct Run {
        int32_t feed;
        int32_t above;
        std::vector<int32_t> ids;
    };
    const Run runs[] = {{1, 0, {1, 2}}, {2, 0, {3, 4}}, {2, 3, {4}}, {2, 3, {4}}, {1, 1, {2}}, {3, 0, {}}};
    for (const Run& run : runs) {
        select->Params().ParamByName("feed").SetAsInteger(run.feed);
        select->Params().ParamByName("above").SetAsInteger(run.above);
        select->Open();
        EXPECT_EQ(Ids(*select), run.ids) << run.feed << " " << run.above;
        select->Close();
    }
    // A number given as text is a value of another kind: the statement is read again for it.
    select->Params().ParamByName("feed").SetAsString("2");
    select->Params().ParamByName("above").SetAsInteger(0);
    select->Open();
    EXPECT_EQ(Ids(*select), (std::vector<int32_t>{3, 4}));
    select->Close();
    select->UnPrepare();

    auto update = SQLQuery("UPDATE " + TestTable() + " SET isread = :flag WHERE id = :id");
    update->Prepare();
    for (const auto& [flag, id] : {std::pair("Y", 1), std::pair("N", 3), std::pair("Y", 4), std::pair("N", 1)}) {
        update->Params().ParamByName("flag").SetAsString(flag);
        update->Params().ParamByName("id").SetAsInteger(id);
        update->ExecSQL();
        EXPECT_EQ(update->RowsAffected(), 1) << id;
    }
    update->UnPrepare();
    EXPECT_EQ(ReadFlags(), "N-NY");

    auto remove = SQLQuery("DELETE FROM " + TestTable() + " WHERE id = :id");
    remove->Prepare();
    for (const auto& [id, rows] : {std::pair(1, 1), std::pair(4, 1), std::pair(9, 0), std::pair(4, 0)}) {
        remove->Params().ParamByName("id").SetAsInteger(id);
        remove->ExecSQL();
        EXPECT_EQ(remove->RowsAffected(), rows) << id;
    }
    remove->UnPrepare();
    EXPECT_EQ(SQLValue("SELECT COUNT(*) FROM " + TestTable()), 2);
}

// A prepared SELECT of constants beside a field, a parameter among them, shows at each run that
// run's row and values under their names, also after a run that found no row.
TEST_F(QueryComponent, APreparedSelectOfConstantsShowsEachRunsValues)
{
    auto select = SQLQuery("SELECT 1 AS one, id, :tag AS tag, 2.5 FROM " + TestTable() + " WHERE id = :id");
    select->Prepare();
    struct Run {
        int32_t id;
        const char* tag;
    };
    for (const Run& run : {Run{2, "b"}, Run{9, "x"}, Run{4, "d"}, Run{4, "a longer tag"}, Run{1, "a"}}) {
        SCOPED_TRACE(run.id);
        select->Params().ParamByName("tag").SetAsString(run.tag);
        select->Params().ParamByName("id").SetAsInteger(run.id);
        select->Open();
        ASSERT_EQ(select->FieldCount(), 4);
        EXPECT_EQ(select->Fields()[0]->FieldName(), "one");
        EXPECT_EQ(select->Fields()[1]->FieldName(), "id");
        EXPECT_EQ(select->Fields()[2]->FieldName(), "tag");
        EXPECT_TRUE(std::regex_match(select->Fields()[3]->FieldName(), std::regex("Expr\\d+")));
        if (run.id > 4) {
            EXPECT_TRUE(select->Eof());
        } else {
            ASSERT_FALSE(select->Eof());
            EXPECT_EQ(select->Fields()[0]->AsInteger(), 1);
            EXPECT_EQ(select->Fields()[1]->AsInteger(), run.id);
            EXPECT_EQ(select->Fields()[2]->AsString(), run.tag);
            EXPECT_DOUBLE_EQ(select->Fields()[3]->AsFloat(), 2.5);
            select->Next();
            EXPECT_TRUE(select->Eof());
        }
        select->Close();
    }
    select->UnPrepare();
}

// A prepared UPDATE of two columns takes each run's values: texts longer and shorter than the
// run's before, a NULL and then a value again, another row.
TEST_F(QueryComponent, PreparedUpdateOfSeveralColumnsTakesEachRunsValues)
{
    const std::string t = TestTable();
    auto update = SQLQuery("UPDATE " + t + " SET title = :title, feedid = :feed WHERE id = :id");
    update->Prepare();
    struct Run {
        const char* title;  // null for NULL
        int32_t feed;
        int32_t id;
    };
    const Run runs[] = {{"a title longer than any title before it", 7, 2}, {"x", 8, 2}, {nullptr, 9, 2},
                        {"back again", 10, 2}, {"three", 11, 3}, {nullptr, 12, 3}};
    for (const Run& run : runs) {
        tw::TParam& title = update->Params().ParamByName("title");
        if (run.title)
            title.SetAsString(run.title);
        else
            title.Clear();
        update->Params().ParamByName("feed").SetAsInteger(run.feed);
        update->Params().ParamByName("id").SetAsInteger(run.id);
        update->ExecSQL();
        EXPECT_EQ(update->RowsAffected(), 1) << run.feed;
        const std::string row = " FROM " + t + " WHERE id = " + std::to_string(run.id);
        EXPECT_EQ(SQLValue("SELECT feedid" + row), run.feed);
        const std::string sameTitle = run.title ? " AND title = '" + std::string(run.title) + "'" : " AND title IS NULL";
        EXPECT_EQ(SQLValue("SELECT COUNT(*)" + row + sameTitle), 1) << run.feed;
    }
    update->UnPrepare();
    EXPECT_EQ(SQLValue("SELECT COUNT(*) FROM " + t + " WHERE id = 2 AND title = 'back again'"), 1);
}

// A one-table result shows the table itself, filtered: a row that another statement changed or
// deleted since the result was read leaves it, a refresh or a reopening of the prepared query also
// shows rows added since, and the result still runs once.
TEST_F(QueryComponent, ASharedResultFollowsChangesMadeElsewhere)
{
    auto select = SQLQuery(Select("feedid = :feed"));
    select->Prepare();
    select->Params().ParamByName("feed").SetAsInteger(2);
    select->Open();
    EXPECT_EQ(Ids(*select), (std::vector<int32_t>{3, 4}));

    SQLQuery("UPDATE " + TestTable() + " SET feedid = 1 WHERE id = 4")->ExecSQL();
    EXPECT_EQ(Ids(*select), (std::vector<int32_t>{3})) << "the changed row no longer matches";
    SQLQuery("UPDATE " + TestTable() + " SET feedid = 2 WHERE id = 1")->ExecSQL();
    SQLQuery("DELETE FROM " + TestTable() + " WHERE id = 3")->ExecSQL();
    SQLQuery("INSERT INTO " + TestTable() + " (id, feedid) VALUES (5, 2)")->ExecSQL();
    EXPECT_EQ(Ids(*select), std::vector<int32_t>{}) << "the deleted row is gone; rows new to it come with a refresh";
    select->Refresh();
    EXPECT_EQ(Ids(*select), (std::vector<int32_t>{1, 5}));

    select->Close();
    SQLQuery("INSERT INTO " + TestTable() + " (id, feedid) VALUES (6, 2)")->ExecSQL();
    select->Open();
    EXPECT_EQ(Ids(*select), (std::vector<int32_t>{1, 5, 6})) << "reopened with the same values";
    select->Close();
    select->UnPrepare();
}

// A feed's newest rows: TOP over the table read backwards along an index, with a leading field the
// condition fixes (or, without that index, along another one). The result holds exactly the rows of
// the window, walks both ways, searches and filters only among them, is read-only, and a refresh or
// another run reads the table as it is then.
TEST_F(QueryComponent, ATopResultHoldsTheWindowOfRowsInItsOrder)
{
    const std::string table = TestTable();
    for (int32_t id = 5; id <= 9; ++id)
        SQLQuery("INSERT INTO " + table + " (id, feedid, title) VALUES (" + std::to_string(id) + ", " +
                 std::to_string(id % 2 + 1) + ", 'item " + std::to_string(id) + "')")
            ->ExecSQL();
    // Feed 1: 1, 2, 6, 8; feed 2: 3, 4, 5, 7, 9.
    for (const bool leadingIndex : {true, false}) {
        SCOPED_TRACE(leadingIndex ? "(feedid, id) read backwards" : "ById read backwards");
        if (leadingIndex) SQLQuery("CREATE INDEX ByFeedId ON " + table + " (feedid, id)")->ExecSQL();
        auto top = SQLQuery("SELECT TOP 3 id, title AS name, id FROM " + table +
                            " WHERE feedid = :feed ORDER BY id DESC");
        top->Prepare();
        top->Params().ParamByName("feed").SetAsInteger(2);
        top->Open();
        EXPECT_EQ(Ids(*top), (std::vector<int32_t>{9, 7, 5}));
        EXPECT_EQ(top->RecordCount(), 3);
        ASSERT_EQ(top->FieldCount(), 3);
        EXPECT_EQ(top->Fields()[1]->FieldName(), "name");
        EXPECT_EQ(top->Fields()[2]->FieldName(), "id_1");
        std::vector<int32_t> back;
        for (top->Last(); !top->Bof(); top->Prior()) back.push_back(top->FieldByName("id")->AsInteger());
        EXPECT_EQ(back, (std::vector<int32_t>{5, 7, 9}));

        EXPECT_FALSE(top->Locate("id", {tw::Variant(int32_t{4})}, 0)) << "in the feed, past the window";
        EXPECT_TRUE(top->Locate("id", {tw::Variant(int32_t{7})}, 0));
        top->Next();
        EXPECT_EQ(top->FieldByName("id")->AsInteger(), 5);
        EXPECT_ANY_THROW(top->Edit());

        top->SetFilterText("id <> 7");
        top->SetFiltered(true);
        EXPECT_EQ(Ids(*top), (std::vector<int32_t>{9, 5})) << "the filter chooses among the window's rows";
        top->SetFiltered(false);

        SQLQuery("INSERT INTO " + table + " (id, feedid) VALUES (11, 2)")->ExecSQL();
        SQLQuery("DELETE FROM " + table + " WHERE id = 7")->ExecSQL();
        EXPECT_EQ(Ids(*top), (std::vector<int32_t>{9, 5})) << "a deleted row leaves, a new one waits";
        top->Refresh();
        EXPECT_EQ(Ids(*top), (std::vector<int32_t>{11, 9, 5}));
        top->Close();

        top->Params().ParamByName("feed").SetAsInteger(1);
        top->Open();
        EXPECT_EQ(Ids(*top), (std::vector<int32_t>{8, 6, 2}));
        top->Close();
        top->UnPrepare();

        auto window = SQLQuery("SELECT TOP 2, 2 id FROM " + table + " WHERE feedid = 2 ORDER BY id DESC");
        window->Open();
        EXPECT_EQ(Ids(*window), (std::vector<int32_t>{9, 5})) << "from the second row on";
        auto none = SQLQuery("SELECT TOP 0 id FROM " + table + " WHERE feedid = 2 ORDER BY id DESC");
        none->Open();
        EXPECT_TRUE(none->Eof());

        // Back as it was for the next case.
        SQLQuery("DELETE FROM " + table + " WHERE id = 11")->ExecSQL();
        SQLQuery("INSERT INTO " + table + " (id, feedid, title) VALUES (7, 2, 'item 7')")->ExecSQL();
        if (leadingIndex) SQLQuery("DROP INDEX " + table + ".ByFeedId")->ExecSQL();
    }
}

// Prepared statements keep their table open from one run to the next: each run still sees the
// rows as the other statements and the prepared ones left them, and the indexes made or dropped
// since.
TEST_F(QueryComponent, PreparedStatementsRunAgainOverTheTableAsItIsNow)
{
    const std::string t = TestTable();
    auto title = SQLQuery("SELECT title FROM " + t + " WHERE id = :id");
    auto rename = SQLQuery("UPDATE " + t + " SET title = :title WHERE id = :id");
    auto remove = SQLQuery("DELETE FROM " + t + " WHERE feedid = :feed");
    for (auto* query : {title.get(), rename.get(), remove.get()}) query->Prepare();
    // The title of row id, "-" for none; run with the other id first, so each read is a new run.
    auto titleOf = [&](int32_t id) {
        for (int32_t run : {id == 1 ? 2 : 1, id}) {
            title->Params().ParamByName("id").SetAsInteger(run);
            title->Open();
            const std::string text = title->Eof() ? "-" : title->Fields()[0]->AsString();
            EXPECT_EQ(title->FieldCount(), 1);
            title->Close();
            if (run == id) return text;
        }
        return std::string();
    };
    auto renameRow = [&](int32_t id, const std::string& text) {
        rename->Params().ParamByName("title").SetAsString(text);
        rename->Params().ParamByName("id").SetAsInteger(id);
        rename->ExecSQL();
        return rename->RowsAffected();
    };

    EXPECT_EQ(titleOf(2), "item 2");
    EXPECT_EQ(renameRow(2, "two"), 1);
    EXPECT_EQ(renameRow(3, "three"), 1);
    EXPECT_EQ(titleOf(2), "two");
    EXPECT_EQ(titleOf(3), "three");

    // Rows other statements add, change and delete between runs.
    SQLQuery("INSERT INTO " + t + " (id, feedid, title) VALUES (5, 3, 'five')")->ExecSQL();
    SQLQuery("UPDATE " + t + " SET title = 'one' WHERE id = 1")->ExecSQL();
    SQLQuery("DELETE FROM " + t + " WHERE id = 4")->ExecSQL();
    EXPECT_EQ(titleOf(5), "five");
    EXPECT_EQ(titleOf(1), "one");
    EXPECT_EQ(titleOf(4), "-");
    EXPECT_EQ(renameRow(5, "FIVE"), 1);
    EXPECT_EQ(renameRow(4, "four"), 0);

    remove->Params().ParamByName("feed").SetAsInteger(2);
    remove->ExecSQL();
    EXPECT_EQ(remove->RowsAffected(), 1) << "row 3 only: row 4 went before";
    EXPECT_EQ(titleOf(3), "-");
    EXPECT_EQ(renameRow(3, "again"), 0);

    // Indexes made and dropped between runs.
    SQLQuery("CREATE INDEX ByTitle ON " + t + " (title)")->ExecSQL();
    EXPECT_EQ(titleOf(5), "FIVE");
    EXPECT_EQ(renameRow(1, "uno"), 1);
    SQLQuery("DROP INDEX " + t + ".ById")->ExecSQL();
    SQLQuery("DROP INDEX " + t + ".ByFeed")->ExecSQL();
    EXPECT_EQ(titleOf(1), "uno");
    EXPECT_EQ(titleOf(2), "two");
    remove->Params().ParamByName("feed").SetAsInteger(1);
    remove->ExecSQL();
    EXPECT_EQ(remove->RowsAffected(), 2);
    EXPECT_EQ(titleOf(1), "-");
    EXPECT_EQ(titleOf(5), "FIVE");
    for (auto* query : {title.get(), rename.get(), remove.get()}) query->UnPrepare();

    // A new text is read anew: other columns, other names.
    title->SQL().SetText("SELECT feedid AS feed, id FROM " + t + " WHERE id = :id");
    title->Prepare();
    title->Params().ParamByName("id").SetAsInteger(5);
    title->Open();
    ASSERT_EQ(title->FieldCount(), 2);
    EXPECT_EQ(title->Fields()[0]->FieldName(), "feed");
    EXPECT_EQ(title->Fields()[0]->AsInteger(), 3);
    title->Close();
    title->UnPrepare();
    EXPECT_EQ(SQLValue("SELECT COUNT(*) FROM " + t), 1);
}

// A prepared lookup by the primary key, run with one value after another: numbers, a number
// given as text or as a fraction, NULL and absent keys each give the rows a fresh statement gives.
// An open result follows changes made elsewhere; a refresh and the next run read the table anew.
TEST_F(QueryComponent, APreparedLookupByKeyFindsTheRowOfEachValue)
{
    const std::string t = TestTable();
    auto select = SQLQuery("SELECT id, title FROM " + t + " WHERE id = :id");
    select->Prepare();
    struct Run {
        std::function<void(tw::TParam&)> set;
        std::vector<int32_t> ids;
        std::string what;
    };
    const Run runs[] = {
        {[](tw::TParam& p) { p.SetAsInteger(2); }, {2}, "2"},
        {[](tw::TParam& p) { p.SetAsInteger(9); }, {}, "9, absent"},
        {[](tw::TParam& p) { p.SetAsInteger(3); }, {3}, "3"},
        {[](tw::TParam& p) { p.Clear(); }, {}, "NULL"},
        {[](tw::TParam& p) { p.SetAsString("4"); }, {4}, "\"4\""},
        {[](tw::TParam& p) { p.SetAsFloat(2.5); }, {}, "2.5"},
        {[](tw::TParam& p) { p.SetAsFloat(1.0); }, {1}, "1.0"},
        {[](tw::TParam& p) { p.SetAsInteger(1); }, {1}, "1 again"},
        {[](tw::TParam& p) { p.SetAsInteger(-1); }, {}, "-1"},
        {[](tw::TParam& p) { p.SetAsInteger(4); }, {4}, "4"},
    };
    for (const Run& run : runs) {
        run.set(select->Params().ParamByName("id"));
        select->Open();
        EXPECT_EQ(Ids(*select), run.ids) << run.what;
        select->Close();
    }

    select->Params().ParamByName("id").SetAsInteger(2);
    select->Open();
    SQLQuery("UPDATE " + t + " SET title = 'two' WHERE id = 2")->ExecSQL();
    select->First();
    EXPECT_EQ(select->FieldByName("title")->AsString(), "two") << "the row as it is now";
    SQLQuery("UPDATE " + t + " SET id = 12 WHERE id = 2")->ExecSQL();
    EXPECT_EQ(Ids(*select), std::vector<int32_t>{}) << "the row's key no longer matches";
    SQLQuery("INSERT INTO " + t + " (id, feedid, title) VALUES (2, 5, 'new two')")->ExecSQL();
    select->Refresh();
    EXPECT_EQ(Ids(*select), std::vector<int32_t>{2});
    EXPECT_EQ(select->FieldByName("title")->AsString(), "new two");
    select->Close();

    SQLQuery("DELETE FROM " + t + " WHERE id = 2")->ExecSQL();
    select->Params().ParamByName("id").SetAsInteger(12);
    select->Open();
    EXPECT_EQ(Ids(*select), std::vector<int32_t>{12});
    select->Close();
    select->Params().ParamByName("id").SetAsInteger(2);
    select->Open();
    EXPECT_EQ(Ids(*select), std::vector<int32_t>{}) << "deleted since the run before";
    select->Close();
    select->UnPrepare();
}

// A prepared query opened again and again reuses its record buffers: each open reads only its own
// run's row (a NULL title after a titled row, no row after one), also through an edit of a live
// result, and a changed text with other columns reads its rows in buffers of its own size.
TEST_F(QueryComponent, APreparedQueryOpenedAgainReadsOnlyEachRunsRow)
{
    const std::string t = TestTable();
    SQLQuery("UPDATE " + t + " SET title = NULL, isread = 'Y' WHERE id = 3")->ExecSQL();
    auto select = SQLQuery("SELECT * FROM " + t + " WHERE id = :id");
    select->RequestLive = true;
    select->Prepare();
    struct Run {
        int32_t id;
        std::vector<int32_t> ids;
        const char* title;  // nullptr: NULL
        const char* isread;
    };
    const Run runs[] = {{1, {1}, "item 1", nullptr}, {3, {3}, nullptr, "Y"}, {9, {}, nullptr, nullptr},
                        {1, {1}, "item 1", nullptr}, {4, {4}, "item 4", nullptr}};
    for (const Run& run : runs) {
        select->Params().ParamByName("id").SetAsInteger(run.id);
        select->Open();
        const std::string what = "id " + std::to_string(run.id);
        EXPECT_EQ(Ids(*select), run.ids) << what;
        select->First();
        tw::TField* title = select->FieldByName("title");
        tw::TField* isread = select->FieldByName("isread");
        EXPECT_EQ(title->IsNull(), run.title == nullptr) << what;
        EXPECT_EQ(title->AsString(), run.title ? run.title : "") << what;
        EXPECT_EQ(isread->IsNull(), run.isread == nullptr) << what;
        if (run.id == 4) {
            // An edit goes through the same buffers and is what the next open of that row shows.
            select->Edit();
            title->SetAsString("four");
            select->Post();
        }
        select->Close();
    }
    select->Params().ParamByName("id").SetAsInteger(4);
    select->Open();
    EXPECT_EQ(select->FieldByName("title")->AsString(), "four");
    select->Close();

    select->SQL().SetText("SELECT feedid, id, title FROM " + t + " WHERE feedid = :feed");
    select->RequestLive = false;
    select->Prepare();
    select->Params().ParamByName("feed").SetAsInteger(2);
    select->Open();
    EXPECT_EQ(SortedColumn(*select, "id"), (std::vector<int32_t>{3, 4}));
    std::vector<std::string> titles;
    for (select->First(); !select->Eof(); select->Next()) titles.push_back(select->FieldByName("title")->AsString());
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"", "four"}));
    select->Close();
    select->UnPrepare();
}

// A prepared count runs again over the rows as the other statements left them, each run with its
// own value (the value changes from run to run: the same value shows the kept result).
TEST_F(QueryComponent, APreparedCountCountsTheRowsAsTheyAreNow)
{
    const std::string t = TestTable();
    auto count = SQLQuery("SELECT COUNT(*) FROM " + t + " WHERE feedid = :feed");
    count->Prepare();
    auto countOf = [&](int32_t feed) {
        count->Params().ParamByName("feed").SetAsInteger(feed);
        count->Open();
        const int32_t n = count->Fields()[0]->AsInteger();
        count->Close();
        return n;
    };
    struct Step {
        std::string change;  // run before the counts; empty for none
        std::vector<std::pair<int32_t, int32_t>> counts;  // feed, rows
    };
    const Step steps[] = {
        {"", {{1, 2}, {2, 2}, {3, 0}}},
        {"INSERT INTO " + t + " (id, feedid, title) VALUES (5, 3, 'five')", {{1, 2}, {3, 1}}},
        {"UPDATE " + t + " SET feedid = 3 WHERE id = 1", {{1, 1}, {3, 2}}},
        {"DELETE FROM " + t + " WHERE feedid = 2", {{2, 0}, {3, 2}}},
        {"UPDATE " + t + " SET title = 'still three' WHERE id = 5", {{1, 1}, {3, 2}}},
        {"DELETE FROM " + t, {{1, 0}, {3, 0}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        if (!step.change.empty()) SQLQuery(step.change)->ExecSQL();
        for (const auto& [feed, rows] : step.counts) EXPECT_EQ(countOf(feed), rows) << "feed " << feed;
    }
    count->UnPrepare();
}

// A prepared join counted per group of the outer table runs again with each run's value over the
// rows as other statements left them.
TEST_F(QueryComponent, APreparedJoinCountedPerGroupCountsTheRowsAsTheyAreNow)
{
    const std::string t = TestTable();
    const std::string feeds = t + "_feeds";
    SQLQuery("CREATE TABLE " + feeds + " (id INTEGER, name VARCHAR(10))")->ExecSQL();
    SQLQuery("INSERT INTO " + feeds + " VALUES (1, 'one'); INSERT INTO " + feeds + " VALUES (2, 'two'); INSERT INTO " +
             feeds + " VALUES (3, 'three')")
        ->ExecSQL();
    auto count = SQLQuery("SELECT f.name, COUNT(*) FROM " + t + " i INNER JOIN " + feeds +
                          " f ON i.feedid = f.id WHERE i.id > :above GROUP BY f.name");
    count->Prepare();
    auto countsAbove = [&](int32_t above) {
        count->Params().ParamByName("above").SetAsInteger(above);
        count->Open();
        std::string text;
        for (; !count->Eof(); count->Next())
            text += count->Fields()[0]->AsString() + "=" + count->Fields()[1]->AsString() + " ";
        count->Close();
        return text;
    };
    EXPECT_EQ(countsAbove(0), "one=2 two=2 ");
    EXPECT_EQ(countsAbove(1), "one=1 two=2 ");
    EXPECT_EQ(countsAbove(3), "two=1 ");
    EXPECT_EQ(countsAbove(9), "");

    SQLQuery("INSERT INTO " + t + " (id, feedid, title) VALUES (5, 3, 'five')")->ExecSQL();
    SQLQuery("UPDATE " + t + " SET feedid = 2 WHERE id = 1")->ExecSQL();
    SQLQuery("UPDATE " + feeds + " SET name = 'zwei' WHERE id = 2")->ExecSQL();
    EXPECT_EQ(countsAbove(0), "one=1 three=1 zwei=3 ");
    EXPECT_EQ(countsAbove(1), "one=1 three=1 zwei=2 ");
    SQLQuery("DELETE FROM " + feeds + " WHERE id = 1")->ExecSQL();
    EXPECT_EQ(countsAbove(0), "three=1 zwei=3 ");
    count->UnPrepare();
    SQLQuery("DROP TABLE " + feeds)->ExecSQL();
}

// A value of another kind than the run before (a text for a number, NULL for a text) gives the
// row that value gives in a fresh statement; the table stays open for the prepared statement only.
TEST_F(QueryComponent, APreparedInsertTakesValuesOfAnotherKindAndNull)
{
    auto insert = SQLQuery("INSERT INTO " + TestTable() + " (id, feedid, title) VALUES (:id, :feed, :title)");
    insert->Prepare();
    struct Run {
        int32_t id;
        std::function<void(tw::TParam&)> feed;
        std::function<void(tw::TParam&)> title;
    };
    const Run runs[] = {
        {5, [](tw::TParam& p) { p.SetAsInteger(50); }, [](tw::TParam& p) { p.SetAsString("five"); }},
        {6, [](tw::TParam& p) { p.SetAsString("60"); }, [](tw::TParam& p) { p.Clear(); }},
        {7, [](tw::TParam& p) { p.SetAsFloat(70); }, [](tw::TParam& p) { p.SetAsString("seven"); }},
        {8, [](tw::TParam& p) { p.Clear(); }, [](tw::TParam& p) { p.SetAsString("eight"); }},
        {9, [](tw::TParam& p) { p.SetAsInteger(90); }, [](tw::TParam& p) { p.SetAsString("nine"); }},
    };
    for (const Run& run : runs) {
        insert->Params().ParamByName("id").SetAsInteger(run.id);
        run.feed(insert->Params().ParamByName("feed"));
        run.title(insert->Params().ParamByName("title"));
        insert->ExecSQL();
        EXPECT_EQ(insert->RowsAffected(), 1);
    }
    auto rows = SQLQuery("SELECT id, feedid, title FROM " + TestTable() + " WHERE id > 4");
    rows->Open();
    std::vector<std::string> seen;
    for (; !rows->Eof(); rows->Next())
        seen.push_back(rows->Fields()[0]->AsString() + ":" + (rows->Fields()[1]->IsNull() ? "null" : rows->Fields()[1]->AsString()) +
                       ":" + (rows->Fields()[2]->IsNull() ? "null" : rows->Fields()[2]->AsString()));
    rows->Close();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"5:50:five", "6:60:null", "7:70:seven", "8:null:eight", "9:90:nine"}));

    // Unprepared, the statement leaves the table alone: it can be dropped and made again.
    insert->UnPrepare();
    SQLQuery("DROP TABLE " + TestTable())->ExecSQL();
    SQLQuery("CREATE TABLE " + TestTable() + " (id INTEGER, feedid INTEGER, title VARCHAR(60), isread CHAR(1))")
        ->ExecSQL();
    insert->Params().ParamByName("id").SetAsInteger(1);
    insert->Params().ParamByName("feed").SetAsInteger(1);
    insert->Params().ParamByName("title").SetAsString("again");
    insert->ExecSQL();
    EXPECT_EQ(SQLValue("SELECT COUNT(*) FROM " + TestTable()), 1);
}

// A prepared SELECT of one row by its key finds, run after run, the row of each run's value: a
// value of another integer width, one beyond the key's range, NULL, a text, and keys of narrower
// and unsigned types.
TEST_F(QueryComponent, APreparedPointSelectFindsEachRunsRowByItsKey)
{
    const std::string t = TestTable() + "_keys";
    SQLQuery("CREATE TABLE " + t + " (id INTEGER, small SMALLINT, word WORD, name VARCHAR(10), PRIMARY KEY (id))")
        ->ExecSQL();
    SQLQuery("CREATE UNIQUE INDEX BySmall ON " + t + " (small)")->ExecSQL();
    SQLQuery("CREATE UNIQUE INDEX ByWord ON " + t + " (word)")->ExecSQL();
    for (int32_t id : {1, 2, 300, -7})
        SQLQuery("INSERT INTO " + t + " VALUES (" + std::to_string(id) + ", " + std::to_string(-id) + ", " +
                 std::to_string(id > 0 ? id + 60000 : 5) + ", 'n" + std::to_string(id) + "')")
            ->ExecSQL();
    using Set = std::function<void(tw::TParam&)>;
    auto num = [](int32_t v) { return Set([v](tw::TParam& p) { p.SetAsInteger(v); }); };
    auto large = [](int64_t v) { return Set([v](tw::TParam& p) { p.SetAsLargeInt(v); }); };
    auto str = [](std::string v) { return Set([v](tw::TParam& p) { p.SetAsString(v); }); };
    const Set null = [](tw::TParam& p) { p.Clear(); };
    struct Run {
        const char* column;
        Set value;
        const char* name;  // "" when no row is found
    };
    const Run runs[] = {
        {"id", num(2), "n2"},         {"id", num(-7), "n-7"},        {"id", num(5), ""},
        {"id", large(300), "n300"},   {"id", large(1LL << 40), ""},  {"id", num(1), "n1"},
        {"id", null, ""},             {"id", str("2"), "n2"},        {"id", num(300), "n300"},
        {"small", num(-2), "n2"},     {"small", num(7), "n-7"},      {"small", large(-300), "n300"},
        {"small", num(70000), ""},    {"small", num(-1), "n1"},      {"word", num(60002), "n2"},
        {"word", num(-1), ""},        {"word", large(5), "n-7"},     {"word", num(60300), "n300"},
    };
    std::map<std::string, std::unique_ptr<TVellumQuery>> selects;
    for (const Run& run : runs) {
        std::unique_ptr<TVellumQuery>& select = selects[run.column];
        if (!select) {
            select = SQLQuery("SELECT name FROM " + t + " WHERE " + run.column + " = :key");
            select->Prepare();
        }
        run.value(select->Params().ParamByName("key"));
        select->Open();
        EXPECT_EQ(select->Eof() ? std::string() : select->FieldByName("name")->AsString(), run.name) << run.column;
        select->Close();
    }
    for (auto& [column, select] : selects) select->UnPrepare();
}

// Each run of a prepared INSERT stores what a statement parsed for its values alone stores, or
// fails as that statement fails and leaves the table as it was: texts at and over a field's size,
// memos long, short, empty, NULL and with zero bytes, an autoincrement, a default, and constraint
// violations between good runs.
TEST_F(QueryComponent, APreparedInsertStoresWhatAFreshStatementStoresRunAfterRun)
{
    const std::string prepared = TestTable() + "_prepared";
    const std::string fresh = TestTable() + "_fresh";
    for (const std::string& t : {prepared, fresh})
        SQLQuery("CREATE TABLE " + t +
                 " (id AUTOINC, code VARCHAR(5), body MEMO, note VARCHAR(10) DEFAULT 'none', n INTEGER NOT NULL, "
                 "PRIMARY KEY (id))")
            ->ExecSQL();
    SQLQuery("CREATE UNIQUE INDEX ByCode ON " + prepared + " (code)")->ExecSQL();
    SQLQuery("CREATE UNIQUE INDEX ByCode ON " + fresh + " (code)")->ExecSQL();
    const std::string text = "INSERT INTO %s (code, body, n) VALUES (:code, :body, :n)";
    auto named = [&](const std::string& table) { return std::string(text).replace(text.find("%s"), 2, table); };

    using Set = std::function<void(tw::TParam&)>;
    auto str = [](std::string v) { return Set([v](tw::TParam& p) { p.SetAsString(v); }); };
    auto memo = [](std::string v) { return Set([v](tw::TParam& p) { p.SetAsMemo(v); }); };
    auto num = [](int32_t v) { return Set([v](tw::TParam& p) { p.SetAsInteger(v); }); };
    const Set null = [](tw::TParam& p) { p.Clear(); };
    const std::string longBody(3000, 'x');
    struct Run {
        Set code, body, n;
        bool fails;
    };
    const Run runs[] = {
        {str("a"), memo(longBody), num(1), false},
        {str("abcde"), memo("short"), num(2), false},
        {str("vwxyz_over"), memo(std::string("zero\0byte", 9)), num(3), false},
        {str("c"), null, null, true},          // NOT NULL
        {str("abcde"), memo("again"), num(4), true},  // a code stored before
        {str("d"), memo(""), num(5), false},
        {null, memo(longBody + "y"), num(6), false},
        {str("e"), str("a text for a memo"), str("7"), false},
        {str("f"), memo("tiny"), num(8), false},
        {str("g"), null, num(9), false},
    };
    auto prep = SQLQuery(named(prepared));
    prep->Prepare();
    for (size_t i = 0; i < std::size(runs); ++i) {
        const Run& run = runs[i];
        auto once = SQLQuery(named(fresh));
        std::string outcome[2];
        tw::TParams* params[2] = {&prep->Params(), &once->Params()};
        TVellumQuery* queries[2] = {prep.get(), once.get()};
        for (int q = 0; q < 2; ++q) {
            run.code(params[q]->ParamByName("code"));
            run.body(params[q]->ParamByName("body"));
            run.n(params[q]->ParamByName("n"));
            try {
                queries[q]->ExecSQL();
                outcome[q] = "stored";
            } catch (const std::exception& e) {
                // Messages name the constraint after the table.
                outcome[q] = e.what();
                const std::string table = q == 0 ? prepared : fresh;
                for (size_t at; (at = outcome[q].find(table)) != std::string::npos;) outcome[q].replace(at, table.size(), "T");
            }
        }
        EXPECT_EQ(outcome[0], outcome[1]) << "run " << i;
        EXPECT_EQ(outcome[0] != "stored", run.fails) << "run " << i << ": " << outcome[0];
    }
    prep->UnPrepare();

    auto rows = [](const std::string& table) {
        auto query = SQLQuery("SELECT id, code, body, note, n FROM " + table + " ORDER BY id");
        query->Open();
        std::vector<std::string> seen;
        for (; !query->Eof(); query->Next()) {
            std::string row;
            for (int f = 0; f < 5; ++f)
                row += (query->Fields()[f]->IsNull() ? "null" : query->Fields()[f]->AsString()) + "|";
            seen.push_back(row);
        }
        return seen;
    };
    const std::vector<std::string> stored = rows(prepared);
    EXPECT_EQ(stored, rows(fresh));
    ASSERT_EQ(stored.size(), 8u);
    EXPECT_EQ(stored[0], "1|a|" + longBody + "|none|1|");
    EXPECT_EQ(stored[2].substr(0, 8), "3|vwxyz|") << "a text over the field's size is cut to it";
    EXPECT_EQ(stored[2].find(std::string("zero\0byte", 9)), 8u) << "a memo keeps its zero bytes";
    EXPECT_EQ(stored[7].substr(stored[7].find('|')), "|g|null|none|9|") << "no memo after one";
    for (const std::string& t : {prepared, fresh}) SQLQuery("DROP TABLE " + t)->ExecSQL();
}

// A prepared INSERT puts memo values straight into an uncompressed column and through a stream
// into a compressed one: both read back as given, run after run, an empty value as NULL.
TEST_F(QueryComponent, APreparedInsertStoresPlainAndCompressedMemos)
{
    const std::string table = TestTable() + "_memos";
    SQLQuery("CREATE TABLE " + table +
             " (id INTEGER, plain MEMO, packed MEMO BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6, "
             "bytes BLOB)")
        ->ExecSQL();
    const std::string longText = std::string(5000, 'r') + "end";
    const std::string values[][3] = {
        {"first", longText, "raw"},
        {"", "x", ""},
        {std::string("zero\0byte", 9), "", std::string("\0\1\2", 3)},
        {longText, longText, longText},
    };
    auto insert = SQLQuery("INSERT INTO " + table + " (id, plain, packed, bytes) VALUES (:id, :plain, :packed, :bytes)");
    insert->Prepare();
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(values)); ++i) {
        insert->Params().ParamByName("id").SetAsInteger(i);
        insert->Params().ParamByName("plain").SetAsMemo(values[i][0]);
        insert->Params().ParamByName("packed").SetAsMemo(values[i][1]);
        insert->Params().ParamByName("bytes").SetAsBlob(values[i][2]);
        insert->ExecSQL();
    }
    insert->UnPrepare();
    auto read = SQLQuery("SELECT id, plain, packed, bytes FROM " + table + " ORDER BY id");
    read->Open();
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(values)); ++i, read->Next()) {
        ASSERT_FALSE(read->Eof());
        EXPECT_EQ(read->Fields()[0]->AsInteger(), i);
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(std::to_string(i) + "/" + std::to_string(f));
            tw::TField* field = read->Fields()[f + 1];
            EXPECT_EQ(field->IsNull(), values[i][f].empty());
            EXPECT_EQ(field->AsString(), values[i][f]);
        }
    }
    read->Close();
    SQLQuery("DROP TABLE " + table)->ExecSQL();
}

// The parameters of a prepared INSERT go by name: a list that changes its order or gains a name
// between runs still puts each value into its column.
TEST_F(QueryComponent, APreparedInsertTakesItsValuesByNameWhenTheListChanges)
{
    auto insert = SQLQuery("INSERT INTO " + TestTable() + " (id, feedid, title) VALUES (:id, :feed, :title)");
    insert->ParamCheck = false;
    insert->Prepare();
    auto run = [&](const std::vector<std::string>& order, int32_t id) {
        tw::TParams list;
        for (const std::string& name : order) {
            tw::TParam& p = list.CreateParam(tw::ftUnknown, name, tw::ptInput);
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == "id") p.SetAsInteger(id);
            else if (lower == "feed") p.SetAsInteger(id * 10);
            else if (lower == "title") p.SetAsString("title " + std::to_string(id));
            else p.SetAsString("unused");
        }
        insert->Params().Assign(list);
        insert->ExecSQL();
    };
    const std::vector<std::vector<std::string>> orders = {
        {"id", "feed", "title"}, {"id", "feed", "title"}, {"title", "id", "feed"}, {"extra", "feed", "title", "id"},
        {"FEED", "Title", "ID"}};
    for (size_t i = 0; i < orders.size(); ++i) {
        EXPECT_NO_THROW(run(orders[i], static_cast<int32_t>(i) + 5)) << "run " << i;
    }
    insert->UnPrepare();
    auto rows = SQLQuery("SELECT id, feedid, title FROM " + TestTable() + " WHERE id > 4 ORDER BY id");
    rows->Open();
    std::vector<std::string> seen;
    for (; !rows->Eof(); rows->Next())
        seen.push_back(rows->Fields()[0]->AsString() + ":" + rows->Fields()[1]->AsString() + ":" +
                       rows->Fields()[2]->AsString());
    EXPECT_EQ(seen, (std::vector<std::string>{"5:50:title 5", "6:60:title 6", "7:70:title 7", "8:80:title 8",
                                              "9:90:title 9"}));
}

// Statements that change the table of a prepared INSERT between its runs: an index made meanwhile
// gets the rows of later runs; dropping, renaming or restructuring the held table is refused and
// leaves it and the INSERT as they were.
TEST_F(QueryComponent, APreparedInsertSeesAnIndexMadeBetweenRunsAndHoldsItsTableAgainstDDL)
{
    const std::string t = TestTable();
    auto insert = SQLQuery("INSERT INTO " + t + " (id, feedid, title) VALUES (:id, :feed, :title)");
    insert->Prepare();
    auto run = [&](int32_t id) {
        insert->Params().ParamByName("id").SetAsInteger(id);
        insert->Params().ParamByName("feed").SetAsInteger(7);
        insert->Params().ParamByName("title").SetAsString("title " + std::to_string(id));
        insert->ExecSQL();
    };
    run(5);
    run(6);
    SQLQuery("CREATE INDEX ByTitle ON " + t + " (title)")->ExecSQL();
    run(7);
    run(8);
    EXPECT_EQ(SQLValue("SELECT id FROM " + t + " WHERE title = 'title 8'"), 8);
    EXPECT_EQ(SQLValue("SELECT COUNT(*) FROM " + t + " WHERE title >= 'title 5'"), 4);

    ExpectDdlRefused(t);
    run(9);
    EXPECT_EQ(SQLValue("SELECT COUNT(*) FROM " + t + " WHERE feedid = 7"), 5);
    insert->UnPrepare();
    SQLQuery("DROP INDEX " + t + ".ByTitle")->ExecSQL();
}

TEST_F(QueryComponent, TheLastStatementOfATextDecidesWhetherThereIsACursor)
{
    const std::string t = TestTable() + "_three";
    SQLQuery("CREATE TABLE " + t + " (a INTEGER)")->ExecSQL();
    auto fill = SQLQuery("INSERT INTO " + t + " VALUES (1); INSERT INTO " + t + " VALUES (2); INSERT INTO " + t +
                         " VALUES (3)");
    fill->ExecSQL();
    EXPECT_EQ(fill->RowsAffected(), 3);

    auto query = SQLQuery("SELECT a FROM " + t + "; DELETE FROM " + t);
    EXPECT_EQ(RaisedOrNone([&] { query->Open(); }).code, 20001);
    EXPECT_FALSE(query->Active());
    EXPECT_EQ(query->RowsAffected(), 3);

    fill->ExecSQL();
    query->SQL().SetText("DELETE FROM " + t + "; SELECT * FROM " + t);
    query->Open();
    EXPECT_TRUE(query->Active());
    EXPECT_TRUE(query->Bof());
    EXPECT_TRUE(query->Eof());
    EXPECT_EQ(query->RecordCount(), 0);
    EXPECT_EQ(query->RowsAffected(), 3);
    query->Close();
    SQLQuery("DROP TABLE " + t)->ExecSQL();
}

TEST_F(QueryComponent, OnlyALiveRequestForTheBaseTableItselfGivesAnEditableResult)
{
    const std::string t = TestTable();
    struct Case {
        std::string text;
        bool live;
        bool readOnly;
    };
    const Case cases[] = {
        {"SELECT * FROM " + t, true, false},
        {"SELECT * FROM " + t, false, true},
        {"SELECT DISTINCT feedid FROM " + t, true, true},
        {"SELECT x.id FROM " + t + " x, " + t + " y WHERE x.id = y.id", true, true},
        {"SELECT x.id FROM " + t + " x JOIN " + t + " y ON x.id = y.id", true, true},
        {"SELECT feedid, COUNT(*) FROM " + t + " GROUP BY feedid", true, true},
        {"SELECT id FROM " + t + " UNION SELECT id FROM " + t, true, true},
    };
    for (const Case& c : cases) {
        auto query = SQLQuery(c.text);
        query->RequestLive = c.live;
        query->Open();
        EXPECT_EQ(query->ReadOnly(), c.readOnly) << c.text << (c.live ? " (live)" : "");
    }

    // The live result is the table: an edit through it changes the table's row.
    auto live = SQLQuery("SELECT * FROM " + t + " WHERE feedid = 2");
    live->RequestLive = true;
    live->Open();
    live->Edit();
    live->FieldByName("isread")->SetAsString("Y");
    live->Post();
    live->Close();
    EXPECT_EQ(ReadFlags(), "--Y-");
}

TEST_F(QueryComponent, AfterPrepareReopeningShowsTheKeptResultWithoutRunningTheText)
{
    auto count = SQLQuery("SELECT COUNT(*) FROM " + TestTable());
    count->Prepare();
    count->Open();
    EXPECT_EQ(count->Fields()[0]->AsInteger(), 4);
    count->Close();
    SQLQuery("DELETE FROM " + TestTable() + " WHERE id = 4")->ExecSQL();
    count->Open();
    EXPECT_EQ(count->Fields()[0]->AsInteger(), 4) << "the result of the run before the DELETE";
    count->Close();

    count->UnPrepare();
    count->Open();
    EXPECT_EQ(count->Fields()[0]->AsInteger(), 3);
}

// The same workers with the engine's statements: each thread changes and reads its own feed's
// rows, appends to a shared log table and reads it through a join.
// A memo holds bytes, zero bytes included: every way into it and out of it keeps them all.
TEST_F(QueryComponent, AMemoKeepsExactlyTheBytesWrittenThroughEveryPath)
{
    const std::string memos = TestTable() + "_memos";
    SQLQuery("CREATE TABLE " + memos + " (id INTEGER, m MEMO)")->ExecSQL();
    std::string allBytes;
    for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
    const std::vector<std::string> values = {allBytes, "hello", std::string("A\0B\0", 4), std::string("\0abc", 4),
                                             std::string(1, '\0')};

    // Each value written by each statement, as a BLOB and as a memo parameter.
    struct Writer {
        const char* name;
        std::string text;
    };
    const Writer writers[] = {
        {"insert", "INSERT INTO " + memos + " (id, m) VALUES (:id, :m)"},
        {"update", "UPDATE " + memos + " SET m=:m WHERE id=:id"},
        {"update from the row", "UPDATE " + memos + " SET m=:m, id=id WHERE id=:id"},
    };
    int32_t id = 0;
    std::vector<std::pair<int32_t, std::string>> written;
    for (const Writer& writer : writers)
        for (const bool asBlob : {true, false})
            for (const std::string& value : values) {
                ++id;
                if (writer.text.rfind("UPDATE", 0) == 0) {
                    auto insert = SQLQuery("INSERT INTO " + memos + " (id, m) VALUES (:id, 'before')");
                    insert->Params()[0].SetAsInteger(id);
                    insert->ExecSQL();
                }
                auto query = SQLQuery(writer.text);
                query->Params().ParamByName("id").SetAsInteger(id);
                if (asBlob)
                    query->Params().ParamByName("m").SetAsBlob(value);
                else
                    query->Params().ParamByName("m").SetAsMemo(value);
                SCOPED_TRACE(std::string(writer.name) + (asBlob ? " blob " : " memo ") + std::to_string(value.size()));
                ASSERT_NO_THROW(query->ExecSQL());
                EXPECT_EQ(query->RowsAffected(), 1);
                written.emplace_back(id, value);
            }

    // And through the table component's field.
    TVellumTable table;
    table.SetTableName(memos);
    table.Open();
    for (const std::string& value : values) {
        table.Append();
        table.FieldByName("id")->SetAsInteger(++id);
        table.FieldByName("m")->SetAsString(value);
        table.Post();
        written.emplace_back(id, value);
    }
    table.Close();

    // Read through the table component, a live result, a copied result and a table file.
    const auto expectAll = [&](tw::TDataSet& rows, const std::string& path) {
        SCOPED_TRACE(path);
        size_t n = 0;
        for (rows.First(); !rows.Eof(); rows.Next(), ++n) {
            ASSERT_LT(n, written.size());
            EXPECT_EQ(rows.FieldByName("id")->AsInteger(), written[n].first);
            EXPECT_EQ(rows.FieldByName("m")->AsString(), written[n].second) << "row " << written[n].first;
        }
        EXPECT_EQ(n, written.size());
    };
    table.Open();
    expectAll(table, "table component");
    table.Close();
    for (const bool live : {true, false}) {
        auto select = SQLQuery("SELECT id, m FROM " + memos);
        select->RequestLive = live;
        select->Open();
        EXPECT_EQ(select->CanModify(), live);
        expectAll(*select, live ? "live result" : "copied result");
    }
    const std::string file =
        (std::filesystem::temp_directory_path() / ("memos-" + std::to_string(::getpid()) + ".dat")).string();
    table.SaveToFile(file);
    table.DeleteTable();
    table.LoadFromFile(file);
    std::remove(file.c_str());
    table.Open();
    expectAll(table, "table file");
    table.Close();
    table.DeleteTable();
}

// What a query shows of its result: each field's name, label, type and size, the read-only flag,
// every row's values; or the error that opening it raised.
std::string ShownResult(TVellumQuery& query)
{
    std::string shown;
    try {
        query.Open();
        for (tw::TField* field : query.Fields())
            shown += field->FieldName() + "|" + field->DisplayLabel + "|" + std::to_string(field->DataType()) + "|" +
                     std::to_string(field->Size()) + "\n";
        shown += query.ReadOnly() ? "read-only\n" : "editable\n";
        for (query.First(); !query.Eof(); query.Next()) {
            for (tw::TField* field : query.Fields()) shown += (field->IsNull() ? "NULL" : field->AsString()) + "\t";
            shown += "\n";
        }
    } catch (const std::exception& e) {
        shown += std::string("raised: ") + e.what();
    }
    query.Close();
    // A column without a name gets one numbered at random.
    return std::regex_replace(shown, std::regex("Expr[0-9]+"), "Expr#");
}

// Constants beside a table's fields are computed on each read of the table itself: the result
// shows the names, labels, types, sizes and values a copy of it shows, also where names meet,
// with conditions, an index's order and parameters.
TEST_F(QueryComponent, ConstantColumnsShowWhatACopiedResultShows)
{
    const std::string t = TestTable();
    SQLQuery("UPDATE " + t + " SET isread = 'Y' WHERE id = 3")->ExecSQL();
    struct Case {
        std::string text;
        bool computed;  // shown without a copy
    };
    const Case cases[] = {
        {"SELECT 1 FROM " + t, true},
        {"SELECT 'feed' AS kind, id, title FROM " + t + " WHERE feedid = 2", true},
        {"SELECT id, 2.5 AS half, 'x' FROM " + t + " WHERE id > 1 ORDER BY id", true},
        {"SELECT title, :p AS param, id FROM " + t + " WHERE id = :id", true},
        {"SELECT 'a longer text than the title' AS t, title FROM " + t, true},
        {"SELECT 1 AS v, 2 AS v, id AS v FROM " + t, true},
        {"SELECT '' AS nothing, id FROM " + t + " WHERE isread = 'Y'", true},
        {"SELECT NULL AS n, id FROM " + t, true},
        {"SELECT 7 AS feedid_2, id FROM " + t, true},
        // Named as a stored field, an expression over the row, a field shown twice, an order
        // read backwards: copied.
        {"SELECT title, 4 FROM " + t + " ORDER BY id DESC", false},
        {"SELECT 7 AS id FROM " + t, false},
        {"SELECT isread, 'a longer text than the field' AS isread FROM " + t, false},
        {"SELECT 1 AS title_1, title, title FROM " + t, false},
        {"SELECT id, -3 FROM " + t, false},
        {"SELECT id + 1, id FROM " + t, false},
        {"SELECT id, id, 3 FROM " + t, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string shown[2];
        for (const bool copied : {false, true}) {
            auto query = SQLQuery(c.text);
            query->CopiesResult = copied;
            if (query->Params().FindParam("p")) {
                query->Params().ParamByName("p").SetAsString("given");
                query->Params().ParamByName("id").SetAsInteger(2);
            }
            if (!copied) {
                try {
                    query->Open();
                    EXPECT_EQ(query->Cursor()->HasComputedColumns(), c.computed);
                } catch (const std::exception&) {
                    EXPECT_FALSE(c.computed);
                }
                query->Close();
            }
            shown[copied ? 1 : 0] = ShownResult(*query);
        }
        EXPECT_EQ(shown[0], shown[1]);
        if (c.computed) {
            EXPECT_EQ(shown[0].find("raised"), std::string::npos) << shown[0];
        }
    }
}

// A result with computed constants is the table itself: it follows changes made elsewhere, is
// read-only, searches and filters by a computed column as by a stored one, holds its table
// against DDL while open, and a prepared one runs again with other values.
TEST_F(QueryComponent, AResultWithConstantsIsTheTableItself)
{
    const std::string t = TestTable();
    auto select = SQLQuery("SELECT 'mark' AS mark, id, 5 AS five FROM " + t + " WHERE feedid = :feed");
    select->Prepare();
    select->Params().ParamByName("feed").SetAsInteger(2);
    select->Open();
    ASSERT_TRUE(select->Cursor()->HasComputedColumns());
    EXPECT_EQ(Ids(*select), (std::vector<int32_t>{3, 4}));
    EXPECT_FALSE(select->CanModify());
    EXPECT_ANY_THROW(select->Edit());

    SQLQuery("UPDATE " + t + " SET feedid = 1 WHERE id = 4")->ExecSQL();
    EXPECT_EQ(Ids(*select), (std::vector<int32_t>{3})) << "the changed row no longer matches";
    select->First();
    EXPECT_EQ(select->FieldByName("mark")->AsString(), "mark");
    EXPECT_EQ(select->FieldByName("five")->AsInteger(), 5);

    ExpectDdlRefused(t);

    // Conditions on a computed column: a filter, a search and a lookup.
    select->Refresh();
    EXPECT_TRUE(select->Locate("five", {tw::Variant(5)}, 0));
    EXPECT_FALSE(select->Locate("mark", {tw::Variant(std::string("other"))}, 0));
    EXPECT_TRUE(select->Locate("mark;id", {tw::Variant(std::string("mark")), tw::Variant(3)}, 0));
    select->SetFilterText("five = 5 AND id > 2");
    select->SetFiltered(true);
    EXPECT_EQ(Ids(*select), (std::vector<int32_t>{3}));
    select->SetFilterText("mark <> 'mark'");
    EXPECT_EQ(Ids(*select), std::vector<int32_t>{});
    select->SetFiltered(false);
    select->Close();

    for (const auto& [feed, ids] : {std::pair(1, std::vector<int32_t>{1, 2, 4}), std::pair(2, std::vector<int32_t>{3})}) {
        select->Params().ParamByName("feed").SetAsInteger(feed);
        select->Open();
        EXPECT_EQ(SortedColumn(*select, "id"), ids) << feed;
        EXPECT_EQ(select->FieldByName("five")->AsInteger(), 5);
        select->Close();
    }
    select->UnPrepare();
    // Closed and unprepared, the result holds the table no longer.
    EXPECT_NO_THROW(SQLQuery("ALTER TABLE " + t + " ADD (extra INTEGER)")->ExecSQL());
}

// A statement's result that its query takes over is not reopened for its projection; read
// through the statement's own table after all, it shows the projection's fields and rows there
// too, and the query reads on as before.
TEST_F(QueryComponent, AResultsTableShowsItsProjectionWhenReadThroughIt)
{
    auto select = SQLQuery("SELECT title, 'k' AS kind, id FROM " + TestTable() + " WHERE feedid = 2");
    select->Open();
    ASSERT_EQ(select->FieldCount(), 3);
    TVellumTableService* result = select->Processor()->CurrentCommand->GetResultTable();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->FieldCount(), 3);
    EXPECT_EQ(result->FieldNoByName("kind"), 1);
    std::vector<std::string> rows;
    TVellumVariant value;
    for (result->First(); !result->Eof(); result->Next()) {
        std::string row;
        for (int32_t i = 0; i < result->FieldCount(); ++i) {
            result->GetFieldValue(value, i, true, false);
            row += value.GetAsString() + "|";
        }
        rows.push_back(row);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"item 3|k|3|", "item 4|k|4|"}));
    EXPECT_EQ(Ids(*select), (std::vector<int32_t>{3, 4}));
    select->First();
    EXPECT_EQ(select->FieldByName("kind")->AsString(), "k");
    EXPECT_EQ(select->FieldByName("title")->AsString(), "item 3");
}

// A chain of any length of one operator is read into one node: evaluating and freeing it does
// not recurse once per term.
TEST_F(QueryComponent, LongChainsOfOneOperatorRunInFiltersAndStatements)
{
    const auto chain = [](const std::string& term, const std::string& op, int terms) {
        std::string text = term;
        text.reserve((term.size() + op.size()) * static_cast<size_t>(terms));
        for (int i = 1; i < terms; ++i) text += op + term;
        return text;
    };
    const std::string feedIsOne = chain("feedid=1", " OR ", 200000);
    items.SetFilterText(feedIsOne);
    items.SetFiltered(true);
    items.Open();
    EXPECT_EQ(items.RecordCount(), 2);
    items.Close();
    items.SetFiltered(false);
    EXPECT_EQ(SQLValue("SELECT COUNT(*) FROM " + TestTable() + " WHERE " + feedIsOne), 2);

    struct Case {
        std::string expression;
        int32_t value;
    };
    const Case cases[] = {
        {chain("1", " + ", 50000), 50000},
        {chain("1", " * ", 50000), 1},
        {"1000000 " + chain("/ 1", " ", 50000), 1000000},
        {"7 " + chain("* 2 / 2", " ", 25000), 7},
        {"LENGTH(" + chain("'a'", " || ", 40000) + ")", 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression.substr(0, 40));
        EXPECT_EQ(SQLValue("SELECT " + c.expression + " FROM " + TestTable() + " WHERE id = 1"), c.value);
    }
}

TEST_F(QueryComponent, EngineStatementsOfTheirOwnSessionsRunOnFourThreadsOverSharedTables)
{
    constexpr int Threads = 4;
    constexpr int Rounds = 10;
    const std::string log = TestTable() + "_log";
    SQLQuery("CREATE TABLE " + log + " (wk INTEGER, rnd INTEGER)")->ExecSQL();
    items.Open();
    for (int32_t id = 5; id <= 4 * Threads; ++id) AppendItem(items, id, 3 + id % Threads, "item");
    items.Close();

    std::vector<std::string> failures(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            try {
                auto session = NamedSession("SQLThread" + std::to_string(t));
                const int32_t feed = 3 + t;
                auto own = [&](const std::string& text) {
                    auto query = SQLQuery(text);
                    query->SetSessionName(session->SessionName());
                    return query;
                };
                for (int round = 0; round < Rounds; ++round) {
                    auto update = own("UPDATE " + TestTable() + " SET isread = :flag WHERE feedid = :feed");
                    update->Params()[0].SetAsString(round % 2 ? "Y" : "N");
                    update->Params()[1].SetAsInteger(feed);
                    update->ExecSQL();
                    if (update->RowsAffected() != 3) failures[t] = "rows updated";

                    auto insert = own("INSERT INTO " + log + " VALUES (:t, :r)");
                    insert->Params()[0].SetAsInteger(t);
                    insert->Params()[1].SetAsInteger(round);
                    insert->ExecSQL();

                    auto select = own("SELECT i.id, l.rnd FROM " + TestTable() + " i, " + log +
                                      " l WHERE i.feedid = :feed AND l.wk = :t AND i.isread = :flag");
                    select->Params()[0].SetAsInteger(feed);
                    select->Params()[1].SetAsInteger(t);
                    select->Params()[2].SetAsString(round % 2 ? "Y" : "N");
                    select->Open();
                    if (select->RecordCount() != 3 * (round + 1)) failures[t] = "rows joined";
                    select->Close();
                }
            } catch (const std::exception& e) {
                failures[t] = e.what();
            }
        });
    for (std::thread& worker : workers) worker.join();
    for (int t = 0; t < Threads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_EQ(ReadFlags(), "----YYYYYYYYYYYY");
    EXPECT_EQ(SQLValue("SELECT COUNT(*) FROM " + log), Threads * Rounds);
    SQLQuery("DROP TABLE " + log)->ExecSQL();
}

} // namespace
