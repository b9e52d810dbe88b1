// What the data-definition statements do to tables that hold rows, read back through table
// components: defaults and ranges in force, rows kept across ALTER TABLE, keys of an ALTER
// applied beside the table's own. Codes, texts and structures are in tests/sql/ddl/*.test.
#include "engine/sql/VellumSQLProcessor.h"

#include "engine/datasets/VellumMain.h"
#include "platform/DatabaseErrors.h"
#include "tests/engine/datasets/DataSetTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace vellum;
using namespace vellum::test_support;

namespace {

// Creates and alters tables through RunSQL, then checks them through table components. Append
// writes rows, while Rows and Structure turn a table's contents and its definitions into lines of
// text, so that a test compares whole tables with one EXPECT_EQ. Each helper opens a component of
// its own and releases it on return, so what a check reads comes from a fresh open and not from
// the component that wrote it. The tests share one engine environment, and each uses table names
// of its own to stay apart from the others.
const auto* environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// The table of that name, open.
std::unique_ptr<TVellumTable> Opened(const std::string& name)
{
    auto table = std::make_unique<TVellumTable>();
    table->SetTableName(name);
    table->Open();
    return table;
}

// The rows of a table as text, fields separated by "|", NULL as "-".
std::vector<std::string> Rows(const std::string& name)
{
    // The pointer has to stay in a named variable: a reference taken straight from Opened(name)
    // would dangle once that statement ended.
    std::unique_ptr<TVellumTable> opened = Opened(name);
    TVellumTable& table = *opened;
    std::vector<std::string> rows;
    for (table.First(); !table.Eof(); table.Next()) {
        std::string row;
        for (int i = 0; i < table.FieldCount(); ++i) {
            tw::TField* field = table.Fields()[static_cast<size_t>(i)];
            // The right-hand side is a std::string in both branches, which makes the first + a
            // concatenation. A row of 1, 'one' and NULL becomes "1|one|-".
            row += (i ? "|" : "") + (field->IsNull() ? std::string("-") : field->AsString());
        }
        rows.push_back(row);
    }
    return rows;
}

// Appends a row of the named fields' texts; an empty text leaves the field NULL.
void Append(const std::string& name, const std::vector<std::pair<std::string, std::string>>& values)
{
    std::unique_ptr<TVellumTable> table = Opened(name);
    table->Append();
    // Fields that are not listed are skipped as well, so an empty list posts a row in which no
    // field was assigned. The tests of defaults rely on that.
    for (const auto& [field, text] : values)
        if (!text.empty()) table->FieldByName(field)->SetAsString(text);
    table->Post();
}

// Everything the definitions of a table say, one line per field, index and foreign key.
std::vector<std::string> Structure(const std::string& name)
{
    std::unique_ptr<TVellumTable> opened = Opened(name);
    TVellumTable& table = *opened;
    std::vector<std::string> lines;
    // Times by their milliseconds: midnight has no text of its own.
    auto text = [](const TVellumVariant& v) {
        // A NULL bound or default gives "-", which keeps it apart from an empty string. A TIME
        // default of 00:00:00 gives "0".
        if (v.IsNull()) return std::string("-");
        return v.DataType == BaseTypes::TIME ? std::to_string(v.GetAsTimeValue()) : v.GetAsString();
    };
    for (int32_t i = 0; i < table.AdvFieldDefs.Count(); ++i) {
        const TVellumAdvFieldDef& f = *table.AdvFieldDefs.Field(i);
        // Numbers and flags go in as plain digits, so a changed type, size or autoincrement
        // setting alters the line. Lines follow the order of the definitions, and a reordered
        // column therefore fails the comparison too.
        lines.push_back(f.Name + " " + std::to_string(f.DataType) + " " + std::to_string(f.Size) + " " +
                        std::to_string(f.Required) + " " + text(f.DefaultValue) + " " + text(f.MinValue) + " " +
                        text(f.MaxValue) + " " + std::to_string(f.AutoincIncrement) + " " +
                        std::to_string(f.AutoincInitialValue) + " " + std::to_string(f.AutoincMinValue) + " " +
                        std::to_string(f.AutoincMaxValue) + " " + std::to_string(f.AutoincCycled) + " " +
                        std::to_string(f.BlobCompressionAlgorithm) + " " + std::to_string(f.BlobCompressionMode) +
                        " " + std::to_string(f.BlobBlockSize));
    }
    for (int i = 0; i < table.IndexDefs().Count(); ++i) {
        const tw::TIndexDef& x = table.IndexDefs()[i];
        lines.push_back("index " + x.Name + " " + x.Fields + " " + std::to_string(x.Options) + " " + x.DescFields +
                        " " + x.CaseInsFields);
    }
    for (int32_t i = 0; i < table.ForeignKeyDefs.Count(); ++i) {
        const TVellumForeignKeyDef& k = *table.ForeignKeyDefs.Items(i);
        lines.push_back("foreign " + k.Name + " " + k.ColumnNames + " " + k.ReferencedTableName + " " +
                        std::to_string(k.MatchType) + " " + std::to_string(k.DeleteAction) + " " +
                        std::to_string(k.UpdateAction));
    }
    return lines;
}

// The temporary component lives until the end of the return expression, long enough for Count to
// be read.
int ForeignKeyCount(const std::string& name) { return Opened(name)->ForeignKeyDefs.Count(); }

TEST(DDLStatements, DefaultIsStoredInARowThatLeavesTheColumnOut)
{
    RunSQL("CREATE TABLE dflt (id AUTOINC, name VARCHAR(100) NOT NULL DEFAULT 'x', PRIMARY KEY (id))");
    Append("dflt", {});
    Append("dflt", {{"name", "y"}});
    EXPECT_EQ(Rows("dflt"), (std::vector<std::string>{"1|x", "2|y"}));
}

TEST(DDLStatements, MaxValueTakesNullAndTheBoundButRefusesMore)
{
    RunSQL("CREATE TABLE bounded (v INTEGER MAXVALUE 10, w INTEGER MINVALUE -5)");
    // Neither column has a default, so both stay NULL, and a bound must not refuse that.
    Append("bounded", {});
    Append("bounded", {{"v", "10"}, {"w", "-5"}});
    std::string refused = DatabaseErrorOf([] { Append("bounded", {{"v", "11"}}); });
    // Cuts off the error number that closes the message. If the marker were absent, rfind would
    // give npos and substr would keep the whole text.
    refused = refused.substr(0, refused.rfind(" - Native error: "));
    const std::string ending = "cannot be greater then '10'";
    // Stops the test on a short message: the unsigned subtraction below would wrap, and substr
    // would throw out_of_range instead of showing the text.
    ASSERT_GE(refused.size(), ending.size()) << refused;
    EXPECT_EQ(refused.substr(refused.size() - ending.size()), ending) << refused;
    EXPECT_NE(DatabaseErrorOf([] { Append("bounded", {{"w", "-6"}}); }), "no error");
    // The rows with 11 and -6 must have left nothing behind, so just the first two are read back.
    EXPECT_EQ(Rows("bounded"), (std::vector<std::string>{"-|-", "10|-5"}));
}

TEST(DDLStatements, AlterTableKeepsTheRows)
{
    RunSQL("CREATE TABLE kept (a INTEGER, b VARCHAR(10))");
    Append("kept", {{"a", "1"}, {"b", "one"}});
    Append("kept", {{"a", "2"}, {"b", "two"}});
    RunSQL("ALTER TABLE kept ADD (c INTEGER)");
    EXPECT_EQ(Rows("kept"), (std::vector<std::string>{"1|one|-", "2|two|-"}));
    // Widening b and dropping a are checked together: the texts must survive both, and c must
    // still be NULL.
    RunSQL("ALTER TABLE kept MODIFY (b VARCHAR(20))");
    RunSQL("ALTER TABLE kept DROP (a)");
    EXPECT_EQ(Rows("kept"), (std::vector<std::string>{"one|-", "two|-"}));
}

TEST(DDLStatements, DroppingAMissingColumnChangesNothing)
{
    RunSQL("CREATE TABLE dropping (a INTEGER, b INTEGER)");
    Append("dropping", {{"a", "1"}, {"b", "2"}});
    std::string message;
    // Column b exists and stands before the missing one, so a statement that dropped columns as it
    // went would lose b before it failed.
    EXPECT_EQ(CodeOf([] { RunSQL("ALTER TABLE dropping DROP (b, missing)"); }, &message), 30265);
    EXPECT_NE(message.find("Field 'missing' not found"), std::string::npos) << message;
    EXPECT_EQ(Rows("dropping"), (std::vector<std::string>{"1|2"}));
}

TEST(DDLStatements, ForeignKeyOfAnAlterJoinsTheTablesOwn)
{
    RunSQL("CREATE TABLE fkparent (id INTEGER, PRIMARY KEY (id))");
    RunSQL("CREATE TABLE fkchild (id INTEGER, p1 INTEGER, p2 INTEGER, FOREIGN KEY first (p1) REFERENCES fkparent)");
    // Without this starting count of 1, the later counts of 2 and 3 would not show that each ALTER
    // added one key to those already there.
    ASSERT_EQ(ForeignKeyCount("fkchild"), 1);
    RunSQL("ALTER TABLE fkchild ADD FOREIGN KEY second (p2) REFERENCES fkparent ON DELETE CASCADE");
    EXPECT_EQ(ForeignKeyCount("fkchild"), 2);
    // The parenthesised form adds column p3 and a key on it in one statement, so the key has to
    // find a column that the same ALTER brings in.
    RunSQL("ALTER TABLE fkchild ADD (p3 INTEGER, FOREIGN KEY third (p3) REFERENCES fkparent)");
    EXPECT_EQ(ForeignKeyCount("fkchild"), 3);
}

TEST(DDLStatements, DefaultOfTheCurrentTimeIsTheMomentTheStatementWasRead)
{
    RunSQL("CREATE TABLE stamped (id INTEGER, at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");
    Append("stamped", {{"id", "1"}});
    // Far enough apart for a clock read per row to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Append("stamped", {{"id", "2"}});
    const std::vector<std::string> rows = Rows("stamped");
    ASSERT_EQ(rows.size(), 2u);
    // substr(2) drops the id and the separator, "1|". This check is needed because two NULLs would
    // also pass the equality below.
    EXPECT_NE(rows[0].substr(2), "-");
    EXPECT_EQ(rows[0].substr(2), rows[1].substr(2));
}

TEST(DDLStatements, TableScriptReadsBackIntoTheSameTable)
{
    // Has to exist before scripted, whose two foreign keys refer to it.
    RunSQL("CREATE TABLE scriptref (id INTEGER, PRIMARY KEY (id))");
    // The columns cover what is easily lost in writing a script: a quote inside a text, negative
    // numbers, dates and times, midnight, BLOB settings, a descending key column and foreign key
    // actions.
    RunSQL("CREATE TABLE scripted ("
           "id AUTOINC(INTEGER, INCREMENT 2, INITIALVALUE -10, MINVALUE -100, MAXVALUE 1000, CYCLED), "
           "name VARCHAR(20) NOT NULL DEFAULT 'O''Brien', "
           "price FLOAT DEFAULT -1.5 MINVALUE -2.5 MAXVALUE 10.5, "
           "n INTEGER MINVALUE -5 MAXVALUE 5, "
           "day DATE DEFAULT '2024-02-29' MINVALUE '2000-01-01', "
           "at TIME DEFAULT '00:00:00', "
           "stamp TIMESTAMP DEFAULT '2024-01-02 10:20:30', "
           "data BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6 BLOBBLOCKSIZE 4096, "
           "ref INTEGER, ref2 INTEGER, code CHAR(4) UNIQUE, "
           "PRIMARY KEY (id, name DESC), "
           "FOREIGN KEY fk1 (ref) REFERENCES scriptref, "
           "FOREIGN KEY fk2 (ref2) REFERENCES scriptref MATCH FULL ON DELETE CASCADE ON UPDATE SET NULL)");
    RunSQL("CREATE UNIQUE INDEX ByName ON scripted (name DESC NOCASE, price)");
    const std::vector<std::string> before = Structure("scripted");

    std::string script;
    // The fourth flag, false here and true in the loop below, asks for the DROP INDEX lines. The
    // component is a temporary, gone at the end of this statement, so it no longer has the table
    // open when the script replaces it.
    Opened("scripted")->Cursor()->GetTableScript(true, true, true, false, false, false, true, script);
    RunSQL(script);
    EXPECT_EQ(Structure("scripted"), before) << script;

    // With the DROP INDEX lines: after the script's own DROP and CREATE TABLE no index is left to
    // drop, and without them the indexes of the table as it stands are dropped and made again.
    for (const bool withCreate : {true, false}) {
        // Each round writes its script from the table the previous script left, so an error in one
        // round would carry into the next.
        Opened("scripted")->Cursor()->GetTableScript(withCreate, true, true, true, false, false, true, script);
        RunSQL(script);
        EXPECT_EQ(Structure("scripted"), before) << script;
    }
}

} // namespace
