// The query operators a SELECT runs as: a tree whose leaves read base tables (TVellumAOTable),
// joined (TVellumAOJoin), combined by set operations (TVellumAOUnion), grouped
// (TVellumAOGroupBy) and cut to TOP counts (TVellumAOSQLTopRowCount).
//
// Every operator has output columns (TVellumFieldLink) and streams its rows through its
// Internal* iteration. Executing an operator executes its inputs first, then materialises it:
// the rows that pass its condition, its DISTINCT and its row limits are copied into a result
// table of "TEMP" (or the SELECT INTO target), ordered by an index built from its ORDER BY list,
// and the inputs are freed. A table operator that needs no copy hands out its base table itself,
// filtered and projected. Table components are reached only through VellumServices.h.
//
// Building a tree (what the SELECT does): construct the operators bottom-up (each takes its
// inputs over); SetRowLimits on the root (a table-operator root is first wrapped in a TOP
// operator); SetProjection on the root; SetOrderBy on the root; the conditions pushed down
// (PushDownConditions, VellumConditions.h); LockTables; SetTableInfo for SELECT INTO; Execute
// (true) on the root; UnlockTables. The root's ResultTable is then the result. A tree whose
// execution failed is freed, never executed again.
#pragma once

#include "engine/sql/VellumConditions.h"
#include "engine/sql/VellumExpressions.h"
#include "engine/sql/VellumKeptBlocks.h"
#include "engine/storage/VellumBase.h"
#include "engine/storage/VellumServices.h"

#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace vellum {

class TVellumAO;

// One output column of an operator.
struct TVellumFieldLink {
    // The column's name in this operator and the field name in the result table.
    std::string Name;
    // The name shown for the column.
    std::string DisplayName;
    // Join columns: the input column's Name before the join made names unique; computed
    // columns: Name; empty for the others.
    std::string InputName;
    // The base table the column comes from and its alias; empty for computed columns.
    std::string TableName;
    std::string TableAlias;
    uint8_t FieldType = 0;
    int32_t ExtraSize = 0;
    int32_t Size = 0;
    uint8_t BlobCompressionAlgorithm = 0;
    uint8_t BlobCompressionMode = 0;
    int32_t BlobBlockSize = 0;
    // The input operator the column is read through (this operator for a computed column), or
    // the dataset it is read from directly; exactly one of them is set.
    TVellumAO* SourceOperator = nullptr;
    TVellumDataSetService* Dataset = nullptr;
    // Not part of the result: neither copied nor readable without the skip flag.
    bool Hidden = false;
    // Field number in Dataset (its own numbering), or column number in SourceOperator.
    int32_t FieldNo = 0;
    bool Computed = false;
    bool Aggregated = false;
    // The select-list expression of a computed column; shared by the copies a column selected
    // twice makes, released at materialisation.
    std::shared_ptr<TVellumExpression> Expression;
};

// Column, field and table names compare ignoring case.
bool SameColumnName(std::string_view a, std::string_view b);

// Gives the closed table the name "TEMPORARY_TABLE_" plus a random number that no table of its
// database has yet.
void NameTemporaryResultTable(TVellumTableService& table);

// The order lists of an operator: upper-cased column names, "ASC"/"DESC" and "CASE"/"NO_CASE"
// per name.
struct TVellumOrderLists {
    std::vector<std::string> Fields;
    std::vector<std::string> Directions;
    std::vector<std::string> Cases;
};

// Splits the ";"-lists into the order lists: each field "DESC" when it is among the descending
// fields, "NO_CASE" when among the case-insensitive ones (names compared ignoring case).
void ParseOrderSpec(std::string_view fields, std::string_view descendingFields, std::string_view caseInsensitiveFields,
                    TVellumOrderLists& lists);
// The inverse: the three ";"-lists in field order.
void BuildOrderSpecText(const TVellumOrderLists& lists, std::string& fields, std::string& descendingFields,
                        std::string& caseInsensitiveFields);

// The base operator.
class TVellumAO : public TVellumConditionOperator {
public:
    // Takes the inputs over; creates the (still undefined) result table.
    TVellumAO(std::unique_ptr<TVellumAO> left, std::unique_ptr<TVellumAO> right, std::string tableName = {},
              std::string tableAlias = {});
    ~TVellumAO() override;
    TVellumAO(const TVellumAO&) = delete;
    TVellumAO& operator=(const TVellumAO&) = delete;
    // Operators of every class live for a statement's run; their blocks come from the thread's
    // kept blocks (VellumKeptBlocks.h).
    static void* operator new(size_t size) { return TakeKeptBlock(size); }
    static void operator delete(void* p, size_t size) { KeepBlock(p, size); }

    // ---- Iteration: the internal one until materialised, then the result table's.
    virtual void InternalFirst() {}
    virtual void InternalNext() {}
    virtual bool InternalEof() { return false; }
    virtual int64_t InternalRecordCount();
    void First();
    void Next();
    bool Eof();
    int64_t RecordCount();
    // One row back along the materialised result's order.
    void StepBack();

    // Executes the inputs, binds the condition and materialises. Raises 10336 for a tree whose
    // execution failed before.
    virtual void Execute(bool root);
    virtual void Materialize();
    // The result columns: an empty list selects every column "*" matches. Raises 10305 for an
    // item that matches nothing.
    virtual void SetProjection(TVellumSelectList& selectList, bool distinct);
    // Counts the columns fieldName (or "*") of tableName matches and appends their numbers to
    // matches when given; reveal makes them visible (except this operator's own with keepOwn).
    virtual int32_t FindColumns(std::string_view fieldName, std::string_view tableName, bool reveal,
                                TVellumIntegerArray* matches, bool keepOwn);
    virtual void LockTables();
    virtual void UnlockTables();
    // True for an operator that reads a base table directly (a table operator).
    virtual bool ReadsBaseTable() const { return false; }

    // ---- Settings given by the SELECT.
    void SetExpression(std::unique_ptr<TVellumExpression> expression);
    // SELECT INTO: the result table becomes the named table.
    void SetTableInfo(bool inMemory, const std::string& tableName, const std::string& databaseName);
    // TOP rowLimit, firstRow: a negative first row is 1.
    void SetRowLimits(int32_t firstRow, int32_t rowLimit);
    // ";"-lists of result column names; indexName is not used (the order index is built from the
    // lists). force switches the result to the order index after materialising.
    void SetOrderBy(std::string_view fields, std::string_view descendingFields, std::string_view caseInsensitiveFields,
                    std::string_view indexName, bool force);
    void SetOrderByAllColumns();
    // DISTINCT over the ";"-list of column names: they follow the ORDER BY columns in the order
    // lists.
    void SetDistinct(std::string_view fields);

    // ---- Columns.
    int32_t ColumnCount() const { return static_cast<int32_t>(Columns.size()); }
    // The name in the result table (own) or in the column's source. 10306 out of range.
    std::string GetColumnName(int32_t n, bool own);
    // The name of result column n (1-based, ORDER BY by position); 11395 out of range.
    std::string GetOrderColumn(int32_t n);
    // Column n of the current row. Without copy the value may point into the input's record,
    // valid until that input moves. 10307, 10309, 10310.
    void GetFieldValue(TVellumVariant& value, int32_t n, bool skipHiddenCheck, bool copy);
    uint8_t GetColumnType(int32_t n) override;
    int32_t GetColumnSize(int32_t n) override;
    int32_t GetColumnExtraSize(int32_t n);
    void MakeUniqueColumnNames();
    void RestoreJoinDisplayNames();

    // ---- What conditions see of the operator.
    int32_t FindExprColumns(std::string_view fieldName, std::string_view tableName,
                            TVellumIntegerArray* matches) override;
    void ReadExprColumn(TVellumVariant& value, int32_t column) override;
    TVellumConditionOperator* ConditionInput(int32_t side) const override;
    TVellumExpression* GetCondition() const override { return Expression.get(); }
    void SetCondition(std::unique_ptr<TVellumExpression> condition) override { SetExpression(std::move(condition)); }

    // The result table's cursor; null before the result table is open.
    TVellumCursor* ResultCursor() { return ResultTable ? ResultTable->Cursor() : nullptr; }

    bool IsRoot = false;
    bool NamedSource = false;
    bool StarKeepsHidden = false;
    std::unique_ptr<TVellumExpression> Expression;
    int64_t RowLimit = -1;
    int64_t FirstRow = -1;
    bool RequestLive = false;
    bool IntoInMemory = false;
    std::string IntoTableName;
    std::string IntoDatabaseName;
    std::string TableName;
    std::string TableAlias;
    bool Materialized = false;
    std::unique_ptr<TVellumTableService> ResultTable;
    TKeptVector<int32_t> Projection;
    bool LeftNull = false;
    bool RightNull = false;
    bool Distinct = false;
    std::string DistinctFields;
    // Absent when there is no ordering.
    std::optional<TVellumOrderLists> Order;
    bool LookupIndex = false;
    // The result's order is its index read from the end: First, Next and Eof walk it backwards.
    bool ReadsBackward = false;
    // Not materialised when executed: the operator above reads the rows through the iteration,
    // testing Expression itself. Only for an operator without order, DISTINCT, limits or
    // projection of its own.
    bool Streamed = false;
    bool HasAggregates = false;
    bool ForceOrderIndex = false;
    bool AggregatesOnly = false;
    TKeptVector<TVellumFieldLink> Columns;
    std::unique_ptr<TVellumAO> Left;
    std::unique_ptr<TVellumAO> Right;

protected:
    // Whether the rows of the iteration arrive in the order of the ORDER BY list, so that the
    // row limits can be applied while copying.
    virtual bool DeliversOrdered() const { return !orderByGiven_; }
    // Binds the operator's conditions to it before it is materialised.
    virtual void BindConditions();
    // Called once the result is materialised, before the inputs are freed.
    virtual void BeforeInputsFreed() {}
    // With holdsColumns_ set, a column read through an input is first offered here: true when
    // value holds the column's value of the current row.
    virtual bool ReadHeldColumn(TVellumVariant& value, int32_t n)
    {
        (void)value;
        (void)n;
        return false;
    }
    bool holdsColumns_ = false;
    bool HasOrder() const { return Order && !Order->Fields.empty(); }
    // Makes the result table "TEMPORARY_TABLE_…" in "TEMP" (or the INTO target) with the fields
    // CreateResultFields adds and the order index; opens it.
    // target: the INTO table when there is one. Returns the name of the order index (empty when
    // none).
    std::string CreateResultTable(TVellumTableService& table, std::vector<std::string>& names,
                                  std::vector<std::string>& displayNames, bool target);
    // Adds a field definition per visible column; with a projection, collects the result names
    // and display names (10312, 11499).
    void CreateResultFields(TVellumTableService& table, std::vector<std::string>& names,
                            std::vector<std::string>& displayNames);
    // Adds the index of the order lists; returns its name.
    std::string CreateOrderIndex(TVellumTableService& table);
    // The visible columns in column order.
    std::vector<int32_t> VisibleColumns() const;
    // A hidden column that reads column n of input unchanged.
    static TVellumFieldLink ReadThrough(TVellumAO& input, int32_t n);
    // For each order entry, the position among the visible columns of the first visible column of
    // that name.
    std::vector<int32_t> OrderPositions(const std::vector<int32_t>& visible) const;
    // Appends the current row's visible columns to table.
    void InsertCurrentRow(TVellumTableService& table, const std::vector<int32_t>& visible);
    // Whether the table, read through its order index, holds a row whose key columns equal the
    // current row's.
    bool KeyFound(TVellumTableService& table, const std::vector<int32_t>& visible,
                  const std::vector<int32_t>& positions);
    // Points the columns at the materialised result: the projected ones at their place in the
    // projection, or every visible one at its place among them (keepFieldNumbers: every column
    // keeps its number, the result being the base table itself). Computed columns lose their
    // expressions; columns not in the result read nothing.
    void PointColumnsAtResult(bool keepFieldNumbers);
    // The index definitions the result table was made with, and the name of its order index.
    int32_t resultIndexCount_ = 0;
    std::string orderIndexName_;
    // Set by SetOrderBy with a non-empty list (DISTINCT alone orders nothing).
    bool orderByGiven_ = false;
    bool executionFailed_ = false;

private:
    // Copies the qualifying rows into table; applyLimits cuts them to the row limits on the way.
    void MaterializeRows(TVellumTableService& table, const std::vector<int32_t>& visible, bool applyLimits);
    // Copies the rows of staging within the row limits, in its order, into ResultTable.
    void CopyRowWindow(TVellumTableService& staging, const std::string& stagingOrderIndex, int32_t fieldCount);
    void FinishMaterialize(const std::vector<std::string>& names, const std::vector<std::string>& displayNames);
    void AddProjectedColumn(int32_t column, const TVellumSelectListItem& item, bool named);
};

// The leaf: one table reference of a FROM clause. Final: AsTableOperator tells it by its type.
class TVellumAOTable final : public TVellumAO {
public:
    // Opens the base table (10303 when it cannot be opened); one hidden column per field, with
    // room for spareColumns more (the computed ones a projection will add). The password is
    // accepted and not used.
    TVellumAOTable(const std::string& databaseName, const std::string& sessionName, const std::string& tableName,
                   const std::string& alias, bool inMemory, bool requestLive, const std::string& password = {},
                   int32_t spareColumns = 0);
    ~TVellumAOTable() override;

    void Materialize() override;
    void LockTables() override;
    void UnlockTables() override;
    bool ReadsBaseTable() const override { return true; }

    // The table opened on the base table; the same object as ResultTable until a copy is made.
    TVellumTableService* BaseTable = nullptr;
    // Whether the result is the base table itself, no copy made.
    bool ShowsBase() const { return BaseTable && ResultTable.get() == BaseTable; }
    bool Locked = false;
    // As root, the result may be the base table itself (filtered, projected, read-only unless
    // live) where nothing asks for a copy.
    bool ShareBase = false;

    // Whether a column of this type is a memo.
    static bool IsMemoType(uint8_t type);

private:
    bool BaseIsLocal() const;
    // Whether the result shows a memo column.
    bool ShowsMemo() const;
    // Whether the projection shows every field of the base table in its order under its name.
    bool ProjectsEveryField() const;
    // An index that gives the order with the fields in these directions ("ASC", "DESC").
    std::string FindOrderIndex(const std::vector<std::string>& orderDirections);
    // The projection's computed columns as the result shows them beside the base table's fields,
    // each read computed anew.
    struct ComputedOnRead;
    // False where they need a copy; plan is then to be dropped.
    bool PlanComputedOnRead(ComputedOnRead& plan);
    // computed: the plan, or null when the result shows no computed column.
    void MaterializeLive(ComputedOnRead* computed);
    void MaterializeCopy(bool orderedBase);
    void RePoint(bool copied);

    // Owns the base table once ResultTable holds a copy.
    std::unique_ptr<TVellumTableService> ownBase_;
};



// A join of two inputs: a nested loop for a cross join, an index nested loop for the others.
class TVellumAOJoin : public TVellumAO {
public:
    // The two lists pair left and right join fields by position (TableName and FieldName read);
    // null for cross and natural joins. 10330-10334.
    TVellumAOJoin(std::unique_ptr<TVellumAO> left, std::unique_ptr<TVellumAO> right, int32_t joinType, bool natural,
                  const TVellumFields* leftFields, const TVellumFields* rightFields);
    ~TVellumAOJoin() override;

    void InternalFirst() override;
    void InternalNext() override;
    bool InternalEof() override;
    int64_t InternalRecordCount() override;
    void SetProjection(TVellumSelectList& selectList, bool distinct) override;

    int32_t ConditionJoinType() const override { return JoinType; }
    TVellumExpression* GetJoinCondition() const override { return MatchCondition.get(); }
    void SetJoinCondition(std::unique_ptr<TVellumExpression> condition) override;

    bool IsCrossJoin = false;
    bool IsOuterJoin = false;
    bool IsInnerJoin = false;
    int32_t JoinType = JoinTypeCross;
    std::vector<int32_t> LeftJoinColumns;
    std::vector<int32_t> RightJoinColumns;
    std::vector<std::string> LeftJoinFields;
    std::vector<std::string> RightJoinFields;
    // ON conjuncts of an outer join that stayed at the join: an inner row failing them is no
    // match. WHERE conjuncts stay in Expression and filter joined rows.
    std::unique_ptr<TVellumExpression> MatchCondition;
    std::unique_ptr<TVellumExpression> InnerCondition;
    TVellumTableService* OuterTable = nullptr;
    TVellumTableService* InnerTable = nullptr;
    bool LeftIsOuter = true;
    std::vector<TVellumExprNodeConst*> KeyPlaceholders;
    bool UnmatchedPass = false;
    bool InnerFiltered = false;
    std::unique_ptr<TVellumRecordIDArray> MatchedInnerIDs;
    bool InnerEmpty = false;
    // The inner rows by their integer join key, read once per run once searching the inner
    // table per outer row has cost more than reading it whole would (at once without an index).
    std::unordered_map<std::string, std::vector<TVellumRecordID>> InnerRowsByKey;
    bool InnerHashed = false;
    bool InnerHashable = false;
    // While counting (CountByOuterRow): the number of inner rows per integer join key, as
    // InnerRowsByKey holds their keys.
    std::unordered_map<std::string, int64_t> InnerCountsByKey;
    bool InnerCounted = false;
    bool InnerIndexed = false;
    int64_t InnerRowCount = 0;
    int64_t SearchWork = 0;

    // Whether some index of the table has a join field as its first column (case-sensitive for
    // strings).
    static bool HasJoinIndex(TVellumTableService& table, const std::vector<std::string>& fields);

    // Whether CountByOuterRow can stand in for the rows: the join pairs rows by its keys alone (no
    // condition of its own, not FULL) and every one of these columns is the outer side's. Decides
    // the outer side for the inputs as they stand.
    bool CountsByOuterRow(const std::vector<int32_t>& columnsRead);
    // Walks the outer rows and, with each one current, calls visit with the number of rows it gives:
    // its inner matches, or one for an outer join's row without any. Inner rows are not read
    // where their number is known.
    template <class Visit>
    void CountByOuterRow(Visit&& visit)
    {
        StartCounting();
        for (; !OuterTable->Eof(); OuterTable->Next()) {
            int64_t rows = CountInnerMatches();
            if (rows == 0 && !IsInnerJoin) rows = 1;
            if (rows > 0) visit(rows);
        }
        ClearInnerFilter();
    }

protected:
    void BindConditions() override;
    void BeforeInputsFreed() override { ClearInnerFilter(); }

private:
    void ChooseOuterSide();
    void BuildInnerCondition();
    void PrepareJoin();
    // Writes the outer row's join values into the placeholders; false when one is NULL.
    bool SetJoinKeyValues();
    bool FindInnerMatches();
    void StartCounting();
    int64_t CountInnerMatches();
    // Reads the inner table once into InnerRowsByKey; leaves InnerHashable false when a key is
    // not an integer.
    void HashInnerRows();
    // Reads the inner table once into InnerCountsByKey: one row per run of equal keys through an
    // index of the join fields where the inner table shows all its rows, otherwise row by row.
    // Leaves InnerHashable false when a key is not an integer.
    void CountInnerRows();
    // The object id of an index of the inner table whose leading fields are the inner join fields
    // in any order; -1 when none.
    int32_t InnerKeyIndex();
    // The inner join fields' numbers as the inner cursor reads them.
    std::vector<int32_t> InnerKeyFields();
    // Reads every inner row, the join's condition off, into a record buffer of its own and hands
    // it to visit until visit answers false; the cursor's buffer and place come back after.
    void WalkInnerRows(const std::function<bool(void* buffer)>& visit);
    // The outer row's key as InnerRowsByKey holds it; false when a value is not an integer.
    bool OuterHashKey(std::string& key);
    // Moves the inner table forward from its current row to the first that passes the match
    // condition; false at its end.
    bool SkipToMatchingInner();
    bool InnerRowMatches();
    void ClearInnerFilter();
    void SetLeftNull();
    void SetRightNull();
    void SetInnerNull();
    void StartUnmatchedPass();
    void RememberInnerMatch();
    bool InnerRowWasMatched();
    void JoinFirst();
    void JoinNext();
    bool JoinEof();
};

// Set operation kinds.
inline constexpr uint8_t SetKindUnion = 0;
inline constexpr uint8_t SetKindIntersect = 1;
inline constexpr uint8_t SetKindExcept = 2;

// UNION, INTERSECT or EXCEPT of two inputs, executed (and locked) while it is built.
class TVellumAOUnion : public TVellumAO {
public:
    // correspondingBy: only FieldName read; null when not given. 10337, 10338, 10339.
    TVellumAOUnion(std::unique_ptr<TVellumAO> left, std::unique_ptr<TVellumAO> right, uint8_t setKind, bool byName,
                   bool distinct, const TVellumFields* correspondingBy);
    ~TVellumAOUnion() override;

    void InternalFirst() override;
    void InternalNext() override;
    bool InternalEof() override;

    uint8_t SetKind = SetKindUnion;
    std::vector<int32_t> LeftSetColumns;
    std::vector<int32_t> RightSetColumns;
    bool ReadingLeft = true;
    TVellumAO* LookupInput = nullptr;
    TVellumAO* ScanInput = nullptr;

private:
    void AddColumnPair(int32_t i, int32_t j, bool distinct);
    void SwitchToRight();
    bool ProbeLookup();
    void AdvanceToQualifying();
};

// GROUP BY: the groups are gathered by hashing their keys in one pass over the input and come
// out in key order; aggregates whose state cannot be kept per group (DISTINCT ones) and
// conditions that read other columns of a group's rows take a stream aggregation over the input
// ordered by the group columns instead.
class TVellumAOGroupBy : public TVellumAO {
public:
    // groupBy: TableName and FieldName read; null or empty for one group of all rows. 10343.
    TVellumAOGroupBy(std::unique_ptr<TVellumAO> input, const TVellumFields* groupBy);
    ~TVellumAOGroupBy() override;

    void InternalFirst() override;
    void InternalNext() override;
    bool InternalEof() override { return GroupEof; }
    int64_t InternalRecordCount() override;
    // 10341, 10342.
    void SetProjection(TVellumSelectList& selectList, bool distinct) override;

    bool NoGroupList = false;
    TVellumIntegerArray GroupColumns{0, 1, 100};
    std::vector<TVellumVariant> GroupValues;
    bool GroupEof = false;
    // The groups are gathered by hashing (chosen when the conditions are bound).
    bool Hashed = false;

protected:
    void BindConditions() override;
    void BeforeInputsFreed() override;
    bool ReadHeldColumn(TVellumVariant& value, int32_t n) override;

private:
    struct Group;

    // Runs step on every aggregated column's expression and on an aggregated HAVING condition.
    void ForEachAggregate(void (TVellumExpression::*step)());
    void ResetGroupAggregates();
    void AccumulateGroupAggregates();
    // Whether the result is COUNT(*) alone over the rows of one table operator that hands out its
    // table: the table may know their number without a walk.
    bool CountsRowsOnly();
    bool GroupKeyChanged();
    void ReadGroup();

    // The expressions whose aggregates run per group.
    std::vector<TVellumExpression*> AggregatedExpressions();
    // Whether every aggregate keeps its state in Count, Sum and Value and everything read of a
    // group outside the aggregates is a group column.
    bool CanHash();
    void GatherGroups();
    // The join below when the groups can be gathered per outer row of it: every group column is
    // the outer side's and every aggregate COUNT(*); null otherwise.
    TVellumAOJoin* CountingJoin();
    // Swaps the aggregates' state with group g's (Load), and back (Unload).
    void LoadGroup(size_t g);
    void UnloadGroup();
    void MergeGroup(Group& into, Group& from);

    std::string orderList_;
    bool orderChosen_ = false;
    std::vector<TVellumExprNodeAggregated*> aggregates_;
    std::vector<std::unique_ptr<Group>> groups_;
    std::vector<size_t> groupOrder_;
    size_t position_ = 0;
    size_t loaded_ = SIZE_MAX;
    bool emitting_ = false;
};

// TOP over a table operator: the limits apply while this operator copies its input's rows. As
// the root over a table read in its order (an index's, either way, or the table's own), the result
// is the table itself as a row set, cut to the limits, when nothing else asks for a copy.
class TVellumAOSQLTopRowCount final : public TVellumAO {
public:
    explicit TVellumAOSQLTopRowCount(std::unique_ptr<TVellumAO> input);

    void InternalFirst() override { Left->First(); }
    void InternalNext() override { Left->Next(); }
    bool InternalEof() override { return Left->Eof(); }
    int64_t InternalRecordCount() override { return Left->RecordCount(); }
    void Execute(bool root) override;
    void Materialize() override;

    // The statement lets the result be its table (see TVellumAOTable::ShareBase).
    bool ShareBase = false;

protected:
    bool DeliversOrdered() const override { return !orderByGiven_ || inputOrdered_; }

private:
    // Makes the input's table the result; false where a copy is needed.
    bool ShowTableAsRowSet();

    bool inputOrdered_ = false;
};

// The operator as the table leaf or as TOP, or null: a type comparison (both are final) where a
// dynamic_cast would cost more than a prepared statement's other work on its tree.
inline TVellumAOTable* AsTableOperator(TVellumAO* op)
{
    return op && typeid(*op) == typeid(TVellumAOTable) ? static_cast<TVellumAOTable*>(op) : nullptr;
}
inline TVellumAOSQLTopRowCount* AsTopOperator(TVellumAO* op)
{
    return op && typeid(*op) == typeid(TVellumAOSQLTopRowCount) ? static_cast<TVellumAOSQLTopRowCount*>(op) : nullptr;
}

} // namespace vellum
