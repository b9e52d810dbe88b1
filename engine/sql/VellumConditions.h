// Conditions built and rewritten for the rest of the engine: the filter of a table cursor, the
// condition of a Locate search, the key conditions foreign keys are checked with, the index
// scan conditions a table scan walks instead of testing comparisons record by record, and the
// distribution of WHERE, ON and HAVING conjuncts over a tree of query operators.
//
// All of them work on the conjunction at the root of an expression: a root AND whose children
// are the conjuncts (flattened by the parser), or a single node standing alone.
#pragma once

#include "engine/sql/VellumExpressions.h"
#include "engine/storage/VellumBase.h"
#include "engine/storage/VellumDefs.h"
#include "platform/Variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellum {

// Where a stored field lies in a record buffer of AllocConditionRecordBuffer.
struct TVellumConditionFieldSlot {
    int32_t RecordSize = 0;  // bytes of the whole record buffer
    int32_t Offset = 0;      // the field's data
    int32_t DataSize = 0;    // bytes of its data
    uint8_t BaseType = 0;    // its stored form
};

// What the key and scan builders need of a table cursor besides reading fields.
class TVellumConditionCursor : public TVellumExprCursor {
public:
    // A record buffer of the table from the engine's memory manager with every field NULL;
    // the caller frees it through the memory manager.
    virtual void* AllocConditionRecordBuffer() = 0;
    // Writes value, converted to the field's type, as field fieldNo of buffer (null bit clear).
    virtual void WriteConditionField(void* buffer, int32_t fieldNo, const TVellumVariant& value) = 0;
    // Where stored field fieldNo lies in the record buffers; false when the cursor does not say,
    // and its fields are written through WriteConditionField only.
    virtual bool ConditionFieldSlot(int32_t fieldNo, TVellumConditionFieldSlot& slot) const
    {
        (void)fieldNo;
        (void)slot;
        return false;
    }
    // The number of the field whose definition has the object id; -1 when none.
    virtual int32_t FindFieldByObjectID(int32_t objectID) const = 0;
    TVellumConditionCursor* AsConditionCursor() override { return this; }
};

// Join types of a join operator.
inline constexpr int32_t JoinTypeNone = -1;  // not a join
inline constexpr int32_t JoinTypeCross = 0;
inline constexpr int32_t JoinTypeInner = 1;
inline constexpr int32_t JoinTypeLeft = 2;
inline constexpr int32_t JoinTypeRight = 3;
inline constexpr int32_t JoinTypeFull = 4;

// What push-down needs of a query operator.
class TVellumConditionOperator : public TVellumExprOperator {
public:
    // The join type of a join operator; JoinTypeNone for every other operator.
    virtual int32_t ConditionJoinType() const { return JoinTypeNone; }
    // The left (0) and right (1) input; null when there is none.
    virtual TVellumConditionOperator* ConditionInput(int32_t side) const = 0;
    // The condition the operator tests its rows with; null when none.
    virtual TVellumExpression* GetCondition() const = 0;
    virtual void SetCondition(std::unique_ptr<TVellumExpression> condition) = 0;
    // Outer joins: the ON conjuncts that stay at the join. They decide which inner rows match
    // an outer row, while the operator's condition filters joined rows. An operator that keeps
    // no such test of its own keeps them as its condition.
    virtual TVellumExpression* GetJoinCondition() const { return GetCondition(); }
    virtual void SetJoinCondition(std::unique_ptr<TVellumExpression> condition) { SetCondition(std::move(condition)); }
};

// Splits a ";"-list into trimmed, upper-cased names: "a ; b ;" gives A and B, "a;;b" gives A,
// an empty name and B, an empty text no names.
void SplitFieldNames(std::vector<std::string>& list, std::string_view text);

// ---------------------------------------------------------------------------------------------
// Filters and searches

// Parses the filter text of a cursor into expression: field references bind to the cursor.
// Raises 30119 for a blank text, the parser's errors, the binding errors of unknown fields,
// and ErrExprTrailingTokens when text is left after the condition. On any error the
// expression is left empty.
void ParseFilter(TVellumExpression& expression, TVellumExprCursor* cursor, std::string_view text, bool ignoreCase,
                 bool partialCompare);

// The condition of a Locate: field = value for every name of the ";"-list, NULL finding NULL.
// With partialKey a string field matches when its value begins with the key value. Raises
// 30112 when names and values differ in number. A null entry of keyValues stands for NULL.
void BuildLocateCondition(TVellumExpression& expression, TVellumExprCursor* cursor, std::string_view fieldNames,
                          const std::vector<TVellumVariant*>& keyValues, bool ignoreCase, bool partialKey);
void BuildLocateCondition(TVellumExpression& expression, TVellumExprCursor* cursor, std::string_view fieldNames,
                          const std::vector<tw::Variant>& keyValues, bool ignoreCase, bool partialKey);

// The condition that finds the record referenced by the source cursor's current record:
// primary key column i = the source's value of foreign key column i (found by object id);
// NULL parts are left out, so a record whose parts are all NULL gives an empty expression.
void BuildKeyCondition(TVellumExpression& expression, TVellumConditionCursor* referenced,
                       TVellumConditionCursor* source, const TVellumIndexDef& primaryIndex,
                       const TVellumConstraintDefForeignKeyAction& foreignKey);
// The condition that finds the records referring to the source cursor's current record:
// foreign key column i = the source's value of index column i (found by name). With MATCH
// PARTIAL NULL parts stay in (and match nothing); otherwise they are left out.
void BuildKeyConditionByNames(TVellumExpression& expression, TVellumConditionCursor* referencing,
                              TVellumConditionCursor* source, const TVellumIndexDef& index,
                              const TVellumConstraintDefForeignKeyAction& foreignKey);

// ---------------------------------------------------------------------------------------------
// Index scan conditions

// Whether the index can serve the comparison as a key range on its first column.
bool CanUseIndex(const TVellumExprNodeComparison& comparison, const TVellumIndexDef& index);
// Whether no stored value can satisfy the comparison: field = a string constant longer than the
// field.
bool IsUnsatisfiable(const TVellumExprNodeComparison& comparison);
bool HasUnsatisfiableCondition(const TVellumExpression& expression);
// The fields the expression (one comparison or an AND of them) fixes to one constant each, in
// upper case. Text fields are left out: their equality need not follow an index's key order.
std::vector<std::string> FieldsFixedByEquality(const TVellumExpression& expression);

// Moves the comparisons an index of indexDefs can serve out of the expression: each becomes a
// condition appended to conditions and a holder appended to extracted, which owns the
// comparison and its key buffer until RestoreConditions gives the comparison back through
// AddCondition. On an error nothing is extracted by this call.
void ExtractScanConditions(TVellumExpression& expression, TVellumIndexDefs* indexDefs,
                           TVellumScanSearchConditionArray& conditions, TVellumExtractedConditionList& extracted);
// Puts a comparison (owned from now on) back into the conjunction at the root.
void AddCondition(TVellumExpression& expression, TVellumExprNodeComparison* comparison);
// When the expression is a single equality of an integer field with an integer value that is
// not NULL, and the field is the one column of a unique or primary index of indexDefs: writes the
// value into the field of key (a record buffer of the field's table) and returns that index's
// object id; -1 otherwise. ExtractScanConditions would take the same comparison with the same key.
int32_t UniqueKeyOf(const TVellumExpression& expression, const TVellumIndexDefs* indexDefs, void* key);

// Installs the hooks through which the table layer reaches the functions above, the key
// conditions and the evaluation of expressions (SetScanConditionHooks). InitLocalEngine calls
// it; so do tests of this layer that scan. Safe from any thread.
void InstallScanConditionHooks();

// ---------------------------------------------------------------------------------------------
// Query operators

// Moves every conjunct to the deepest operator that can evaluate it (op's inputs first, unless
// thisOperatorOnly), never into the NULL-supplying input of an outer join. onCondition says
// that the expression is op's own ON condition: its conjuncts then never go into the preserved
// input of op (an ON conjunct decides matches; it must not drop preserved rows), and at an outer
// join the conjuncts that stay there become its join condition, not its row filter.
void PushDownConditions(TVellumExpression& expression, TVellumConditionOperator* op, bool thisOperatorOnly,
                        bool onCondition = false);

// Takes the field = field conjuncts that join a column of left with one of right out of the
// expression; the first operand of each goes to first, the second to second. Returns the number
// of pairs. Raises 10404/10405 for an operand that matches more than one column.
int32_t ExtractJoinFields(TVellumExpression& expression, TVellumExprOperator* left, TVellumExprOperator* right,
                          std::vector<TVellumSelectListItem>& first, std::vector<TVellumSelectListItem>& second);

} // namespace vellum
