// The data-definition statements (CREATE, DROP, ALTER and RENAME TABLE, CREATE and DROP INDEX)
// and the transaction statements: their parsers, and their runs through a table component.
#include "engine/sql/VellumSQLProcessor.h"

#include "engine/sql/VellumExprParser.h"
#include "engine/storage/VellumBase.h"
#include "engine/storage/VellumCompression.h"
#include "engine/storage/VellumConst.h"
#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumTypes.h"

#include <charconv>
#include <climits>
#include <functional>
#include <string_view>

namespace vellum {

namespace {

using namespace sql_messages;

constexpr const char* kNullExpected = "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d";
constexpr const char* kActionExpected = "ADD, DROP or ALTER keyword expected, but '%s' found at line %d, column %d";

// Table names: bare, bracketed or a reserved word.
constexpr TTokenTypes kTableNameTypes{tktString, tktBracketedString, tktReservedWord};
// Names after MEMORY, index names, field names of a column list.
constexpr TTokenTypes kNameTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord};
// What may follow a column option.
constexpr TTokenTypes kOptionFollowers{tktString,       tktQuotedString,     tktBracketedString,
                                       tktReservedWord, tktRightParenthesis, tktComma};

bool Is(const TToken& token, TTokenType type) { return token.TokenType == type; }
bool AtEnd(const TToken& token) { return token.TokenType == tktNone; }

// The whole text must be one number: "12x" stops the conversion before the end and gives ok =
// false, as does an empty text. A number too large for 64 bits also fails and leaves value at 0,
// so callers must test ok before using the result. std::from_chars takes a leading "-" but no
// leading "+".
int64_t ToInt64(const std::string& text, bool& ok)
{
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    ok = ec == std::errc() && ptr == end;
    return value;
}

// ASC, DESC, CASE or NOCASE: sets the column's flag and says whether the token was one of them.
bool SetKeyColumnOption(const TToken& token, TVellumIndexField& field)
{
    // When options contradict each other the last one wins, because each match overwrites the
    // flag: ASC DESC ends with Descending = 1.
    if (IsWord(token, "ASC") || IsWord(token, "DESC"))
        field.Descending = IsWord(token, "DESC") ? 1 : 0;
    else if (IsWord(token, "CASE") || IsWord(token, "NOCASE"))
        field.NoCase = IsWord(token, "NOCASE") ? 1 : 0;
    else
        return false;
    return true;
}

// Runs change on the table opened for exclusive use, then closes it. The index statements open
// a missing table as new only when they name it with MEMORY.
void ChangeIndexes(TVellumQueryService* query, const std::string& tableName, uint8_t memoryKeyword,
                   const std::function<void(TVellumTableService&)>& change)
{
    // The component lives only for this call. If Open or change throws, Close is skipped and the
    // unique_ptr destroys the component during unwinding.
    std::unique_ptr<TVellumTableService> table = MakeTableComponent(query, tableName, memoryKeyword != 0);
    // Exclusive use has to be set before Open, since it governs how the table is opened.
    table->SetExclusive(1);
    table->Open();
    change(*table);
    table->Close();
}

// The given attributes of a parsed column onto a field definition of the table.
void CopyColumnDef(const TSQLFieldDef& source, TVellumAdvFieldDef& target)
{
    target.Name = source.Name;
    if (source.TypeGiven) target.DataType = source.FieldType;
    if (source.SizeGiven) target.Size = source.Size;
    if (source.NullGiven) target.Required = source.NotNull != 0;
    if (source.IncrementGiven) target.AutoincIncrement = source.Increment;
    if (source.InitialValueGiven) target.AutoincInitialValue = source.InitialValue;
    if (source.SequenceMinGiven) target.AutoincMinValue = source.SequenceMin;
    if (source.SequenceMaxGiven) target.AutoincMaxValue = source.SequenceMax;
    if (source.CycledGiven) target.AutoincCycled = source.Cycled != 0;
    if (source.BlobBlockSizeGiven) target.BlobBlockSize = source.BlobBlockSize;
    if (source.BlobCompressionAlgorithmGiven) target.BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
    if (source.BlobCompressionModeGiven) target.BlobCompressionMode = source.BlobCompressionMode;
    // DefaultGiven is also set for DEFAULT NULL, with a cleared value, so that form overwrites an
    // existing default instead of keeping it.
    if (source.DefaultGiven) target.DefaultValue.Assign(source.DefaultValue, true);
    if (source.MinValueGiven) target.MinValue.Assign(source.MinValue, true);
    if (source.MaxValueGiven) target.MaxValue.Assign(source.MaxValue, true);
}

// Both lists count, because CREATE TABLE collects its new indexes in IndexDefs and ALTER TABLE in
// RestructureIndexDefs. Looking in one alone would miss names handed out earlier in the same
// statement.
bool HasIndexNamed(TVellumTableService& table, const std::string& name)
{
    return table.IndexDefs().IndexOf(name) >= 0 || table.RestructureIndexDefs().IndexOf(name) >= 0;
}

// prefix plus a random number, drawn again while the table has an index of that name.
std::string UniqueIndexName(TVellumTableService& table, const std::string& prefix)
{
    std::string name;
    do name = MakeUniqueName(prefix);
    while (HasIndexNamed(table, name));
    return name;
}


// Joins the names whose flag is set, or all of them when flag is null. With a NOCASE, b DESC and c
// NOCASE and the separator ';', null gives "a;b;c", NoCase gives "a;c" and Descending gives "b".
// When no field qualifies the result is empty.
std::string JoinNames(const std::vector<TVellumIndexField>& fields, char separator, uint8_t TVellumIndexField::*flag)
{
    std::string joined;
    for (const TVellumIndexField& field : fields) {
        if (flag && !(field.*flag)) continue;
        // Tests the text built so far, not the position in the list, because leading fields may
        // have been skipped; otherwise "b" alone would come out as ";b".
        if (!joined.empty()) joined += separator;
        joined += field.Name;
    }
    return joined;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Column definitions

TSQLFieldDef* TSQLFieldDefs::Add()
{
    items_.push_back(std::make_unique<TSQLFieldDef>());
    return items_.back().get();
}

// The table statements' parsers call this last, with the token after their own grammar current, so
// that leftover text is refused instead of ignored.
void TVellumDDLTableManipulation::Parse() { CheckEndOfStatement(30246); }

std::unique_ptr<TVellumTableService> TVellumDDLTableManipulation::MakeTable() const
{
    // Without a query, as a query in memory would.
    return MakeTableComponent(Query, TableName, MemoryKeyword || !Query || Query->GetInMemory());
}

// Expects the name, or MEMORY before it, as the current token and leaves the token after the name
// current. A quoted name is accepted only after MEMORY, because the first check uses the narrower
// set of types.
void TVellumDDLTableManipulation::ParseTableName()
{
    if (!kTableNameTypes.Contains(Token->TokenType)) RefuseToken(*Token, 30230, kTableNameExpected);
    // MEMORY passes the check above as a reserved word, so it has to be recognised here before the
    // text is taken for the name.
    if (IsReservedWord(*Token, Word::MEMORY)) {
        MemoryKeyword = 1;
        ExpectNextToken(kNameTypes, 30231, kTableNameExpected);
    }
    TableName = Token->Text;
    ReadNextToken();
}

// Starts on "(" and ends on ")", which the caller must step past. At the top of each pass the
// current token is the "(" or "," before an item, and reading the next token moves onto the item
// itself. An empty list "()" is refused, because ")" is not a name.
void TVellumDDLTableManipulation::ParseColumnList()
{
    if (!Is(*Token, tktLeftParenthesis)) RefuseExpectedToken(*Token, 30226, "(");
    while (!Is(*Token, tktRightParenthesis)) {
        ExpectNextToken(kNameTypes, 30227, kFieldNameExpected);
        // A column cannot be called PRIMARY or FOREIGN here: either word at the start of an item
        // begins a table key, even when it is quoted or bracketed.
        if (IsWord(*Token, "PRIMARY") || IsWord(*Token, "FOREIGN")) {
            if (IsWord(*Token, "PRIMARY"))
                ParseTablePrimaryKey();
            else
                ParseTableForeignKey();
            // Nothing may stand between a table key and the next item.
            if (!Is(*Token, tktComma) && !Is(*Token, tktRightParenthesis)) RefuseToken(*Token, 30229, kCloseOrComma);
            // The key parsers have already moved to the comma or the closing parenthesis, so the
            // loop condition can decide at once whether another item follows.
            continue;
        }
        // The definition joins FieldDefs before its type is read. The type must then be parsed
        // before the options, because DEFAULT and the range bounds are cast to it.
        TSQLFieldDef& def = *FieldDefs.Add();
        def.Name = Token->Text;
        ExpectNextToken(kTableNameTypes, 30228, "Field type expected, but '%s' found at line %d, column %d");
        ParseColumnType(def);
        ParseColumnOptions(def);
    }
}

// Leaves the number itself as the current token, so callers still have to read on. The sign is put
// in front of the digits before conversion: "-" and "9223372036854775808" join to the smallest
// 64-bit value, whose digits alone would overflow. A "+" is dropped, since ToInt64 does not take
// one.
int64_t TVellumDDLTableManipulation::ParseInt64()
{
    // A sign is a token of its own: "-5" arrives as "-" and 5.
    ExpectNextToken({tktInt, tktString}, 30292, kIntegerExpected);
    std::string text;
    if (Is(*Token, tktString)) {
        if (Token->Text != "-" && Token->Text != "+") RefuseToken(*Token, 30292, kIntegerExpected);
        if (Token->Text == "-") text = "-";
        ExpectNextToken({tktInt}, 30292, kIntegerExpected);
    }
    text += Token->Text;
    bool ok = false;
    const int64_t value = ToInt64(text, ok);
    if (!ok) RefuseToken(*Token, 30291, kIntegerExpected);
    return value;
}

// Starts on the type name and leaves the token after the whole type current, past any parentheses.
// String and byte types must have a size in parentheses, auto-increment types may have a list of
// sequence options, and for other types an opening parenthesis is left to the caller.
void TVellumDDLTableManipulation::ParseColumnType(TSQLFieldDef& def)
{
    def.FieldType = GetFieldTypeBySQLName(Token->Text);
    if (def.FieldType == FieldTypes::None)
        throw EVellumException(30232, "Unknown field type '%s' at line %d, column %d",
                               {Token->Text, Token->Line, Token->Column});
    def.TypeGiven = 1;

    if (IsStringType(def.FieldType) || IsBytesFieldType(def.FieldType)) {
        ExpectNextToken({tktLeftParenthesis}, 30233, kOpenExpected);
        constexpr const char* kSizeExpected = "Decimal constant expected, but '%s' found at line %d, column %d";
        ExpectNextToken({tktInt}, 30235, kSizeExpected);
        bool ok = false;
        const int64_t size = ToInt64(Token->Text, ok);
        // The limit is tested on the 64-bit value, before the cast below narrows it: 2147483647
        // passes and 2147483648 is refused. A negative size never gets here, because its "-" is a
        // token of its own and not a tktInt.
        if (!ok || size > INT32_MAX) RefuseToken(*Token, 30235, kSizeExpected);
        def.Size = static_cast<int32_t>(size);
        def.SizeGiven = 1;
        ExpectNextToken({tktRightParenthesis}, 30236, kCloseOrComma);
        ReadNextToken();
        return;
    }
    // SizeGiven stays unset, so CopyColumnDef does not carry this zero over to the table.
    def.Size = 0;
    ReadNextToken();
    if (!IsAutoincType(def.FieldType) || !Is(*Token, tktLeftParenthesis)) return;

    // The sequence options, and for AUTOINC the integer type of its counter.
    for (;;) {
        // Every branch below leaves the last token of its option current, and this read moves on
        // to the next one. Reaching the end of the text before ")" is an error.
        if (!ReadNextToken()) RaiseSQLEnd(30290, *Token);
        if (Is(*Token, tktRightParenthesis)) break;
        // Commas are merely skipped, so the options may be separated by commas or by blanks alone.
        if (Is(*Token, tktComma)) continue;
        if (IsWord(*Token, "INCREMENT")) {
            def.Increment = ParseInt64();
            def.IncrementGiven = 1;
        } else if (IsWord(*Token, "INITIALVALUE")) {
            def.InitialValue = ParseInt64();
            def.InitialValueGiven = 1;
        } else if (IsWord(*Token, "MINVALUE")) {
            def.SequenceMin = ParseInt64();
            def.SequenceMinGiven = 1;
        } else if (IsWord(*Token, "MAXVALUE")) {
            def.SequenceMax = ParseInt64();
            def.SequenceMaxGiven = 1;
        } else if (IsWord(*Token, "NOMINVALUE")) {
            def.SequenceMin = 0;
            def.SequenceMinGiven = 1;
        } else if (IsWord(*Token, "NOMAXVALUE")) {
            // Having no upper limit is stored as the largest 64-bit value with its flag set, so
            // that ALTER TABLE replaces an earlier limit instead of leaving it.
            def.SequenceMax = INT64_MAX;
            def.SequenceMaxGiven = 1;
        } else if (IsWord(*Token, "CYCLED") || IsWord(*Token, "NOCYCLED")) {
            def.Cycled = IsWord(*Token, "CYCLED") ? 1 : 0;
            // With the flag set, NOCYCLED switches cycling off on an existing column, whereas
            // leaving the option out keeps the column's setting.
            def.CycledGiven = 1;
        } else if (def.FieldType != FieldTypes::AutoInc) {
            // An integer type name is accepted only while the column is still plain AutoInc. Once
            // one such as LargeInt has turned it into AutoIncLargeInt, a second type name ends up
            // here and is refused.
            RefuseToken(*Token, 30294, kUnexpectedToken);
        } else {
            // Maps a plain integer type to the auto-increment type that counts in it. The default
            // branch lets through names that already stand for an auto-increment type and refuses
            // the rest, including names that are no type at all.
            switch (const uint8_t named = GetFieldTypeBySQLName(Token->Text)) {
            case FieldTypes::ShortInt: def.FieldType = FieldTypes::AutoIncShortInt; break;
            case FieldTypes::SmallInt: def.FieldType = FieldTypes::AutoIncSmallInt; break;
            case FieldTypes::Integer: def.FieldType = FieldTypes::AutoInc; break;
            case FieldTypes::LargeInt: def.FieldType = FieldTypes::AutoIncLargeInt; break;
            case FieldTypes::Byte: def.FieldType = FieldTypes::AutoIncByte; break;
            case FieldTypes::Word: def.FieldType = FieldTypes::AutoIncWord; break;
            case FieldTypes::Cardinal: def.FieldType = FieldTypes::AutoIncCardinal; break;
            default:
                if (!IsAutoincType(named)) RefuseToken(*Token, 30295, "Unsupported Autoinc DataType (%s) found at line %d, column %d");
                def.FieldType = named;
            }
        }
    }
    ReadNextToken();
}

// Runs from the token after the type up to the comma or parenthesis that ends the column. Options
// come in two kinds: those that have already moved past themselves continue the loop, and the
// others fall through to the read at the bottom. A new option must follow one of these two ways,
// or a token is skipped or read twice.
void TVellumDDLTableManipulation::ParseColumnOptions(TSQLFieldDef& def)
{
    while (!AtEnd(*Token) && !Is(*Token, tktRightParenthesis) && !Is(*Token, tktComma)) {
        // These leave the token after them current.
        if (IsWord(*Token, "DEFAULT")) {
            ParseDefault(def);
            continue;
        }
        if (IsWord(*Token, "MINVALUE") || IsWord(*Token, "MAXVALUE")) {
            const bool min = IsWord(*Token, "MINVALUE");
            // The bound is picked by reference, so one parser fills either end. The flag is set
            // only after parsing has succeeded.
            ParseRangeBound(def, min ? def.MinValue : def.MaxValue);
            (min ? def.MinValueGiven : def.MaxValueGiven) = 1;
            continue;
        }
        if (IsWord(*Token, "NOMINVALUE") || IsWord(*Token, "NOMAXVALUE")) {
            // The bound is cleared but still marked as given, which makes ALTER TABLE remove an
            // existing bound; leaving the option out would keep it.
            const bool min = IsWord(*Token, "NOMINVALUE");
            (min ? def.MinValue : def.MaxValue).Clear(FieldTypes::None);
            (min ? def.MinValueGiven : def.MaxValueGiven) = 1;
            ReadNextToken();
            continue;
        }
        if (IsWord(*Token, "PRIMARY")) {
            ParseInlinePrimaryKey(def);
            continue;
        }
        if (IsWord(*Token, "UNIQUE")) {
            // Just the column name is noted here. The index is made when the statement runs, since
            // its name has to be checked against the table's indexes.
            UniqueFields.push_back(def.Name);
            ReadNextToken();
            continue;
        }

        // These, and any other token (skipped: COLLATE x and the like), are followed by the
        // next option, a comma or the end of the list.
        if (IsReservedWord(*Token, Word::NOT)) {
            ExpectNextToken({tktReservedWord}, 30237, kNullExpected);
            if (!IsReservedWord(*Token, Word::NULL_)) RefuseToken(*Token, 2011, kNullExpected);
            def.NotNull = 1;
            def.NullGiven = 1;
        } else if (IsReservedWord(*Token, Word::NULL_)) {
            def.NotNull = 0;
            def.NullGiven = 1;
        } else if (IsWord(*Token, "BLOBBLOCKSIZE") || IsWord(*Token, "BLOBCOMPRESSIONMODE")) {
            const bool blockSize = IsWord(*Token, "BLOBBLOCKSIZE");
            const int64_t value = ParseInt64();
            // The range is tested before the casts below, which would otherwise drop the high bits
            // without notice: a compression mode of 256 would become 0. The block size must fit 32
            // signed bits and the mode one unsigned byte.
            if (blockSize ? (value < INT32_MIN || value > INT32_MAX) : (value < 0 || value > 255))
                throw EVellumException(30291, "Value %s out of range at line %d, column %d",
                                       {std::to_string(value), Token->Line, Token->Column});
            if (blockSize) {
                def.BlobBlockSize = static_cast<int32_t>(value);
                def.BlobBlockSizeGiven = 1;
            } else {
                def.BlobCompressionMode = static_cast<uint8_t>(value);
                def.BlobCompressionModeGiven = 1;
            }
        } else if (IsWord(*Token, "BLOBCOMPRESSIONALGORITHM")) {
            ExpectNextToken({}, 30229, kCloseOrComma);
            def.BlobCompressionAlgorithm = GetCompressionAlgorithmByName(Token->Text);
            def.BlobCompressionAlgorithmGiven = 1;
        }
        // Steps past the last token of the option. Numbers are not among the accepted followers,
        // so an unknown word is skipped but a number right after it is refused.
        ExpectNextToken(kOptionFollowers, 30229, kCloseOrComma);
    }
}

// Leaves the token after the value current. The result is stored in the column's base type, so the
// type must already be known when this runs.
void TVellumDDLTableManipulation::ParseDefault(TSQLFieldDef& def)
{
    ExpectNextToken({}, 30297, kUnexpectedToken);
    if (def.DefaultGiven) throw EVellumException(30299, "default value for column '%s' declared twice", {def.Name});
    def.DefaultGiven = 1;
    // NULL is caught before the expression parser: the value is cleared and DefaultGiven stays
    // set, which is how a default gets removed by ALTER TABLE.
    if (IsReservedWord(*Token, Word::NULL_)) {
        def.DefaultValue.Clear(FieldTypes::None);
        ReadNextToken();
        return;
    }
    // Evaluated now: the default is the value the expression has when the statement is read.
    const TToken first = *Token;
    TVellumExpression expression;
    PrepareExpression(expression);
    ParseValue(expression, *Lexer);
    if (expression.IsEmpty()) RefuseToken(first, 30297, kUnexpectedToken);
    def.DefaultValue.Assign(*expression.GetValue(true), true);
    def.DefaultValue.CastTo(GetBaseDataType(def.FieldType));
    // The expression was read straight from the lexer, so Token has to be brought back in line
    // with it before the option loop looks at it.
    ReadCurrentToken();
}

// Builds the bound as text and then casts it: MINVALUE -2.5 arrives as "-" and "2.5" and becomes
// "-2.5". After a sign only a number may follow; without one the token's text is taken whatever
// its type, which lets quoted dates through.
void TVellumDDLTableManipulation::ParseRangeBound(const TSQLFieldDef& def, TVellumVariant& bound)
{
    ExpectNextToken({}, 30300, kUnexpectedToken);
    // A signed bound arrives as two tokens; the table script writes negative bounds this way.
    std::string text;
    if (Is(*Token, tktString) && (Token->Text == "-" || Token->Text == "+")) {
        if (Token->Text == "-") text = "-";
        ExpectNextToken({tktInt, tktFloat}, 30300, kIntegerExpected);
    }
    text += Token->Text;
    bound.Clear(FieldTypes::None);
    bound.SetAsString(text);
    // In the column's own type, so that the fractions and the quoted dates and times the table
    // script writes read back.
    bound.CastTo(GetBaseDataType(def.FieldType));
    ReadNextToken();
}

// True means an option was stored and the next token is already current, so callers can simply
// loop until it returns false. On false the token has not moved.
bool TVellumDDLTableManipulation::ParseKeyColumnOption(TVellumIndexField& field)
{
    if (!SetKeyColumnOption(*Token, field)) return false;
    ExpectNextToken({}, 30333, kUnexpectedEnd);
    return true;
}

// Adds to the key instead of replacing it, so columns that are each marked PRIMARY KEY form one
// key in the order they were written: a and b give a key on "a,b".
void TVellumDDLTableManipulation::ParseInlinePrimaryKey(const TSQLFieldDef& def)
{
    const int32_t primaryAt = Lexer->TokenPosition();
    ReadNextToken();
    // KEY is optional. When another word follows PRIMARY, the lexer goes back to the position
    // noted before looking ahead, so that the read below does not swallow that word.
    if (!IsWord(*Token, "KEY")) Token.Seek(*Lexer, primaryAt);
    TVellumIndexField field{def.Name};
    ExpectNextToken({}, 30333, kUnexpectedEnd);
    while (ParseKeyColumnOption(field)) {
    }
    PrimaryKeyFields.push_back(field);
}

// Starts on PRIMARY and leaves the token after ")" current. KEY and the constraint name may both
// be missing; whatever stands before "(" is taken as the name. Unlike the columns of a column
// list, key columns may not be quoted.
void TVellumDDLTableManipulation::ParseTablePrimaryKey()
{
    ReadNextToken();
    if (IsWord(*Token, "KEY")) ReadNextToken();
    if (!AtEnd(*Token) && !Is(*Token, tktLeftParenthesis)) {
        PrimaryKeyName = Token->Text;
        ReadNextToken();
    }
    if (!Is(*Token, tktLeftParenthesis)) RefuseToken(*Token, 30327, kOpenExpected);
    for (;;) {
        ReadNextToken();
        if (!kTableNameTypes.Contains(Token->TokenType)) RefuseToken(*Token, 30244, kFieldNameExpected);
        TVellumIndexField field{Token->Text};
        ReadNextToken();
        while (ParseKeyColumnOption(field)) {
        }
        PrimaryKeyFields.push_back(field);
        if (Is(*Token, tktRightParenthesis)) break;
        if (!Is(*Token, tktComma)) RefuseToken(*Token, 30245, kCloseOrComma);
    }
    ReadNextToken();
}

// Starts on FOREIGN and leaves the first token after the clause current, for the caller to judge.
// The name, MATCH and the ON actions are optional; the column list and REFERENCES are not. Parts
// left out keep the values a new definition starts with.
void TVellumDDLTableManipulation::ParseTableForeignKey()
{
    ReadNextToken();
    if (!IsWord(*Token, "KEY")) RefuseExpectedToken(*Token, 11467, "KEY");
    ReadNextToken();
    // Created with the first key, so a null ForeignKeys means that the statement has none; the
    // code that runs the statement tests for that.
    if (!ForeignKeys) ForeignKeys = std::make_unique<TVellumForeignKeyDefs>();
    TVellumForeignKeyDef& key = *ForeignKeys->Add();
    if (!AtEnd(*Token) && !Is(*Token, tktLeftParenthesis)) {
        key.Name = Token->Text;
        ReadNextToken();
    }
    if (!Is(*Token, tktLeftParenthesis)) RefuseToken(*Token, 11468, kOpenExpected);
    do {
        ExpectNextToken({tktString, tktBracketedString}, 11469, kFieldNameExpected);
        // The columns are kept as one text with semicolons between them: (a, b) is stored as
        // "a;b".
        if (!key.ColumnNames.empty()) key.ColumnNames += ';';
        key.ColumnNames += Token->Text;
        ExpectNextToken({tktRightParenthesis, tktComma}, 11470, kCloseOrComma);
    } while (!Is(*Token, tktRightParenthesis));

    ReadNextToken();
    if (!IsWord(*Token, "REFERENCES")) RefuseExpectedToken(*Token, 11477, "REFERENCES");
    ExpectNextToken({tktString, tktBracketedString}, 11478, kTableNameExpected);
    key.ReferencedTableName = Token->Text;
    ReadNextToken();

    if (IsWord(*Token, "MATCH")) {
        ReadNextToken();
        if (IsWord(*Token, "FULL"))
            key.MatchType = 1;
        else if (IsWord(*Token, "PARTIAL"))
            key.MatchType = 2;
        else
            RefuseExpectedToken(*Token, 11471, "FULL or PARTIAL");
        ReadNextToken();
    }

    // ON UPDATE and ON DELETE, in either order, each at most once.
    bool updateGiven = false;
    bool deleteGiven = false;
    // At most two rounds, one for each action, and the code numbers the error by the round in
    // which it happened. A repeated ON UPDATE is refused in the second round because updateGiven
    // is already set.
    for (const int32_t code : {11472, 11473}) {
        if (!IsWord(*Token, "ON")) break;
        ReadNextToken();
        // Stays null only on the branch that refuses the token. The writes through it below depend
        // on that refusal throwing.
        uint8_t* action = nullptr;
        if (IsWord(*Token, "UPDATE") && !updateGiven) {
            updateGiven = true;
            action = &key.UpdateAction;
        } else if (IsWord(*Token, "DELETE") && !deleteGiven) {
            deleteGiven = true;
            action = &key.DeleteAction;
        } else {
            RefuseExpectedToken(*Token, code, "UPDATE or DELETE");
        }
        ReadNextToken();
        if (IsWord(*Token, "CASCADE")) {
            *action = 1;
        } else if (IsWord(*Token, "SET")) {
            ReadNextToken();
            if (IsWord(*Token, "NULL"))
                *action = 2;
            else if (IsWord(*Token, "DEFAULT"))
                *action = 3;
            else
                RefuseExpectedToken(*Token, 11474, "NULL or DEFAULT");
        } else if (IsWord(*Token, "NO")) {
            ReadNextToken();
            if (!IsWord(*Token, "ACTION")) RefuseExpectedToken(*Token, 11475, "ACTION");
            *action = 4;
        } else {
            RefuseExpectedToken(*Token, 11476, "CASCADE or SET or NO");
        }
        ReadNextToken();
    }
}

// A key without a name gets one built from its columns: a key on a and b starts from the prefix
// "C_PK$a$b". The columns themselves are passed on as "a,b". The caller chooses indexDefs, either
// the table's own list for CREATE or the restructure list for ALTER.
void TVellumDDLTableManipulation::AddPrimaryKeyIndex(TVellumTableService& table, tw::TIndexDefs& indexDefs) const
{
    if (PrimaryKeyFields.empty()) return;
    std::string name = PrimaryKeyName;
    if (name.empty()) name = UniqueIndexName(table, "C_PK$" + JoinNames(PrimaryKeyFields, '$', nullptr));
    indexDefs.Add(name, JoinNames(PrimaryKeyFields, ',', nullptr), tw::ixPrimary);
}

void TVellumDDLTableManipulation::AddUniqueIndexes(TVellumTableService& table, tw::TIndexDefs& indexDefs) const
{
    // One index for each column marked UNIQUE, never a combined one. Each is added before the next
    // name is drawn, so the name check sees it.
    for (const std::string& column : UniqueFields)
        indexDefs.Add(UniqueIndexName(table, "C_Unique$" + column), column, tw::ixUnique);
}

// ---------------------------------------------------------------------------------------------
// CREATE TABLE, DROP TABLE

void TVellumDDLCreateTable::Parse()
{
    // Parsing starts on the keyword before the table name, so the next read has to find the name.
    ReadCurrentToken();
    if (!ReadNextToken()) throw EVellumException(30249, kBlank);
    ParseTableName();
    ParseColumnList();
    // ParseColumnList stops on the closing parenthesis; without this step the check for the end of
    // the statement would trip over it.
    ReadNextToken();
    TVellumDDLTableManipulation::Parse();
}

void TVellumDDLCreateTable::Execute(TVellumQueryService*, bool, uint8_t&, uint8_t)
{
    std::unique_ptr<TVellumTableService> table = MakeTable();
    TVellumAdvFieldDefs& fields = table->AdvFieldDefs();
    // The definitions are built from nothing but the statement, so whatever the component holds
    // beforehand is removed first.
    fields.Clear();
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) CopyColumnDef(*FieldDefs.Items(i), *fields.Add());
    // Tested outside WrapAll, so this error keeps its own number and text instead of being
    // reported as 30248.
    if (table->GetExists()) throw EVellumException(30247, "Cannot create table. Table '%s' already exists", {TableName});
    WrapAll(30248, "Error creating table: '%s'", [&] {
        AddPrimaryKeyIndex(*table, table->IndexDefs());
        AddUniqueIndexes(*table, table->IndexDefs());
        if (ForeignKeys) table->ForeignKeyDefs().Assign(*ForeignKeys);
        table->CreateTable();
    });
}

void TVellumDDLDropTable::Parse()
{
    ReadCurrentToken();
    if (!ReadNextToken()) throw EVellumException(30251, kBlank);
    ParseTableName();
    if (IsWord(*Token, "CASCADE")) {
        Cascade = 1;
        ReadNextToken();
    } else if (IsWord(*Token, "RESTRICT")) {
        // RESTRICT changes nothing: it is read past and Cascade keeps the value it had.
        ReadNextToken();
    }
    TVellumDDLTableManipulation::Parse();
}

void TVellumDDLDropTable::Execute(TVellumQueryService*, bool, uint8_t&, uint8_t)
{
    WrapAll(30250, "Error dropping table: '%s'", [&] {
        std::unique_ptr<TVellumTableService> table = MakeTable();
        table->SetExclusive(1);
        // Dropping a table that does not exist does nothing and raises no error.
        if (table->GetExists()) table->DeleteTable(Cascade);
    });
}

// ---------------------------------------------------------------------------------------------
// ALTER TABLE, RENAME TABLE

void TVellumDDLAlterTable::Parse()
{
    ReadCurrentToken();
    if (!ReadNextToken()) throw EVellumException(30261, kBlank);
    ParseTableName();
    if (!Is(*Token, tktReservedWord)) RefuseToken(*Token, 30253, kActionExpected);
    if (IsWord(*Token, "ADD")) {
        ReadNextToken();
        // PRIMARY and FOREIGN are looked at but left current, because the key parsers called for
        // kinds 6 and 7 step past that word themselves.
        AlterKind = IsWord(*Token, "PRIMARY") ? 6 : IsWord(*Token, "FOREIGN") ? 7 : 0;
        if (IsWord(*Token, "COLUMN")) ReadNextToken();
    } else if (IsWord(*Token, "ALTER") || IsWord(*Token, "MODIFY")) {
        AlterKind = 2;
        const bool alter = IsWord(*Token, "ALTER");
        ReadNextToken();
        if (alter && IsWord(*Token, "COLUMN")) ReadNextToken();
    } else if (IsWord(*Token, "DROP")) {
        ReadNextToken();
        AlterKind = IsWord(*Token, "CONSTRAINT") ? 5 : 1;
        if (IsWord(*Token, "COLUMN") || IsWord(*Token, "CONSTRAINT")) ReadNextToken();
    } else if (IsWord(*Token, "RENAME")) {
        ReadNextToken();
        AlterKind = IsWord(*Token, "TO") ? 4 : 3;
        if (IsWord(*Token, "TO") || IsWord(*Token, "COLUMN")) ReadNextToken();
    } else {
        RefuseToken(*Token, 30252, kActionExpected);
    }

    switch (AlterKind) {
    case 0:
    case 2:
        ParseColumnList();
        ReadNextToken();
        break;
    case 1:
        if (Is(*Token, tktLeftParenthesis)) {
            ReadNextToken();
            ParseNameList(DropColumns);
            // With an opening parenthesis the list has to be closed; without one the names run on
            // to the end of the statement.
            if (!Is(*Token, tktRightParenthesis)) RefuseToken(*Token, 30229, kCloseOrComma);
            ReadNextToken();
        } else {
            ParseNameList(DropColumns);
        }
        break;
    case 3:
        if (AtEnd(*Token)) RaiseSQLEnd(30161, *Token);
        // Old and new names go into two lists that Execute pairs by position, so both must always
        // grow together.
        RenameOldNames.push_back(Token->Text);
        ReadNextToken();
        if (!IsWord(*Token, "TO")) RefuseExpectedToken(*Token, 30352, "TO");
        if (!ReadNextToken()) RaiseSQLEnd(30161, *Token);
        RenameNewNames.push_back(Token->Text);
        ReadNextToken();
        break;
    case 4:
        if (AtEnd(*Token)) RaiseSQLEnd(30161, *Token);
        NewTableName = Token->Text;
        ReadNextToken();
        break;
    case 5:
        if (!TTokenTypes{tktString, tktQuotedString, tktBracketedString}.Contains(Token->TokenType))
            RefuseToken(*Token, 11495, "Constraint name expected, but '%s' found at line %d, column %d");
        ConstraintName = Token->Text;
        // CASCADE or RESTRICT may be left out, but when anything follows the constraint name it
        // must be one of these two.
        if (ReadNextToken()) {
            if (IsWord(*Token, "CASCADE"))
                Cascade = 1;
            else if (!IsWord(*Token, "RESTRICT"))
                RefuseExpectedToken(*Token, 11496, "CASCADE or RESTRICT");
            ReadNextToken();
        }
        break;
    case 6: ParseTablePrimaryKey(); break;
    case 7: ParseTableForeignKey(); break;
    }
    TVellumDDLTableManipulation::Parse();
}

// Changes only the restructure definitions held by the component; the table itself is rewritten
// later by RestructureTable. An exception in here therefore leaves the stored table as it was.
// Kinds 6 and 7 change no fields and go straight to the keys at the end.
void TVellumDDLAlterTable::ApplyToDefinitions(TVellumTableService& table)
{
    TVellumAdvFieldDefs& fields = table.RestructureFieldDefs();
    switch (AlterKind) {
    case 0:
        for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
            const TSQLFieldDef& def = *FieldDefs.Items(i);
            // Fields added earlier in the loop are found as well, so a statement that adds the
            // same name twice is refused at the second one.
            if (fields.Find(def.Name)) throw EVellumException(30351, "Field by name '%s' already exists", {def.Name});
            CopyColumnDef(def, *fields.Add());
        }
        break;
    case 1:
        // A name the table does not have raises before anything changes.
        for (const std::string& name : DropColumns) fields.Delete(name);
        break;
    case 2:
        for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
            const TSQLFieldDef& def = *FieldDefs.Items(i);
            TVellumAdvFieldDef* field = fields.Find(def.Name);
            if (!field) throw EVellumException(30259, "Field '%s' not found", {def.Name});
            CopyColumnDef(def, *field);
        }
        break;
    default: break;
    }
    // Keys written in a column list, or added on their own, go with the new structure; the
    // table's own foreign keys stay.
    AddUniqueIndexes(table, table.RestructureIndexDefs());
    AddPrimaryKeyIndex(table, table.RestructureIndexDefs());
    if (ForeignKeys)
        for (int32_t i = 0; i < ForeignKeys->Count(); ++i) table.RestructureForeignKeyDefs().Add()->Assign(*ForeignKeys->Items(i));
}

void TVellumDDLAlterTable::Execute(TVellumQueryService*, bool, uint8_t&, uint8_t)
{
    WrapAll(30265, "Error altering teble: '%s'", [&] {
        std::unique_ptr<TVellumTableService> table = MakeTable();
        table->SetExclusive(1);
        // Opening loads the table's structure into the restructure definitions.
        table->Open();
        table->Close();
        switch (AlterKind) {
        case 3:
            // The three kinds in this switch act on the closed table directly. Their return leaves
            // the lambda and so skips the restructure below.
            for (size_t i = 0; i < RenameOldNames.size(); ++i) table->RenameField(RenameOldNames[i], RenameNewNames[i]);
            return;
        case 4: table->RenameTable(NewTableName); return;
        case 5: table->DropConstraint(ConstraintName, Cascade != 0); return;
        default: break;
        }
        ApplyToDefinitions(*table);
        std::string error;
        // RestructureTable reports failure by its result and a text. Throwing here turns that into
        // an exception, which WrapAll then reports like any other error of the statement.
        if (!table->RestructureTable(error)) throw EVellumException(30347, "Restructure table error: '%s'", {error});
    });
}

// Fills in the same fields as ALTER TABLE with RENAME TO, kind 4 and the new name. Here the table
// name, or MEMORY before it, is already the current token when parsing starts, so no keyword is
// stepped over first.
void TVellumDDLRenameTable::Parse()
{
    if (!ReadCurrentToken()) throw EVellumException(30354, kBlank);
    AlterKind = 4;
    ParseTableName();
    if (!IsWord(*Token, "TO")) RefuseExpectedToken(*Token, 30355, "TO");
    if (!ReadNextToken()) RaiseSQLEnd(30161, *Token);
    NewTableName = Token->Text;
    ReadNextToken();
    TVellumDDLTableManipulation::Parse();
}

// ---------------------------------------------------------------------------------------------
// CREATE INDEX, DROP INDEX

void TVellumDDLCreateIndex::Parse()
{
    if (!ReadCurrentToken()) throw EVellumException(30266, kBlank);
    constexpr const char* kIndexExpected = "'INDEX' keyword expected, but '%s' found at line %d, column %d";
    if (IsReservedWord(*Token, Word::UNIQUE)) {
        Unique = 1;
        ExpectNextToken({tktReservedWord}, 30267, kIndexExpected);
    }
    if (!IsReservedWord(*Token, Word::INDEX)) RefuseToken(*Token, 30268, kIndexExpected);

    TToken next;
    // Only peeks, so INDEX stays current when IF does not follow. Either way the next read, from
    // INDEX or from EXISTS, lands on the index name.
    if (Lexer->PeekToken(next) && IsWord(next, "IF")) {
        ReadNextToken();
        constexpr const char* kNotExpected = "'NOT' keyword expected, but '%s' found at line %d, column %d";
        constexpr const char* kExistsExpected = "'EXISTS' keyword expected, but '%s' found at line %d, column %d";
        ExpectNextToken({tktReservedWord}, 11236, kNotExpected);
        if (!IsReservedWord(*Token, Word::NOT)) RefuseToken(*Token, 11237, kNotExpected);
        ExpectNextToken({tktReservedWord}, 11238, kExistsExpected);
        if (!IsReservedWord(*Token, Word::EXISTS)) RefuseToken(*Token, 11239, kExistsExpected);
        IfNotExists = 1;
    }
    ExpectNextToken(kNameTypes, 30269, "index name expected, but '%s' found at line %d, column %d");
    IndexName = Token->Text;
    constexpr const char* kOnExpected = "'ON' keyword expected, but '%s' found at line %d, column %d";
    ExpectNextToken({tktReservedWord}, 30270, kOnExpected);
    if (!IsWord(*Token, "ON")) RefuseToken(*Token, 30271, kOnExpected);
    ExpectNextToken(kNameTypes, 30272, kTableNameExpected);
    if (IsReservedWord(*Token, Word::MEMORY)) {
        MemoryKeyword = 1;
        ExpectNextToken(kNameTypes, 11301, kTableNameExpected);
    }
    TableName = Token->Text;
    ExpectNextToken({tktLeftParenthesis}, 30273, kOpenExpected);

    do {
        ExpectNextToken(kNameTypes, 30274, kFieldNameExpected);
        // A PASSWORD item sits among the columns, so the word cannot be used as a column name
        // here, even in quotes or brackets.
        if (IsWord(*Token, "PASSWORD")) {
            ExpectNextToken({tktQuotedString}, 30275, kPasswordExpected);
            Password = Token->Text;
            ExpectNextToken({tktRightParenthesis, tktComma}, 30276, kCloseOrComma);
            // Goes to the loop condition at the bottom: a comma brings the next item and a closing
            // parenthesis ends the list.
            continue;
        }
        TVellumIndexField field{Token->Text};
        // Options up to the next column; words other than these are passed over.
        do {
            ExpectNextToken({}, 30277, kUnexpectedEnd);
            SetKeyColumnOption(*Token, field);
        } while (!Is(*Token, tktRightParenthesis) && !Is(*Token, tktComma));
        // Added only once its options are read, because the list keeps a copy that later changes
        // to field would not reach.
        IndexFields.push_back(field);
    } while (!Is(*Token, tktRightParenthesis));
    ReadNextToken();
    CheckEndOfStatement(30246);
}

void TVellumDDLCreateIndex::Execute(TVellumQueryService*, bool, uint8_t&, uint8_t)
{
    ChangeIndexes(Query, TableName, MemoryKeyword, [&](TVellumTableService& table) {
        // Returns from the lambda alone, so ChangeIndexes still closes the table.
        if (IfNotExists && table.IndexDefs().IndexOf(IndexName) >= 0) return;
        // For the columns (a NOCASE, b DESC) this passes "a;b" as the fields, "a" as those that
        // ignore case and "b" as the descending ones.
        table.AddIndex(IndexName, JoinNames(IndexFields, ';', nullptr), JoinNames(IndexFields, ';', &TVellumIndexField::NoCase),
                       JoinNames(IndexFields, ';', &TVellumIndexField::Descending), Unique ? tw::ixUnique : 0);
    });
}

void TVellumDDLDropIndex::Parse()
{
    ReadCurrentToken();
    if (!ReadNextToken()) RaiseSQLEnd(30278, *Token);
    if (IsWord(*Token, "IF")) {
        constexpr const char* kExistsExpected = "'EXISTS' keyword expected, but '%s' found at line %d, column %d";
        ExpectNextToken({tktReservedWord}, 11241, kExistsExpected);
        if (!IsReservedWord(*Token, Word::EXISTS)) RefuseToken(*Token, 11242, kExistsExpected);
        IfExists = 1;
        if (!ReadNextToken()) RaiseSQLEnd(11243, *Token);
    }
    if (IsReservedWord(*Token, Word::MEMORY)) {
        MemoryKeyword = 1;
        ExpectNextToken(kNameTypes, 11302, kTableNameExpected);
    }
    TableName = Token->Text;
    if (!ReadNextToken()) RaiseSQLEnd(30279, *Token);
    // The index is named together with its table, as in "t.i", and the dot arrives as a token of
    // its own. Both parts must be there.
    if (!Is(*Token, tktDot)) RefuseExpectedToken(*Token, 30280, ".");
    if (!ReadNextToken()) RaiseSQLEnd(30281, *Token);
    IndexName = Token->Text;
    ReadNextToken();
    if (IsWord(*Token, "PASSWORD")) {
        ExpectNextToken({tktQuotedString}, 30282, kPasswordExpected);
        Password = Token->Text;
        ReadNextToken();
    }
    CheckEndOfStatement(30246);
}

void TVellumDDLDropIndex::Execute(TVellumQueryService*, bool, uint8_t&, uint8_t)
{
    ChangeIndexes(Query, TableName, MemoryKeyword, [&](TVellumTableService& table) {
        // Without IF EXISTS the deletion is tried even when no such index is listed, so that a
        // wrong name is left for DeleteIndex to deal with. With it, a missing index is passed
        // over.
        if (!IfExists || table.IndexDefs().IndexOf(IndexName) >= 0) table.DeleteIndex(IndexName);
    });
}

// ---------------------------------------------------------------------------------------------
// Transactions

void TVellumStartTransaction::Parse()
{
    ReadCurrentToken();
    // The first word of the statement is current at the start and TRANSACTION must come next;
    // nothing may follow it.
    if (!ReadNextToken()) RaiseSQLEnd(10845, *Token);
    if (!IsWord(*Token, "TRANSACTION")) RefuseToken(*Token, 10846, "SQL token expected, but '%s' found at line %d, column %d");
    ReadNextToken();
    CheckEndOfStatement(30246);
}

void TVellumCommit::Parse()
{
    ReadCurrentToken();
    ReadNextToken();
    // NOFLUSH is the one word allowed after the statement's keyword. Without it Flush keeps its
    // initial value.
    if (IsWord(*Token, "NOFLUSH")) {
        Flush = 0;
        ReadNextToken();
    }
    CheckEndOfStatement(30246);
}

void TVellumRollback::Parse()
{
    ReadCurrentToken();
    ReadNextToken();
    // Accepts no options: the token after the statement's keyword must already be the end of the
    // statement.
    CheckEndOfStatement(30246);
}

} // namespace vellum
