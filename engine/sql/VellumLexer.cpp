#include "engine/sql/VellumLexer.h"

#include "engine/storage/VellumMemory.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <climits>
#include <new>

namespace vellum {

namespace {

constexpr int32_t kMissingRightParenthesis = 30059;
constexpr int32_t kUnexpectedRightParenthesis = 30060;
constexpr int32_t kUnterminatedString = 30061;
constexpr int32_t kInvalidNumericSymbol = 30062;
constexpr int32_t kParameterNotFound = 30358;

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNumber(TTokenType t) { return t == tktInt || t == tktFloat; }
// Bytes 10xxxxxx continue a UTF-8 character and take no column of their own.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// One pass over one statement of the lexer's text.
class StatementReader {
public:
    explicit StatementReader(TVellumLexer& lexer)
        : lx_(lexer), text_(lexer.SQLText), len_(lexer.TextLength), pos_(lexer.Position), cmd_(lexer.Command)
    {
    }
    // The lexer's position follows the reading however it ends.
    ~StatementReader() { lx_.Position = pos_; }
    StatementReader(const StatementReader&) = delete;
    StatementReader& operator=(const StatementReader&) = delete;

    // Reads up to and past the next ";" or to the end of the text. True when the statement
    // has at least one token.
    bool Read()
    {
        int32_t& pos = pos_;
        const int32_t len = len_;
        while (pos < len) {
            const char ch = text_[pos];
            // The usual characters first, with what the general rules below do for them: a
            // blank after anything but a dot ends the token, and a name's or a number's first
            // character outside a token starts one.
            if (ch == ' ' && !(inToken_ && tok_->TokenType == tktDot)) {
                FinishToken();
                ++column_;
                prev_ = ' ';
                ++pos;
                continue;
            }
            if (!inToken_ && StartsRun(ch)) {
                StartToken(ch);
                Count(text_[pos]);
                prev_ = text_[pos];
                ++pos;
                continue;
            }
            if (ch == ';') {
                FinishStatement();
                ++pos;
                return found_;
            }
            if (ch == '-' && Peek() == '-') {
                // A comment separates the tokens on its two sides.
                FinishToken();
                ++line_;
                column_ = 1;
                while (pos < len && text_[pos] != '\n')
                    ++pos;
                if (pos < len)
                    ++pos;
                continue;
            }
            if (ch == '/' && Peek() == '*') {
                FinishToken();
                pos += 2;
                column_ += 2;
                while (pos < len) {
                    if (text_[pos] == '*' && Peek() == '/') {
                        pos += 2;
                        column_ += 2;
                        break;
                    }
                    Count(text_[pos]);
                    ++pos;
                }
                continue;
            }

            if (inToken_ && ContinuesRun(ch)) {
                // The rest of a name's or a whole number's run of plain characters in one go:
                // none of them breaks the token or takes more than one column.
                const int32_t end = RunEnd(pos + 1);
                tok_->Text.append(text_.data() + pos, static_cast<size_t>(end - pos));
                column_ += end - pos;
                prev_ = text_[end - 1];
                pos = end;
                continue;
            }
            const bool white = IsWhitespace(ch);
            const bool breaks = inToken_ ? BreaksToken(ch) : !white;
            if (white || breaks)
                FinishToken();
            if (breaks) {
                StartToken(ch);
            } else if (!white) {
                TToken& tok = Last();
                if (tok.TokenType == tktInt && !IsDigit(ch) && ch != '.' && ch != 'E' && ch != 'e' &&
                    ch != '+' && ch != '-')
                    throw EVellumException(kInvalidNumericSymbol,
                                           "Invalid numeric symbol '%s' at line %d, column %d",
                                           {CharacterAt(pos), line_, column_});
                if (tok.TokenType == tktDot && IsDigit(ch))
                    tok.TokenType = tktInt;
                tok.Text += ch;
            }
            // A string or a two-character operator may have moved the position to its last
            // character; an unclosed string leaves it at the end of the text.
            if (pos < len) {
                Count(text_[pos]);
                prev_ = text_[pos];
                ++pos;
            }
        }
        FinishStatement();
        return found_;
    }

private:
    char Peek() const
    {
        const int32_t next = pos_ + 1;
        return next < len_ ? text_[next] : ' ';
    }

    void Count(char c)
    {
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else if (c != '\r' && !IsContinuationByte(c)) {
            ++column_;
        }
    }

    // The whole UTF-8 character starting at pos, for messages.
    std::string CharacterAt(int32_t pos) const
    {
        int32_t end = pos + 1;
        while (end < len_ && IsContinuationByte(text_[end]))
            ++end;
        return std::string(text_.substr(pos, end - pos));
    }

    TToken& Last() { return *tok_; }

    // A character that continues the token being read as it stands: a digit of a number, an
    // ASCII letter, digit or '_' of a name.
    static bool StartsRun(char ch)
    {
        return IsDigit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
    }
    bool ContinuesRun(char ch) const { return ContinuesRun(tok_->TokenType, ch); }
    static bool ContinuesRun(TTokenType t, char ch)
    {
        if (IsDigit(ch)) return t == tktInt || t == tktString;
        return t == tktString && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_');
    }
    // The end of the run of characters from start on that continue the token being read.
    int32_t RunEnd(int32_t start) const
    {
        const TTokenType t = tok_->TokenType;
        int32_t end = start;
        while (end < len_ && ContinuesRun(t, text_[end]))
            ++end;
        return end;
    }

    bool BreaksToken(char ch) const
    {
        switch (ch) {
        case '>': case '<': case '=': case '(': case ')': case ',': case '/': case '*': case ':':
        case '|':
            return true;
        default:
            break;
        }
        const TTokenType t = tok_->TokenType;
        if (ch == '.' && !IsNumber(t))
            return true;
        if (t == tktString && (ch == '+' || ch == '-'))
            return true;
        if (IsNumber(t) && (ch == '+' || ch == '-') && prev_ != 'E' && prev_ != 'e')
            return true;
        if (t == tktDot && !IsDigit(ch))
            return true;
        return false;
    }

    void StartToken(char ch)
    {
        if (!started_) {
            started_ = true;
            found_ = true;
            cmd_.Count = 0;
            depth_ = 0;
        }
        if (static_cast<size_t>(cmd_.Count) == cmd_.Tokens.size())
            cmd_.Tokens.emplace_back();
        TToken& tok = cmd_.Tokens[cmd_.Count++];
        tok_ = &tok;
        // Reset in place: the text keeps its storage from the statement read before.
        tok.TokenType = tktNone;
        tok.ReservedWord = NoReservedWord;
        tok.ParamValue.reset();
        tok.Text.assign(1, ch);
        tok.Line = line_;
        tok.Column = column_;
        inToken_ = true;

        switch (ch) {
        case '\'':
        case '"':
        case '[':
            ReadString(tok, ch);
            FinishToken();
            return;
        case '(':
            tok.TokenType = tktLeftParenthesis;
            FinishToken();
            ++depth_;
            leftLine_ = line_;
            leftColumn_ = column_;
            return;
        case ')':
            --depth_;
            rightLine_ = line_;
            rightColumn_ = column_;
            tok.TokenType = tktRightParenthesis;
            FinishToken();
            return;
        case '.':
            tok.TokenType = tktDot;  // digits may follow
            return;
        case ',':
            tok.TokenType = tktComma;
            FinishToken();
            return;
        default:
            tok.TokenType = IsDigit(ch) ? tktInt : tktString;
            break;
        }

        switch (ch) {
        case '-': case '+': case '*': case '/': case '=':
            FinishToken();
            break;
        case '|':
            if (Peek() == '|')
                AppendNext(tok);
            FinishToken();
            break;
        case '<':
            if (Peek() == '=' || Peek() == '>')
                AppendNext(tok);
            FinishToken();
            break;
        case '>':
            if (Peek() == '=')
                AppendNext(tok);
            FinishToken();
            break;
        default: {
            // A name or a number takes the rest of its run at once: its first character is
            // counted here, the run's last is counted and stepped over by the main loop as it
            // does a token of one.
            const int32_t end = RunEnd(pos_ + 1);
            if (end > pos_ + 1) {
                tok.Text.append(text_.data() + pos_ + 1, static_cast<size_t>(end - pos_ - 1));
                Count(ch);
                column_ += end - pos_ - 2;
                pos_ = end - 1;
            }
            break;
        }
        }
    }

    // Second character of a two-character operator: the current one is counted, the
    // main loop counts and steps over the second.
    void AppendNext(TToken& tok)
    {
        Count(text_[pos_]);
        ++pos_;
        tok.Text += text_[pos_];
    }

    // Reads the string whose opening delimiter is at the position. Ends with the position on
    // the closing delimiter, or at the end of the text when there is none.
    void ReadString(TToken& tok, char open)
    {
        const char close = open == '[' ? ']' : open;
        tok.TokenType = open == '[' ? tktBracketedString : tktQuotedString;
        tok.Text.clear();
        stringLine_ = line_;
        stringColumn_ = column_;
        inString_ = true;

        int32_t& pos = pos_;
        const int32_t len = len_;
        Count(text_[pos]);
        ++pos;
        while (pos < len) {
            const char c = text_[pos];
            if (c == close) {
                if (Peek() == close) {
                    tok.Text += close;
                    pos += 2;
                    column_ += 2;
                    continue;
                }
                inString_ = false;
                return;
            }
            tok.Text += c;
            Count(c);
            ++pos;
        }
    }

    void FinishToken()
    {
        if (!inToken_)
            return;
        inToken_ = false;
        TToken& tok = Last();
        if (tok.TokenType == tktInt) {
            for (char c : tok.Text)
                if (c == '.' || c == 'e' || c == 'E') {
                    tok.TokenType = tktFloat;
                    break;
                }
        } else if (tok.TokenType == tktString) {
            if (tok.Text[0] == ':')
                BindParameter(tok);
            else if (int32_t id = LookupReservedWord(tok.Text); id > 0) {
                tok.TokenType = tktReservedWord;
                tok.ReservedWord = static_cast<uint16_t>(id);
            }
        }
    }

    void BindParameter(TToken& tok)
    {
        tok.TokenType = tktParameter;
        tok.Text.erase(0, 1);
        TVellumSQLParam* param = lx_.Params ? lx_.Params->FindParam(tok.Text) : nullptr;
        if (param) {
            // A copy, so that changes to the parameter after this do not reach the statement.
            auto value = std::make_shared<TVellumVariant>();
            value->Assign(*param, true);
            tok.ParamValue = std::move(value);
            return;
        }
        throw EVellumException(kParameterNotFound, "Value for parameter '%s' not found",
                               {tok.Text});
    }

    void FinishStatement()
    {
        FinishToken();
        started_ = false;
        if (depth_ > 0)
            throw EVellumException(kMissingRightParenthesis,
                                   "Missing symbol ')' at line %d, column %d",
                                   {leftLine_, leftColumn_});
        if (depth_ < 0)
            throw EVellumException(kUnexpectedRightParenthesis,
                                   "Unexpected symbol ')' found at line %d, column %d",
                                   {rightLine_, rightColumn_});
        prev_ = ' ';
        if (inString_)
            throw EVellumException(kUnterminatedString, "Unterminated string at line %d, column %d",
                                   {stringLine_, stringColumn_});
    }

    TVellumLexer& lx_;
    std::string_view text_;
    const int32_t len_;
    int32_t pos_;  // the next byte to read
    TSQLCommand& cmd_;
    TToken* tok_ = nullptr;  // the token being read
    int32_t line_ = 1;
    int32_t column_ = 1;
    bool inToken_ = false;
    bool inString_ = false;
    bool started_ = false;
    bool found_ = false;
    int32_t depth_ = 0;
    char prev_ = ' ';
    int32_t leftLine_ = 0, leftColumn_ = 0;
    int32_t rightLine_ = 0, rightColumn_ = 0;
    int32_t stringLine_ = 0, stringColumn_ = 0;
};

} // namespace

bool IsReservedWord(const TToken& token, uint16_t id)
{
    return token.TokenType == tktReservedWord && (token.ReservedWord == id || id == NoReservedWord);
}

namespace {

// The token storage of the lexer that ended last on this thread, with the texts' room, for the
// next one: a statement's token array is large enough to cost a search of the allocator's free
// lists each time it is made. Plain pointers, so that a lexer ending while the thread's objects
// are destroyed still finds them; the closer frees the storage when the thread ends.
struct SpareTokens {
    std::vector<TToken>* tokens;
    bool closed;
};
thread_local SpareTokens spare{};

struct SpareTokensCloser {
    ~SpareTokensCloser()
    {
        spare.closed = true;
        delete spare.tokens;
        spare.tokens = nullptr;
    }
};
thread_local SpareTokensCloser spareCloser;

// Storage kept for the next lexer: a statement of the usual size, texts without long strings.
constexpr size_t kSpareTokens = 512;
constexpr size_t kSpareTextRoom = 64;

} // namespace

TVellumLexer::TVellumLexer(std::string_view text, TVellumSQLParams* params) : Params(params), ownText_(text)
{
    SQLText = ownText_;
    Start();
}

TVellumLexer::TVellumLexer(TBorrowedSQLText text, TVellumSQLParams* params) : SQLText(text.Text), Params(params)
{
    Start();
}

void TVellumLexer::Start()
{
    // Positions are int32 throughout the SQL layer.
    if (SQLText.size() > static_cast<size_t>(INT32_MAX))
        throw tw::ERangeError("Range check error");
    TextLength = static_cast<int32_t>(SQLText.size());
    if (spare.tokens) Command.Tokens.swap(*spare.tokens);
}

TVellumLexer::~TVellumLexer()
{
    if (spare.closed || Command.Tokens.capacity() > kSpareTokens) return;
    if (!spare.tokens) {
        (void)&spareCloser;
        spare.tokens = new (std::nothrow) std::vector<TToken>();
        if (!spare.tokens) return;
    }
    if (spare.tokens->capacity() != 0) return;
    const size_t used = UsedTokens();
    for (size_t i = 0; i < used; ++i) {
        TToken& tok = Command.Tokens[i];
        tok.ParamValue.reset();
        if (tok.Text.capacity() > kSpareTextRoom) std::string().swap(tok.Text);
    }
    spare.tokens->swap(Command.Tokens);
}

size_t TVellumLexer::UsedTokens() const
{
    // Tokens past these came clean from the spare storage.
    return std::min(static_cast<size_t>(std::max(usedTokens_, Command.Count)), Command.Tokens.size());
}

void TVellumLexer::ReleaseParamValues()
{
    const size_t used = UsedTokens();
    for (size_t i = 0; i < used; ++i)
        Command.Tokens[i].ParamValue.reset();
}

bool TVellumLexer::Tokenize()
{
    // Room for the usual statement's tokens at once rather than by doubling, which moves every
    // token read so far each time.
    const auto room = static_cast<size_t>(std::min(TextLength / 4 + 8, 512));
    if (Command.Tokens.capacity() < room)
        Command.Tokens.reserve(room);
    return StatementReader(*this).Read();
}

bool TVellumLexer::NextStatement()
{
    if (StatementNo >= 0)
        ReleaseParamValues();
    ++StatementNo;
    Command.Current = 0;
    // An empty statement (";;", or only comments before ";") is skipped: the statements after
    // it still run.
    while (Position < TextLength) {
        const bool found = Tokenize();
        usedTokens_ = std::max(usedTokens_, Command.Count);
        if (found)
            return true;
    }
    Command.Count = 0;
    return false;
}

bool TVellumLexer::TokenAt(int32_t index, TToken& token) const
{
    if (index >= 0 && index < Command.Count) {
        token = Command.Tokens[index];
        return true;
    }
    token.TokenType = tktNone;
    return false;
}

bool TVellumLexer::CurrentToken(TToken& token) const { return TokenAt(Command.Current, token); }

bool TVellumLexer::PeekToken(TToken& token) const { return TokenAt(Command.Current + 1, token); }

bool TVellumLexer::NextToken(TToken& token)
{
    const bool result = PeekToken(token);
    ++Command.Current;
    return result;
}

bool TVellumLexer::SeekToken(int32_t index, TToken& token)
{
    Command.Current = index;
    return CurrentToken(token);
}

} // namespace vellum
