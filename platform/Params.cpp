/*
 * Finds the ':name' parameters in an SQL text and keeps their values in typed, owned objects.
 * FindSQLParamNames chooses between a quick search for texts without quotes, brackets or comments
 * and a full scanner for the rest; both must cut names at the same characters. TParams::ParseSQL
 * drops repeated names and can refill the list with untyped parameters. Values then enter a TParam
 * through its setters, which store value, type and the Bound flag together, and the getters
 * convert from the stored variant on each read.
 */
#include "platform/Params.h"

#include "platform/Collation.h"
#include "platform/DataSetDefs.h"
#include "platform/DatabaseErrors.h"
#include "platform/Fields.h"

#include <algorithm>
#include <cstdint>

namespace tw {

namespace {

// Picks a type that holds the whole range of the stored one: a uint16_t can reach 65535, too much
// for ftSmallint, so it maps to ftInteger, and uint32_t maps to ftLargeint. Null and empty values
// say nothing about a type and leave current as it is.
TFieldType TypeOfValue(const Variant& value, TFieldType current)
{
    struct Kind {
        TFieldType current;
        TFieldType operator()(std::monostate) const { return current; }
        TFieldType operator()(VariantNull) const { return current; }
        TFieldType operator()(int8_t) const { return ftSmallint; }
        TFieldType operator()(uint8_t) const { return ftSmallint; }
        TFieldType operator()(int16_t) const { return ftSmallint; }
        TFieldType operator()(uint16_t) const { return ftInteger; }
        TFieldType operator()(int32_t) const { return ftInteger; }
        TFieldType operator()(uint32_t) const { return ftLargeint; }
        TFieldType operator()(int64_t) const { return ftLargeint; }
        TFieldType operator()(float) const { return ftFloat; }
        TFieldType operator()(double) const { return ftFloat; }
        TFieldType operator()(VariantCurrency) const { return ftCurrency; }
        TFieldType operator()(VariantDate) const { return ftDateTime; }
        TFieldType operator()(bool) const { return ftBoolean; }
        TFieldType operator()(const std::string&) const { return ftString; }
        TFieldType operator()(const std::u16string&) const { return ftWideString; }
        TFieldType operator()(const VariantBytes&) const { return ftBlob; }
    };
    return std::visit(Kind{current}, value.Value());
}

// How the engine's lexer reads the text, reduced to what decides where a parameter is: which
// characters end a token, where strings and comments run. A token is always one run of the text,
// so only where it starts is kept.
class ParamScanner {
public:
    explicit ParamScanner(std::string_view sql) : sql_(sql) {}

    std::vector<std::string> Names()
    {
        while (pos_ < sql_.size()) {
            const char ch = sql_[pos_];
            if (inToken_ && kind_ != Dot && IsNameChar(ch)) {
                // The rest of a name's or a number's run of letters, digits and '_' in one go:
                // none of them ends the token.
                size_t end = pos_ + 1;
                while (end < sql_.size() && IsNameChar(sql_[end])) ++end;
                prev_ = sql_[end - 1];
                pos_ = end;
                continue;
            }
            if ((IsWhite(ch) && !(inToken_ && kind_ == Dot)) || ch == ',' || ch == '(' || ch == ')') {
                // Each ends the token before it and starts none that goes on (as the lexer
                // reads it, white space after a lone '.' starts a token).
                Finish();
                prev_ = ch;
                ++pos_;
                continue;
            }
            if (ch == ';') {
                Finish();
                ++pos_;
                prev_ = 0;
                continue;
            }
            if (ch == '-' && Peek() == '-') {
                Finish();
                while (pos_ < sql_.size() && sql_[pos_] != '\n') ++pos_;
                if (pos_ < sql_.size()) ++pos_;
                continue;
            }
            if (ch == '/' && Peek() == '*') {
                Finish();
                pos_ += 2;
                while (pos_ < sql_.size()) {
                    if (sql_[pos_] == '*' && Peek() == '/') {
                        pos_ += 2;
                        break;
                    }
                    ++pos_;
                }
                continue;
            }
            const bool white = IsWhite(ch);
            // Outside a token, anything but white space starts one; inside, only the characters
            // that Breaks accepts do. White space gets here only after a lone '.'.
            const bool breaks = inToken_ ? Breaks(ch) : !white;
            if (white || breaks) Finish();
            if (breaks) {
                Start(ch);
            } else if (!white) {
                if (kind_ == Dot && IsDigit(ch)) kind_ = Number;
            }
            // Start may have moved on to the second character of an operator or to a closing
            // quote, so the step is taken from there; after an unclosed string there is nothing
            // left to step over.
            if (pos_ < sql_.size()) {
                prev_ = sql_[pos_];
                ++pos_;
            }
        }
        Finish();
        return std::move(names_);
    }

private:
    enum Kind { Word, Number, Dot };

    static bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static bool IsNameChar(char c)
    {
        return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    }
    // A blank at the end of the text matches no delimiter, so callers need no bounds check of
    // their own.
    char Peek() const { return pos_ + 1 < sql_.size() ? sql_[pos_ + 1] : ' '; }

    bool Breaks(char ch) const
    {
        switch (ch) {
        case '>': case '<': case '=': case '(': case ')': case ',': case '/': case '*': case ':': case '|':
            return true;
        default:
            break;
        }
        // Inside a number '.' is the decimal point; after a word it ends the token, so ":a.b"
        // names a.
        if (ch == '.' && kind_ != Number) return true;
        if (kind_ == Word && (ch == '+' || ch == '-')) return true;
        // The sign in 1E+5 follows 'E' and stays in the number, while the one in 1+5 ends it.
        if (kind_ == Number && (ch == '+' || ch == '-') && prev_ != 'E' && prev_ != 'e') return true;
        return kind_ == Dot && !IsDigit(ch);
    }

    void Start(char ch)
    {
        inToken_ = true;
        start_ = pos_;
        switch (ch) {
        // Quoted text is passed over whole and leaves no open token, so a colon inside it is never
        // seen as a name.
        case '\'':
        case '"':
        case '[': SkipString(ch == '[' ? ']' : ch); inToken_ = false; return;
        case '(':
        case ')':
        case ',': inToken_ = false; return;
        case '.': kind_ = Dot; return;
        default: kind_ = IsDigit(ch) ? Number : Word; break;
        }
        // Operators are complete at once: a two-character one such as "<>" is taken here, leaving
        // the position on its last character. A ':' falls to the default and stays open as a Word,
        // collecting the name.
        switch (ch) {
        case '-': case '+': case '*': case '/': case '=': inToken_ = false; break;
        case '|':
            if (Peek() == '|') ++pos_;
            inToken_ = false;
            break;
        case '<':
            if (Peek() == '=' || Peek() == '>') ++pos_;
            inToken_ = false;
            break;
        case '>':
            if (Peek() == '=') ++pos_;
            inToken_ = false;
            break;
        default: break;
        }
    }

    // Leaves the position on the closing delimiter, or at the end of an unclosed string.
    void SkipString(char close)
    {
        ++pos_;
        while (pos_ < sql_.size()) {
            // A doubled delimiter stands for itself: in 'it''s' the pair is skipped and the string
            // goes on to the last quote.
            if (sql_[pos_] == close) {
                if (Peek() != close) return;
                ++pos_;
            }
            ++pos_;
        }
    }

    // Ends the token that runs from start_ up to the position.
    void Finish()
    {
        if (!inToken_) return;
        inToken_ = false;
        // A colon alone names nothing that could be set by name.
        if (kind_ == Word && pos_ - start_ > 1 && sql_[start_] == ':')
            names_.emplace_back(sql_.substr(start_ + 1, pos_ - start_ - 1));
    }

    std::string_view sql_;
    size_t pos_ = 0;
    size_t start_ = 0;
    char prev_ = 0;
    bool inToken_ = false;
    Kind kind_ = Word;
    std::vector<std::string> names_;
};

// Characters by what they mean to a plain text: 1 may open a string or a comment, 2 ends a name
// (both for '-' and '/').
struct CharRoles {
    uint8_t role[256] = {};
    constexpr CharRoles()
    {
        for (unsigned char c : std::string_view("'\"[-/")) role[c] |= 1;
        // These are the characters at which the scanner ends a Word: white space, ';' and the list
        // in Breaks. The two must change together, or the quick path finds other names than the
        // scanner.
        for (unsigned char c : std::string_view(" \t\r\n;><=(),/*:|.+-")) role[c] |= 2;
    }
    bool MayOpen(char c) const { return role[static_cast<unsigned char>(c)] & 1; }
    bool EndsName(char c) const { return role[static_cast<unsigned char>(c)] & 2; }
};
constexpr CharRoles kCharRoles;

// A text without strings, bracketed names or comments: there every colon starts a token.
bool IsPlainText(std::string_view sql)
{
    for (size_t i = 0; i < sql.size(); ++i) {
        if (!kCharRoles.MayOpen(sql[i])) continue;
        const char c = sql[i];
        if (c != '-' && c != '/') return false;
        // A single '-' or '/' is an operator, so "a - :b" stays plain and "a -- :b" does not.
        if (i + 1 < sql.size() && sql[i + 1] == (c == '-' ? '-' : '*')) return false;
    }
    return true;
}

// The names of a plain text: each colon's token runs up to the first character that ends a name,
// as the scanner reads it.
std::vector<std::string> PlainTextNames(std::string_view sql)
{
    std::vector<std::string> names;
    // The search resumes right after the colon, not after the name: in "::a" the first colon
    // yields nothing and the second yields a.
    for (size_t colon = sql.find(':'); colon != std::string_view::npos; colon = sql.find(':', colon + 1)) {
        size_t end = colon + 1;
        while (end < sql.size() && !kCharRoles.EndsName(sql[end])) ++end;
        if (end > colon + 1) names.emplace_back(sql.substr(colon + 1, end - colon - 1));
    }
    return names;
}

} // namespace

std::vector<std::string> FindSQLParamNames(std::string_view sql)
{
    // Every name starts with a colon: a text without one names none.
    if (sql.find(':') == std::string_view::npos) return {};
    if (IsPlainText(sql)) return PlainTextNames(sql);
    return ParamScanner(sql).Names();
}

// ---------------------------------------------------------------------------------------------
// TParam

void TParam::Set(Variant value, TFieldType dataType)
{
    value_ = std::move(value);
    DataType = dataType;
    // Set even for a null value: Bound tells that a value was given, not that there is one.
    Bound = true;
}

void TParam::Clear()
{
    // DataType and Bound stay as they were, so a parameter that was set remains bound, now to
    // null.
    value_ = Variant::Null();
}

std::string TParam::AsString() const { return VarToStr(value_); }

void TParam::SetText(std::string_view value, TFieldType dataType)
{
    value_.AssignString(value);
    DataType = dataType;
    Bound = true;
}

void TParam::SetAsString(const std::string& value) { SetText(value, ftString); }

int32_t TParam::AsInteger() const
{
    int64_t value = VarToInt64(value_);
    // Read as 64 bits first, so 2147483648 raises here instead of wrapping to a negative number.
    if (value < INT32_MIN || value > INT32_MAX) throw ERangeError("Range check error");
    return static_cast<int32_t>(value);
}

void TParam::SetAsInteger(int32_t value) { Set(value, ftInteger); }
void TParam::SetAsSmallInt(int16_t value) { Set(static_cast<int32_t>(value), ftSmallint); }
int64_t TParam::AsLargeInt() const { return VarToInt64(value_); }
void TParam::SetAsLargeInt(int64_t value) { Set(value, ftLargeint); }
double TParam::AsFloat() const { return VarToFloat(value_); }
void TParam::SetAsFloat(double value) { Set(value, ftFloat); }
void TParam::SetAsCurrency(double value) { Set(VariantCurrency{value}, ftCurrency); }
bool TParam::AsBoolean() const { return VarToBool(value_); }
void TParam::SetAsBoolean(bool value) { Set(value, ftBoolean); }
TDateTime TParam::AsDateTime() const { return VarToDateTime(value_); }
// The three date setters store the same VariantDate unchanged; only DataType tells a date or a
// time from a full timestamp.
void TParam::SetAsDateTime(TDateTime value) { Set(VariantDate{value}, ftDateTime); }
void TParam::SetAsDate(TDateTime value) { Set(VariantDate{value}, ftDate); }
void TParam::SetAsTime(TDateTime value) { Set(VariantDate{value}, ftTime); }
void TParam::SetAsMemo(const std::string& value) { SetText(value, ftMemo); }
void TParam::SetAsBlob(const std::string& value) { SetText(value, ftBlob); }

void TParam::SetValue(const Variant& value)
{
    // The first typed value fixes the type: an int32_t sets ftInteger, and a text set later still
    // leaves ftInteger. A null on an untyped parameter leaves ftUnknown, so the next value can
    // decide.
    Set(value, DataType == ftUnknown ? TypeOfValue(value, DataType) : DataType);
}

void TParam::Assign(const TParam& source)
{
    if (&source == this) return;
    Name = source.Name;
    DataType = source.DataType;
    ParamType = source.ParamType;
    Bound = source.Bound;
    value_ = source.value_;
}

void TParam::AssignField(const TField& field)
{
    Name = field.FieldName();
    // Null is tested before the blob case, so a null blob field passes on null and not a text.
    if (field.IsNull())
        AssignFieldValue(field, Variant::Null());
    else if (field.IsBlob())
        AssignFieldValue(field, field.AsString());
    else
        AssignFieldValue(field, field.Value());
}

void TParam::AssignFieldValue(const TField& field, const Variant& value)
{
    Set(value, field.DataType());
}

// ---------------------------------------------------------------------------------------------
// TParams

TParam& TParams::Items(int index) const
{
    if (index < 0 || index >= Count()) ListIndexError(index);
    return *items_[static_cast<size_t>(index)];
}

TParam& TParams::CreateParam(TFieldType dataType, const std::string& name, TParamType paramType)
{
    // Each parameter has its own allocation, so a returned reference survives growth of the list;
    // it ends when the parameter is removed or the list cleared. Equal names are accepted.
    items_.push_back(std::make_unique<TParam>(name, dataType, paramType));
    return *items_.back();
}

void TParams::AddParam(std::unique_ptr<TParam> param)
{
    if (param) items_.push_back(std::move(param));
}

void TParams::RemoveParam(TParam* param)
{
    // Destroys the parameter, so the caller's pointer is dead afterwards; one that is not in the
    // list changes nothing.
    items_.erase(std::remove_if(items_.begin(), items_.end(), [param](const auto& p) { return p.get() == param; }),
                 items_.end());
}

TParam* TParams::FindParam(std::string_view name) const
{
    // Most of the list is passed over on the first byte alone.
    for (const auto& param : items_)
        if (!AsciiFirstLettersDiffer(name, param->Name) && SameFieldName(param->Name, name)) return param.get();
    return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) const
{
    TParam* param = FindParam(name);
    if (!param) DatabaseErrorFmt(SParameterNotFound, {name});
    return *param;
}

void TParams::Clear()
{
    items_.clear();
}

void TParams::Assign(const TParams& source)
{
    // Without this check, clearing the list would also empty the source.
    if (&source == this) return;
    items_.clear();
    for (const auto& param : source.items_) {
        auto copy = std::make_unique<TParam>();
        copy->Assign(*param);
        items_.push_back(std::move(copy));
    }
}

void TParams::AssignValues(const TParams& source)
{
    for (const auto& param : source.items_)
        if (TParam* own = FindParam(param->Name)) {
            // Assign copies type, direction and Bound along with the name, so the own spelling is
            // put back afterwards. When the source repeats a name, its last parameter wins.
            const std::string name = own->Name;
            own->Assign(*param);
            own->Name = name;
        }
}

std::vector<std::string> TParams::ParseSQL(std::string_view sql, bool doCreate)
{
    std::vector<std::string> names;
    for (std::string& name : FindSQLParamNames(sql)) {
        // Names are compared as FindParam compares them, so of ":Id" and ":ID" only Id is kept, in
        // the spelling seen first.
        bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameFieldName(n, name); });
        if (!seen) names.push_back(std::move(name));
    }
    if (doCreate) {
        Clear();
        for (const std::string& name : names) CreateParam(ftUnknown, name, ptInput);
    }
    return names;
}

} // namespace tw
