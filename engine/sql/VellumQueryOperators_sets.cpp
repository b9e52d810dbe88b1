// Set operations (UNION, INTERSECT, EXCEPT), grouping by stream aggregation, and the TOP wrapper
// over a table operator.
#include "engine/sql/VellumQueryOperators.h"

#include "engine/storage/VellumConverts.h"
#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumTypes.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

namespace vellum {

namespace {

// The column of a materialised operator that shows field n of its result table.
const TVellumFieldLink* ResultColumn(const TVellumAO& op, int32_t n)
{
    // Both the dataset and the field number have to match. Null is a normal answer: AddColumnPair
    // then leaves the table name and alias of the new column empty.
    for (const TVellumFieldLink& column : op.Columns)
        if (column.Dataset == op.ResultTable.get() && column.FieldNo == n) return &column;
    return nullptr;
}

// The first match wins when a name occurs twice. The callers take -1 as "no partner" and drop the
// pair instead of raising an error.
int32_t FieldNamed(const TVellumAdvFieldDefs& fields, std::string_view name)
{
    for (int32_t i = 0; i < fields.Count(); ++i)
        if (SameColumnName(fields.Field(i)->Name, name)) return i;
    return -1;
}

// Exchanges two values with their storage, without copying it.
void SwapValues(TVellumVariant& a, TVellumVariant& b)
{
    // The data pointer, its size and the DataShared flag have to change places together, or a
    // value would end up with the other one's storage under the wrong size or ownership. Two calls
    // on the same pair restore both, which LoadGroup and UnloadGroup rely on.
    std::swap(a.DataType, b.DataType);
    std::swap(a.DataSize, b.DataSize);
    std::swap(a.Data, b.Data);
    std::swap(a.DataShared, b.DataShared);
    std::swap(a.NullFlag, b.NullFlag);
}

// Appends the value's type and stored bytes: equal bytes are one value (values that compare equal
// with other bytes are joined when the groups are put in order).
void AppendKey(std::string& key, const TVellumVariant& value)
{
    // The type goes first, so values of two types with the same bytes give different keys.
    key += static_cast<char>(value.DataType);
    if (value.IsNull()) {
        key += '\0';
        return;
    }
    // The marker keeps NULL apart from an empty value: NULL ends after '\0', while an empty value
    // has '\1' and a size of 0.
    key += '\1';
    // The size in front of the bytes keeps keys of several columns unambiguous: "ab","c" and
    // "a","bc" hold the same three letters, but their sizes are 2,1 and 1,2.
    const int32_t size = value.DataSize;
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(static_cast<const char*>(value.Data), static_cast<size_t>(size));
}

// The aggregates of a tree, not looking inside them; false when the tree reads a column of op
// outside an aggregate that is not among columns, or reads a column of another operator.
bool CollectAggregates(TVellumExprNode& node, TVellumAO* op, const TVellumIntegerArray& columns,
                       std::vector<TVellumExprNodeAggregated*>& aggregates)
{
    // The walk stops here because the argument of an aggregate is evaluated per input row, where
    // columns outside the group list can still be read.
    if (auto* aggregate = dynamic_cast<TVellumExprNodeAggregated*>(&node)) {
        aggregates.push_back(aggregate);
        return true;
    }
    if (auto* field = dynamic_cast<TVellumExprNodeField*>(&node)) {
        // Once a group is complete, a field outside an aggregate can be answered from the group's
        // key alone, so a field bound to another operator, a cursor or a record buffer is refused.
        if (field->SourceOperator != op || field->Cursor || field->RecordBuffer) return false;
        if (!columns.Contains(field->FieldNo)) return false;
    }
    for (const TVellumExprNodePtr& child : node.Children)
        if (!CollectAggregates(*child, op, columns, aggregates)) return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Set operations

TVellumAOUnion::TVellumAOUnion(std::unique_ptr<TVellumAO> left, std::unique_ptr<TVellumAO> right, uint8_t setKind,
                               bool byName, bool distinct, const TVellumFields* correspondingBy)
    : TVellumAO(std::move(left), std::move(right))
{
    // SetKind is assigned before the columns are paired, as AddColumnPair reads it.
    SetKind = setKind;
    ReadingLeft = true;
    // INTERSECT and EXCEPT look the scanned rows up in the other input, ordered by all its
    // columns for that.
    if (SetKind == SetKindExcept || (SetKind == SetKindIntersect && Left->NamedSource)) {
        // EXCEPT has to scan the left input, whose unmatched rows are its result. INTERSECT is
        // symmetric, so either input can be the one searched, and a named source on the left
        // decides for searching the right one.
        LookupInput = Right.get();
        ScanInput = Left.get();
        Right->LookupIndex = true;
    } else if (SetKind == SetKindIntersect) {
        LookupInput = Left.get();
        ScanInput = Right.get();
        Left->LookupIndex = true;
    }
    // The inputs run here, in the constructor, because the pairing below needs the field
    // definitions of both result tables. LookupIndex is set above so that it is in place when they
    // execute.
    Left->LockTables();
    Left->Execute(false);
    Right->LockTables();
    Right->Execute(false);

    const TVellumAdvFieldDefs& leftFields = Left->ResultTable->AdvFieldDefs();
    const TVellumAdvFieldDefs& rightFields = Right->ResultTable->AdvFieldDefs();
    // Fields without a partner are left out. With left fields A, B, C and right fields C, A,
    // pairing by name gives (0,1) and (2,0) and drops B; pairing by position gives (0,0) and (1,1)
    // and drops C.
    if (!correspondingBy) {
        for (int32_t i = 0; i < leftFields.Count(); ++i) {
            const int32_t j = byName ? FieldNamed(rightFields, leftFields.Field(i)->Name)
                                     : (i < rightFields.Count() ? i : -1);
            if (j >= 0) AddColumnPair(i, j, distinct);
        }
    } else {
        // An empty list is refused, but a listed name that one side lacks is skipped. It becomes
        // an error further down, and just when no pair at all remains.
        if (correspondingBy->Count() == 0)
            throw EVellumException(10337, "Empty field list, item count = %d", {correspondingBy->Count()});
        for (const TVellumSelectListItem& item : correspondingBy->Items) {
            const int32_t i = FieldNamed(leftFields, item.FieldName);
            const int32_t j = FieldNamed(rightFields, item.FieldName);
            if (i >= 0 && j >= 0) AddColumnPair(i, j, distinct);
        }
    }
    if (Columns.empty()) throw EVellumException(10339, "Empty field list, item count = %d", {ColumnCount()});
    if (distinct) {
        std::string names;
        for (const TVellumFieldLink& column : Columns) names += (names.empty() ? "" : ";") + column.Name;
        SetDistinct(names);
    }
}

TVellumAOUnion::~TVellumAOUnion() = default;

// Adds result column k from left field i and right field j. The result takes its name and type
// from the left field; the right one contributes its size and has to be of a matching type.
void TVellumAOUnion::AddColumnPair(int32_t i, int32_t j, bool distinct)
{
    const TVellumAdvFieldDef& left = *Left->ResultTable->AdvFieldDefs().Field(i);
    const TVellumAdvFieldDef& right = *Right->ResultTable->AdvFieldDefs().Field(j);
    const uint8_t lt = left.DataType;
    const uint8_t rt = right.DataType;
    // Integer and AutoInc mix freely, and the result column then has the left field's type.
    auto integral = [](uint8_t t) { return t == FieldTypes::Integer || t == FieldTypes::AutoInc; };
    // A pair of differing types would silently leave the result: it is refused instead.
    if (lt != rt && !(integral(lt) && integral(rt)))
        throw EVellumException(10338,
                               "Incompatible column types in set operation: '%s' (%s) and '%s' (%s)",
                               {left.Name, GetFieldTypeName(lt), right.Name, GetFieldTypeName(rt)});
    if (!(SetKind == SetKindUnion && distinct) && !IsSimpleFieldType(lt)) return;
    TVellumFieldLink column;
    column.Name = column.DisplayName = left.Name;
    if (const TVellumFieldLink* source = ResultColumn(*Left, i)) {
        column.TableName = source->TableName;
        column.TableAlias = source->TableAlias;
    }
    column.FieldType = lt;
    // The wider size lets values of both sides fit: sizes 20 and 35 give a column of 35.
    column.Size = std::max(left.Size, right.Size);
    column.BlobCompressionAlgorithm = left.BlobCompressionAlgorithm;
    column.BlobCompressionMode = left.BlobCompressionMode;
    column.BlobBlockSize = left.BlobBlockSize;
    // Columns start out on the left result. For INTERSECT and EXCEPT they stay there; when the
    // left input is the one searched, the row shown is the one ProbeLookup found.
    column.Dataset = Left->ResultTable.get();
    column.FieldNo = i;
    Columns.push_back(std::move(column));
    // Entry k of Columns, LeftSetColumns and RightSetColumns describes the same pair, so the three
    // lists have to grow together.
    LeftSetColumns.push_back(i);
    RightSetColumns.push_back(j);
}

// Names, types and sizes stay as they are; the dataset and field number alone move to the right
// result, so a reader of the columns sees one continuous set of rows.
void TVellumAOUnion::SwitchToRight()
{
    for (size_t k = 0; k < Columns.size(); ++k) {
        Columns[k].Dataset = Right->ResultTable.get();
        Columns[k].FieldNo = RightSetColumns[k];
    }
    ReadingLeft = false;
}

void TVellumAOUnion::InternalFirst()
{
    // Both inputs are positioned even if the left one has rows: InternalEof asks both, and the
    // later switch to the right input expects it on its first row already.
    Left->First();
    Right->First();
    if (SetKind == SetKindUnion) {
        if (Left->Eof() && !Right->Eof()) SwitchToRight();
    } else if (!InternalEof()) {
        // The first scanned row may not belong to the result, so the scan moves on to one that
        // does, or to the end.
        AdvanceToQualifying();
    }
}

void TVellumAOUnion::InternalNext()
{
    if (InternalEof()) return;
    if (SetKind != SetKindUnion) {
        ScanInput->Next();
        if (!InternalEof()) AdvanceToQualifying();
        return;
    }
    if (!ReadingLeft) {
        Right->Next();
        return;
    }
    Left->Next();
    // The right input has stood on its first row since InternalFirst, so switching must not
    // advance it. With two left rows and three right ones, the second call lands on right row 1
    // and the fifth reaches the end.
    if (Left->Eof() && !Right->Eof()) SwitchToRight();
}

bool TVellumAOUnion::InternalEof()
{
    if (SetKind == SetKindUnion) return Left->Eof() && Right->Eof();
    return ScanInput->Eof();
}

// Searches the lookup input for the current scanned row, comparing the paired columns. The scan
// input has to stand on a row. A hit also moves the lookup input to the row found.
bool TVellumAOUnion::ProbeLookup()
{
    TVellumTableService& lookup = *LookupInput->ResultTable;
    // Nothing can match in an empty input, so no key is built.
    if (lookup.GetRecordCount() <= 0) return false;
    const bool scanLeft = ScanInput == Left.get();
    lookup.SetKey();
    TVellumVariant value;
    for (size_t k = 0; k < Columns.size(); ++k) {
        // The two lists are read crosswise: the scanned side supplies the value, the other side
        // the number of the key field it is written to.
        const int32_t scanned = scanLeft ? LeftSetColumns[k] : RightSetColumns[k];
        const int32_t looked = scanLeft ? RightSetColumns[k] : LeftSetColumns[k];
        ScanInput->ResultTable->GetFieldValue(value, scanned, true, false);
        // A NULL is not written, so that key field keeps the state SetKey gave it.
        if (!value.IsNull()) lookup.SetFieldValue(value, looked, false);
    }
    return lookup.GotoKey();
}

// Leaves the scan input where it is if its row qualifies, otherwise moves it forward. For EXCEPT
// with left rows 1, 2, 3 and right row 2, row 1 stays; after the next step 2 is found, so the scan
// goes on to 3. Callers check for the end first, as the opening probe needs a current row.
void TVellumAOUnion::AdvanceToQualifying()
{
    bool found = ProbeLookup();
    for (;;) {
        if (InternalEof()) return;
        if (SetKind == SetKindExcept ? !found : found) return;
        ScanInput->Next();
        // The probe is skipped at the end, where there is no row to take key values from; the loop
        // then returns on its first test.
        if (!InternalEof()) found = ProbeLookup();
    }
}

// ---------------------------------------------------------------------------------------------
// Grouping

TVellumAOGroupBy::TVellumAOGroupBy(std::unique_ptr<TVellumAO> input, const TVellumFields* groupBy)
    : TVellumAO(std::move(input), nullptr)
{
    // Without a group list the whole input is one group. The constructor stops early then, leaving
    // GroupColumns, GroupValues and the order list empty.
    NoGroupList = !groupBy || groupBy->Count() == 0;
    StarKeepsHidden = true;
    for (int32_t i = 0; i < Left->ColumnCount(); ++i) Columns.push_back(ReadThrough(*Left, i));
    if (NoGroupList) return;
    // One saved value per GROUP BY item: GroupValues[k] belongs to GroupColumns[k], and
    // GroupKeyChanged compares the two.
    std::vector<TVellumVariant>(static_cast<size_t>(groupBy->Count())).swap(GroupValues);
    std::string list;
    for (int32_t i = 0; i < groupBy->Count(); ++i) {
        const TVellumSelectListItem& item = groupBy->Items[static_cast<size_t>(i)];
        TVellumIntegerArray matches(0, 1, 100);
        const int32_t found = FindColumns(item.FieldName, item.TableName, true, &matches, false);
        if (found != 1 || matches.Count() < 1)
            throw EVellumException(10343,
                                   "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, "
                                   "FieldExists = %d",
                                   {item.TableName, item.FieldName, i, found});
        GroupColumns.Add(matches[0]);
        // The order list follows the GROUP BY list, separated by semicolons: GROUP BY Region, City
        // gives "Region;City".
        list += (list.empty() ? "" : ";") + Columns[static_cast<size_t>(matches[0])].Name;
    }
    // Without hashing, the input is ordered by these columns (BindConditions decides).
    orderList_ = list;
}

// One group while hashing: its key values and its aggregates' state.
struct TVellumAOGroupBy::Group {
    Group(size_t keys, size_t aggregates) : Key(keys), Counts(aggregates, 0), Sums(aggregates), Values(aggregates) {}
    std::vector<TVellumVariant> Key;
    // Slot a of Counts, Sums and Values belongs to aggregates_[a]. The list must therefore not
    // change between gathering the groups and reading them.
    std::vector<int32_t> Counts;
    std::vector<TVellumVariant> Sums;
    std::vector<TVellumVariant> Values;
};

TVellumAOGroupBy::~TVellumAOGroupBy() = default;

void TVellumAOGroupBy::BindConditions()
{
    TVellumAO::BindConditions();
    // The choice between hashing and ordering is made once, however often conditions are bound.
    // Without a group list there is nothing to choose.
    if (NoGroupList || orderChosen_) return;
    orderChosen_ = true;
    Hashed = CanHash();
    // Ordered, a group ends where the key changes.
    if (!Hashed) {
        Left->SetOrderBy(orderList_, "", "", "", true);
        return;
    }
    // A join is read once while the groups are gathered: it needs no copy of its rows.
    if (dynamic_cast<TVellumAOJoin*>(Left.get()) && !Left->Materialized && (!Left->Order || Left->Order->Fields.empty()) && !Left->Distinct &&
        Left->RowLimit < 0 && Left->FirstRow <= 1 && Left->Projection.empty() && Left->IntoTableName.empty())
        Left->Streamed = true;
}

// Gathers the computed columns and the operator's own condition, not just the aggregated ones,
// because a plain expression can also read a column outside the group list. An expression shared
// by several columns is listed once.
std::vector<TVellumExpression*> TVellumAOGroupBy::AggregatedExpressions()
{
    std::vector<TVellumExpression*> expressions;
    for (TVellumFieldLink& column : Columns) {
        TVellumExpression* expression = column.Expression.get();
        if (!column.Computed || !expression) continue;
        if (std::find(expressions.begin(), expressions.end(), expression) == expressions.end())
            expressions.push_back(expression);
    }
    if (Expression && !Expression->IsEmpty()) expressions.push_back(Expression.get());
    return expressions;
}

// Decides for hashing and, on the way, fills aggregates_, whose order sets the slot numbers in
// Group. Expressions without a tree are passed over.
bool TVellumAOGroupBy::CanHash()
{
    aggregates_.clear();
    for (TVellumExpression* expression : AggregatedExpressions()) {
        if (!expression->Root) continue;
        if (!CollectAggregates(*expression->Root, this, GroupColumns, aggregates_)) return false;
    }
    // A group keeps a count, a sum and a value per aggregate, with no place for the distinct
    // values already seen, so DISTINCT aggregates go the ordered way.
    for (TVellumExprNodeAggregated* aggregate : aggregates_)
        if (aggregate->Distinct) return false;
    return true;
}

// Swaps the state of group g into the expression nodes, where accumulating and evaluating work on
// it. No other group may be loaded at that moment, or two states would mix. A group with count 3
// puts 3 into the node; one more row makes it 4, and unloading hands 4 back to the group.
void TVellumAOGroupBy::LoadGroup(size_t g)
{
    Group& group = *groups_[g];
    for (size_t a = 0; a < aggregates_.size(); ++a) {
        TVellumExprNodeAggregated& aggregate = *aggregates_[a];
        std::swap(aggregate.Count, group.Counts[a]);
        SwapValues(aggregate.Sum, group.Sums[a]);
        SwapValues(aggregate.Value, group.Values[a]);
    }
    loaded_ = g;
}

void TVellumAOGroupBy::UnloadGroup()
{
    // SIZE_MAX means that no group is loaded, so calling this twice does no harm.
    if (loaded_ == SIZE_MAX) return;
    const size_t g = loaded_;
    LoadGroup(g);  // swapping again puts each state back
    loaded_ = SIZE_MAX;
}

void TVellumAOGroupBy::MergeGroup(Group& into, Group& from)
{
    for (size_t a = 0; a < aggregates_.size(); ++a) {
        TVellumExprNodeAggregated& aggregate = *aggregates_[a];
        // Counts add up for every kind of aggregate. AVG needs them beside its sum: 30 over 2 rows
        // and 60 over 1 row merge to 90 over 3, while averaging 15 and 60 would give 37.5.
        into.Counts[a] += from.Counts[a];
        auto add = [](TVellumVariant& total, const TVellumVariant& part) {
            // A NULL part adds nothing, and a NULL total takes over the first part that has a
            // value, so a total stays NULL just when both are.
            if (part.IsNull()) return;
            if (total.IsNull())
                total.Assign(part, true);
            else
                total.Add(part);
        };
        switch (aggregate.OpCode) {
        case ExprOp::Sum: add(into.Values[a], from.Values[a]); break;
        case ExprOp::Avg: add(into.Sums[a], from.Sums[a]); break;
        case ExprOp::Min:
        case ExprOp::Max: {
            TVellumVariant& kept = into.Values[a];
            const TVellumVariant& other = from.Values[a];
            if (other.IsNull()) break;
            const uint8_t wanted = aggregate.OpCode == ExprOp::Min ? crLess : crGreater;
            // On a tie the value already kept stays.
            if (kept.IsNull() || other.Compare(kept, true, true, false) == wanted) kept.Assign(other, true);
            break;
        }
        default: break;
        }
    }
}

// Reads the input once, collects the state per key, then sorts and merges the groups. Afterwards
// groupOrder_ lists the groups to hand out, and none is loaded.
void TVellumAOGroupBy::GatherGroups()
{
    // This has to come before the groups are cleared: a loaded state is swapped back through
    // groups_[loaded_].
    UnloadGroup();
    groups_.clear();
    groupOrder_.clear();
    const size_t keys = static_cast<size_t>(GroupColumns.Count());
    std::vector<TVellumVariant> values(keys);
    std::unordered_map<std::string, size_t> index;
    std::string key;
    // The condition of a streamed input is tested here for each row; for other inputs no test is
    // made in this loop.
    TVellumExpression* inputCondition =
        Left->Streamed && Left->Expression && !Left->Expression->IsEmpty() ? Left->Expression.get() : nullptr;
    // Loads the group of the current input row, made when new.
    auto loadRowGroup = [&] {
        key.clear();
        for (size_t k = 0; k < keys; ++k) {
            GetFieldValue(values[k], GroupColumns[static_cast<int32_t>(k)], true, false);
            AppendKey(key, values[k]);
        }
        // The number stored for a new key is the position its group is about to take, so the group
        // has to be appended before the next lookup.
        auto [found, added] = index.try_emplace(key, groups_.size());
        if (added) {
            // A new group's state is the state of aggregates just reset.
            auto group = std::make_unique<Group>(keys, aggregates_.size());
            for (size_t k = 0; k < keys; ++k) group->Key[k].Assign(values[k], true);
            groups_.push_back(std::move(group));
        }
        // Neighbouring rows of the same group skip the swap and go on accumulating in the loaded
        // state.
        if (found->second != loaded_) {
            UnloadGroup();
            LoadGroup(found->second);
        }
    };
    // An outer row that joins with 5 inner rows arrives once with rows = 5, and 5 is added to each
    // count instead of stepping through the joined rows.
    if (TVellumAOJoin* join = CountingJoin()) {
        // The rows an outer row gives all fall in its group and add only to counts.
        join->CountByOuterRow([&](int64_t rows) {
            loadRowGroup();
            for (TVellumExprNodeAggregated* aggregate : aggregates_)
                aggregate->Count += static_cast<int32_t>(rows);
        });
    } else {
        for (Left->First(); !Left->Eof(); Left->Next()) {
            if (inputCondition && !inputCondition->IsTrue()) continue;
            loadRowGroup();
            AccumulateGroupAggregates();
        }
    }
    // The last group's state is still in the expression nodes and has to go back before MergeGroup
    // reads the groups.
    UnloadGroup();

    // In key order, as an ordered input would give them; keys that compare equal are one group.
    auto compare = [&](size_t a, size_t b) {
        for (size_t k = 0; k < keys; ++k) {
            // The comparison flags are those of GroupKeyChanged, so hashed and ordered grouping
            // agree on which keys are equal.
            const uint8_t r = groups_[a]->Key[k].Compare(groups_[b]->Key[k], false, false, false);
            if (r != crEqual) return r;
        }
        return static_cast<uint8_t>(crEqual);
    };
    // Group numbers are sorted, not the groups. The stable sort keeps equal keys in the order they
    // were first met, so the earliest group survives a merge and its key is the one shown.
    std::vector<size_t> order(groups_.size());
    for (size_t g = 0; g < order.size(); ++g) order[g] = g;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return compare(a, b) == crLess; });
    for (size_t g : order) {
        // If the sorted numbers are 2, 0, 1 and groups 0 and 1 compare equal, groupOrder_ becomes
        // 2, 0 and the state of group 1 is added to group 0.
        if (!groupOrder_.empty() && compare(groupOrder_.back(), g) == crEqual)
            MergeGroup(*groups_[groupOrder_.back()], *groups_[g]);
        else
            groupOrder_.push_back(g);
    }
}

// Returns the streamed join if its rows can be counted per outer row, otherwise null. That takes
// COUNT(*) as the sole kind of aggregate, or no aggregates, and group columns that are plain
// columns of the join; the join itself has the last word.
TVellumAOJoin* TVellumAOGroupBy::CountingJoin()
{
    auto* join = dynamic_cast<TVellumAOJoin*>(Left.get());
    if (!join || !join->Streamed) return nullptr;
    for (const TVellumExprNodeAggregated* aggregate : aggregates_)
        if (aggregate->OpCode != ExprOp::CountStar) return nullptr;
    std::vector<int32_t> read;
    for (int32_t k = 0; k < GroupColumns.Count(); ++k) {
        const TVellumFieldLink& column = Columns[static_cast<size_t>(GroupColumns[k])];
        if (column.Computed || column.SourceOperator != join) return nullptr;
        read.push_back(column.FieldNo);
    }
    return join->CountsByOuterRow(read) ? join : nullptr;
}

bool TVellumAOGroupBy::ReadHeldColumn(TVellumVariant& value, int32_t n)
{
    // False leaves the value untouched. It is the answer while groups are being gathered, when the
    // columns have to come from the current input row.
    if (!emitting_ || loaded_ == SIZE_MAX) return false;
    const Group& group = *groups_[loaded_];
    for (int32_t k = 0; k < GroupColumns.Count(); ++k)
        if (GroupColumns[k] == n) {
            value.Assign(group.Key[static_cast<size_t>(k)], true);
            return true;
        }
    // Nothing outside the group columns is read of a group's rows.
    value.SetNull();
    return true;
}

// The order matters: unloading goes through aggregates_ and groups_, so both must still be filled.
// It also resets loaded_, which would otherwise index an empty list.
void TVellumAOGroupBy::BeforeInputsFreed()
{
    emitting_ = false;
    holdsColumns_ = false;
    UnloadGroup();
    aggregates_.clear();
    groups_.clear();
    groupOrder_.clear();
}

void TVellumAOGroupBy::SetProjection(TVellumSelectList& selectList, bool distinct)
{
    // DISTINCT applies to the groups like to any other rows.
    TVellumAO::SetProjection(selectList, distinct);
    for (const TVellumSelectListItem& item : selectList) {
        // Expressions are not checked here; the test is for plainly named columns.
        if (item.IsExpression) continue;
        TVellumIntegerArray matches(0, 1, 1);
        FindColumns(item.FieldName, item.TableName, false, &matches, false);
        if (matches.Count() == 0)
            throw EVellumException(10341, "Cannot find field %s in table %s", {item.FieldName, item.TableName});
        // A name can match several columns, and each has to be in the group list. With GROUP BY
        // City, selecting Name raises 10342, while a name that matches nothing has raised 10341
        // above.
        for (int32_t k = 0; k < matches.Count(); ++k) {
            if (GroupColumns.Contains(matches[k])) continue;
            throw EVellumException(10342,
                                   "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', "
                                   "FieldNo = %d, Found field name = '%s'",
                                   {item.TableName, item.FieldName, matches[k],
                                    Columns[static_cast<size_t>(matches[k])].Name});
        }
    }
}

int64_t TVellumAOGroupBy::InternalRecordCount()
{
    return Left->RecordCount();
}

// Runs one step, reset or accumulate, on the aggregated expressions of the columns and on the
// operator's condition, so that both describe the same group.
void TVellumAOGroupBy::ForEachAggregate(void (TVellumExpression::*step)())
{
    std::vector<TVellumExpression*> done;
    for (TVellumFieldLink& column : Columns) {
        TVellumExpression* expression = column.Expression.get();
        if (!column.Aggregated || !expression) continue;
        // A column selected twice shares its expression: it takes each step once.
        if (std::find(done.begin(), done.end(), expression) != done.end()) continue;
        done.push_back(expression);
        (expression->*step)();
    }
    if (Expression && Expression->IsAggregated()) (Expression.get()->*step)();
}

void TVellumAOGroupBy::ResetGroupAggregates()
{
    ForEachAggregate(&TVellumExpression::ResetAggregates);
}

void TVellumAOGroupBy::AccumulateGroupAggregates()
{
    ForEachAggregate(&TVellumExpression::AccumulateAggregates);
}

// Compares the current row with the saved key and saves the row's key in the same pass. The loop
// goes on after a difference because the whole new key has to be stored. A second call on the same
// row therefore answers false.
bool TVellumAOGroupBy::GroupKeyChanged()
{
    bool changed = false;
    TVellumVariant value;
    for (int32_t k = 0; k < GroupColumns.Count(); ++k) {
        GetFieldValue(value, GroupColumns[k], true, false);
        TVellumVariant& saved = GroupValues[static_cast<size_t>(k)];
        // Two NULLs are one group.
        if (!changed && value.Compare(saved, false, false, false) != crEqual) changed = true;
        saved.Assign(value, true);
    }
    return changed;
}

// Expects the input on the first row of a group and leaves it on the group's last row, or at the
// end of the input. With keys A, A, B it reads rows 1 and 2, meets B on row 3 and steps back to
// row 2.
void TVellumAOGroupBy::ReadGroup()
{
    ResetGroupAggregates();
    // Called for its side effect: it saves this group's key for the comparisons below, and the
    // answer is of no interest.
    GroupKeyChanged();
    AccumulateGroupAggregates();
    Left->Next();
    while (!Left->Eof()) {
        if (GroupKeyChanged()) {
            // Back onto the group's last row, where its columns are read.
            Left->StepBack();
            return;
        }
        AccumulateGroupAggregates();
        Left->Next();
    }
}

void TVellumAOGroupBy::InternalFirst()
{
    if (Hashed) {
        // Switched off before gathering, so that ReadHeldColumn does not answer with the key of a
        // group from an earlier pass.
        emitting_ = false;
        holdsColumns_ = false;
        GatherGroups();
        position_ = 0;
        GroupEof = groupOrder_.empty();
        if (!GroupEof) LoadGroup(groupOrder_[0]);
        emitting_ = true;
        holdsColumns_ = true;
        return;
    }
    Left->First();
    GroupEof = false;
    AggregatesOnly = false;
    if (Left->Eof()) {
        // Aggregates over no rows are one row; groups of no rows are none.
        if (HasAggregates && NoGroupList) {
            AggregatesOnly = true;
            ResetGroupAggregates();
        } else {
            GroupEof = true;
        }
        return;
    }
    if (NoGroupList) {
        ResetGroupAggregates();
        // A negative count means the number is not known, and the rows are then read one by one.
        if (const int64_t known = CountsRowsOnly() ? Left->ResultCursor()->GetKnownRecordCount() : -1; known >= 0) {
            // The table's filtered rows are counted where they are listed.
            const auto rows = static_cast<int32_t>(std::min<int64_t>(known, INT32_MAX));
            // The cast relies on CountsRowsOnly, which has checked that the root of each
            // aggregated column is a COUNT(*).
            for (TVellumFieldLink& column : Columns)
                if (column.Aggregated) static_cast<TVellumExprNodeAggregated&>(*column.Expression->Root).Count = rows;
            return;
        }
        // The input ends up at its end, but GroupEof stays false: the single result row is still
        // to be shown, and InternalNext ends it.
        for (; !Left->Eof(); Left->Next()) AccumulateGroupAggregates();
        return;
    }
    ReadGroup();
}

// True when the result consists of COUNT(*) columns alone and neither the table operator nor this
// one has a condition left to test, so the number of rows is all that is needed.
bool TVellumAOGroupBy::CountsRowsOnly()
{
    auto* table = dynamic_cast<TVellumAOTable*>(Left.get());
    if (!table || !table->Materialized || !table->ResultCursor() ||
        (table->Expression && !table->Expression->IsEmpty()) || (Expression && !Expression->IsEmpty()) ||
        Projection.empty())
        return false;
    auto countStar = [](const TVellumFieldLink& column) {
        const auto* root = column.Expression ? dynamic_cast<const TVellumExprNodeAggregated*>(column.Expression->Root.get())
                                             : nullptr;
        // The aggregate has to be the root itself: COUNT(*) + 1 has another root and is counted
        // the long way.
        return root && root->OpCode == ExprOp::CountStar;
    };
    for (const TVellumFieldLink& column : Columns)
        if (column.Aggregated && !countStar(column)) return false;
    for (int32_t c : Projection)
        if (!countStar(Columns[static_cast<size_t>(c)])) return false;
    return true;
}

void TVellumAOGroupBy::InternalNext()
{
    if (Hashed) {
        // The old group has to be put back before the next one is loaded, also when there is no
        // next one.
        UnloadGroup();
        GroupEof = ++position_ >= groupOrder_.size();
        if (!GroupEof) LoadGroup(groupOrder_[position_]);
        return;
    }
    if (NoGroupList) {
        GroupEof = true;
        return;
    }
    // ReadGroup left the input on the last row of the group, so one step reaches the first row of
    // the next group or the end.
    Left->Next();
    GroupEof = Left->Eof();
    if (!GroupEof) ReadGroup();
}

// ---------------------------------------------------------------------------------------------
// TOP

TVellumAOSQLTopRowCount::TVellumAOSQLTopRowCount(std::unique_ptr<TVellumAO> input)
    : TVellumAO(std::move(input), nullptr)
{
    for (int32_t i = 0; i < Left->ColumnCount(); ++i) Columns.push_back(ReadThrough(*Left, i));
}

void TVellumAOSQLTopRowCount::Execute(bool root)
{
    inputOrdered_ = false;
    // With limits and an ORDER BY the table operator is asked for its rows in that order (through
    // its index, or a sorted copy): the limits then cut while copying and stop early.
    if (orderByGiven_ && Left && !Left->Materialized && (RowLimit >= 0 || FirstRow > 1)) {
        // ORDER BY names refer to this operator's columns and are translated to the input's own
        // names. A field that is computed or comes from elsewhere ends the search, leaving the
        // list short, and the input is then not asked for an order.
        std::vector<std::string> names;
        for (const std::string& field : Order->Fields) {
            const TVellumFieldLink* column = nullptr;
            for (const TVellumFieldLink& c : Columns)
                if (SameColumnName(c.Name, field) && c.SourceOperator == Left.get() && !c.Computed) {
                    column = &c;
                    break;
                }
            if (!column) break;
            names.push_back(Left->Columns[static_cast<size_t>(column->FieldNo)].Name);
        }
        if (names.size() == Order->Fields.size()) {
            // Just the names are replaced in the copy, so directions and case settings still match
            // their fields by position.
            TVellumOrderLists input = *Order;
            input.Fields = names;
            std::string fields, descending, caseInsensitive;
            BuildOrderSpecText(input, fields, descending, caseInsensitive);
            Left->SetOrderBy(fields, descending, caseInsensitive, "", true);
            inputOrdered_ = true;
        }
    }
    TVellumAO::Execute(root);
}

void TVellumAOSQLTopRowCount::Materialize()
{
    if (Materialized) return;
    // On success ShowTableAsRowSet has set Materialized itself. On false it has changed nothing,
    // so the ordinary way below can start from the same state.
    if (IsRoot && ShareBase && ShowTableAsRowSet()) return;
    TVellumAO::Materialize();
}

// Hands out the base table itself, limited by a row window on its cursor, instead of copying rows.
// The tests that can answer false come before the first change to the table.
bool TVellumAOSQLTopRowCount::ShowTableAsRowSet()
{
    auto* table = dynamic_cast<TVellumAOTable*>(Left.get());
    // The input shows its base table as it stands, in the wanted order, and the result shows plain
    // columns of it.
    if (!table || !table->Materialized || !table->ShowsBase() || !table->Projection.empty()) return false;
    // DISTINCT, a target table, a remaining condition or an order the input does not supply cannot
    // be expressed by a window over the base table.
    if (Distinct || !IntoTableName.empty() || (Expression && !Expression->IsEmpty()) ||
        (orderByGiven_ && !inputOrdered_))
        return false;
    TVellumTableService& base = *table->BaseTable;
    if (!base.Cursor() || base.Cursor()->IsRowSet()) return false;
    const TVellumAdvFieldDefs& fields = base.AdvFieldDefs();
    const std::vector<int32_t> shown =
        Projection.empty() ? VisibleColumns() : std::vector<int32_t>(Projection.begin(), Projection.end());
    std::vector<std::string> names, displayNames;
    // Stays true when the result shows the table's fields completely, in order and under their own
    // names. For a table with Id and Name, selecting Id, Name needs no projection, while Name, Id
    // does.
    bool everyField = static_cast<int32_t>(shown.size()) == fields.Count();
    for (size_t k = 0; k < shown.size(); ++k) {
        const TVellumFieldLink& column = Columns[static_cast<size_t>(shown[k])];
        if (column.SourceOperator != table || column.Computed || column.Expression || column.FieldNo < 0 ||
            column.FieldNo >= table->ColumnCount())
            return false;
        // Two steps lead to the stored field: this operator's column gives the number of the
        // input's column, which gives the number of the field in the base table.
        const TVellumFieldLink& source = table->Columns[static_cast<size_t>(column.FieldNo)];
        if (source.Dataset != &base || source.Computed || source.FieldNo < 0 || source.FieldNo >= fields.Count())
            return false;
        // A stored memo may end in the zero a parameter gave it, which only a copy drops.
        if (TVellumAOTable::IsMemoType(source.FieldType)) return false;
        const std::string& name = fields.Field(source.FieldNo)->Name;
        const std::string& label = column.DisplayName.empty() ? name : column.DisplayName;
        everyField = everyField && source.FieldNo == static_cast<int32_t>(k) && label == name;
        names.push_back(name);
        displayNames.push_back(label);
    }
    // Reopened with the projection, the table keeps its cursor, condition and order.
    if (!everyField) base.SetProjection(names, displayNames);
    TVellumCursor* cursor = base.Cursor();
    // The window counts from 1, so a FirstRow of 0 becomes 1. FirstRow 21 with a limit of 10
    // stands for rows 21 to 30, and a negative limit for no limit.
    cursor->RowSetFirst = std::max<int64_t>(FirstRow, 1);
    cursor->RowSetLimit = RowLimit;
    cursor->RowSetBackward = table->ReadsBackward;
    cursor->ResetView();

    // The table component changes owner before the input is destroyed, which would take it along
    // otherwise. With BaseTable cleared, the input's destructor returns without releasing a table
    // that is no longer its own.
    ResultTable = std::move(table->ResultTable);
    table->BaseTable = nullptr;
    ReadsBackward = false;  // the row set comes in the result's order
    // The cursor applies the limit from here on.
    RowLimit = -1;
    PointColumnsAtResult(false);
    Materialized = true;
    // The hook runs while the input still exists; the columns already point at the result by then.
    BeforeInputsFreed();
    Left.reset();
    return true;
}

} // namespace vellum
