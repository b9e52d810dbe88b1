/*
 * Builds condition trees for filters, locates and foreign keys, and then divides their conjuncts
 * among index searches, join pairs and query operators. The work rests on one shape: a root is
 * either a single condition or an AND whose direct children are the conjuncts, and deeper nesting
 * is not split. ExtractScanConditions writes constants into key buffers and moves the comparisons
 * out of the tree into holders, which must live as long as the scan conditions that point at those
 * buffers. PushDownConditions and ExtractJoinFields likewise remove what they take, so a conjunct
 * that leaves the tree has to be applied by its receiver. The table layer reaches these functions
 * through the hook object that InstallScanConditionHooks registers.
 */
#include "engine/sql/VellumConditions.h"

#include "engine/sql/VellumExprParser.h"
#include "engine/storage/VellumCursor.h"
#include "engine/sql/VellumLexer.h"
#include "engine/storage/VellumConverts.h"
#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumTypes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <typeinfo>
#include <utility>

namespace vellum {

namespace {

// Changes only a to z and leaves other bytes alone, so the result depends on no locale and
// multi-byte characters stay intact.
std::string UpperAscii(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// Equal names but for the case of ASCII letters, as their UpperAscii forms are.
bool SameAsciiName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Accepts null and answers false, so callers can pass an empty root. Both the operator and the
// node type are checked, because callers go on to treat the children as conjuncts.
bool IsAndNode(const TVellumExprNode* node)
{
    return node && node->OpCode == ExprOp::And && ExprNodeAs<TVellumExprNodeBoolean>(node);
}

std::unique_ptr<TVellumExprNodeBoolean> MakeAnd()
{
    return std::make_unique<TVellumExprNodeBoolean>(ExprOp::And, uint8_t{1}, uint8_t{0});
}

// A null pointer leaves the node's value as constructed; BuildKeyConditionByNames passes null this
// way for a NULL source field.
TVellumExprNodePtr MakeConstant(const TVellumVariant* value)
{
    auto node = std::make_unique<TVellumExprNodeConst>();
    if (value) node->Value.Assign(*value, true);
    return node;
}

// The field reference and the constant of a comparison of exactly one of each.
struct FieldAndConst {
    // Both pointers are set or both are null, and the nodes stay owned by the tree. constantFirst
    // records that the operator has to be mirrored before it can be read as field against
    // constant.
    TVellumExprNodeField* field = nullptr;
    TVellumExprNodeConst* constant = nullptr;
    bool constantFirst = false;
};

// Comparisons of two fields, of two constants or with a computed operand give an empty result,
// which callers take as unusable for an index.
FieldAndConst SplitOperands(const TVellumExprNodeComparison& comparison)
{
    FieldAndConst out;
    if (comparison.ChildCount() != 2) return out;
    TVellumExprNode* a = comparison.Child(0);
    TVellumExprNode* b = comparison.Child(1);
    if (auto* f = ExprNodeAs<TVellumExprNodeField>(a)) {
        if (auto* k = ExprNodeAs<TVellumExprNodeConst>(b)) out = {f, k, false};
    } else if (auto* f2 = ExprNodeAs<TVellumExprNodeField>(b)) {
        if (auto* k = ExprNodeAs<TVellumExprNodeConst>(a)) out = {f2, k, true};
    }
    return out;
}

// The length of a string constant in the units the field's size counts: UTF-16 units for a
// wide field, bytes otherwise. -1 when the constant holds no string.
int32_t ConstantLengthFor(const TVellumExprNodeField& field, const TVellumExprNodeConst& constant)
{
    const TVellumVariant& v = constant.Value;
    // Callers compare the result with the field size, so -1 passes as fitting: NULL and numbers
    // are not judged by length here.
    if (v.IsNull() || !IsStringOrMemoBaseType(v.DataType)) return -1;
    if (IsWideStringBaseType(field.BaseType)) return static_cast<int32_t>(v.GetAsWideString().size());
    return static_cast<int32_t>(v.GetAsString().size());
}

// Whether a present integer value lies within the range of an integer base type. One outside it
// equals no value of that type, and writing it into a key of that type fails (30051).
bool IntegerInRange(int64_t v, uint8_t type)
{
    // Types the switch does not list have no limit to check. For UNSIGNEDINT8 the limits are 0 and
    // 255, so 300 is refused and 255 accepted.
    int64_t low = INT64_MIN;
    int64_t high = INT64_MAX;
    switch (type) {
    case BaseTypes::SIGNEDINT8: low = INT8_MIN; high = INT8_MAX; break;
    case BaseTypes::SIGNEDINT16: low = INT16_MIN; high = INT16_MAX; break;
    case BaseTypes::SIGNEDINT32: low = INT32_MIN; high = INT32_MAX; break;
    case BaseTypes::UNSIGNEDINT8: low = 0; high = UINT8_MAX; break;
    case BaseTypes::UNSIGNEDINT16: low = 0; high = UINT16_MAX; break;
    case BaseTypes::UNSIGNEDINT32: low = 0; high = UINT32_MAX; break;
    default: return true;
    }
    return v >= low && v <= high;
}

// True for NULL and for values that are not integers means only that there is no integer to
// reject; whether a fraction keeps its value is decided in KeyHoldsConstant.
bool IntegerFitsType(const TVellumVariant& value, uint8_t type)
{
    const uint8_t base = value.DataType;
    if (value.IsNull() || base < BaseTypes::SIGNEDINT8 || base > BaseTypes::UNSIGNEDINT32) return true;
    return IntegerInRange(value.GetAsLargeInt(), type);
}

// Whether the constant written into the field's key keeps its value: a fraction written into an
// integer key would be cut, and the index would find the rows of another value; an integer out
// of the field's range cannot be written at all.
bool KeyHoldsConstant(const TVellumExprNodeField& field, const TVellumExprNodeConst& constant)
{
    const uint8_t base = constant.Value.DataType;
    const bool integerField = field.BaseType >= BaseTypes::SIGNEDINT8 && field.BaseType <= BaseTypes::UNSIGNEDINT32;
    const bool fractional = base == BaseTypes::SINGLE || base == BaseTypes::FLOAT || base == BaseTypes::EXTENDED ||
                            base == BaseTypes::CURRENCY;
    if (integerField && !IntegerFitsType(constant.Value, field.BaseType)) return false;
    // The test goes by type and not by value: against an integer field even 2.0 is refused.
    // Without it F = 2.5 would be searched as F = 2 and find rows the comparison rejects.
    return !(integerField && fractional && !constant.Value.IsNull());
}

// Adds one key comparison to a root being built column by column: the first one is the root
// when it belongs to the last column, else the only child of a new AND that takes the rest.
void AddKeyComparison(TVellumExpression& expression, TVellumExprNodePtr comparison, bool lastColumn)
{
    if (!expression.Root) {
        if (lastColumn) {
            expression.Root = std::move(comparison);
        } else {
            auto root = MakeAnd();
            root->AddChild(std::move(comparison));
            expression.Root = std::move(root);
        }
        return;
    }
    // The root is an AND at this point, since a bare comparison becomes the root only for the last
    // column, after which nothing more is added. If only the third of three columns has a value,
    // that comparison alone is the root.
    expression.Root->AddChild(std::move(comparison));
}

// The value of field fieldNo of the cursor's current record; false for NULL.
bool ReadCurrentField(TVellumConditionCursor& cursor, int32_t fieldNo, TVellumVariant& value)
{
    void* buffer = cursor.ExprRecordBuffer();
    if (!buffer) throw EVellumException(11300, "Nil pointer occured");
    // The bit for the field marks NULL. It is tested first, and value stays untouched when it is
    // set, so callers must look at the result before they use the value.
    if (GetBufferBit(fieldNo, buffer)) return false;
    cursor.ReadExprField(value, fieldNo, buffer);
    return true;
}

// Passes the table layer's calls on to the functions of this namespace. Extraction and UniqueKeyOf
// accept a null expression and report nothing found, AddCondition throws for one, and the calls
// that test, bind or evaluate need a real expression. Expressions returned by the key builders
// belong to the caller, who gives them back through FreeExpression.
class ConditionHooks : public TVellumScanConditionHooks {
public:
    void ExtractScanConditions(TVellumExpression* expression, TVellumIndexDefs* indexDefs,
                               TVellumScanSearchConditionArray& conditions,
                               TVellumExtractedConditionList& extracted) override
    {
        if (expression) vellum::ExtractScanConditions(*expression, indexDefs, conditions, extracted);
    }
    int32_t UniqueKeyOf(TVellumExpression* expression, TVellumIndexDefs* indexDefs, void* key) override
    {
        return expression ? vellum::UniqueKeyOf(*expression, indexDefs, key) : -1;
    }
    void AddCondition(TVellumExpression* expression, TVellumExprNodeComparison* comparison) override
    {
        // The check comes before the comparison is handed on, so on this exception the caller
        // still owns it.
        if (!expression) throw EVellumException(20060, "Pointer is nil");
        vellum::AddCondition(*expression, comparison);
    }
    void FreeComparison(TVellumExprNodeComparison* comparison) noexcept override { delete comparison; }

    bool HasUnsatisfiableCondition(TVellumExpression* expression) override
    {
        return vellum::HasUnsatisfiableCondition(*expression);
    }
    void BindToRecordBuffer(TVellumExpression* expression, void* buffer) override
    {
        expression->BindToRecordBuffer(buffer);
    }
    bool IsEmpty(TVellumExpression* expression) override { return expression->IsEmpty(); }
    bool IsTrue(TVellumExpression* expression) override { return expression->IsTrue(); }

    TVellumExpression* BuildKeyCondition(TVellumCursor* referenced, TVellumCursor* source,
                                         const TVellumIndexDef& primaryIndex,
                                         const TVellumConstraintDefForeignKeyAction& foreignKey) override
    {
        return NewKeyCondition(vellum::BuildKeyCondition, referenced, source, primaryIndex, foreignKey);
    }
    TVellumExpression* BuildKeyConditionByNames(TVellumCursor* referencing, TVellumCursor* source,
                                                const TVellumIndexDef& index,
                                                const TVellumConstraintDefForeignKeyAction& foreignKey) override
    {
        return NewKeyCondition(vellum::BuildKeyConditionByNames, referencing, source, index, foreignKey);
    }
    void FreeExpression(TVellumExpression* expression) noexcept override { delete expression; }

private:
    using KeyBuilder = void (*)(TVellumExpression&, TVellumConditionCursor*, TVellumConditionCursor*,
                                const TVellumIndexDef&, const TVellumConstraintDefForeignKeyAction&);

    // The table layer hands over its cursors; the key builders need the condition side of them
    // (20054 when a cursor has none).
    static TVellumExpression* NewKeyCondition(KeyBuilder build, TVellumCursor* target, TVellumCursor* source,
                                              const TVellumIndexDef& index,
                                              const TVellumConstraintDefForeignKeyAction& foreignKey)
    {
        // The unique_ptr frees the half-built expression when a cursor has no condition side or a
        // builder throws; ownership passes to the caller only at the release.
        auto expression = std::make_unique<TVellumExpression>();
        build(*expression, AsConditionCursor(target), AsConditionCursor(source), index, foreignKey);
        return expression.release();
    }
    static TVellumConditionCursor* AsConditionCursor(TVellumCursor* cursor)
    {
        // A null cursor ends in the same exception as one of the wrong type, because dynamic_cast
        // gives null for both.
        auto* c = dynamic_cast<TVellumConditionCursor*>(cursor);
        if (!c) throw EVellumException(20054, "Pointer is nil");
        return c;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Field lists

void SplitFieldNames(std::vector<std::string>& list, std::string_view text)
{
    // Names are appended to whatever the list holds. A trailing semicolon adds no name, but an
    // empty piece between two others does: "a; b;" gives A and B, while "a;;b" gives A, an empty
    // name and B.
    size_t pos = 0;
    while (pos < text.size()) {
        // Without a further semicolon find returns npos, which min cuts to the end of the text, so
        // the last name needs no terminator.
        const size_t end = std::min(text.find(';', pos), text.size());
        std::string_view piece = text.substr(pos, end - pos);
        while (!piece.empty() && static_cast<unsigned char>(piece.front()) <= 32) piece.remove_prefix(1);
        while (!piece.empty() && static_cast<unsigned char>(piece.back()) <= 32) piece.remove_suffix(1);
        list.push_back(UpperAscii(piece));
        pos = end + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Filters and searches

void ParseFilter(TVellumExpression& expression, TVellumExprCursor* cursor, std::string_view text, bool ignoreCase,
                 bool partialCompare)
{
    // The old condition is dropped first, and the cursor and both options are set before parsing,
    // so they are in place when ParseCondition builds the nodes.
    expression.Clear();
    expression.Cursor = cursor;
    expression.IgnoreCase = ignoreCase ? 1 : 0;
    expression.PartialCompare = partialCompare ? 1 : 0;
    TVellumLexer lexer(text, nullptr);
    if (!lexer.NextStatement()) throw EVellumException(30119, "Blank SQL command");
    ParseCondition(expression, lexer);
    // Text the condition did not take would otherwise be ignored without a word: the filter
    // would not be the one the user wrote.
    TToken rest;
    bool left = lexer.CurrentToken(rest);
    // Leftover text may also stand in a further statement, so the lexer is moved on once before
    // the filter is accepted as complete.
    if (!left && lexer.NextStatement()) left = lexer.CurrentToken(rest);
    if (left) {
        // The condition parsed so far is discarded, so a caller that catches the exception does
        // not hold a filter made from part of the text.
        expression.Clear();
        throw EVellumException(ErrExprTrailingTokens, "Unexpected token '%s' found at line %d, column %d",
                               {rest.Text, rest.Line, rest.Column});
    }
}

// Builds one equality per name, paired with the value at the same position. The fields "Name;City"
// with two values become an AND of two comparisons, and a single name becomes a bare comparison.
// With no names and no values the expression stays without a root.
void BuildLocateCondition(TVellumExpression& expression, TVellumExprCursor* cursor, std::string_view fieldNames,
                          const std::vector<TVellumVariant*>& keyValues, bool ignoreCase, bool partialKey)
{
    expression.Clear();
    expression.Cursor = cursor;
    expression.KeepNulls = 0;
    std::vector<std::string> names;
    SplitFieldNames(names, fieldNames);
    const auto nameCount = static_cast<int32_t>(names.size());
    const auto valueCount = static_cast<int32_t>(keyValues.size());
    // Checked before a comparison is built, because the loop below indexes both lists by the same
    // number.
    if (nameCount != valueCount)
        throw EVellumException(30112, "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                               {nameCount, valueCount});
    auto comparison = [&](size_t i) {
        return std::make_unique<TVellumExprNodeComparison>(
            ExprOp::Equal, std::make_unique<TVellumExprNodeField>(cursor, std::string(), names[i]),
            MakeConstant(keyValues[i]), ignoreCase ? 1 : 0, partialKey ? 1 : 0, expression.KeepNulls);
    };
    if (names.size() == 1) {
        expression.Root = comparison(0);
    } else if (!names.empty()) {
        auto root = MakeAnd();
        for (size_t i = 0; i < names.size(); ++i)
            root->AddChild(comparison(i));
        expression.Root = std::move(root);
    }
    // Without a cursor the tree is left unprepared, since there is nothing to resolve its field
    // names against.
    if (expression.Cursor && expression.Root) expression.Root->Prepare();
}

// Converts the values and calls the overload above. The vector of unique_ptr owns the converted
// values until that call returns, and their addresses stay put while the vector grows, so the
// plain pointers remain valid.
void BuildLocateCondition(TVellumExpression& expression, TVellumExprCursor* cursor, std::string_view fieldNames,
                          const std::vector<tw::Variant>& keyValues, bool ignoreCase, bool partialKey)
{
    std::vector<std::unique_ptr<TVellumVariant>> values;
    std::vector<TVellumVariant*> pointers;
    for (const tw::Variant& v : keyValues) {
        values.push_back(std::make_unique<TVellumVariant>());
        values.back()->SetAsVariant(v);
        pointers.push_back(values.back().get());
    }
    BuildLocateCondition(expression, cursor, fieldNames, pointers, ignoreCase, partialKey);
}

// Builds the condition that finds, in the referenced table, the row the source's current record
// points to. Columns are paired by position: foreign key column i supplies the value for column i
// of the primary index, so the index needs at least as many columns as the key.
void BuildKeyCondition(TVellumExpression& expression, TVellumConditionCursor* referenced,
                       TVellumConditionCursor* source, const TVellumIndexDef& primaryIndex,
                       const TVellumConstraintDefForeignKeyAction& foreignKey)
{
    expression.Clear();
    expression.Cursor = referenced;
    expression.KeepNulls = 0;
    if (!source) throw EVellumException(30202, "Value is Null");
    const size_t columns = foreignKey.Columns.size();
    for (size_t i = 0; i < columns; ++i) {
        const TVellumConstraintColumn& column = foreignKey.Columns[i];
        const int32_t fieldNo = source->FindFieldByObjectID(column.FieldObjectID);
        if (fieldNo < 0) throw EVellumException(30115, "Field '%s' not found", {column.FieldName});
        TVellumVariant value;
        // A NULL column adds no comparison, so the condition covers the remaining columns. If all
        // of them are NULL the expression stays without a root, which the caller must tell apart
        // from a condition that matches nothing.
        if (!ReadCurrentField(*source, fieldNo, value)) continue;
        const std::string& keyField = primaryIndex.Column(static_cast<int32_t>(i)).FieldName;
        auto comparison = std::make_unique<TVellumExprNodeComparison>(
            ExprOp::Equal, std::make_unique<TVellumExprNodeField>(referenced, std::string(), keyField),
            MakeConstant(&value), uint8_t{0}, uint8_t{0}, expression.KeepNulls);
        AddKeyComparison(expression, std::move(comparison), i + 1 == columns);
    }
    if (expression.Root) expression.Root->Prepare();
}

// The opposite direction of BuildKeyCondition: values are read from the source by the index's
// column names and compared with the foreign key columns of the referencing table, again paired by
// position.
void BuildKeyConditionByNames(TVellumExpression& expression, TVellumConditionCursor* referencing,
                              TVellumConditionCursor* source, const TVellumIndexDef& index,
                              const TVellumConstraintDefForeignKeyAction& foreignKey)
{
    expression.Clear();
    expression.Cursor = referencing;
    // Partial matching keeps NULL columns as comparisons with a NULL constant, and KeepNulls is
    // passed to each node along with them. For the other match types a NULL column is left out
    // further down.
    expression.KeepNulls = foreignKey.MatchType == fkmPartial ? 1 : 0;
    if (!source) throw EVellumException(30202, "Value is Null");
    const int32_t columns = index.ColumnCount();
    // The loop runs over the index columns and reads the foreign key column at the same position,
    // so a longer index would read past the end of the key.
    if (static_cast<size_t>(columns) > foreignKey.Columns.size())
        throw EVellumException(20057, "Invalid index for search");
    for (int32_t i = 0; i < columns; ++i) {
        const std::string& sourceField = index.Column(i).FieldName;
        const int32_t fieldNo = source->FindExprField(sourceField);
        if (fieldNo < 0) throw EVellumException(30115, "Field '%s' not found", {sourceField});
        TVellumVariant value;
        const bool present = ReadCurrentField(*source, fieldNo, value);
        if (!present && expression.KeepNulls == 0) continue;
        auto comparison = std::make_unique<TVellumExprNodeComparison>(
            ExprOp::Equal,
            std::make_unique<TVellumExprNodeField>(referencing, std::string(),
                                                   foreignKey.Columns[static_cast<size_t>(i)].FieldName),
            MakeConstant(present ? &value : nullptr), uint8_t{0}, uint8_t{0}, expression.KeepNulls);
        AddKeyComparison(expression, std::move(comparison), i + 1 == columns);
    }
    if (expression.Root) expression.Root->Prepare();
}

// ---------------------------------------------------------------------------------------------
// Index scan conditions

bool CanUseIndex(const TVellumExprNodeComparison& comparison, const TVellumIndexDef& index)
{
    const FieldAndConst operands = SplitOperands(comparison);
    if (!operands.field || !operands.constant) return false;
    if (index.ColumnCount() == 0) return false;
    // Just the leading column is looked at, because a scan condition made from one comparison has
    // a key of one field.
    const TVellumIndexColumn& column = index.Column(0);
    if (!SameAsciiName(operands.field->FieldName, column.FieldName)) return false;
    // A string index is ordered either with or without regard to case. The comparison must follow
    // the same rule, or the search would miss rows or return rows it rejects.
    if (IsStringOrMemoBaseType(operands.field->BaseType) && column.CaseInsensitive != (comparison.CaseOption != 0))
        return false;
    if (comparison.PartialOption != 0) return false;
    switch (comparison.OpCode) {
    case ExprOp::Equal:
    case ExprOp::Greater:
    case ExprOp::Less:
    case ExprOp::GreaterOrEqual:
    case ExprOp::LessOrEqual:
        break;
    default:
        return false;
    }
    // Refuses constants that the key would change or could not store; such a comparison stays in
    // the tree and is tested record by record.
    if (!KeyHoldsConstant(*operands.field, *operands.constant)) return false;
    const int32_t length = ConstantLengthFor(*operands.field, *operands.constant);
    // A text longer than the field cannot be held in the key: 7 units against a Size of 5 keep the
    // index out. A constant without text has length -1 and passes.
    return length <= operands.field->Size;
}

// Recognizes an equality no record can meet because its text is longer than the field can store:
// with Size 5, a constant of 6 units gives true. False means only that this test found nothing,
// not that some record matches.
bool IsUnsatisfiable(const TVellumExprNodeComparison& comparison)
{
    const FieldAndConst operands = SplitOperands(comparison);
    if (!operands.field || !operands.constant || comparison.OpCode != ExprOp::Equal) return false;
    if (!IsStringOrMemoBaseType(operands.field->BaseType)) return false;
    // A memo holds text of any length; its Size says nothing about it.
    if (!IsStringType(operands.field->FieldType)) return false;
    return ConstantLengthFor(*operands.field, *operands.constant) > operands.field->Size;
}

// One conjunct that cannot hold makes the whole AND false, so the first hit settles it. Under
// other operators, such as OR, an impossible part proves nothing about the rest, and therefore the
// answer is false there.
bool HasUnsatisfiableCondition(const TVellumExpression& expression)
{
    const TVellumExprNode* root = expression.Root.get();
    if (!root) return false;
    if (auto* comparison = ExprNodeAs<TVellumExprNodeComparison>(root)) return IsUnsatisfiable(*comparison);
    if (!IsAndNode(root)) return false;
    for (const auto& child : root->Children)
        if (auto* comparison = ExprNodeAs<TVellumExprNodeComparison>(child.get()))
            if (IsUnsatisfiable(*comparison)) return true;
    return false;
}

// Names the fields that have a single value in all records the expression accepts. Only the root
// or the direct children of a root AND count, since an equality deeper down need not hold. Text
// fields are left out because a comparison that ignores case can hold for different stored texts.
// Names come back in upper case and without duplicates.
std::vector<std::string> FieldsFixedByEquality(const TVellumExpression& expression)
{
    std::vector<std::string> fixed;
    auto take = [&](const TVellumExprNode* node) {
        auto* comparison = dynamic_cast<const TVellumExprNodeComparison*>(node);
        if (!comparison || comparison->OpCode != ExprOp::Equal || comparison->PartialOption != 0) return;
        const FieldAndConst operands = SplitOperands(*comparison);
        if (!operands.field || !operands.constant || IsStringOrMemoBaseType(operands.field->BaseType)) return;
        std::string name = UpperAscii(operands.field->FieldName);
        if (std::find(fixed.begin(), fixed.end(), name) == fixed.end()) fixed.push_back(std::move(name));
    };
    const TVellumExprNode* root = expression.Root.get();
    // take accepts null, so an empty expression runs through the else branch and gives an empty
    // list.
    if (IsAndNode(root))
        for (const auto& child : root->Children) take(child.get());
    else
        take(root);
    return fixed;
}

namespace {

// Gives the scan kind in index order, not in value order. On a descending column, F > 5 becomes
// ScanKindLess, because the values above 5 stand before 5 in the index. For 5 < F the operator is
// first mirrored to F > 5 and then reversed in the same way.
uint8_t ScanKind(uint8_t opCode, bool constantFirst, bool descending)
{
    // Read the operator with the field on the left.
    if (constantFirst) {
        switch (opCode) {
        case ExprOp::Greater: opCode = ExprOp::Less; break;
        case ExprOp::Less: opCode = ExprOp::Greater; break;
        case ExprOp::GreaterOrEqual: opCode = ExprOp::LessOrEqual; break;
        case ExprOp::LessOrEqual: opCode = ExprOp::GreaterOrEqual; break;
        default: break;
        }
    }
    switch (opCode) {
    case ExprOp::Equal: return ScanKindEqual;
    case ExprOp::Less: return descending ? ScanKindGreater : ScanKindLess;
    case ExprOp::Greater: return descending ? ScanKindLess : ScanKindGreater;
    case ExprOp::LessOrEqual: return descending ? ScanKindGreaterOrEqual : ScanKindLessOrEqual;
    case ExprOp::GreaterOrEqual: return descending ? ScanKindLessOrEqual : ScanKindGreaterOrEqual;
    // Operators without a key search fall through to here; CanUseIndex does not let them get as
    // far as ExtractScanCondition.
    default: return ScanKindExpression;
    }
}

// Makes the scan condition and the holder for one comparison; the comparison stays in the tree.
void ExtractScanCondition(TVellumExpression& expression, TVellumExprNodeComparison& comparison,
                          const TVellumIndexDef& index, TVellumScanSearchConditionArray& conditions,
                          TVellumExtractedConditionList& extracted)
{
    const FieldAndConst operands = SplitOperands(comparison);
    if (!operands.field || !operands.constant) throw EVellumException(20055, "Pointer is nil");
    TVellumConditionCursor* cursor = operands.field->Cursor ? operands.field->Cursor->AsConditionCursor() : nullptr;
    if (!cursor) throw EVellumException(20054, "Pointer is nil");
    if (index.ColumnCount() < 1) throw EVellumException(20057, "Invalid index for search");

    // The block owns the buffer until a holder takes it over, so a failing field write does not
    // leak it. The key has the layout of a record, with the constant stored at the field's own
    // place.
    TVellumBlock key;
    key.p = cursor->AllocConditionRecordBuffer();
    if (!key.p) throw EVellumException(20054, "Pointer is nil");
    cursor->WriteConditionField(key.p, operands.field->FieldNo, operands.constant->Value);

    TVellumScanSearchCondition condition;
    condition.Kind = ScanKind(comparison.OpCode, operands.constantFirst, index.Column(0).Descending);
    condition.KeyBuffer = key.p;
    condition.KeyFieldCount = 1;
    condition.IndexID = index.ObjectID;
    condition.Expression = nullptr;
    // Room is made before the condition is added, so appending the holder does not have to grow
    // the list once conditions already points at the buffer.
    extracted.reserve(extracted.size() + 1);
    conditions.Add(condition);
    // The condition keeps just a plain pointer to the key. The holder owns the buffer and names
    // the comparison, which RemoveExtractedConditions later looks up in the tree.
    extracted.push_back(std::make_unique<ExtractedCondition>(key.Release(), &comparison, &expression));
}

bool IsIntegerBaseType(uint8_t t)
{
    return t >= BaseTypes::SIGNEDINT8 && t <= BaseTypes::UNSIGNEDINT32;
}

bool IsNumberBaseType(uint8_t t)
{
    return IsIntegerBaseType(t) || t == BaseTypes::SINGLE || t == BaseTypes::FLOAT || t == BaseTypes::EXTENDED ||
           t == BaseTypes::CURRENCY;
}

// Whether the constant goes into the field's key as the same value: a number into a number
// field, a text that fits into a text field (with the case rule the comparison uses).
bool KeyTakes(const TVellumExprNodeField& field, const TVellumExprNodeConst& constant, const TVellumIndexColumn& column,
              bool ignoreCase)
{
    const uint8_t type = constant.Value.DataType;
    if (IsStringOrMemoBaseType(field.BaseType)) {
        // Memo fields are refused even though they hold text, and so are numbers compared with
        // text. Neither can be relied on to stand in the key as the same value.
        if (!IsStringType(field.FieldType) || !IsStringOrMemoBaseType(type)) return false;
        if (column.CaseInsensitive != ignoreCase) return false;
        return ConstantLengthFor(field, constant) <= field.Size;
    }
    if (!IsNumberBaseType(field.BaseType) || !IsNumberBaseType(type)) return false;
    return KeyHoldsConstant(field, constant);
}

bool SameName(std::string_view a, std::string_view b)
{
    return SameAsciiName(a, b);
}

// One key-list condition for an IN list of constants on a field: the index whose leading
// columns the equalities fix and whose next column is the listed field, one key per value.
// The IN stays in the expression. True when a condition was added whose keys find exactly the
// records the IN holds for: an integer field and integers (or NULLs) only.
bool ExtractKeyList(TVellumExprNode& in, const std::vector<TVellumExprNodeComparison*>& equalities,
                    TVellumIndexDefs& indexDefs, TVellumScanSearchConditionArray& conditions)
{
    // Child 0 is the tested operand and the list starts at child 1. An IN on something other than
    // a plain field cannot be turned into keys.
    auto* field = in.ChildCount() > 1 ? dynamic_cast<TVellumExprNodeField*>(in.Child(0)) : nullptr;
    if (!field) return false;
    TVellumConditionCursor* cursor = field->Cursor ? field->Cursor->AsConditionCursor() : nullptr;
    if (!cursor || field->FieldNo < 0) return false;
    std::vector<TVellumExprNodeConst*> values;
    values.reserve(static_cast<size_t>(in.ChildCount() - 1));
    // The integers of an exact list, beside values.
    std::vector<int64_t> integers;
    // Stays true while the field and the constants kept are integers. While it holds, integers[i]
    // is the number in values[i], which the block copy further down depends on; once it turns
    // false, integers is no longer read.
    bool exact = IsIntegerBaseType(field->BaseType);
    if (exact) integers.reserve(values.capacity());
    for (int32_t i = 1; i < in.ChildCount(); ++i) {
        TVellumExprNode* child = in.Child(i);
        // The typeid test spares long lists a dynamic_cast per element; a class derived from the
        // constant node still gets through by the cast.
        auto* value = typeid(*child) == typeid(TVellumExprNodeConst) ? static_cast<TVellumExprNodeConst*>(child)
                                                                    : dynamic_cast<TVellumExprNodeConst*>(child);
        // An element whose value is not known beforehand, such as another field, rules out the key
        // list for the whole IN.
        if (!value) return false;
        // NULL equals nothing, nor does an integer outside the field's range: neither needs a
        // search.
        if (value->Value.IsNull()) continue;
        if (exact && IsIntegerBaseType(value->Value.DataType)) {
            const int64_t v = value->Value.GetAsLargeInt();
            if (!IntegerInRange(v, field->BaseType)) continue;
            integers.push_back(v);
        } else {
            exact = false;
            if (!IntegerFitsType(value->Value, field->BaseType)) continue;
        }
        values.push_back(value);
    }
    // The equality that fixes a column for this index, or null.
    auto fixing = [&](const TVellumIndexColumn& column) -> std::optional<FieldAndConst> {
        // The list also holds comparisons with other operators, so Equal is tested here. Partial
        // matches and NULL constants do not tie a column to one value, and a field of another
        // cursor says nothing about this table's index.
        for (TVellumExprNodeComparison* comparison : equalities) {
            const FieldAndConst operands = SplitOperands(*comparison);
            if (!operands.field || !operands.constant || operands.field->Cursor != field->Cursor) continue;
            if (comparison->OpCode != ExprOp::Equal || comparison->PartialOption != 0) continue;
            if (operands.constant->Value.IsNull() || !SameName(operands.field->FieldName, column.FieldName)) continue;
            if (!KeyTakes(*operands.field, *operands.constant, column, comparison->CaseOption != 0)) continue;
            return operands;
        }
        return std::nullopt;
    };
    // The index with the most fixed columns before the listed field wins, and on a tie the first
    // one found stays. For A = 1 AND B IN (3, 4), an index on (A, B) beats one on B alone, because
    // its keys (1, 3) and (1, 4) lead straight to the records.
    const TVellumIndexDef* best = nullptr;
    std::vector<FieldAndConst> bestFixed;
    for (int32_t i = 0; i < indexDefs.Count(); ++i) {
        const TVellumIndexDef* index = indexDefs.GetItem(i);
        if (!index) continue;
        std::vector<FieldAndConst> fixed;
        for (int32_t c = 0; c < index->ColumnCount(); ++c) {
            const TVellumIndexColumn& column = index->Column(c);
            if (SameName(column.FieldName, field->FieldName)) {
                // Integers that fit an integer field: every key takes them as they are.
                bool usable = true;
                if (!exact)
                    for (TVellumExprNodeConst* value : values)
                        if (!KeyTakes(*field, *value, column, in.CaseOption != 0)) usable = false;
                if (usable && (!best || fixed.size() > bestFixed.size())) {
                    best = index;
                    bestFixed = fixed;
                }
                // The search of this index ends at the listed field whether it is usable or not,
                // since later columns cannot be part of the key.
                break;
            }
            const std::optional<FieldAndConst> equality = fixing(column);
            // A key must fill the leading columns without a gap, so the first column that no
            // equality fixes rules the index out.
            if (!equality) break;
            fixed.push_back(*equality);
        }
    }
    if (!best) return false;

    // The buffers are gathered locally and handed over at the end, so an exception while the keys
    // are written leaves conditions unchanged.
    TVellumExtractedConditionList buffers;
    buffers.reserve(values.size());
    auto list = std::make_unique<TVellumScanSearchCondition>();
    list->Kind = ScanKindKeyList;
    // The fixed columns plus the listed field: one equality before the IN gives a key of two
    // fields.
    list->KeyFieldCount = static_cast<int32_t>(bestFixed.size()) + 1;
    list->IndexID = best->ObjectID;
    list->KeyList.reserve(values.size());
    auto keyThroughCursor = [&](const TVellumExprNodeConst& value) {
        TVellumBlock key;
        key.p = cursor->AllocConditionRecordBuffer();
        if (!key.p) throw EVellumException(20054, "Pointer is nil");
        // Equalities used here stay in the tree; ExtractScanConditions decides about them
        // afterwards.
        for (const FieldAndConst& equality : bestFixed)
            cursor->WriteConditionField(key.p, equality.field->FieldNo, equality.constant->Value);
        cursor->WriteConditionField(key.p, field->FieldNo, value.Value);
        list->KeyList.push_back(key.p);
        buffers.push_back(std::make_unique<ExtractedCondition>(key.Release(), nullptr, nullptr));
    };
    TVellumConditionFieldSlot slot;
    // The shortcut needs the slot to hold the bare integer at exactly the field's type and width;
    // otherwise the cursor writes every key itself.
    if (exact && values.size() > 1 && cursor->ConditionFieldSlot(field->FieldNo, slot) && slot.BaseType == field->BaseType &&
        ValueDataSize(slot.BaseType) == slot.DataSize && slot.RecordSize > 0) {
        // Integers into an integer field: the first key is written through the cursor, the
        // others are copies of it in one block with their value stored in place. A copy of the
        // first with its own value stored so must come out as the cursor wrote it.
        keyThroughCursor(*values.front());
        const auto size = static_cast<size_t>(slot.RecordSize);
        const auto* first = static_cast<const uint8_t*>(list->KeyList.front());
        TVellumBlock block;
        // With records of 40 bytes and three values the block has 120 bytes. The second key lies
        // at offset 40 and the third at 80, while the first 40 bytes serve for the trial, as the
        // first key keeps the buffer the cursor wrote.
        block.p = MemoryManager().GetMem(static_cast<int64_t>(size * values.size()));
        auto* records = static_cast<uint8_t*>(block.p);
        std::memcpy(records, first, size);
        StoreStoredInteger(records + slot.Offset, slot.BaseType, integers.front());
        // The trial compares the whole record. If storing the integer directly gives other bytes
        // than the cursor did, the remaining keys go through the cursor as well.
        if (std::memcmp(records, first, size) == 0) {
            for (size_t i = 1; i < values.size(); ++i) {
                uint8_t* record = records + i * size;
                std::memcpy(record, first, size);
                StoreStoredInteger(record + slot.Offset, slot.BaseType, integers[i]);
                list->KeyList.push_back(record);
            }
            // One holder owns the block for all the keys in it, so the number of buffers can be
            // smaller than the number of keys.
            buffers.push_back(std::make_unique<ExtractedCondition>(block.Release(), nullptr, nullptr));
        } else {
            for (size_t i = 1; i < values.size(); ++i) keyThroughCursor(*values[i]);
        }
    } else {
        for (TVellumExprNodeConst* value : values) keyThroughCursor(*value);
    }
    // An empty list finds nothing: the view stays empty without a search.
    conditions.Items.reserve(conditions.Items.size() + 1);
    // Both lists are given room before anything is moved, so that the key list does not end up in
    // conditions while the buffers its pointers lead to are lost to a failed allocation.
    conditions.KeyListBuffers.reserve(conditions.KeyListBuffers.size() + buffers.size());
    conditions.Items.push_back(std::move(list));
    for (auto& buffer : buffers) conditions.KeyListBuffers.push_back(std::move(buffer));
    return exact;
}

// Takes the comparisons recorded for this expression (from index first on) out of its tree;
// the holders own them from now on. Checks every one before it moves any.
void RemoveExtractedConditions(TVellumExpression& expression, TVellumExtractedConditionList& extracted, size_t first)
{
    TVellumExprNode* root = expression.Root.get();
    auto childIndex = [&](const TVellumExprNode* node) -> std::ptrdiff_t {
        // With a lone comparison as root there are no conjuncts to search, and the root itself is
        // handled by the callers' comparison with it.
        if (!IsAndNode(root)) return -1;
        auto& children = root->Children;
        auto it = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.get() == node; });
        return it == children.end() ? -1 : it - children.begin();
    };
    for (size_t i = first; i < extracted.size(); ++i) {
        const TVellumExprNode* node = extracted[i]->Comparison;
        // This pass changes nothing, so when a comparison is not in the tree the exception leaves
        // the expression whole.
        if (node != root && childIndex(node) < 0) throw EVellumException(20059, "Invalid index No (IndexOf)");
    }
    for (size_t i = first; i < extracted.size(); ++i) {
        TVellumExprNode* node = extracted[i]->Comparison;
        if (node == expression.Root.get()) {
            (void)expression.Root.release();
            continue;
        }
        auto& children = expression.Root->Children;
        // The position is looked up again for each comparison, because earlier removals have
        // shifted the children that follow.
        const std::ptrdiff_t at = childIndex(node);
        (void)children[static_cast<size_t>(at)].release();
        children.erase(children.begin() + at);
    }
    // An AND whose conjuncts have all been taken leaves no root, which marks the expression as
    // having nothing left to test. An AND with one child stays as it is; markAnswered allows for
    // that.
    if (IsAndNode(expression.Root.get()) && expression.Root->Children.empty()) expression.Root.reset();
}

} // namespace

// Recognizes an expression that is nothing but an equality on the sole column of a unique or
// primary index, which can find at most one record. Writes the value into the caller's key buffer
// and returns the index's ObjectID, or -1 when the shortcut does not apply. The expression keeps
// its comparison, unlike in ExtractScanConditions.
int32_t UniqueKeyOf(const TVellumExpression& expression, const TVellumIndexDefs* indexDefs, void* key)
{
    const auto* comparison = ExprNodeAs<TVellumExprNodeComparison>(expression.Root.get());
    if (!comparison || !indexDefs || comparison->OpCode != ExprOp::Equal || comparison->PartialOption != 0) return -1;
    const FieldAndConst operands = SplitOperands(*comparison);
    if (!operands.field || !operands.constant || operands.field->FieldNo < 0) return -1;
    // Integers on both sides: the key compares as the expression does, and the value is written
    // into the key as the scan conditions write it.
    const TVellumVariant& value = operands.constant->Value;
    if (value.IsNull() || !value.Data || !IsIntegerBaseType(value.DataType) ||
        !IsIntegerBaseType(operands.field->BaseType))
        return -1;
    const int64_t number = LoadStoredInteger(value.Data, value.DataType);
    // An integer the field cannot hold gives -1 instead of a failing key write; the ordinary
    // evaluation then finds no match.
    if (!IntegerInRange(number, operands.field->BaseType)) return -1;
    for (int32_t i = 0; i < indexDefs->Count(); ++i) {
        const TVellumIndexDef* index = indexDefs->GetItem(i);
        // A further column would let several records share the value, so indexes of more than one
        // column are passed over even when they are unique.
        if (!index || !(index->Unique || index->Primary) || index->ColumnCount() != 1 ||
            !SameAsciiName(operands.field->FieldName, index->Column(0).FieldName))
            continue;
        TVellumConditionCursor* cursor = operands.field->Cursor ? operands.field->Cursor->AsConditionCursor() : nullptr;
        if (!cursor) return -1;
        // An integer of the field's own width goes into its slot as stored; the cursor converts
        // any other.
        TVellumConditionFieldSlot slot;
        if (cursor->ConditionFieldSlot(operands.field->FieldNo, slot) && slot.BaseType == operands.field->BaseType &&
            ValueDataSize(slot.BaseType) == slot.DataSize && slot.Offset + slot.DataSize <= slot.RecordSize) {
            StoreStoredInteger(static_cast<uint8_t*>(key) + slot.Offset, slot.BaseType, number);
            // Writing the slot directly goes past the cursor, so the field's NULL bit must be
            // cleared here, or the key would still count as NULL.
            SetBufferBit(false, operands.field->FieldNo, key);
        } else {
            cursor->WriteConditionField(key, operands.field->FieldNo, value);
        }
        return index->ObjectID;
    }
    return -1;
}

// Appends scan conditions for the conjuncts an index can answer. IN lists become key lists and
// remain in the tree, whereas comparisons are moved into the holders in extracted. Conjuncts
// without a usable index stay behind to be tested on each record found.
void ExtractScanConditions(TVellumExpression& expression, TVellumIndexDefs* indexDefs,
                           TVellumScanSearchConditionArray& conditions, TVellumExtractedConditionList& extracted)
{
    TVellumExprNode* root = expression.Root.get();
    if (!root || !indexDefs) return;
    std::vector<TVellumExprNodeComparison*> offered;
    std::vector<TVellumExprNode*> inLists;
    auto offer = [&](TVellumExprNode* node) {
        if (auto* comparison = ExprNodeAs<TVellumExprNodeComparison>(node))
            offered.push_back(comparison);
        else if (node->OpCode == ExprOp::In && ExprNodeAs<TVellumExprNodeBoolean>(node))
            inLists.push_back(node);
    };
    if (IsAndNode(root)) {
        for (auto& child : root->Children) offer(child.get());
    } else {
        offer(root);
    }
    // Key lists that find exactly the records of their IN, by their place in conditions.
    std::vector<std::pair<int32_t, const TVellumExprNode*>> exactLists;
    // The key lists come before the comparisons are removed, because ExtractKeyList reads the
    // equalities from the same tree to fill the columns ahead of the listed field.
    for (TVellumExprNode* in : inLists) {
        const int32_t at = conditions.Count();
        if (ExtractKeyList(*in, offered, *indexDefs, conditions) && conditions.Count() > at)
            exactLists.emplace_back(at, in);
    }
    // When all that stays of the expression is such an IN, the list answers it: the records
    // the list finds need no test of it.
    auto markAnswered = [&] {
        if (exactLists.empty()) return;
        const TVellumExprNode* rest = expression.Root.get();
        // An AND reduced to one child means the same as that child. From A = 1 AND B IN (3, 4),
        // taking out A = 1 leaves an AND holding only the IN, which its exact key list can answer;
        // a further conjunct left beside it would prevent that.
        if (IsAndNode(rest) && rest->ChildCount() == 1) rest = rest->Child(0);
        for (const auto& [at, in] : exactLists)
            if (in == rest) conditions[at]->Answers = &expression;
    };
    if (offered.empty()) {
        markAnswered();
        return;
    }

    const int32_t conditionsBefore = conditions.Count();
    const size_t extractedBefore = extracted.size();
    try {
        for (TVellumExprNodeComparison* comparison : offered) {
            for (int32_t i = 0; i < indexDefs->Count(); ++i) {
                const TVellumIndexDef* index = indexDefs->GetItem(i);
                if (!index || !CanUseIndex(*comparison, *index)) continue;
                ExtractScanCondition(expression, *comparison, *index, conditions, extracted);
                // One index per comparison is enough: the first usable one in the order of the
                // definitions is taken, and a second would only repeat the same restriction.
                break;
            }
        }
        // Removal waits until all comparisons have been converted, so a failure during conversion
        // finds the tree still complete.
        RemoveExtractedConditions(expression, extracted, extractedBefore);
        markAnswered();
    } catch (...) {
        // Nothing of this call stays: the comparisons are still in the tree, so the holders
        // must not own them; their key buffers go with them.
        for (size_t i = extractedBefore; i < extracted.size(); ++i)
            extracted[i]->Comparison = nullptr;
        extracted.resize(extractedBefore);
        conditions.Items.resize(static_cast<size_t>(conditionsBefore));
        throw;
    }
}

// Adds the comparison as a further conjunct and owns it from the first line on, even if a later
// step throws. An existing AND is extended, and another root is wrapped: an OR becomes the first
// child of a new AND, so it keeps its meaning.
void AddCondition(TVellumExpression& expression, TVellumExprNodeComparison* comparison)
{
    TVellumExprNodePtr node(comparison);
    if (!node) return;
    if (!expression.Root) {
        expression.Root = std::move(node);
    } else if (IsAndNode(expression.Root.get())) {
        expression.Root->AddChild(std::move(node));
    } else {
        auto root = MakeAnd();
        root->AddChild(std::move(expression.Root));
        root->AddChild(std::move(node));
        expression.Root = std::move(root);
    }
}

void InstallScanConditionHooks()
{
    // The object is static because only its address is registered, and it must outlive the calls
    // made through it. Calling this again registers the same object.
    static ConditionHooks hooks;
    SetScanConditionHooks(&hooks);
}

// ---------------------------------------------------------------------------------------------
// Query operators

void PushDownConditions(TVellumExpression& expression, TVellumConditionOperator* op, bool thisOperatorOnly,
                        bool onCondition)
{
    // Moves conjuncts from the expression to the operators that can evaluate them, inputs before
    // this operator, so each one filters as early as possible. Whatever is left in the expression
    // afterwards still has to be applied by the caller.
    if (!op || !expression.Root) return;
    bool toLeft = true;
    bool toRight = true;
    // The side an outer join may fill with NULLs must not be filtered early by a WHERE. For a left
    // join, R.X = 1 pushed into the right input would turn left rows whose match was removed into
    // unmatched ones and keep them, where the WHERE has to drop them.
    switch (op->ConditionJoinType()) {
    case JoinTypeLeft:
        // A WHERE conjunct may filter the preserved left input; an ON conjunct only the right.
        toLeft = !onCondition;
        toRight = onCondition;
        break;
    case JoinTypeRight:
        toLeft = onCondition;
        toRight = !onCondition;
        break;
    case JoinTypeFull:
        // Either side of a full join can be preserved, so a conjunct may go into neither input and
        // is offered to the join itself.
        toLeft = toRight = false;
        break;
    default:
        break;
    }
    if (!thisOperatorOnly) {
        if (toLeft)
            if (TVellumConditionOperator* left = op->ConditionInput(0)) PushDownConditions(expression, left, false);
        if (toRight)
            if (TVellumConditionOperator* right = op->ConditionInput(1)) PushDownConditions(expression, right, false);
        // The inputs may have taken everything, which also removes the root that the code below
        // would read.
        if (!expression.Root) return;
    }

    TVellumExprNodePtr pushed;

    TVellumExprNode* root = expression.Root.get();
    std::vector<TVellumExprNodePtr> taken;
    if (IsAndNode(root)) {
        auto& children = root->Children;
        // The index moves on only when a child stays, because erasing one brings the next into its
        // place; the conjuncts thus keep their order.
        for (size_t i = 0; i < children.size();) {
            if (children[i]->CanEvaluateOn(op)) {
                taken.push_back(std::move(children[i]));
                children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        // An AND without children is removed, so that a missing root tells the caller nothing is
        // left.
        if (children.empty()) expression.Root.reset();
    } else if (root->CanEvaluateOn(op)) {
        // A root that is not an AND goes as a whole or not at all; the branches of an OR cannot be
        // handed out separately.
        taken.push_back(std::move(expression.Root));
    }
    if (taken.empty()) return;

    // The first conjunct alone, or an AND of all of them in order.
    if (taken.size() == 1) {
        pushed = std::move(taken.front());
    } else {
        auto conjunction = MakeAnd();
        for (auto& node : taken)
            conjunction->AddChild(std::move(node));
        pushed = std::move(conjunction);
    }
    // An outer join keeps its ON conjuncts apart: they decide matches, never drop rows.
    const int32_t joinType = op->ConditionJoinType();
    // Only ON conjuncts of outer joins count as match tests. For an inner join, failing the ON
    // condition and being filtered out come to the same result, so those go with the ordinary
    // condition.
    const bool matchTest =
        onCondition && (joinType == JoinTypeLeft || joinType == JoinTypeRight || joinType == JoinTypeFull);
    // A condition the operator already holds (its ON condition, an earlier push) stays first.
    TVellumExpression* existing = matchTest ? op->GetJoinCondition() : op->GetCondition();
    if (existing && existing->Root) {
        auto both = MakeAnd();
        // The earlier root is moved out of the expression the operator holds, which is then
        // replaced by one containing both parts.
        both->AddChild(std::move(existing->Root));
        both->AddChild(std::move(pushed));
        pushed = std::move(both);
    }
    if (matchTest)
        op->SetJoinCondition(std::make_unique<TVellumExpression>(std::move(pushed)));
    else
        op->SetCondition(std::make_unique<TVellumExpression>(std::move(pushed)));
}

int32_t ExtractJoinFields(TVellumExpression& expression, TVellumExprOperator* left, TVellumExprOperator* right,
                          std::vector<TVellumSelectListItem>& first, std::vector<TVellumSelectListItem>& second)
{
    TVellumExprNode* root = expression.Root.get();
    if (!root) return 0;
    auto copyField = [](const TVellumExprNode* node) {
        // The cast is unchecked, so both children must be field references; copyField is called
        // only for nodes that IsJoinCondition has accepted.
        const auto* field = static_cast<const TVellumExprNodeField*>(node);
        TVellumSelectListItem item;
        item.TableName = field->TableName;
        item.FieldName = field->FieldName;
        return item;
    };
    auto isJoinPair = [&](TVellumExprNode* node) {
        // Equality is required because the pairs carry just two fields and no operator; a join on
        // L.A < R.A stays in the expression.
        return dynamic_cast<TVellumExprNodeComparison*>(node) && node->OpCode == ExprOp::Equal &&
               node->IsJoinCondition(left, right);
    };
    int32_t pairs = 0;
    if (IsAndNode(root)) {
        auto& children = root->Children;
        for (size_t i = 0; i < children.size();) {
            if (isJoinPair(children[i].get())) {
                // The names are copied before the erase, which destroys the comparison together
                // with its field nodes.
                first.push_back(copyField(children[i]->Child(0)));
                second.push_back(copyField(children[i]->Child(1)));
                ++pairs;
                children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        if (children.empty()) expression.Root.reset();
    } else if (isJoinPair(root)) {
        first.push_back(copyField(root->Child(0)));
        second.push_back(copyField(root->Child(1)));
        ++pairs;
        expression.Root.reset();
    }
    return pairs;
}

} // namespace vellum
