// The SQL lexer: splits a query's text into statements and tokens and binds ":name"
// parameters to their values while it reads them. The parameter list it reads them from belongs
// to the SQL processor's interface (VellumCursor.h), which storage declares.
#pragma once

#include "engine/storage/VellumConst.h"
#include "engine/storage/VellumCursor.h"
#include "engine/storage/VellumVariant.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellum {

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

// Ids of the reserved words the parsers test for (their index in SQLReservedWords). A trailing
// "_" keeps a word clear of a macro or keyword of the same spelling.
namespace Word {
inline constexpr uint16_t ALTER = 5;
inline constexpr uint16_t AND = 6;
inline constexpr uint16_t AS = 9;
inline constexpr uint16_t AVG = 14;
inline constexpr uint16_t BETWEEN = 16;
inline constexpr uint16_t CAST = 24;
inline constexpr uint16_t COMMIT = 36;
inline constexpr uint16_t COUNT = 44;
inline constexpr uint16_t CREATE = 45;
inline constexpr uint16_t CURRENT_DATE = 48;
inline constexpr uint16_t CURRENT_TIME = 49;
inline constexpr uint16_t CURRENT_TIMESTAMP = 50;
inline constexpr uint16_t DELETE = 62;
inline constexpr uint16_t DISTINCT = 68;
inline constexpr uint16_t DROP = 71;
inline constexpr uint16_t ESCAPE = 75;
inline constexpr uint16_t EXISTS = 80;
inline constexpr uint16_t FALSE_ = 83;
inline constexpr uint16_t FOR = 87;
inline constexpr uint16_t FROM = 90;
inline constexpr uint16_t HEX = 98;
inline constexpr uint16_t IN = 104;
inline constexpr uint16_t INSERT = 110;
inline constexpr uint16_t IS = 116;
inline constexpr uint16_t LIKE = 125;
inline constexpr uint16_t LOWER = 127;
inline constexpr uint16_t MAX = 129;
inline constexpr uint16_t MEMORY = 130;
inline constexpr uint16_t MIME64 = 131;
inline constexpr uint16_t MIN = 132;
inline constexpr uint16_t NOT = 144;
inline constexpr uint16_t NULL_ = 145;
inline constexpr uint16_t OR = 154;
inline constexpr uint16_t POSITION = 161;
inline constexpr uint16_t ROLLBACK = 177;
inline constexpr uint16_t SELECT = 183;
inline constexpr uint16_t START = 195;
inline constexpr uint16_t SUBSTRING = 196;
inline constexpr uint16_t SUM = 197;
inline constexpr uint16_t TABLE = 199;
inline constexpr uint16_t TRIM = 212;
inline constexpr uint16_t TRUE_ = 213;
inline constexpr uint16_t UNIQUE = 215;
inline constexpr uint16_t UNKNOWN = 216;
inline constexpr uint16_t UPDATE = 217;
inline constexpr uint16_t UPPER = 218;
inline constexpr uint16_t LASTAUTOINC = 239;
inline constexpr uint16_t INDEX = 242;
inline constexpr uint16_t LTRIM = 244;
inline constexpr uint16_t RTRIM = 245;
inline constexpr uint16_t POS = 246;
inline constexpr uint16_t LENGTH = 247;
inline constexpr uint16_t SYSDATE = 248;
inline constexpr uint16_t NOW = 249;
inline constexpr uint16_t TOBLOB = 250;
inline constexpr uint16_t TODATE = 251;
inline constexpr uint16_t TOSTRING = 252;
inline constexpr uint16_t RENAME = 264;
} // namespace Word

// True when the token is a reserved word and either has the given id or id is NoReservedWord.
bool IsReservedWord(const TToken& token, uint16_t id);

// A text the lexer reads in place: its owner keeps it, unchanged, for the lexer's life.
struct TBorrowedSQLText {
    std::string_view Text;
};

class TVellumLexer {
public:
    // params may be null; then every ":name" in the text is an error. The lexer reads a copy of
    // the text, or the text itself when it is borrowed.
    TVellumLexer(std::string_view text, TVellumSQLParams* params);
    TVellumLexer(TBorrowedSQLText text, TVellumSQLParams* params);
    ~TVellumLexer();
    TVellumLexer(const TVellumLexer&) = delete;
    TVellumLexer& operator=(const TVellumLexer&) = delete;

    // Reads the next statement that has tokens, skipping empty ones (";;", comments only).
    // False when the text holds no further statement; the command is then empty.
    bool NextStatement();
    // Token at the cursor. On false only token.TokenType is set (to tktNone): the rest keeps
    // what it held, so parsers can report the position of the last token they read.
    bool CurrentToken(TToken& token) const;
    // Token after the cursor, without moving.
    bool PeekToken(TToken& token) const;
    // The kind of the token after the cursor (tktNone past the end), without a copy of it.
    TTokenType PeekTokenType() const
    {
        const int32_t index = Command.Current + 1;
        return index >= 0 && index < Command.Count ? Command.Tokens[static_cast<size_t>(index)].TokenType : tktNone;
    }
    // The token after the cursor in place (null past the end), without a copy of it; valid until
    // the next statement is read.
    const TToken* PeekTokenRef() const
    {
        const int32_t index = Command.Current + 1;
        return index >= 0 && index < Command.Count ? &Command.Tokens[static_cast<size_t>(index)] : nullptr;
    }
    // PeekToken, then the cursor moves on by one whether or not there was a token.
    bool NextToken(TToken& token);
    // The cursor moves on by one, the token after it not read.
    void SkipToken() { ++Command.Current; }
    int32_t TokenPosition() const { return Command.Current; }
    bool SeekToken(int32_t index, TToken& token);

    std::string_view SQLText;
    TVellumSQLParams* Params = nullptr;  // not owned
    int32_t TextLength = 0;              // bytes of SQLText
    int32_t Position = 0;                // next byte to read; kept from one statement to the next
    int32_t StatementNo = -1;            // 0-based number of the current statement
    TSQLCommand Command;

private:
    // Checks the text's length and takes the spare token storage.
    void Start();
    bool Tokenize();
    // Tokens of the storage any statement of this text has used.
    size_t UsedTokens() const;
    void ReleaseParamValues();
    bool TokenAt(int32_t index, TToken& token) const;

    int32_t usedTokens_ = 0;
    // The copy SQLText reads, unless the text is borrowed.
    std::string ownText_;
};

// A parser's current token, read in place from the lexer's statement instead of copied. Past the
// last token it is the token held before with the type tktNone, as TVellumLexer::CurrentToken
// leaves a copy; that one is the holder's own, so it outlives the statement's tokens.
class TTokenHold {
public:
    TTokenHold() = default;
    TTokenHold(const TTokenHold&) = delete;
    TTokenHold& operator=(const TTokenHold&) = delete;

    const TToken& operator*() const { return *token_; }
    const TToken* operator->() const { return token_; }

    // The token at the lexer's cursor; false past the end.
    bool Current(const TVellumLexer& lexer) { return Take(lexer, lexer.Command.Current); }
    // The token after the cursor, which then moves on by one whether or not there was a token.
    bool Next(TVellumLexer& lexer)
    {
        const bool read = Take(lexer, lexer.Command.Current + 1);
        ++lexer.Command.Current;
        return read;
    }
    // The cursor moves to index and the token there is held.
    bool Seek(TVellumLexer& lexer, int32_t index)
    {
        lexer.Command.Current = index;
        return Take(lexer, index);
    }
    // Holds a copy of the token from here on: for a parser that rewrites the statement's tokens.
    void Detach()
    {
        if (token_ == &own_) return;
        own_ = *token_;
        token_ = &own_;
    }

private:
    bool Take(const TVellumLexer& lexer, int32_t index)
    {
        if (index >= 0 && index < lexer.Command.Count) {
            token_ = &lexer.Command.Tokens[static_cast<size_t>(index)];
            return true;
        }
        Detach();
        own_.TokenType = tktNone;
        return false;
    }

    const TToken* token_ = &own_;
    TToken own_;
};

} // namespace vellum
