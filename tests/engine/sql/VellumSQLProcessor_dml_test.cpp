// What INSERT and UPDATE store that SQL cannot read back whole: the bytes of a BLOB value in a
// memo; and what SQL text cannot reach: an INSERT value without a value, a statement object run
// twice. Codes, texts and rows are in tests/sql/dml/*.test.
#include "engine/sql/VellumSQLProcessor.h"

#include "engine/datasets/VellumMain.h"
#include "engine/storage/VellumVariant.h"
#include "platform/Stream.h"
#include "tests/engine/datasets/DataSetTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

using namespace vellum;
using namespace vellum::test_support;

namespace {

const auto* environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

std::unique_ptr<TVellumTableService> Opened(const std::string& name)
{
    std::unique_ptr<TVellumTableService> table = ComponentFactory().CreateTable(nullptr);
    table->SetTableName(name);
    table->SetInMemory(1);
    table->Open();
    return table;
}

std::string StoredBytes(TVellumTableService& table, int32_t fieldNo)
{
    std::unique_ptr<tw::TStream> stream = table.CreateBlobStream(fieldNo, 0);
    std::string bytes(static_cast<size_t>(stream->Size()), '\0');
    if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

TEST(CopyValueToField, ABlobValueKeepsEveryByteInAMemo)
{
    RunSQL("CREATE TABLE memos (m MEMO)");
    RunSQL("INSERT INTO memos VALUES (TOBLOB('610062', HEX))");
    std::unique_ptr<TVellumTableService> table = Opened("memos");
    table->First();
    EXPECT_EQ(StoredBytes(*table, 0), std::string("a\0b", 3));
}

TEST(CopyValueToField, NoValueRaisesValueIsNull)
{
    RunSQL("CREATE TABLE novalue (a INTEGER)");
    std::unique_ptr<TVellumTableService> table = Opened("novalue");
    table->Insert();
    try {
        CopyValueToField(nullptr, *table, 0);
        FAIL() << "no error";
    } catch (const EVellumException& e) {
        EXPECT_EQ(e.NativeError, 30359);
    }
    table->Cancel();
}

// A VALUES item that gives no value at run time: the parser refuses an empty item, so the test
// empties one after parsing.
TEST(InsertStatement, AnItemWithoutAValueNamesItsColumnAndTypeAndLeavesNoRecord)
{
    RunSQL("CREATE TABLE undefined_values (a INTEGER, b VARCHAR(10))");
    struct Case {
        const char* text;
        size_t emptied;
        const char* message;
    };
    const Case cases[] = {
        // The column as written, or the field the value would go to.
        {"INSERT INTO undefined_values (b, A) VALUES ('x', 1)", 1,
         "Parameter Value undefined (FieldName='A', Type='SIGNEDINT32')"},
        {"INSERT INTO undefined_values VALUES (1, 'x')", 1,
         "Parameter Value undefined (FieldName='b', Type='STRING')"},
    };
    for (const Case& c : cases) {
        TVellumLexer lexer(c.text, nullptr);
        ASSERT_TRUE(lexer.NextStatement());
        std::unique_ptr<TVellumSQLInsert> insert = TVellumSQLCommand::Create<TVellumSQLInsert>(lexer, nullptr);
        insert->Values[c.emptied] = std::make_unique<TVellumExpression>();
        uint8_t readOnly = 0;
        try {
            insert->Execute(nullptr, true, readOnly, 0);
            ADD_FAILURE() << c.text << ": no error";
        } catch (const EVellumException& e) {
            EXPECT_EQ(e.NativeError, 30356) << c.text;
            EXPECT_EQ(e.Message, std::string(c.message) + " - Native error: 30356") << c.text;
        }
        EXPECT_EQ(insert->RowsAffected, 0) << c.text;
    }
    EXPECT_EQ(Opened("undefined_values")->GetRecordCount(), 0);
}

// The processor parses its text anew at every run. A statement object that ran once refuses a
// second run instead of running without the WHERE its first operator tree took.
TEST(StatementObjects, ASecondRunOfAParsedStatementRaisesInsteadOfLosingItsWhere)
{
    RunSQL("CREATE TABLE spent (a INTEGER)");
    RunSQL("INSERT INTO spent VALUES (1); INSERT INTO spent VALUES (2)");
    const std::pair<TVellumSQLStatement, const char*> statements[] = {
        {TVellumSQLStatement::Select, "SELECT a FROM spent WHERE a = 1"},
        {TVellumSQLStatement::Update, "UPDATE spent SET a = 5 WHERE a = 3"},
        {TVellumSQLStatement::Delete, "DELETE FROM spent WHERE a = 3"},
    };
    for (const auto& [kind, text] : statements) {
        TVellumLexer lexer(text, nullptr);
        ASSERT_TRUE(lexer.NextStatement());
        std::unique_ptr<TVellumSQLCommand> statement = DefaultSQLCommandClasses()[kind](lexer, nullptr);
        uint8_t readOnly = 0;
        statement->Execute(nullptr, true, readOnly, 0);
        try {
            statement->Execute(nullptr, true, readOnly, 0);
            ADD_FAILURE() << text << ": ran twice";
        } catch (const EVellumException& e) {
            EXPECT_EQ(e.NativeError, ErrSQLStatementSpent) << text;
        }
    }
    std::unique_ptr<TVellumTableService> table = Opened("spent");
    EXPECT_EQ(table->GetRecordCount(), 2);
    TVellumVariant value;
    table->First();
    table->GetFieldValue(value, 0, true, false);
    EXPECT_EQ(value.GetAsInteger(), 1);
}

} // namespace
