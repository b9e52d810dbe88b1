// Expression functions: strings, CAST, dates, TOBLOB and LASTAUTOINC; aggregates with their
// DISTINCT tables; scalar, IN and EXISTS subqueries; the dataset-component factory and the
// helpers that rebuild subquery text.
#include "engine/sql/VellumExpressions.h"

#include "engine/storage/VellumDateUtils.h"
#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumTypes.h"
#include "platform/Collation.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>

namespace vellum {

using namespace BaseTypes;

// ---------------------------------------------------------------------------------------------
// Dataset components

namespace {

// Raw pointer that is never deleted here: whoever installs the factory keeps it alive while
// expression nodes may still call it.
std::atomic<TVellumExprDatasets*> g_datasets{nullptr};

// Function-local statics are built on first use, so the lock and the set work even when called
// during static initialisation in another translation unit.
std::mutex& ReservedNamesLock()
{
    static std::mutex lock;
    return lock;
}

// Names handed out and not yet released, stored in upper case so that two spellings differing only
// in case count as one. Touch the set only while holding ReservedNamesLock.
std::set<std::string>& ReservedNames()
{
    static std::set<std::string> names;
    return names;
}

// Throws when no factory is installed, so SetExprDatasets has to run before a LASTAUTOINC or
// subquery node is built and before a DISTINCT aggregate is reset. The acquire load pairs with the
// exchange there, so the factory is seen fully constructed.
TVellumExprDatasets& Datasets()
{
    TVellumExprDatasets* d = g_datasets.load(std::memory_order_acquire);
    if (!d) throw EVellumException(11382, "Nil pointer occured");
    return *d;
}

} // namespace

// Hands back the previous factory, which lets the caller restore or dispose of it. The swap does
// not wait for threads that have already loaded the old pointer.
TVellumExprDatasets* SetExprDatasets(TVellumExprDatasets* datasets)
{
    return g_datasets.exchange(datasets, std::memory_order_acq_rel);
}

TVellumExprDatasets* ExprDatasets()
{
    return g_datasets.load(std::memory_order_acquire);
}

// Tries generated names until one is neither reserved nor present as a table. The test and the
// insert share one lock; otherwise two threads could both find the same name free before either
// had created its table. The exists callback runs with that lock held, so it must not reserve or
// release names itself: std::mutex is not recursive.
std::string ReserveTemporaryTableName(TVellumExprDatasets& datasets, std::string_view prefix,
                                      const std::function<bool(const std::string&)>& exists)
{
    for (;;) {
        std::string name = datasets.MakeTableName(prefix);
        const std::string key = tw::AnsiUpperCase(name);
        std::lock_guard<std::mutex> lock(ReservedNamesLock());
        // Continue leaves the loop body, which drops the lock, so other threads get a turn between
        // attempts.
        if (ReservedNames().count(key) != 0) continue;
        if (exists(name)) continue;
        ReservedNames().insert(key);
        return name;
    }
}

// Folds the case the same way as the reservation did, or the entry would not be found. Releasing a
// name that is not reserved has no effect.
void ReleaseTemporaryTableName(const std::string& name)
{
    const std::string key = tw::AnsiUpperCase(name);
    std::lock_guard<std::mutex> lock(ReservedNamesLock());
    ReservedNames().erase(key);
}

// ---------------------------------------------------------------------------------------------
// Subquery text

std::string QuoteSQLString(std::string_view text)
{
    // An embedded quote is doubled, so it's becomes 'it''s'.
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    out += '\'';
    return out;
}

std::string QuoteSQLName(std::string_view name)
{
    // Only the closing bracket needs doubling, because it alone would end the name: a]b becomes
    // [a]]b].
    std::string out = "[";
    for (char c : name) {
        out += c;
        if (c == ']') out += ']';
    }
    out += ']';
    return out;
}

// Appends one token so that the joined text can be parsed again. Brackets, quotes and the
// parameter colon are put back, since token.Text is taken as the bare content. The tokens SELECT,
// a, a dot and the bracketed name b c give SELECT a.[b c]. Without a previous token the text is
// replaced rather than extended, and the token goes in as it stands.
void AppendSubQueryToken(std::string& text, const TToken& token, const TToken* previous)
{
    if (!previous) {
        text = token.Text;
        return;
    }
    // The lexer reads whatever follows a dot as the qualified name, blanks included, so
    // nothing is put between a dot and the next token.
    if (token.TokenType != tktDot && previous->TokenType != tktDot) text += ' ';
    switch (token.TokenType) {
    case tktBracketedString: text += QuoteSQLName(token.Text); break;
    case tktQuotedString: text += QuoteSQLString(token.Text); break;
    case tktParameter: text += ':'; text += token.Text; break;
    default: text += token.Text; break;
    }
}

// ---------------------------------------------------------------------------------------------
// Text helpers. ANSI text is UTF-8: lengths and positions count characters, never splitting
// one; wide text counts UTF-16 code units.

namespace {

bool IsAnsiTextType(uint8_t t)
{
    return t == CHAR || t == STRING || t == MEMO;
}

bool IsWideTextType(uint8_t t)
{
    return t == WIDECHAR || t == WIDESTRING || t == WIDEMEMO;
}

// UTF-8 bytes after the first of a character have the form 10xxxxxx. In C3 A9 (é), A9 & C0 is 80,
// a continuation, while C3 & C0 is C0, a start.
bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Counts the bytes that start a character, so the two bytes of é count as 1. The text is not
// checked for being well formed.
int32_t Utf8Length(std::string_view s)
{
    int32_t n = 0;
    for (char c : s)
        if (!IsContinuation(static_cast<unsigned char>(c))) ++n;
    return n;
}

// Byte offset of character index (0-based); the text's size when beyond its end.
size_t Utf8Offset(std::string_view s, int64_t index)
{
    size_t i = 0;
    int64_t seen = 0;
    while (i < s.size()) {
        if (!IsContinuation(static_cast<unsigned char>(s[i]))) {
            // The index is compared only at the start of a character, so the offset never lands
            // inside one. In "aéb" the bytes are 61 C3 A9 62, and index 2 gives offset 3.
            if (seen == index) return i;
            ++seen;
        }
        ++i;
    }
    return s.size();
}

// ANSI text is read under its own type; for everything else, wide text included, the variant is
// asked for a STRING.
std::string AnsiText(const TVellumVariant& v)
{
    std::string s;
    v.GetTypedValue(&s, IsAnsiTextType(v.DataType) ? v.DataType : STRING);
    return s;
}

std::u16string WideText(const TVellumVariant& v)
{
    std::u16string s;
    v.GetTypedValue(&s, IsWideTextType(v.DataType) ? v.DataType : WIDESTRING);
    return s;
}

// Stores text in the value's own text type; an empty text leaves the value NULL.
void StoreText(TVellumVariant& v, const std::string& s)
{
    if (s.empty()) {
        v.SetNull();
        return;
    }
    v.SetTypedValue(&s, v.DataType);
}

void StoreText(TVellumVariant& v, const std::u16string& s)
{
    if (s.empty()) {
        v.SetNull();
        return;
    }
    v.SetTypedValue(&s, v.DataType);
}

// Removes every code up to 32, so tabs and line breaks go as well as blanks. The cast to the
// unsigned type matters for UTF-8: bytes from 0x80 up can be negative as plain char and would
// otherwise compare as blanks. The right scan stops at b, so an all-blank text ends up empty,
// which StoreText then stores as NULL.
template <class S> S TrimText(const S& s, bool left, bool right)
{
    size_t b = 0, e = s.size();
    if (left)
        while (b < e && static_cast<uint32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[b])) <= 32) ++b;
    if (right)
        while (e > b && static_cast<uint32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[e - 1])) <= 32) --e;
    return s.substr(b, e - b);
}

// Retypes the value only when needed, so a node evaluated for row after row keeps its type from
// one call to the next.
void SetInteger(TVellumVariant& v, int32_t n)
{
    if (v.DataType != SIGNEDINT32) v.Clear(SIGNEDINT32);
    v.SetAsInteger(n);
}

void SetBoolean(TVellumVariant& v, bool b)
{
    if (v.DataType != LOGICAL) v.Clear(LOGICAL);
    v.SetAsBoolean(b);
}

// Characters of a text value (0 for NULL and for values that hold no text).
int32_t TextLength(const TVellumVariant& v)
{
    if (v.IsNull()) return 0;
    if (IsWideTextType(v.DataType)) return static_cast<int32_t>(WideText(v).size());
    if (IsAnsiTextType(v.DataType)) return Utf8Length(AnsiText(v));
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// String functions

void TVellumExprNodeStringFunction::TakeTextArgument()
{
    // Puts the first argument into the node's own Value as some kind of text. The cases that call
    // this can then tell wide from ANSI text by Value.DataType and treat whatever is not wide as
    // ANSI.
    Value.Assign(Children.at(0)->GetValue());
    if (!IsStringOrMemoBaseType(Value.DataType)) Value.SetDataType(STRING);
}

// Works on a local variant and leaves Value alone, so Substring can ask for the length before it
// loads the text.
int32_t TVellumExprNodeStringFunction::ArgumentLength()
{
    TVellumVariant arg;
    arg.Assign(Children.at(0)->GetValue());
    if (!IsStringOrMemoBaseType(arg.DataType)) arg.SetDataType(STRING);
    return TextLength(arg);
}

// Works out the result anew on each call and returns a reference to Value, so the next call on the
// same node overwrites what an earlier caller was given.
TVellumVariant& TVellumExprNodeStringFunction::GetValue()
{
    switch (OpCode) {
    case ExprOp::Concat:
        // A NULL part makes the whole text NULL, whichever side it stands on.
        TakeTextArgument();
        // Once Value is NULL nothing more is added to it, but the remaining parts are still
        // evaluated.
        for (size_t i = 1; i < Children.size(); ++i) {
            TVellumVariant& part = Children[i]->GetValue();
            if (part.IsNull())
                Value.SetNull();
            else if (!Value.IsNull())
                Value.Add(part);
        }
        break;
    case ExprOp::Upper:
    case ExprOp::Lower: {
        TakeTextArgument();
        if (Value.IsNull()) break;
        const bool upper = OpCode == ExprOp::Upper;
        if (IsWideTextType(Value.DataType)) {
            const std::u16string s = WideText(Value);
            StoreText(Value, upper ? tw::WideUpperCase(s) : tw::WideLowerCase(s));
        } else {
            const std::string s = AnsiText(Value);
            StoreText(Value, upper ? tw::AnsiUpperCase(s) : tw::AnsiLowerCase(s));
        }
        break;
    }
    case ExprOp::Trim:
    case ExprOp::LTrim:
    case ExprOp::RTrim: {
        TakeTextArgument();
        if (Value.IsNull()) break;
        // Plain Trim is neither RTrim nor LTrim, so both flags come out true; each of the other
        // two switches off the opposite side.
        const bool left = OpCode != ExprOp::RTrim, right = OpCode != ExprOp::LTrim;
        if (IsWideTextType(Value.DataType))
            StoreText(Value, TrimText(WideText(Value), left, right));
        else
            StoreText(Value, TrimText(AnsiText(Value), left, right));
        break;
    }
    case ExprOp::Length:
        // Value becomes an integer 0 before the argument is read, so if that read throws, no
        // length from an earlier row is left behind.
        SetInteger(Value, 0);
        SetInteger(Value, ArgumentLength());
        break;
    case ExprOp::Pos: {
        TVellumVariant& needleValue = Children.at(0)->GetValue();
        TVellumVariant& haystackValue = Children.at(1)->GetValue();
        // A NULL on either side gives 0, the same answer as not found, and not NULL.
        if (needleValue.IsNull() || haystackValue.IsNull()) {
            SetInteger(Value, 0);
            break;
        }
        int32_t position = 0;
        // The haystack's type decides how both texts are read, so the needle is brought to the
        // same encoding before the search.
        if (IsWideTextType(haystackValue.DataType)) {
            const std::u16string haystack = WideText(haystackValue);
            const std::u16string needle = WideText(needleValue);
            const size_t at = haystack.find(needle);
            if (at != std::u16string::npos) position = static_cast<int32_t>(at) + 1;
        } else {
            const std::string haystack = AnsiText(haystackValue);
            const std::string needle = AnsiText(needleValue);
            const size_t at = haystack.find(needle);
            // The search yields a byte offset, which has to be turned into a character position.
            // Looking for b in "éb" finds byte 2; the text before it holds 1 character, so the
            // position is 2.
            if (at != std::string::npos) position = Utf8Length(std::string_view(haystack).substr(0, at)) + 1;
        }
        SetInteger(Value, position);
        break;
    }
    case ExprOp::Substring: {
        // A start below 1 is moved to 1 without shortening the length: start 0 with length 3 on
        // hello gives hel. Both numbers are held in 64 bits so that start - 1 + length cannot
        // overflow.
        const int64_t start = std::max<int64_t>(1, Children.at(1)->GetValue().GetAsInteger());
        // Without a third argument the length of the whole text is used, which reaches the end
        // from any start.
        const int64_t length = Children.size() > 2 ? Children[2]->GetValue().GetAsInteger() : ArgumentLength();
        TakeTextArgument();
        if (Value.IsNull()) break;
        if (length <= 0) {
            Value.SetNull();
            break;
        }
        if (IsWideTextType(Value.DataType)) {
            const std::u16string s = WideText(Value);
            // Limits the start to the text's size because substr throws beyond it. At exactly the
            // size it returns an empty text, which is stored as NULL.
            const size_t from = static_cast<size_t>(std::min<int64_t>(start - 1, static_cast<int64_t>(s.size())));
            StoreText(Value, s.substr(from, static_cast<size_t>(length)));
        } else {
            const std::string s = AnsiText(Value);
            const size_t from = Utf8Offset(s, start - 1);
            // Both ends are looked up as characters and cut as bytes. For "aébc" with start 2 and
            // length 2, from is 1 and to is 4, which gives "éb". An end beyond the text becomes
            // its size.
            const size_t to = Utf8Offset(s, start - 1 + length);
            StoreText(Value, s.substr(from, to - from));
        }
        break;
    }
    default: UnknownOperator(30131);
    }
    return Value;
}

uint8_t TVellumExprNodeStringFunction::GetDataType()
{
    if (OpCode == ExprOp::Length || OpCode == ExprOp::Pos) return FieldTypes::Integer;
    return TVellumExprNode::GetDataType();
}

int32_t TVellumExprNodeStringFunction::GetDataSize()
{
    switch (OpCode) {
    case ExprOp::Concat: {
        // Room for every part: a part without a text size of its own (a number, a date) gets
        // the room a sum gives it.
        int32_t size = 0;
        for (auto& c : Children) {
            // Parts of size 20 and 0 give 20 + 255 = 275.
            const int32_t s = c->GetDataSize();
            size += s > 0 ? s : 255;
        }
        return size;
    }
    case ExprOp::Upper: case ExprOp::Lower: case ExprOp::Trim: case ExprOp::LTrim: case ExprOp::RTrim:
    case ExprOp::Substring:
        return Children.empty() ? 0 : Children[0]->GetDataSize();
    default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// CAST

TVellumExprNodeCast::TVellumExprNodeCast(TVellumExprNodePtr operand, uint8_t targetType)
    : TVellumExprNode(ExprOp::Cast, 0, 0, std::move(operand)), TargetType(targetType)
{
}

TVellumExprNodePtr TVellumExprNodeCast::Clone() const
{
    // The operand is passed as null here because only the target type belongs to this class; the
    // rest of the copy is left to Completed.
    return Completed(*this, std::make_unique<TVellumExprNodeCast>(nullptr, TargetType));
}

TVellumExprNodePtr TVellumExprNodeStringFunction::Clone() const
{
    return Completed(*this, std::make_unique<TVellumExprNodeStringFunction>(OpCode, CaseOption, PartialOption));
}

TVellumExprNodePtr TVellumExprNodeDateFunction::Clone() const
{
    // A node that holds a Formatter gives no copy, so callers must be ready for a null result.
    if (Formatter) return nullptr;
    return Completed(*this, std::make_unique<TVellumExprNodeDateFunction>(OpCode));
}

TVellumExprNodePtr TVellumExprNodeAggregated::Clone() const
{
    // The flag is copied but no DISTINCT table is opened, so a DISTINCT copy needs its own
    // ResetAggregate before it can take values.
    auto copy = std::make_unique<TVellumExprNodeAggregated>(OpCode);
    copy->Distinct = Distinct;
    return Completed(*this, std::move(copy));
}

TVellumVariant& TVellumExprNodeCast::GetValue()
{
    Value.Assign(Children.at(0)->GetValue());
    // TargetType is a field type, while variants work with base types, hence the mapping before
    // the conversion.
    Value.CastTo(GetBaseDataType(TargetType));
    return Value;
}

// ---------------------------------------------------------------------------------------------
// Date functions

TVellumExprNodeDateFunction::TVellumExprNodeDateFunction(uint8_t opCode)
    : TVellumExprNode(opCode, 0, 0)
{
}

// ToDate and ToString need this constructor: they use the Formatter, which the other constructor
// leaves null.
TVellumExprNodeDateFunction::TVellumExprNodeDateFunction(uint8_t opCode, std::string_view format,
                                                         TVellumExprNodePtr operand)
    : TVellumExprNode(opCode, 0, 0, std::move(operand)), Formatter(std::make_unique<TDateFormater>(format))
{
}

TVellumVariant& TVellumExprNodeDateFunction::GetValue()
{
    switch (OpCode) {
    // The clock is asked at each evaluation and nothing is kept, so two calls within one statement
    // may differ.
    case ExprOp::Now:
        if (Value.DataType != DATETIME) Value.Clear(DATETIME);
        Value.SetAsDateTime(tw::Now());
        break;
    case ExprOp::CurrentDate:
        if (Value.DataType != DATE) Value.Clear(DATE);
        Value.SetAsDate(tw::Date());
        break;
    case ExprOp::CurrentTime:
        if (Value.DataType != TIME) Value.Clear(TIME);
        Value.SetAsTime(tw::Time());
        break;
    case ExprOp::ToDate: {
        Value.Clear(DATETIME);
        TVellumVariant& arg = Children.at(0)->GetValue();
        if (arg.IsNull()) break;
        const TDateTime dt = Formatter->StrToDateTime(AnsiText(arg));
        double whole = 0;
        // A TDateTime holds days in its whole part and the time of day in its fraction: 45000.0
        // becomes a DATE, 0.25 a TIME (06:00) and 45000.5 stays a DATETIME. The fraction is tested
        // first, so 0 counts as a date.
        const double fraction = std::modf(dt, &whole);
        // A text without a date part gives a time, one without a time of day a date.
        if (fraction == 0) {
            Value.Clear(DATE);
            Value.SetAsDate(dt);
        } else if (whole == 0) {
            Value.Clear(TIME);
            Value.SetAsTime(dt);
        } else {
            Value.SetAsDateTime(dt);
        }
        break;
    }
    case ExprOp::ToString: {
        Value.SetNull();
        TVellumVariant& arg = Children.at(0)->GetValue();
        if (arg.IsNull()) break;
        if (Value.DataType != STRING) Value.Clear(STRING);
        StoreText(Value, Formatter->DateTimeToStr(arg.GetAsDateTime()));
        break;
    }
    default: UnknownOperator(30130);
    }
    return Value;
}

uint8_t TVellumExprNodeDateFunction::GetDataType()
{
    switch (OpCode) {
    case ExprOp::Now: case ExprOp::CurrentDate: case ExprOp::CurrentTime: case ExprOp::ToDate:
        return FieldTypes::DateTime;
    case ExprOp::ToString: return FieldTypes::Varchar;
    default: UnknownOperator(30287);
    }
}

int32_t TVellumExprNodeDateFunction::GetDataSize()
{
    return OpCode == ExprOp::ToString && Formatter ? Formatter->GetTextLength() : 0;
}

// ---------------------------------------------------------------------------------------------
// TOBLOB

TVellumExprNodeBLOBFunction::TVellumExprNodeBLOBFunction(uint8_t opCode, int32_t format, std::string_view text)
    : TVellumExprNode(opCode, 0, 0)
{
    // The text is decoded once, while the node is built, so malformed input fails here and not in
    // the middle of reading rows; GetValue only returns the stored result. Any format other than
    // FormatHex is taken as MIME64.
    TVellumBlock block;
    block.p = format == FormatHex ? HexTextToBinary(text) : MIME64TextToBinary(text);
    if (!block.p)
        throw EVellumException(11344, "Error - cannot convert BLOB value \"%s\", format = %d",
                               {std::string(text), format});
    // The decoded bytes and the closing zero every BLOB value carries: without it the last byte
    // would be taken for the zero.
    const int64_t size = MemoryManager().GetMemSize(block.p);
    // Built from pointer and size, so zero bytes inside the data do not cut it short.
    std::string bytes(static_cast<const char*>(block.p), static_cast<size_t>(size));
    Value.Clear(BLOB);
    Value.SetTypedValue(&bytes, BLOB);
}

TVellumVariant& TVellumExprNodeBLOBFunction::GetValue()
{
    if (OpCode != ExprOp::ToBlob) UnknownOperator(11343);
    return Value;
}

// ---------------------------------------------------------------------------------------------
// LASTAUTOINC

TVellumExprNodeSystem::TVellumExprNodeSystem(uint8_t opCode, std::string databaseName, std::string sessionName,
                                             bool inMemory, std::string fieldName, std::string tableName)
    : TVellumExprNode(opCode, 0, 0), SessionName(std::move(sessionName)), DatabaseName(std::move(databaseName)),
      TableName(std::move(tableName)), FieldName(std::move(fieldName)), InMemory(inMemory ? 1 : 0)
{
    // The table is opened here and stays open until the destructor, so GetValue needs no opening
    // of its own. The location and mode are set before Open.
    Table = Datasets().CreateTable();
    Table->SetDatabaseName(DatabaseName);
    Table->SetSessionName(SessionName);
    Table->SetTableName(TableName);
    Table->SetInMemory(InMemory != 0);
    Table->SetReadOnly(true);
    Table->Open();
    // Checks the field name up front and keeps the field's type in FieldType.
    if (!Table->FindFieldType(FieldName, FieldType))
        throw EVellumException(30337, "Field '%s' not found", {FieldName});
}

TVellumExprNodeSystem::~TVellumExprNodeSystem()
{
    if (!Table) return;
    // An exception leaving a destructor would end the program, so a failing Close is swallowed.
    try {
        Table->Close();
    } catch (...) {
    }
}

TVellumVariant& TVellumExprNodeSystem::GetValue()
{
    if (OpCode != ExprOp::LastAutoinc) UnknownOperator(30338);
    if (Value.DataType != SIGNEDINT64) Value.Clear(SIGNEDINT64);
    // Read from the table at each evaluation; the node keeps no counter of its own.
    Value.SetAsLargeInt(Table->GetLastAutoincByName(FieldName));
    return Value;
}

// ---------------------------------------------------------------------------------------------
// Aggregates

TVellumExprNodeAggregated::TVellumExprNodeAggregated(uint8_t opCode) : TVellumExprNode(opCode, 0, 0) {}

TVellumExprNodeAggregated::TVellumExprNodeAggregated(uint8_t opCode, TVellumExprNodePtr argument, bool distinct)
    : TVellumExprNode(opCode, 0, 0, std::move(argument)), Distinct(distinct ? 1 : 0)
{
}

TVellumExprNodeAggregated::~TVellumExprNodeAggregated()
{
    FreeDistinctTable();
}

// Serves both the destructor and ResetAggregate, and does nothing when there is no table and no
// name. Errors are dropped because neither caller could act on them.
void TVellumExprNodeAggregated::FreeDistinctTable() noexcept
{
    if (DistinctTable) {
        try {
            DistinctTable->Close();
        } catch (...) {
        }
        DistinctTable.reset();
    }
    // The name is given back only once its table is gone.
    if (!DistinctTableName.empty()) {
        try {
            ReleaseTemporaryTableName(DistinctTableName);
        } catch (...) {
        }
        DistinctTableName.clear();
    }
}

// Starts a new group. The order is ResetAggregate, then AccumulateAggregate for each row, then
// GetValue. For DISTINCT the table of the previous group is dropped and an empty one created, so
// values seen in one group do not hide those of the next.
void TVellumExprNodeAggregated::ResetAggregate()
{
    Count = 0;
    Value.SetNull();
    if (OpCode == ExprOp::Avg) Sum.SetNull();
    if (!Distinct) return;
    if (Children.empty()) throw EVellumException(11338, "Error - no children in expression node");

    FreeDistinctTable();
    TVellumExprDatasets& datasets = Datasets();
    std::unique_ptr<TVellumExprTable> table = datasets.CreateTable();
    table->SetTemporary(true);
    // The callback probes through the table object that is about to be created, and it runs while
    // the reservation lock is held.
    std::string name = ReserveTemporaryTableName(datasets, "TEMPORARY_TABLE_", [&](const std::string& candidate) {
        table->SetTableName(candidate);
        return table->Exists();
    });
    try {
        table->SetTableName(name);
        table->ClearDefinitions();
        table->AddFieldDef("Expr", Children[0]->GetDataType(), Children[0]->GetDataSize());
        // IsNewDistinctValue looks values up by key, which is why the single field is indexed and
        // the index selected before Open.
        table->AddIndexDef("Index", "Expr");
        table->CreateTable();
        table->SetIndexName("Index");
        table->Open();
    } catch (...) {
        // The table goes before its name is released, so nobody can be given the name while the
        // object still exists.
        table.reset();
        ReleaseTemporaryTableName(name);
        throw;
    }
    // The members are set only after everything has succeeded, so they are either both filled or
    // both empty.
    DistinctTable = std::move(table);
    DistinctTableName = std::move(name);
}

// Asking also records the value, so call this at most once per row. The values 5, 5, 7 answer
// true, false, true. Callers drop NULLs beforehand, so none are stored.
bool TVellumExprNodeAggregated::IsNewDistinctValue(const TVellumVariant& value)
{
    if (!DistinctTable) throw EVellumException(11338, "Error - no children in expression node");
    if (!DistinctTable->IsEmpty()) {
        DistinctTable->SetKey();
        DistinctTable->SetFieldValue(value, 0);
        if (DistinctTable->GotoKey()) return false;
    }
    DistinctTable->Insert();
    DistinctTable->SetFieldValue(value, 0);
    DistinctTable->Post();
    return true;
}

// Shared by SUM, whose total is Value, and AVG, whose total is Sum. The type is checked before the
// DISTINCT lookup, so an unsuitable value never reaches the table. Adding 5, 5, 7 gives 17, or 12
// with DISTINCT. The code and name serve only the error message.
void TVellumExprNodeAggregated::AddNumeric(TVellumVariant& total, const TVellumVariant& value, int32_t code,
                                           const char* name)
{
    if (!IsNumericBaseType(value.DataType))
        throw EVellumException(code, "Not numeric argument in numeric operator '%s'", {name});
    if (Distinct && !IsNewDistinctValue(value)) return;
    if (total.IsNull()) {
        // Integers add up in 64 bits, whatever the width of the column.
        total.Assign(value);
        // The range test treats every type code from SIGNEDINT8 to UNSIGNEDINT32 as a narrower
        // integer, so it depends on how those constants are ordered.
        if (value.DataType >= SIGNEDINT8 && value.DataType <= UNSIGNEDINT32) total.CastTo(SIGNEDINT64);
    } else {
        total.Add(value);
    }
    // Reached only by values that went into the total, so NULLs and dropped duplicates do not
    // lower the average.
    if (OpCode == ExprOp::Avg) ++Count;
}

void TVellumExprNodeAggregated::AccumulateAggregate()
{
    // Handled before the check for children, because COUNT(*) has no argument and counts rows
    // whatever they hold.
    if (OpCode == ExprOp::CountStar) {
        ++Count;
        return;
    }
    if (Children.empty()) throw EVellumException(11338, "Error - no children in expression node");
    TVellumVariant value;
    value.Assign(Children[0]->GetValue());
    switch (OpCode) {
    case ExprOp::Sum:
        if (!value.IsNull()) AddNumeric(Value, value, 30132, "SUM");
        break;
    case ExprOp::Avg:
        if (!value.IsNull()) AddNumeric(Sum, value, 30133, "AVG");
        break;
    case ExprOp::Min:
    case ExprOp::Max: {
        // While there is no result yet the next value is taken as it is, even a NULL. After that
        // NULLs are skipped, so they never replace a real value. DISTINCT is not consulted, since
        // repeats cannot change a minimum or maximum.
        if (Value.IsNull()) {
            Value.Assign(value);
            break;
        }
        if (value.IsNull()) break;
        const uint8_t r = value.Compare(Value, true, true, false);
        // Only a strict less or greater replaces the result, so among equal values the first one
        // stays. For Min, 7, 3, 5 goes from 7 to 3 and remains there.
        if (r == (OpCode == ExprOp::Min ? crLess : crGreater)) Value.Assign(value);
        break;
    }
    case ExprOp::Count:
        if (value.IsNull()) break;
        if (Distinct && !IsNewDistinctValue(value)) break;
        ++Count;
        break;
    default: UnknownOperator(30134);
    }
}

TVellumVariant& TVellumExprNodeAggregated::GetValue()
{
    switch (OpCode) {
    case ExprOp::Avg:
        if (Sum.IsNull() || Count == 0) {
            Value.SetNull();
        } else {
            // The total stays in Sum and the division happens in Value, so calling GetValue again,
            // or adding more rows afterwards, does not divide twice.
            Value.Assign(Sum);
            TVellumVariant divisor;
            divisor.SetAsDouble(static_cast<double>(Count));
            Value.Divide(divisor);
        }
        break;
    case ExprOp::Count:
    case ExprOp::CountStar:
        SetInteger(Value, Count);
        break;
    // Sum, Min and Max have built their result in Value already. Over no rows they stay NULL,
    // while the counts give 0.
    default:
        break;
    }
    return Value;
}

int32_t TVellumExprNodeAggregated::GetDataSize()
{
    // The result is one of the argument's own values, so it needs the argument's room.
    if ((OpCode == ExprOp::Min || OpCode == ExprOp::Max) && !Children.empty()) return Children[0]->GetDataSize();
    return TVellumExprNode::GetDataSize();
}

uint8_t TVellumExprNodeAggregated::GetDataType()
{
    switch (OpCode) {
    case ExprOp::Sum: {
        const uint8_t t = TVellumExprNode::GetDataType();
        if (t == FieldTypes::Single || t == FieldTypes::Double || t == FieldTypes::Extended ||
            t == FieldTypes::Currency)
            return t;
        // Matches AddNumeric, which widens integer totals to 64 bits; only the floating and
        // currency types above keep their own type.
        return FieldTypes::LargeInt;
    }
    case ExprOp::Avg: return FieldTypes::Double;
    case ExprOp::Count:
    case ExprOp::CountStar: return FieldTypes::Integer;
    default: return TVellumExprNode::GetDataType();
    }
}

// ---------------------------------------------------------------------------------------------
// Subqueries

TVellumExprNodeSubQuery::TVellumExprNodeSubQuery(const std::string& sqlText, TVellumExprNodePtr operand,
                                                 bool negated, const std::string& sessionName,
                                                 const std::string& databaseName, bool inMemory,
                                                 const TVellumSQLParams* params)
    : Negated(negated ? 1 : 0)
{
    Query = Datasets().CreateQuery();
    Query->SetSQLText(sqlText);
    Query->SetDatabaseName(databaseName);
    Query->SetSessionName(sessionName);
    Query->SetInMemory(inMemory);
    // Prepared before the parameters are filled, because their count and names are then asked from
    // the query. Matching is by name, and a parameter the outer statement does not have is left
    // unset.
    Query->Prepare();
    if (params) {
        const int32_t n = Query->ParamCount();
        for (int32_t i = 0; i < n; ++i)
            if (const TVellumSQLParam* p = params->FindParam(Query->ParamName(i))) Query->SetParamValue(i, *p);
    }
    if (operand) {
        // The raw pointer is taken before the move: AddChild becomes the owner, and Operand stays
        // usable as long as that child remains in the node.
        Operand = operand.get();
        AddChild(std::move(operand));
    }
}

TVellumExprNodeSubQuery::~TVellumExprNodeSubQuery()
{
    CloseQuietly();
}

// Swallows errors because it runs in the destructor and inside catch blocks, where a second
// exception would end the program or hide the first one.
void TVellumExprNodeSubQuery::CloseQuietly() noexcept
{
    if (!Query) return;
    try {
        Query->Close();
    } catch (...) {
    }
}

// Runs the subquery ahead of time without letting an error out. The error is kept in Failure and
// thrown by the first GetValue that needs the result, and by each one after it.
void TVellumExprNodeSubQuery::RunEarly() noexcept
{
    try {
        GetValue();
    } catch (...) {
        Failure = std::current_exception();
    }
}

void TVellumExprNodeSubQuery::RaiseFailure() const
{
    if (Failure) std::rethrow_exception(Failure);
}

TVellumVariant& TVellumExprNodeSubQuery::GetValue()
{
    RaiseFailure();
    // The query runs once and its value serves all later calls. This test must come before the one
    // on Query, which is gone after a successful run.
    if (Evaluated) return Value;
    if (!Query) throw EVellumException(11382, "Nil pointer occured");
    try {
        Query->Open();
        const int32_t n = Query->RecordCount();
        // No rows is an error here, not a NULL result, and more than one row is refused as well.
        if (n <= 0) throw EVellumException(10848, "Subquery returns no rows");
        if (n > 1) throw EVellumException(10849, "Subquery returns multiple rows");
        Query->GetFieldValue(Value, 0);
        Query->Close();
    } catch (...) {
        // Evaluated stays 0, so a failure outside RunEarly is not remembered and the next call
        // opens the query again.
        CloseQuietly();
        Value.SetNull();
        throw;
    }
    Query.reset();
    Evaluated = 1;
    return Value;
}

// Only opens the query, because the answer depends on the operand's value at each evaluation.
// Evaluated therefore means here that the rows are open, not that a result is ready.
void TVellumExprNodeSubQueryIN::RunEarly() noexcept
{
    try {
        if (!Query) throw EVellumException(11382, "Nil pointer occured");
        Query->Open();
        Evaluated = 1;
    } catch (...) {
        CloseQuietly();
        Failure = std::current_exception();
    }
}

TVellumVariant& TVellumExprNodeSubQueryIN::GetValue()
{
    RaiseFailure();
    if (!Query) throw EVellumException(11382, "Nil pointer occured");
    if (!Evaluated) {
        try {
            Query->Open();
        } catch (...) {
            CloseQuietly();
            throw;
        }
        Evaluated = 1;
    }
    const std::string field = Query->FieldName(0);
    if (!Operand) throw EVellumException(10850, "Error parsing subquery with IN - no argumnet passed");
    TVellumVariant& v = Operand->GetValue();
    // The search is repeated at each call against the open rows, which is why Query is kept here
    // while the other two subquery kinds release it. A NULL operand is looked up as a null
    // variant, and the outcome is always true or false.
    const bool found = Query->Locate(field, v.IsNull() ? tw::Variant::Null() : v.GetAsVariant());
    SetBoolean(Value, Negated ? !found : found);
    return Value;
}

TVellumVariant& TVellumExprNodeSubQueryExists::GetValue()
{
    RaiseFailure();
    if (Evaluated) return Value;
    if (!Query) throw EVellumException(11382, "Nil pointer occured");
    try {
        Query->Open();
        // One look at the end-of-data flag right after opening is enough, so the rows are neither
        // counted nor read.
        const bool hasRow = !Query->Eof();
        Query->Close();
        SetBoolean(Value, Negated ? !hasRow : hasRow);
    } catch (...) {
        CloseQuietly();
        Value.SetNull();
        throw;
    }
    // From here on the cached boolean answers, and the early return on Evaluated keeps later calls
    // away from the released query.
    Query.reset();
    Evaluated = 1;
    return Value;
}

} // namespace vellum
