// The SQL lexer: splits a query's text into statements and tokens and binds ":name"
// parameters to their values while it reads them; and the parameter list a query fills
// before it runs.
#pragma once

#include "engine/storage/VellumConst.h"
#include "engine/storage/VellumVariant.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellum {

class TVellumSQLParams;

// Kinds of token; the values are stable and fit one byte.
enum TTokenType : uint8_t {
    tktNone = 0,            // no token
    tktString = 1,          // identifier, keyword candidate or operator
    tktQuotedString = 2,    // text in '...' or "..."
    tktBracketedString = 3, // text in [...]
    tktInt = 4,
    tktFloat = 5,
    tktReservedWord = 6,
    tktParameter = 7,
    tktLeftParenthesis = 8,
    tktRightParenthesis = 9,
    tktComma = 10,
    tktDot = 11,
};

// A set of token kinds, for the parsers' "is the token one of these" tests.
class TTokenTypes {
public:
    constexpr TTokenTypes() = default;
    constexpr TTokenTypes(std::initializer_list<TTokenType> types)
    {
        for (TTokenType t : types)
            bits_ |= static_cast<uint16_t>(1u << t);
    }
    constexpr bool Contains(TTokenType t) const { return (bits_ >> t) & 1u; }
    constexpr bool Empty() const { return bits_ == 0; }

private:
    uint16_t bits_ = 0;
};

// One token. Copies share the parameter value; the lexer drops its own references when it
// moves to the next statement.
struct TToken {
    TTokenType TokenType = tktNone;
    // Reserved-word id; NoReservedWord unless TokenType is tktReservedWord.
    uint16_t ReservedWord = NoReservedWord;
    // Strings without their delimiters (doubled delimiters collapsed), parameters without the
    // colon, everything else as written.
    std::string Text;
    // The bound value of a tktParameter token (a copy taken when the token was read); empty
    // for every other token.
    std::shared_ptr<TVellumVariant> ParamValue;
    // 1-based position of the token's first character (a string's opening delimiter).
    int32_t Line = 0;
    int32_t Column = 0;
};

// The tokens of one statement and the parsers' cursor into them.
struct TSQLCommand {
    std::vector<TToken> Tokens;
    int32_t Count = 0;    // tokens in use
    int32_t Current = 0;  // the token cursor
};

// True when the token is a reserved word and either has the given id or id is NoReservedWord.
bool IsReservedWord(const TToken& token, uint16_t id);

class TVellumLexer {
public:
    // params may be null; then every ":name" in the text is an error.
    TVellumLexer(std::string_view text, TVellumSQLParams* params);

    // Reads the next statement that has tokens, skipping empty ones (";;", comments only).
    // False when the text holds no further statement; the command is then empty.
    bool NextStatement();
    // Token at the cursor. On false only token.TokenType is set (to tktNone): the rest keeps
    // what it held, so parsers can report the position of the last token they read.
    bool CurrentToken(TToken& token) const;
    // Token after the cursor, without moving.
    bool PeekToken(TToken& token) const;
    // PeekToken, then the cursor moves on by one whether or not there was a token.
    bool NextToken(TToken& token);
    int32_t TokenPosition() const { return Command.Current; }
    bool SeekToken(int32_t index, TToken& token);

    std::string SQLText;
    TVellumSQLParams* Params = nullptr;  // not owned
    int32_t TextLength = 0;              // bytes of SQLText
    int32_t Position = 0;                // next byte to read; kept from one statement to the next
    int32_t StatementNo = -1;            // 0-based number of the current statement
    TSQLCommand Command;

private:
    bool Tokenize();
    void ReleaseParamValues();
    bool TokenAt(int32_t index, TToken& token) const;
};

// A query parameter: a value with a name.
class TVellumSQLParam : public TVellumVariant {
public:
    TVellumSQLParam() = default;

    // Stored form: int32 name length, the name's bytes, then the value's own stored form.
    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream) const override;
    // The value; also the name when source is itself a parameter.
    void Assign(const TVellumVariant& source, bool copyData = true) override;

    std::string Name;
};

// The parameters of a query; owns its items.
class TVellumSQLParams {
public:
    TVellumSQLParams() = default;
    TVellumSQLParams(const TVellumSQLParams&) = delete;
    TVellumSQLParams& operator=(const TVellumSQLParams&) = delete;
    ~TVellumSQLParams() = default;

    int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
    // Raises tw::EListError for an index outside the list.
    TVellumSQLParam& Items(int32_t index) const;
    // Appends a parameter with no name and an empty value.
    TVellumSQLParam& Add();
    void Clear() { Items_.clear(); }
    // The first parameter whose name equals name in any letter case; null when none.
    TVellumSQLParam* FindParam(std::string_view name) const;

private:
    std::vector<std::unique_ptr<TVellumSQLParam>> Items_;
};

} // namespace vellum
