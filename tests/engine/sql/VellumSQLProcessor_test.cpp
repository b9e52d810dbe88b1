// The processor runs statement classes of these tests' own: each records which statement it was
// made for, the token it started on and the rest of its text, and acts on a few words (a row
// count, a cursor, a failure) so that the processor's part can be seen on its own.
#include "engine/sql/VellumSQLProcessor.h"

#include "tests/support/EngineErrors.h"
#include "tests/support/NullCursor.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vellum;
using vellum::test_support::Raised;
using vellum::test_support::RaisedBy;

namespace {

// Runs texts through TVellumLocalSQLProcessor with Probe classes in place of the real statements,
// then tests the token helpers of TVellumSQLCommand on their own. A Probe logs its making, running
// and freeing in the global events, and the tests compare that log with the processor's sum,
// cursor and current command. The SQLProcessor fixture clears the log, installs the probes and
// points running at its processor, which must happen before a statement runs. The helper tests
// need no processor: OnText puts a bare command on the first token of a text. RaisedOrNone turns a
// call that raises nothing into an empty Raised with code 0, so both outcomes are checked alike.
Raised RaisedOrNone(const std::function<void()>& f) { return RaisedBy(f).value_or(Raised{}); }

// What the test statements saw and did, in order: "made ...", "ran ...", "freed ...".
std::vector<std::string> events;
// The processor under test, for the statement that pushes its sum to the edge.
TVellumLocalSQLProcessor* running = nullptr;

// A statement of kind K. Parse reads its whole statement; words it acts on:
//   rows [-] n   RowsAffected n or -n
//   cursor       a result cursor (standing at the end until the processor moves it)
//   readonly     sets the result read-only flag
//   badparse     raises while parsing; fail raises while running
//   edge         sets the processor's sum to INT64_MAX before its own rows are added
//   :name        records the parameter's value
template <TVellumSQLStatement K>
class Probe : public TVellumSQLCommand {
public:
    using TVellumSQLCommand::TVellumSQLCommand;
    // The destructor body runs before the members go, so text_ can still be read here.
    ~Probe() override { events.push_back("freed " + text_); }

    void Parse() override
    {
        // Takes the token the processor left the lexer on without moving forward. The "@" in the
        // log marks it, which is how a test sees where each class starts.
        ReadCurrentToken();
        text_ = std::string(SQLStatementName(K)) + " @" + Token->Text;
        while (ReadNextToken()) {
            text_ += " " + Token->Text;
            // The value is read while parsing, so the log shows what was bound for this run: with
            // P set to 1, ":p" is recorded as "p=1".
            if (Token->TokenType == tktParameter) text_ += "=" + Token->ParamValue->GetAsString();
            // Raised before the "made" event is pushed, so a statement that fails here leaves no
            // such entry.
            if (Token->Text == "badparse") throw EVellumException(1, "bad parse");
        }
        events.push_back("made " + text_);
    }

    void Execute(TVellumQueryService*, bool execute, uint8_t& resultReadOnly, uint8_t requestLive) override
    {
        // Logged before any word is acted on, so a statement that fails while running still shows
        // up in Ran().
        events.push_back("ran " + text_ + (execute ? "" : " (not executed)") + (requestLive ? " live" : ""));
        // The blanks at both ends let each search ask for a whole word, even for the last word of
        // the text.
        const std::string words = " " + text_ + " ";
        if (words.find(" fail ") != std::string::npos) throw EVellumException(2, "run failed");
        if (words.find(" readonly ") != std::string::npos) resultReadOnly = 1;
        // Written into the processor while it is running this statement. With "edge rows 1" the
        // processor then has to add 1 to INT64_MAX.
        if (words.find(" edge ") != std::string::npos) running->RowsAffected = INT64_MAX;
        if (auto at = words.find(" rows "); at != std::string::npos) {
            // "-" is a token of its own: "rows - 2" reads as -2.
            const bool negative = words.compare(at + 6, 2, "- ") == 0;
            // " rows " is six characters long, so at + 6 is where the number starts, or at + 8
            // when "- " comes first. The exact start matters because from_chars does not skip
            // blanks.
            const char* p = words.c_str() + at + (negative ? 8 : 6);
            std::from_chars(p, words.c_str() + words.size(), RowsAffected);
            if (negative) RowsAffected = -RowsAffected;
        }
        if (words.find(" cursor ") != std::string::npos) {
            cursor_ = std::make_unique<test_support::NullCursor>();
            // Left at the end on purpose: a cursor found before its first record afterwards must
            // have been moved there by the processor.
            cursor_->SetToEnd();
        }
    }

    // Null unless the text had the word cursor. The statement keeps ownership, so the pointer is
    // good only as long as the statement object is.
    TVellumCursor* GetResultCursor() override { return cursor_.get(); }

private:
    std::string text_;
    std::unique_ptr<test_support::NullCursor> cursor_;
};

// Fills the table with one Probe for each statement kind. The fold turns the indexes 0 to
// SQLStatementCount - 1 into enum values, so it relies on the enum being numbered without gaps
// from 0.
template <size_t... I>
TVellumSQLCommandClasses ProbeClasses(std::index_sequence<I...>)
{
    TVellumSQLCommandClasses classes;
    (classes.Set<Probe<static_cast<TVellumSQLStatement>(I)>>(static_cast<TVellumSQLStatement>(I)), ...);
    return classes;
}

class SQLProcessor : public ::testing::Test {
protected:
    SQLProcessor()
    {
        // The log outlives a test, and the previous fixture's processor freed its last statement
        // only after that test's body had ended.
        events.clear();
        processor.CommandClasses = ProbeClasses(std::make_index_sequence<SQLStatementCount>());
        running = &processor;
    }
    // Runs before the processor member is destroyed, so running does not point at a dead object
    // between tests.
    ~SQLProcessor() override { running = nullptr; }

    // Replaces the text and runs all of it. A returned cursor belongs to the last statement, which
    // the next Run frees, so it must not be kept across calls.
    TVellumCursor* Run(const std::string& text)
    {
        processor.SetSQLText(text.c_str());
        return processor.Execute();
    }

    // The "ran ..." events only.
    static std::vector<std::string> Ran()
    {
        std::vector<std::string> out;
        // Entries for making and freeing are left out, so a test that runs several texts need not
        // account for statements freed from the run before.
        for (const std::string& e : events)
            if (e.rfind("ran ", 0) == 0) out.push_back(e.substr(4));
        return out;
    }

    TVellumLocalSQLProcessor processor{nullptr};
};

} // namespace

TEST_F(SQLProcessor, EachStatementGoesToItsClassStartingOnTheRightWord)
{
    // CREATE, DROP and ALTER hand over on the word after the verb, and RENAME on the table name,
    // whether or not TABLE is written. The other statements start on their own first word, or on
    // the parenthesis before a SELECT.
    const std::pair<const char*, const char*> cases[] = {
        {"ALTER TABLE t ADD a", "ALTER TABLE @TABLE t ADD a"},
        {"COMMIT NOFLUSH", "COMMIT @COMMIT NOFLUSH"},
        {"CREATE TABLE t", "CREATE TABLE @TABLE t"},
        {"create unique index i", "CREATE INDEX @unique index i"},
        {"CREATE INDEX i", "CREATE INDEX @INDEX i"},
        {"DELETE FROM t", "DELETE @DELETE FROM t"},
        {"DROP TABLE t", "DROP TABLE @TABLE t"},
        {"DROP INDEX t.i", "DROP INDEX @INDEX t . i"},
        {"INSERT INTO t", "INSERT @INSERT INTO t"},
        {"RENAME TABLE a TO b", "RENAME TABLE @a TO b"},
        {"RENAME a TO b", "RENAME TABLE @a TO b"},
        {"ROLLBACK", "ROLLBACK @ROLLBACK"},
        {"SELECT a FROM t", "SELECT @SELECT a FROM t"},
        {"(SELECT a FROM t)", "SELECT @( SELECT a FROM t )"},
        {"START TRANSACTION", "START TRANSACTION @START TRANSACTION"},
        {"UPDATE t SET a = 1", "UPDATE @UPDATE t SET a = 1"},
    };
    for (const auto& [sql, ran] : cases) {
        events.clear();
        Run(sql);
        EXPECT_EQ(Ran(), std::vector<std::string>{ran}) << sql;
    }
}

TEST_F(SQLProcessor, RowsAffectedAddUpOverTheStatements)
{
    EXPECT_EQ(Run("INSERT rows 1; INSERT rows 1"), nullptr);
    EXPECT_EQ(processor.RowsAffected, 2);
    EXPECT_EQ(Ran(), (std::vector<std::string>{"INSERT @INSERT rows 1", "INSERT @INSERT rows 1"}));

    // The sum is kept in 64 bits, each statement's count sign-extended.
    Run("UPDATE rows 2147483647; UPDATE rows 2147483647; DELETE rows 2");
    // 2147483647 + 2147483647 + 2 = 4294967296, one more than 32 bits can hold even unsigned.
    EXPECT_EQ(processor.RowsAffected, 4294967296LL);
    Run("UPDATE rows 5; DELETE rows -2");
    EXPECT_EQ(processor.RowsAffected, 3);
    // Each run counts from 0.
    Run("COMMIT");
    EXPECT_EQ(processor.RowsAffected, 0);
}

TEST_F(SQLProcessor, ASumBeyondInt64RaisesInsteadOfWrapping)
{
    processor.SetSQLText("UPDATE edge rows 1");
    EXPECT_THROW(processor.Execute(), tw::EIntOverflow);
    // The failed addition must leave the sum as the statement set it, neither wrapped nor reset.
    EXPECT_EQ(processor.RowsAffected, INT64_MAX);
}

TEST_F(SQLProcessor, TheResultIsTheLastStatementsCursorBeforeItsFirstRecord)
{
    TVellumCursor* cursor = Run("DELETE rows 3; SELECT cursor");
    ASSERT_NE(cursor, nullptr);
    // The processor hands out the statement's own cursor and not a copy, so CurrentCommand has to
    // stay alive while the result is in use.
    EXPECT_EQ(cursor, processor.CurrentCommand->GetResultCursor());
    EXPECT_TRUE(cursor->AtBegin);
    EXPECT_FALSE(cursor->AtEnd);
    EXPECT_EQ(processor.RowsAffected, 3);

    // A SELECT before the last statement leaves no cursor: it went with its statement object.
    events.clear();
    EXPECT_EQ(Run("SELECT cursor; DELETE rows 1"), nullptr);
    EXPECT_EQ(processor.RowsAffected, 1);
    // Entry 0 is the freeing of the first run's SELECT and entry 1 the making of this one, so its
    // run and its freeing are entries 2 and 3.
    EXPECT_EQ(events[2], "ran SELECT @SELECT cursor");
    EXPECT_EQ(events[3], "freed SELECT @SELECT cursor");
}

TEST_F(SQLProcessor, StatementsRunWithTheProcessorsFlags)
{
    // RequestLive travels into each statement as an argument, and the read-only flag comes back
    // through the reference parameter of Execute.
    processor.RequestLive = 1;
    Run("SELECT readonly");
    EXPECT_EQ(Ran(), std::vector<std::string>{"SELECT @SELECT readonly live"});
    EXPECT_EQ(processor.ResultReadOnly, 1);
}

TEST_F(SQLProcessor, StatementObjectsAreFreedAtTheNextStatementTheNextRunOrWithTheProcessor)
{
    {
        TVellumLocalSQLProcessor own(nullptr);
        // A second processor is needed because the test watches its destruction, which for the
        // fixture's own comes after the test body.
        own.CommandClasses = processor.CommandClasses;
        own.SetSQLText("INSERT a; INSERT b");
        own.Execute();
        // The first INSERT is freed before the second is made, so two statement objects do not
        // exist side by side.
        EXPECT_EQ(events, (std::vector<std::string>{"made INSERT @INSERT a", "ran INSERT @INSERT a",
                                                    "freed INSERT @INSERT a", "made INSERT @INSERT b",
                                                    "ran INSERT @INSERT b"}));
        // The last one stays with its result until the next run.
        events.clear();
        own.SetSQLText("COMMIT");
        own.Execute();
        EXPECT_EQ(events, (std::vector<std::string>{"freed INSERT @INSERT b", "made COMMIT @COMMIT",
                                                    "ran COMMIT @COMMIT"}));
        // Cleared inside the block, so the check after it sees nothing but what the destructor of
        // own logged.
        events.clear();
    }
    EXPECT_EQ(events, std::vector<std::string>{"freed COMMIT @COMMIT"});
}

TEST_F(SQLProcessor, TheLastStatementOutlivesTheRunsLexer)
{
    Run("SELECT cursor");
    ASSERT_NE(processor.CurrentCommand, nullptr);
    // The lexer is gone after the run, and a pointer left in the command would dangle.
    EXPECT_EQ(processor.CurrentCommand->Lexer, nullptr);
}

TEST_F(SQLProcessor, AFailureStopsTheTextAndKeepsWhatRanBefore)
{
    Raised f = RaisedOrNone([&] { Run("INSERT rows 1; INSERT fail; INSERT rows 1"); });
    EXPECT_EQ(f.code, 2);
    EXPECT_EQ(Ran(), (std::vector<std::string>{"INSERT @INSERT rows 1", "INSERT @INSERT fail"}));
    // Only the first INSERT counted. The failing one added nothing, and the third was not reached.
    EXPECT_EQ(processor.RowsAffected, 1);
    // The failing statement was made: its object stays.
    ASSERT_NE(processor.CurrentCommand, nullptr);
    EXPECT_EQ(processor.CurrentCommand->Lexer, nullptr);

    // A statement that fails to parse is never made.
    events.clear();
    f = RaisedOrNone([&] { Run("INSERT rows 1; INSERT badparse; INSERT rows 1"); });
    EXPECT_EQ(f.code, 1);
    EXPECT_EQ(Ran(), std::vector<std::string>{"INSERT @INSERT rows 1"});
    // The first INSERT was freed before the second was parsed, and the second was not kept, so no
    // command is current.
    EXPECT_EQ(processor.CurrentCommand, nullptr);

    // Errors of the lexer pass unchanged; the statements before them ran.
    events.clear();
    // The parenthesis is left open. That the first INSERT ran shows that the text is read
    // statement by statement, not checked as a whole beforehand.
    f = RaisedOrNone([&] { Run("INSERT rows 1; INSERT (a"); });
    EXPECT_EQ(f.code, 30059);
    EXPECT_EQ(Ran(), std::vector<std::string>{"INSERT @INSERT rows 1"});
}

TEST_F(SQLProcessor, ParametersAreBoundAnewAtEveryRun)
{
    TVellumSQLParam& p = processor.Params->Add();
    // Named in upper case while the text says :p, so binding has to ignore case. The token keeps
    // the spelling of the text, hence "p=1" in the log.
    p.Name = "P";
    p.SetAsInteger(1);
    Run("UPDATE :p");
    p.SetAsInteger(2);
    Run("UPDATE :p");
    EXPECT_EQ(Ran(), (std::vector<std::string>{"UPDATE @UPDATE p=1", "UPDATE @UPDATE p=2"}));
}

TEST_F(SQLProcessor, FirstWordErrors)
{
    struct Case {
        const char* sql;
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"GRANT x", 30153, "SQL token expected, but 'GRANT' found at line 1, column 1"},
        {"foo", 30154, "SQL token expected, but 'foo' found at line 1, column 1"},
        {"'SELECT'", 30154, "SQL token expected, but 'SELECT' found at line 1, column 1"},
        {"1", 30154, "SQL token expected, but '1' found at line 1, column 1"},
        {"CREATE VIEW v", 30147, "Object type keyword expected, but 'VIEW' found at line 1, column 8"},
        {"CREATE", 30148, "Unexpected end of SQL command found at line 1, column 1"},
        {"DROP [TABLE] t", 30149, "Object type keyword expected, but 'TABLE' found at line 1, column 6"},
        {"DROP", 30150, "Unexpected end of SQL command found at line 1, column 1"},
        {"\n  DROP", 30150, "Unexpected end of SQL command found at line 2, column 3"},
        {"ALTER INDEX i", 30151, "Object type keyword expected, but 'INDEX' found at line 1, column 7"},
        {"ALTER", 30152, "Unexpected end of SQL command found at line 1, column 1"},
        {"RENAME", 30353, "Unexpected end of SQL command found at line 1, column 1"},
        // The statements before the bad one ran.
        {"COMMIT; GRANT x", 30153, "SQL token expected, but 'GRANT' found at line 1, column 2"},
    };
    for (const Case& c : cases) {
        Raised f = RaisedOrNone([&] { Run(c.sql); });
        EXPECT_EQ(f.code, c.code) << c.sql;
        EXPECT_EQ(f.message, c.message + std::string(" - Native error: ") + std::to_string(c.code)) << c.sql;
    }
}

TEST_F(SQLProcessor, AStatementWithoutAClassRaisesNamingIt)
{
    TVellumLocalSQLProcessor plain(nullptr);
    // A new processor starts with the engine's own classes. The test then changes two slots of
    // this processor's table.
    EXPECT_EQ(plain.CommandClasses, DefaultSQLCommandClasses());
    plain.CommandClasses.Set<Probe<TVellumSQLStatement::Commit>>(TVellumSQLStatement::Commit);
    // A null slot stands for a statement without a class. It matters only when such a statement is
    // reached, which is why the COMMIT before it still runs.
    plain.CommandClasses[TVellumSQLStatement::CreateTable] = nullptr;
    plain.SetSQLText("COMMIT;\n  create table t (a INTEGER)");
    Raised f = RaisedOrNone([&] { plain.Execute(); });
    EXPECT_EQ(f.code, ErrSQLStatementNotSupported);
    EXPECT_EQ(f.message, "SQL statement 'CREATE TABLE' is not supported at line 2, column 3 - Native error: 30157");
    EXPECT_EQ(Ran(), std::vector<std::string>{"COMMIT @COMMIT"});
}

// ---------------------------------------------------------------------------------------------
// Token helpers

namespace {

// Gives Execute an empty body so that a command object can be created. The tests below call just
// the token helpers inherited from the base.
class Command : public TVellumSQLCommand {
public:
    using TVellumSQLCommand::TVellumSQLCommand;
    void Execute(TVellumQueryService*, bool, uint8_t&, uint8_t) override {}
};

// A command on the first statement of text, its Token on the first token.
struct OnText {
    explicit OnText(const std::string& text) : lexer(text, nullptr), command(lexer, nullptr)
    {
        // The lexer has to be moved to its first statement before the command can read a token
        // from it.
        lexer.NextStatement();
        command.ReadCurrentToken();
    }
    // Declared before command because members are initialised in order of declaration, and command
    // is constructed on this lexer.
    TVellumLexer lexer;
    Command command;
};

constexpr TTokenTypes kNames{tktString, tktQuotedString, tktBracketedString};

} // namespace

TEST(SQLCommand, ReadNextTokenAtTheEndKeepsTheLastPosition)
{
    OnText t("a  b");
    EXPECT_TRUE(t.command.ReadNextToken());
    EXPECT_EQ(t.command.Token->Text, "b");
    EXPECT_FALSE(t.command.ReadNextToken());
    EXPECT_EQ(t.command.Token->TokenType, tktNone);
    // Only the type tells that the text has ended. Text and position stay those of "b", so an
    // error about the end can still point at a place: in "a  b" the b is at column 4.
    EXPECT_EQ(t.command.Token->Text, "b");
    EXPECT_EQ(t.command.Token->Column, 4);
    EXPECT_FALSE(t.command.ReadCurrentToken());
}

TEST(SQLCommand, ExpectNextToken)
{
    struct Case {
        const char* sql;
        TTokenTypes types;
        // Serves as error number and as switch: -1 turns off every check, even the one for the end
        // of the text. With any other code in the table, a missing token raises 30161 and not this
        // number.
        int32_t code;
        bool result;           // when nothing is raised
        const char* raised;    // the message, or null
    };
    const char* message = "Thing expected, but '%s' found at line %d, column %d";
    // The number in the message is padded to five characters, so 999 appears after two extra
    // blanks while 30161 fills the width.
    const Case cases[] = {
        {"a b", kNames, 999, false, nullptr},  // of a wanted type: false, and no error
        {"a\n 12", kNames, 999, false, "Thing expected, but '12' found at line 2, column 2 - Native error:   999"},
        {"a", kNames, 999, false, "Unexpected end of SQL command found at line 1, column 1 - Native error: 30161"},
        {"a", {}, 999, false, "Unexpected end of SQL command found at line 1, column 1 - Native error: 30161"},
        {"a b", {}, 999, true, nullptr},       // no types: only a token must follow
        {"a b", {tktInt}, -1, true, nullptr},  // no code: nothing is checked
        {"a", kNames, -1, false, nullptr},
    };
    for (const Case& c : cases) {
        OnText t(c.sql);
        // Starts as the opposite of the expected value, so a result that was not assigned cannot
        // pass.
        bool result = !c.result;
        Raised f = RaisedOrNone([&] { result = t.command.ExpectNextToken(c.types, c.code, message); });
        if (c.raised) {
            EXPECT_EQ(f.message, c.raised) << c.sql;
        } else {
            EXPECT_EQ(f.code, 0) << c.sql << ": " << f.message;
            EXPECT_EQ(result, c.result) << c.sql;
        }
    }
}

TEST(SQLCommand, ParseNameListReadsNamesUpToTheFirstNonComma)
{
    OnText t("a, [b c] , 'd' x");
    // The entry already present shows that ParseNameList appends and does not clear the list. A
    // caller who wants only the new names must empty it first.
    std::vector<std::string> names{"kept"};
    t.command.ParseNameList(names);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "a", "b c", "d"}));
    // The token that ends the list stays current, so the caller can go on parsing from it.
    EXPECT_EQ(t.command.Token->Text, "x");

    OnText last("n");
    names.clear();
    last.command.ParseNameList(names);
    EXPECT_EQ(names, std::vector<std::string>{"n"});
    EXPECT_EQ(last.command.Token->TokenType, tktNone);
}

TEST(SQLCommand, ParseNameListErrors)
{
    // The first name and the later ones have different errors: 10408 before any name, 10406 after
    // a comma. Reserved words are refused like numbers, and a trailing comma raises 30161 at the
    // comma's own position.
    const std::pair<const char*, const char*> cases[] = {
        {"1, a", "Field name expected, but '1' found at line 1, column 1 - Native error: 10408"},
        {"SELECT", "Field name expected, but 'SELECT' found at line 1, column 1 - Native error: 10408"},
        {"a, 1", "Unexpected token '1' found at line 1, column 4 - Native error: 10406"},
        {"a, FROM", "Unexpected token 'FROM' found at line 1, column 4 - Native error: 10406"},
        {"a ,", "Unexpected end of SQL command found at line 1, column 3 - Native error: 30161"},
    };
    for (const auto& [sql, message] : cases) {
        OnText t(sql);
        std::vector<std::string> names;
        EXPECT_EQ(RaisedOrNone([&] { t.command.ParseNameList(names); }).message, message) << sql;
    }
}

TEST(SQLCommand, ParseColumnRefListReadsFieldReferences)
{
    OnText t("a, t.b, [c d], x.[e] HAVING");
    TVellumFields fields;
    t.command.ParseColumnRefList(fields);
    ASSERT_EQ(fields.Count(), 4);
    // The part before the dot becomes the table name, which stays empty for a plain column, and
    // brackets are removed from either kind of name.
    const std::pair<const char*, const char*> want[] = {{"", "a"}, {"t", "b"}, {"", "c d"}, {"x", "e"}};
    for (int32_t i = 0; i < fields.Count(); ++i) {
        EXPECT_EQ(fields.Items[i].TableName, want[i].first) << i;
        EXPECT_EQ(fields.Items[i].FieldName, want[i].second) << i;
        EXPECT_EQ(fields.Items[i].Expression, nullptr) << i;
        EXPECT_FALSE(fields.Items[i].IsExpression) << i;
    }
    EXPECT_TRUE(IsReservedWord(*t.command.Token, 99));  // HAVING
    // Counted from 0, with commas and dots as tokens of their own and a bracketed name as one,
    // HAVING is token 11. The list has therefore read nothing beyond the word that ended it.
    EXPECT_EQ(t.lexer.TokenPosition(), 11);

    OnText last("a");
    TVellumFields one;
    last.command.ParseColumnRefList(one);
    EXPECT_EQ(one.Count(), 1);
    EXPECT_EQ(last.command.Token->TokenType, tktNone);
}

TEST(SQLCommand, ParseColumnRefListErrors)
{
    // Stricter than the name list: a quoted 'a' is refused here, and so is an expression, reported
    // at its start, the b at column 4, not at the plus sign. After a comma, a reserved word still
    // raises 10409, while a number raises 10410.
    const std::pair<const char*, const char*> cases[] = {
        {"1", "Field name expected, but '1' found at line 1, column 1 - Native error: 10409"},
        {"a, b + 1", "Field name expected, but 'b' found at line 1, column 4 - Native error: 10409"},
        {"'a'", "Field name expected, but 'a' found at line 1, column 1 - Native error: 10409"},
        {"a, FROM", "Field name expected, but 'FROM' found at line 1, column 4 - Native error: 10409"},
        {"a, 2", "Unexpected token '2' found at line 1, column 4 - Native error: 10410"},
        {"a,", "Unexpected end of SQL command found at line 1, column 2 - Native error: 30161"},
    };
    for (const auto& [sql, message] : cases) {
        OnText t(sql);
        TVellumFields fields;
        EXPECT_EQ(RaisedOrNone([&] { t.command.ParseColumnRefList(fields); }).message, message) << sql;
    }
}
