#include "engine/sql/VellumLexer.h"

#include "platform/Params.h"

#include <gtest/gtest.h>
#include "tests/support/EngineErrors.h"

#include <cctype>
#include <functional>
#include <string>
#include <vector>

using namespace vellum;

namespace {

// Tokens of every statement of text, each token as "text" (kind checks go separately).
std::vector<std::vector<std::string>> Statements(const std::string& text, TVellumSQLParams* params = nullptr)
{
    TVellumLexer lx(text, params);
    std::vector<std::vector<std::string>> out;
    while (lx.NextStatement()) {
        out.emplace_back();
        TToken t;
        for (bool ok = lx.CurrentToken(t); ok; ok = lx.NextToken(t))
            out.back().push_back(t.Text);
    }
    return out;
}

std::vector<TToken> FirstStatement(const std::string& text, TVellumSQLParams* params = nullptr)
{
    TVellumLexer lx(text, params);
    std::vector<TToken> out;
    if (!lx.NextStatement())
        return out;
    for (int32_t i = 0; i < lx.Command.Count; ++i)
        out.push_back(lx.Command.Tokens[i]);
    return out;
}

using Failure = vellum::test_support::Raised;

Failure FailureOf(const std::function<void()>& f)
{
    return vellum::test_support::RaisedBy(f).value_or(Failure{});
}

Failure LexFailure(const std::string& text, TVellumSQLParams* params = nullptr)
{
    return FailureOf([&] { Statements(text, params); });
}

using Words = std::vector<std::string>;

} // namespace

TEST(Lexer, TokenKindsAndTexts)
{
    struct Case {
        const char* sql;
        TTokenType type;
        const char* text;
        uint16_t word;
    };
    const Case cases[] = {
        {"abc", tktString, "abc", NoReservedWord},
        {"ABC", tktString, "ABC", NoReservedWord},
        {"[abc]", tktBracketedString, "abc", NoReservedWord},
        {"select", tktReservedWord, "select", 183},
        {"SELECT", tktReservedWord, "SELECT", 183},
        {"Select", tktReservedWord, "Select", 183},
        {"rename", tktReservedWord, "rename", 264},
        {"absolute", tktString, "absolute", NoReservedWord},  // id 0 is never a keyword
        {"[SELECT]", tktBracketedString, "SELECT", NoReservedWord},
        {"\"ORDER\"", tktQuotedString, "ORDER", NoReservedWord},
        {"'it''s'", tktQuotedString, "it's", NoReservedWord},
        {"[a]]b]", tktBracketedString, "a]b", NoReservedWord},
        {"\"x\"", tktQuotedString, "x", NoReservedWord},
        {"''", tktQuotedString, "", NoReservedWord},
        {"'a;b -- c'", tktQuotedString, "a;b -- c", NoReservedWord},
        {"'l1\nl2'", tktQuotedString, "l1\nl2", NoReservedWord},
        {"12", tktInt, "12", NoReservedWord},
        {"1.5", tktFloat, "1.5", NoReservedWord},
        {".5", tktFloat, ".5", NoReservedWord},
        {"1e5", tktFloat, "1e5", NoReservedWord},
        {"1E+5", tktFloat, "1E+5", NoReservedWord},
        {"2.e-3", tktFloat, "2.e-3", NoReservedWord},
        {",", tktComma, ",", NoReservedWord},
        {".", tktDot, ".", NoReservedWord},
        {"<>", tktString, "<>", NoReservedWord},
        {"||", tktString, "||", NoReservedWord},
        {"a%b", tktString, "a%b", NoReservedWord},
        {"s\xC3\xA9lect", tktString, "s\xC3\xA9lect", NoReservedWord},
    };
    for (const Case& c : cases) {
        auto toks = FirstStatement(c.sql);
        ASSERT_EQ(toks.size(), 1u) << c.sql;
        EXPECT_EQ(toks[0].TokenType, c.type) << c.sql;
        EXPECT_EQ(toks[0].Text, c.text) << c.sql;
        EXPECT_EQ(toks[0].ReservedWord, c.word) << c.sql;
        EXPECT_EQ(toks[0].ParamValue, nullptr) << c.sql;
    }
}

// Every word of the table is found by its spelling in any letter case, and a name that differs
// from a word by a letter, a length or a byte outside ASCII is none; the lexer finds names in a
// table of its own, which must agree with LookupReservedWord.
TEST(Lexer, ReservedWordsInAnyCase)
{
    for (int32_t id = 1; id < ReservedWordCount; ++id) {
        const std::string word(SQLReservedWords[static_cast<size_t>(id)]);
        if (word.find('-') != std::string::npos) continue;  // "-" ends a name
        std::string lower = word;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string mixed = word;
        for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = lower[i];
        for (const std::string& text : {word, lower, mixed}) {
            const auto toks = FirstStatement(text);
            ASSERT_EQ(toks.size(), 1u) << text;
            EXPECT_EQ(toks[0].TokenType, tktReservedWord) << text;
            EXPECT_EQ(toks[0].ReservedWord, LookupReservedWord(text)) << text;
        }
        for (const std::string& text : {word + "X", word.substr(1), "X" + word, word + "_", word + "1"}) {
            const auto toks = FirstStatement(text);
            ASSERT_EQ(toks.size(), 1u) << text;
            EXPECT_EQ(toks[0].ReservedWord, LookupReservedWord(text) > 0 ? LookupReservedWord(text) : NoReservedWord)
                << text;
        }
    }
    // Bytes outside ASCII go to the full lookup; a long name is none.
    EXPECT_EQ(FirstStatement("s\xC3\xA9lect")[0].ReservedWord, NoReservedWord);
    EXPECT_EQ(FirstStatement(std::string(30, 'A'))[0].ReservedWord, NoReservedWord);
}

TEST(Lexer, TokenBoundaries)
{
    const std::pair<const char*, Words> cases[] = {
        {"1-2", {"1", "-", "2"}},
        {"1+2", {"1", "+", "2"}},
        {"1e-2+3", {"1e-2", "+", "3"}},
        {"t1.col", {"t1", ".", "col"}},
        {"t.[c d]", {"t", ".", "c d"}},
        {"a<=b", {"a", "<=", "b"}},
        {"a<>b", {"a", "<>", "b"}},
        {"a>=b", {"a", ">=", "b"}},
        {"a||b", {"a", "||", "b"}},
        {"a!=b", {"a!", "=", "b"}},
        {"a<b>c|d", {"a", "<", "b", ">", "c", "|", "d"}},
        {"a-b+c", {"a", "-", "b", "+", "c"}},
        {"a*b/c", {"a", "*", "b", "/", "c"}},
        {"f(x,y)", {"f", "(", "x", ",", "y", ")"}},
        {"--x", {}},
        {"a=='x'", {"a", "=", "=", "x"}},
        {"  a \t\r\n b  ", {"a", "b"}},
        {"'a'b", {"a", "b"}},
        {"x'a'", {"x'a'"}},  // a quote inside a word does not open a string
        {")(", {")", "("}},   // the depth is a net count: this passes
        // Runs of letters, digits and "_" end where any other character would end them.
        {"ab_9c$d1 x", {"ab_9c$d1", "x"}},
        {"(12345,678)", {"(", "12345", ",", "678", ")"}},
        {"1.25e+10-2", {"1.25e+10", "-", "2"}},
        {"x1\xC3\xA9" "2 y", {"x1\xC3\xA9" "2", "y"}},
    };
    for (const auto& [sql, words] : cases) {
        auto stmts = Statements(sql);
        Words got = stmts.empty() ? Words{} : stmts[0];
        EXPECT_EQ(got, words) << sql;
    }
}

TEST(Lexer, PunctuationKinds)
{
    auto toks = FirstStatement("f(a,b).c");
    const TTokenType want[] = {tktString, tktLeftParenthesis, tktString, tktComma, tktString,
                               tktRightParenthesis, tktDot, tktString};
    ASSERT_EQ(toks.size(), std::size(want));
    for (size_t i = 0; i < toks.size(); ++i)
        EXPECT_EQ(toks[i].TokenType, want[i]) << i;
}

TEST(Lexer, NumbersFloatByDotOrExponent)
{
    auto toks = FirstStatement("1 1.0 1e1 .1e-1 t.5");
    ASSERT_EQ(toks.size(), 6u);
    const TTokenType want[] = {tktInt, tktFloat, tktFloat, tktFloat, tktString, tktFloat};
    for (size_t i = 0; i < toks.size(); ++i)
        EXPECT_EQ(toks[i].TokenType, want[i]) << i;
}

TEST(Lexer, Positions)
{
    struct Case {
        const char* sql;
        size_t index;
        int32_t line, column;
    };
    const Case cases[] = {
        {"SELECT a", 1, 1, 8},
        {"SELECT\n  a", 1, 2, 3},
        {"SELECT\r\n  a", 1, 2, 3},       // CR takes no column
        {"\tx", 0, 1, 2},                 // TAB is one column
        {"'ab' x", 1, 1, 6},              // the opening quote counts
        {"'a''b' x", 1, 1, 8},            // both quotes of a doubled pair count
        {"'a\nbc' x", 1, 2, 5},           // line breaks inside a string count
        {"[n] x", 1, 1, 5},
        {"a<=b", 2, 1, 4},                // both characters of an operator count
        {"a<>b", 2, 1, 4},
        {"a||b", 2, 1, 4},
        {"a>=b", 2, 1, 4},
        {"a -- c\n  b", 1, 2, 3},
        {"a /* x\ny */ b", 1, 2, 6},
        {"a /**/b", 1, 1, 7},
        {"\xC3\xA9t\xC3\xA9 x", 1, 1, 5}, // a UTF-8 character is one column
        {"abc_123 x", 1, 1, 9},
        {"12345 x", 1, 1, 7},
        {"ab\xC3\xA9" "cd x", 1, 1, 7},
        {"a.\nbc d", 3, 2, 4},            // a token a dot's break starts counts its first byte as
        {"a.\x80" "bc d", 3, 1, 6},       // the bytes of a name count, run after it or not
    };
    for (const Case& c : cases) {
        auto toks = FirstStatement(c.sql);
        ASSERT_GT(toks.size(), c.index) << c.sql;
        EXPECT_EQ(toks[c.index].Line, c.line) << c.sql;
        EXPECT_EQ(toks[c.index].Column, c.column) << c.sql;
    }
}

TEST(Lexer, PositionsRestartWithEachStatement)
{
    TVellumLexer lx("SELECT 1;\nSELECT x", nullptr);
    ASSERT_TRUE(lx.NextStatement());
    EXPECT_EQ(lx.StatementNo, 0);
    ASSERT_TRUE(lx.NextStatement());
    EXPECT_EQ(lx.StatementNo, 1);
    TToken t;
    ASSERT_TRUE(lx.CurrentToken(t));
    EXPECT_EQ(t.Text, "SELECT");
    EXPECT_EQ(t.Line, 2);
    EXPECT_EQ(t.Column, 1);
    ASSERT_TRUE(lx.NextToken(t));
    EXPECT_EQ(t.Line, 2);
    EXPECT_EQ(t.Column, 8);
    EXPECT_FALSE(lx.NextStatement());
}

TEST(Lexer, Statements)
{
    const std::pair<const char*, std::vector<Words>> cases[] = {
        {"", {}},
        {"   \n ", {}},
        {"SELECT 1", {{"SELECT", "1"}}},
        {"SELECT 1;", {{"SELECT", "1"}}},
        {"SELECT 1;  \n", {{"SELECT", "1"}}},
        {"SELECT 1; -- done", {{"SELECT", "1"}}},
        {"a;b;c", {{"a"}, {"b"}, {"c"}}},
        {"a ; 'x;y' ; b", {{"a"}, {"x;y"}, {"b"}}},
        {"-- note", {}},                  // no final line break: the text just ends
        {"a /* open", {{"a"}}},           // an unclosed block comment runs to the end silently
        {"a /* ; */ b", {{"a", "b"}}},    // a ";" in a comment ends nothing
        {"a -- ;\n b", {{"a", "b"}}},
    };
    for (const auto& [sql, stmts] : cases)
        EXPECT_EQ(Statements(sql), stmts) << sql;
}

// Mended: an empty statement used to end the whole text, so the statements after ";;" were
// silently never run.
TEST(Lexer, EmptyStatementIsSkipped)
{
    const std::pair<const char*, std::vector<Words>> cases[] = {
        {"SELECT 1;;SELECT 2", {{"SELECT", "1"}, {"SELECT", "2"}}},
        {";SELECT 2", {{"SELECT", "2"}}},
        {"a; ;\n; b", {{"a"}, {"b"}}},
        {"a; -- only a comment\n; b", {{"a"}, {"b"}}},
        {"a; /* c */ ; b;", {{"a"}, {"b"}}},
        {";;;", {}},
    };
    for (const auto& [sql, stmts] : cases)
        EXPECT_EQ(Statements(sql), stmts) << sql;

    // The statement after the empty one counts its lines from just after its own ";".
    TVellumLexer lx("a;;\n  b", nullptr);
    ASSERT_TRUE(lx.NextStatement());
    ASSERT_TRUE(lx.NextStatement());
    TToken t;
    ASSERT_TRUE(lx.CurrentToken(t));
    EXPECT_EQ(t.Text, "b");
    EXPECT_EQ(t.Line, 2);
    EXPECT_EQ(t.Column, 3);
    // At the end the command is empty: no stale tokens of the last statement are walked.
    EXPECT_FALSE(lx.NextStatement());
    EXPECT_EQ(lx.Command.Count, 0);
    EXPECT_FALSE(lx.CurrentToken(t));
}

// Mended: a comment used to join the characters on its two sides into one token, so
// "x--c" + line break + "FROM" read as the single word "xFROM".
TEST(Lexer, CommentEndsTheTokenBeforeIt)
{
    const std::pair<const char*, Words> cases[] = {
        {"x--c\nFROM", {"x", "FROM"}},
        {"a/*x*/b", {"a", "b"}},
        {"12--c\n34", {"12", "34"}},
        {"1/**/e5", {"1", "e5"}},
        {"t./**/c", {"t", ".", "c"}},
    };
    for (const auto& [sql, words] : cases) {
        auto stmts = Statements(sql);
        ASSERT_EQ(stmts.size(), 1u) << sql;
        EXPECT_EQ(stmts[0], words) << sql;
    }
    auto toks = FirstStatement("SELECT x--c\nFROM t");
    ASSERT_EQ(toks.size(), 4u);
    EXPECT_EQ(toks[1].TokenType, tktString);
    EXPECT_TRUE(IsReservedWord(toks[2], 90));
    EXPECT_EQ(toks[2].Line, 2);
    EXPECT_EQ(toks[2].Column, 1);
}

TEST(Lexer, Errors)
{
    struct Case {
        const char* sql;
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"12abc", 30062, "Invalid numeric symbol 'a' at line 1, column 3 - Native error: 30062"},
        {"x = 1.5x", 30062, "Invalid numeric symbol 'x' at line 1, column 8 - Native error: 30062"},
        {"\n 1'a'", 30062, "Invalid numeric symbol ''' at line 2, column 3 - Native error: 30062"},
        {"1\xC3\xA9", 30062, "Invalid numeric symbol '\xC3\xA9' at line 1, column 2 - Native error: 30062"},
        {"(a", 30059, "Missing symbol ')' at line 1, column 1 - Native error: 30059"},
        {"f((a)", 30059, "Missing symbol ')' at line 1, column 3 - Native error: 30059"},
        {"a)", 30060, "Unexpected symbol ')' found at line 1, column 2 - Native error: 30060"},
        {"ok;\n(a))", 30060, "Unexpected symbol ')' found at line 2, column 4 - Native error: 30060"},
        {"'abc", 30061, "Unterminated string at line 1, column 1 - Native error: 30061"},
        {"x 'abc; SELECT 2", 30061, "Unterminated string at line 1, column 3 - Native error: 30061"},
        {"[abc", 30061, "Unterminated string at line 1, column 1 - Native error: 30061"},
        {"a\n  \"b", 30061, "Unterminated string at line 2, column 3 - Native error: 30061"},
        {"('abc", 30059, "Missing symbol ')' at line 1, column 1 - Native error: 30059"},
        {":x", 30358, "Value for parameter 'x' not found - Native error: 30358"},
        {"a = :", 30358, "Value for parameter '' not found - Native error: 30358"},
    };
    for (const Case& c : cases) {
        Failure f = LexFailure(c.sql);
        EXPECT_EQ(f.code, c.code) << c.sql;
        EXPECT_EQ(f.message, c.message) << c.sql;
    }
}

TEST(Lexer, ErrorKeepsTheTokensReadSoFar)
{
    TVellumLexer lx("SELECT a, 1x", nullptr);
    EXPECT_EQ(FailureOf([&] { lx.NextStatement(); }).code, 30062);
    ASSERT_EQ(lx.Command.Count, 4);
    EXPECT_EQ(lx.Command.Tokens[2].TokenType, tktComma);
}

TEST(Lexer, TokenCursor)
{
    TVellumLexer lx("a b c", nullptr);
    TToken t;
    EXPECT_FALSE(lx.CurrentToken(t));  // before the first statement
    ASSERT_TRUE(lx.NextStatement());
    EXPECT_EQ(lx.TokenPosition(), 0);
    ASSERT_TRUE(lx.CurrentToken(t));
    EXPECT_EQ(t.Text, "a");
    ASSERT_TRUE(lx.PeekToken(t));
    EXPECT_EQ(t.Text, "b");
    EXPECT_EQ(lx.TokenPosition(), 0);
    ASSERT_TRUE(lx.NextToken(t));
    EXPECT_EQ(t.Text, "b");
    ASSERT_TRUE(lx.NextToken(t));
    EXPECT_EQ(t.Text, "c");
    EXPECT_EQ(lx.TokenPosition(), 2);

    // Past the end only the type changes: the last position stays for error messages.
    EXPECT_FALSE(lx.NextToken(t));
    EXPECT_EQ(t.TokenType, tktNone);
    EXPECT_EQ(t.Text, "c");
    EXPECT_EQ(t.Column, 5);
    EXPECT_EQ(lx.TokenPosition(), 3);  // moved anyway
    EXPECT_FALSE(lx.CurrentToken(t));
    EXPECT_FALSE(lx.PeekToken(t));

    ASSERT_TRUE(lx.SeekToken(1, t));
    EXPECT_EQ(t.Text, "b");
    EXPECT_FALSE(lx.SeekToken(7, t));
    EXPECT_EQ(lx.TokenPosition(), 7);
    EXPECT_FALSE(lx.SeekToken(-1, t));
}

TEST(Lexer, IsReservedWordMatchesIdOrAny)
{
    auto toks = FirstStatement("SELECT x [FROM]");
    ASSERT_EQ(toks.size(), 3u);
    EXPECT_TRUE(IsReservedWord(toks[0], 183));
    EXPECT_TRUE(IsReservedWord(toks[0], NoReservedWord));
    EXPECT_FALSE(IsReservedWord(toks[0], 90));
    EXPECT_FALSE(IsReservedWord(toks[1], NoReservedWord));
    EXPECT_FALSE(IsReservedWord(toks[2], 90));
    EXPECT_FALSE(IsReservedWord(toks[2], NoReservedWord));
}

TEST(Lexer, TokenTypeSets)
{
    constexpr TTokenTypes names{tktString, tktQuotedString, tktBracketedString};
    static_assert(names.Contains(tktQuotedString));
    static_assert(!names.Contains(tktReservedWord));
    static_assert(TTokenTypes{}.Empty());
    EXPECT_TRUE(TTokenTypes{tktDot}.Contains(tktDot));
    EXPECT_FALSE(TTokenTypes{tktDot}.Contains(tktNone));
}

namespace {

TVellumSQLParam& AddInt(TVellumSQLParams& params, const std::string& name, int32_t value)
{
    TVellumSQLParam& p = params.Add();
    p.Name = name;
    p.SetAsInteger(value);
    return p;
}

} // namespace

TEST(LexerParameters, BindsACopyOfTheValue)
{
    TVellumSQLParams params;
    TVellumSQLParam& id = AddInt(params, "ID", 42);
    TVellumLexer lx("SELECT * FROM t WHERE id = :id", &params);
    ASSERT_TRUE(lx.NextStatement());
    const TToken& tok = lx.Command.Tokens[lx.Command.Count - 1];
    EXPECT_EQ(tok.TokenType, tktParameter);
    EXPECT_EQ(tok.Text, "id");
    EXPECT_EQ(tok.Column, 28);
    ASSERT_NE(tok.ParamValue, nullptr);
    id.SetAsInteger(7);  // later changes do not reach the statement
    EXPECT_EQ(tok.ParamValue->GetAsInteger(), 42);
    EXPECT_NE(tok.ParamValue->Data, id.Data);
}

TEST(LexerParameters, NamesMatchInAnyLetterCase)
{
    TVellumSQLParams params;
    AddInt(params, "first", 1);
    AddInt(params, "\xC3\x89T\xC3\x89", 2);  // ÉTÉ
    AddInt(params, "FIRST", 3);               // shadowed by the first of that name
    auto toks = FirstStatement(":First, :\xC3\xA9t\xC3\xA9", &params);  // :été
    ASSERT_EQ(toks.size(), 3u);
    EXPECT_EQ(toks[0].ParamValue->GetAsInteger(), 1);
    EXPECT_EQ(toks[2].ParamValue->GetAsInteger(), 2);
    EXPECT_EQ(params.FindParam("nope"), nullptr);

    Failure f = LexFailure("a = :second", &params);
    EXPECT_EQ(f.code, 30358);
    EXPECT_EQ(f.message, "Value for parameter 'second' not found - Native error: 30358");
}

TEST(LexerParameters, NextStatementReleasesTheValues)
{
    TVellumSQLParams params;
    AddInt(params, "p", 5);
    TVellumLexer lx(":p; x", &params);
    ASSERT_TRUE(lx.NextStatement());
    std::weak_ptr<TVellumVariant> held = lx.Command.Tokens[0].ParamValue;
    TToken copy;
    ASSERT_TRUE(lx.CurrentToken(copy));
    ASSERT_TRUE(lx.NextStatement());
    EXPECT_EQ(lx.Command.Tokens[0].ParamValue, nullptr);
    // A token copied out before keeps its value alive: no dangling value for a parser.
    ASSERT_FALSE(held.expired());
    EXPECT_EQ(copy.ParamValue->GetAsInteger(), 5);
    copy = TToken{};
    EXPECT_TRUE(held.expired());
}

TEST(LexerParameters, BindsExactlyTheNamesTheParameterParserFinds)
{
    const char* texts[] = {
        "UPDATE feeds SET title='a:b' WHERE id=:id",
        "SELECT * FROM [a:b] WHERE \"x:y\"=:v AND s='it''s :not'",
        "x=:a -- :b\n AND y=:c /* :d */; z=:e",
        ":a+:b-:c*:d/:e,:f>=:g<>:h||:i.j",
        "f(:x'q') 1e-5 .5 :k",
        // White space after a lone '.' starts a token; elsewhere it only ends one.
        ". :a", "x .\t:b", "t. :c", ":a\t:b\r\n(:c,:d) ( :e , :f )", "1.5e+3 :g 2E-1:h . 5 :i",
        // No strings or comments: a name runs up to the first character that ends a word.
        "a=:x$y#z AND b<>:w! OR c=:q?", "x IN (:a,:b)/:c-:d",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::vector<std::string> found = tw::FindSQLParamNames(text);
        TVellumSQLParams params;
        for (const std::string& name : found) AddInt(params, name, 1);
        std::vector<std::string> bound;
        TVellumLexer lx(text, &params);
        while (lx.NextStatement())
            for (int32_t i = 0; i < lx.Command.Count; ++i)
                if (lx.Command.Tokens[i].TokenType == tktParameter) bound.push_back(lx.Command.Tokens[i].Text);
        EXPECT_EQ(bound, found);
    }
}

TEST(LexerStorage, ALexerAfterAnotherReadsOnlyItsOwnTokens)
{
    TToken kept;
    {
        TVellumSQLParams params;
        AddInt(params, "p", 7);
        TVellumLexer lx("SELECT 'a string longer than any short text kept in place', :p, x, y, z FROM t", &params);
        ASSERT_TRUE(lx.NextStatement());
        ASSERT_TRUE(lx.SeekToken(3, kept));
        ASSERT_EQ(kept.TokenType, tktParameter);
    }
    // A token copied out keeps its value after its lexer is gone.
    EXPECT_EQ(kept.ParamValue->GetAsInteger(), 7);

    TVellumLexer lx("a 'b'", nullptr);
    ASSERT_TRUE(lx.NextStatement());
    ASSERT_EQ(lx.Command.Count, 2);
    EXPECT_EQ(lx.Command.Tokens[0].Text, "a");
    EXPECT_EQ(lx.Command.Tokens[0].ParamValue, nullptr);
    EXPECT_EQ(lx.Command.Tokens[1].TokenType, tktQuotedString);
    EXPECT_EQ(lx.Command.Tokens[1].Text, "b");
    TToken past;
    EXPECT_FALSE(lx.SeekToken(2, past));
    EXPECT_FALSE(lx.NextStatement());
}
