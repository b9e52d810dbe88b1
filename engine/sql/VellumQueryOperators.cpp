/*
 * Runs a node of a query tree: it resolves columns to inputs, expressions or a table, and writes
 * the rows that qualify into a result table. The setters and SetProjection fill Order, Distinct,
 * Columns and Projection first; Execute then binds the conditions, runs the inputs and, unless the
 * operator is streamed, materializes. Until then First, Next and Eof compute rows through the
 * Internal calls, afterwards they walk ResultTable. Projection holds indices into Columns in
 * select-list order, while a column's place among the visible ones is its field number in the
 * tables being filled. Once the rows are stored, the columns are pointed at the result and the
 * inputs are freed.
 */
#include "engine/sql/VellumQueryOperators.h"

#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumTypes.h"
#include "platform/Collation.h"

#include <algorithm>
#include <utility>

namespace vellum {

namespace {

// Compares with SameColumnName, as the column lookup does, so a name is matched here by the same
// rule that finds its column.
bool InNames(const std::vector<std::string>& names, std::string_view name)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameColumnName(n, name); });
}

// Builds the ";" separated form that SetOrderBy and SetDistinct split again: {"a", "b"} gives
// "a;b", and an empty list gives an empty text.
std::string JoinNames(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) text += (i ? ";" : "") + names[i];
    return text;
}

// The column accessors pass their own code, so the code tells which of them was called with a bad
// number. The n reported is 0-based, so n equal to count is already out of range.
[[noreturn]] void InvalidFieldNumber(int32_t code, int32_t n, int32_t count)
{
    throw EVellumException(code, "Invalid field number - FieldNo = %d, FieldCount = %d", {n, count});
}

} // namespace

// The one rule for equal column names: order lists, lookup, DISTINCT and the search for unique
// names all go through it. Changing it changes which columns count as duplicates as well as which
// are found.
bool SameColumnName(std::string_view a, std::string_view b)
{
    return tw::AnsiSameText(a, b);
}

void NameTemporaryResultTable(TVellumTableService& table)
{
    // Draws new names until one belongs to no existing table. The name stays set on the table, but
    // nothing is created here; that is left to the caller.
    do {
        table.SetTableName(MakeUniqueName("TEMPORARY_TABLE_"));
    } while (table.GetExists());
}

// ---------------------------------------------------------------------------------------------
// Order lists

void ParseOrderSpec(std::string_view fields, std::string_view descendingFields, std::string_view caseInsensitiveFields,
                    TVellumOrderLists& lists)
{
    // Appends to the three lists in step, so entry i of each describes the same column. Fields
    // "a;b" with descending "b" gives Directions "ASC", "DESC" and Cases "CASE", "CASE". A name
    // that stands only in the descending or case-insensitive list has no effect.
    std::vector<std::string> names, descending, caseInsensitive;
    SplitFieldNames(names, fields);
    SplitFieldNames(descending, descendingFields);
    SplitFieldNames(caseInsensitive, caseInsensitiveFields);
    for (const std::string& name : names) {
        lists.Fields.push_back(name);
        lists.Directions.push_back(InNames(descending, name) ? "DESC" : "ASC");
        lists.Cases.push_back(InNames(caseInsensitive, name) ? "NO_CASE" : "CASE");
    }
}

// The reverse of ParseOrderSpec. The size tests let Directions and Cases be shorter than Fields: a
// column without an entry counts as ascending and case-sensitive. The three output texts are
// overwritten.
void BuildOrderSpecText(const TVellumOrderLists& lists, std::string& fields, std::string& descendingFields,
                        std::string& caseInsensitiveFields)
{
    std::vector<std::string> descending, caseInsensitive;
    for (size_t i = 0; i < lists.Fields.size(); ++i) {
        if (i < lists.Directions.size() && lists.Directions[i] == "DESC") descending.push_back(lists.Fields[i]);
        if (i < lists.Cases.size() && lists.Cases[i] == "NO_CASE") caseInsensitive.push_back(lists.Fields[i]);
    }
    fields = JoinNames(lists.Fields);
    descendingFields = JoinNames(descending);
    caseInsensitiveFields = JoinNames(caseInsensitive);
}

// ---------------------------------------------------------------------------------------------
// Construction and iteration

TVellumAO::TVellumAO(std::unique_ptr<TVellumAO> left, std::unique_ptr<TVellumAO> right, std::string tableName,
                     std::string tableAlias)
    : TableName(std::move(tableName)), TableAlias(std::move(tableAlias)),
      ResultTable(ComponentFactory().CreateTable(nullptr)), Left(std::move(left)), Right(std::move(right))
{
}

TVellumAO::~TVellumAO() = default;

// RecordCount comes here only while nothing is materialized, and this version then answers 0.
int64_t TVellumAO::InternalRecordCount()
{
    return Materialized ? ResultTable->GetRecordCount() : 0;
}

// Materialized and ReadsBackward choose the row source here, in Next and in Eof alike, so neither
// may change in the middle of a pass. Read backward, a pass starts at the table's last row, steps
// with Prior and ends at Bof.
void TVellumAO::First()
{
    if (!Materialized)
        InternalFirst();
    else if (ReadsBackward)
        ResultTable->Last();
    else
        ResultTable->First();
}

void TVellumAO::Next()
{
    if (!Materialized)
        InternalNext();
    else if (ReadsBackward)
        ResultTable->Prior();
    else
        ResultTable->Next();
}

bool TVellumAO::Eof()
{
    // While MaterializeRows fills ResultTable, Materialized is still false, so its loop reads the
    // Internal calls and not the table it is writing to.
    if (!Materialized) return InternalEof();
    return ReadsBackward ? ResultTable->Bof() : ResultTable->Eof();
}

// Undoes one Next on the result table, so its direction is the opposite of the one Next takes. It
// does not look at Materialized and has a meaning only once the rows are in ResultTable.
void TVellumAO::StepBack()
{
    if (ReadsBackward)
        ResultTable->Next();
    else
        ResultTable->Prior();
}

int64_t TVellumAO::RecordCount()
{
    return Materialized ? ResultTable->GetRecordCount() : InternalRecordCount();
}

// ---------------------------------------------------------------------------------------------
// Settings

void TVellumAO::SetExpression(std::unique_ptr<TVellumExpression> expression)
{
    // Takes ownership and destroys a condition set before. The new one is not bound here; Execute
    // does that through BindConditions.
    Expression = std::move(expression);
}

void TVellumAO::SetTableInfo(bool inMemory, const std::string& tableName, const std::string& databaseName)
{
    // Only stored here. CreateResultTable applies the three values to the final result table, and
    // an empty table name there means a temporary table, with the other two ignored.
    IntoInMemory = inMemory;
    IntoTableName = tableName;
    IntoDatabaseName = databaseName;
}

void TVellumAO::SetRowLimits(int32_t firstRow, int32_t rowLimit)
{
    // A negative RowLimit means no limit, while 0 means no rows at all.
    RowLimit = rowLimit;
    // Rows count from 1. A negative start becomes 1, and 0 is kept but acts like 1, because the
    // later tests ask for FirstRow > 1 or take the larger of FirstRow and 1. FirstRow 5 with
    // RowLimit 10 gives rows 5 to 14.
    FirstRow = firstRow < 0 ? 1 : firstRow;
}

void TVellumAO::SetOrderBy(std::string_view fields, std::string_view descendingFields,
                           std::string_view caseInsensitiveFields, std::string_view, bool force)
{
    // Starts from empty lists because ParseOrderSpec appends; without this a second call would
    // extend the earlier order.
    Order.emplace();
    ForceOrderIndex = force;
    ParseOrderSpec(fields, descendingFields, caseInsensitiveFields, *Order);
    // Tells an ORDER BY from an order that exists only because SetDistinct needed an index.
    // CopyRowWindow reads it to decide whether the rows are to be sorted.
    orderByGiven_ = !Order->Fields.empty();
    // The DISTINCT columns follow the new ORDER BY columns.
    if (Distinct) SetDistinct(std::string(DistinctFields));
}

// Orders by the visible columns, ascending and case-sensitive. Passing true for force makes
// FinishMaterialize leave the index active on the result, ready for lookups.
void TVellumAO::SetOrderByAllColumns()
{
    std::vector<std::string> names;
    for (int32_t c : VisibleColumns()) names.push_back(Columns[static_cast<size_t>(c)].Name);
    SetOrderBy(JoinNames(names), "", "", "", true);
}

void TVellumAO::SetDistinct(std::string_view fields)
{
    std::vector<std::string> names;
    SplitFieldNames(names, fields);
    // An empty list switches DISTINCT off but leaves Order as it is, including columns an earlier
    // call added.
    Distinct = !names.empty();
    if (!Distinct) return;
    DistinctFields = std::string(fields);
    // Duplicates are found through the order index, so DISTINCT needs an order even when the query
    // gives none. Its columns go behind those of ORDER BY, and one index serves both: ORDER BY b
    // with DISTINCT "a;b" gives the order b, a.
    if (!Order) Order.emplace();
    for (const std::string& name : names) {
        if (InNames(Order->Fields, name)) continue;
        Order->Fields.push_back(name);
        Order->Directions.push_back("ASC");
        Order->Cases.push_back("CASE");
    }
}

// ---------------------------------------------------------------------------------------------
// Columns

std::string TVellumAO::GetColumnName(int32_t n, bool own)
{
    if (n < 0 || n >= ColumnCount()) InvalidFieldNumber(10306, n, ColumnCount());
    const TVellumFieldLink& column = Columns[static_cast<size_t>(n)];
    if (column.Dataset) {
        // A column that reads this operator's own result already carries its name. For another
        // table the name comes from that table's cursor, by field number.
        if (column.Dataset == ResultTable.get()) return column.Name;
        TVellumCursor* cursor = column.Dataset->Cursor();
        if (!cursor) throw EVellumException(11382, "Nil pointer occured");
        return cursor->ProjectionFieldDefs.Field(column.FieldNo)->Name;
    }
    // Without own, the name is followed down through the inputs to where the column comes from.
    // The test against this stops the recursion: an expression column made by SetProjection has
    // this operator as its source and its own index as FieldNo, so it would ask itself for ever.
    if (own || !column.SourceOperator || column.SourceOperator == this) return column.Name;
    return column.SourceOperator->GetColumnName(column.FieldNo, false);
}

std::string TVellumAO::GetOrderColumn(int32_t n)
{
    // n is the 1-based place in the select list, as in ORDER BY 2, so Projection must be filled
    // before. With Projection {4, 0}, n = 2 gives the name of Columns[0].
    if (n < 1 || n > static_cast<int32_t>(Projection.size()))
        throw EVellumException(11395, "Invalid column number in ORDER BY clause = %d", {n});
    return Columns[static_cast<size_t>(Projection[static_cast<size_t>(n - 1)])].Name;
}

void TVellumAO::GetFieldValue(TVellumVariant& value, int32_t n, bool skipHiddenCheck, bool copy)
{
    if (n < 0 || n >= ColumnCount()) InvalidFieldNumber(10307, n, ColumnCount());
    // Set to null first, so that the early returns below leave a null: a column without an
    // aggregate under AggregatesOnly, an expression that yields no value, or a side that has no
    // row.
    value.SetNull();
    const TVellumFieldLink& column = Columns[static_cast<size_t>(n)];
    if (AggregatesOnly && !column.Aggregated) return;
    if (!column.Dataset && !column.SourceOperator)
        throw EVellumException(10309, "Invalid field link: table name = %s, FieldNo = %d", {TableName, n});
    if (!skipHiddenCheck && column.Hidden)
        throw EVellumException(
            10310, "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
            {column.TableName, column.Name, column.DisplayName, n});
    // Both tests are needed: ReadThrough copies Computed from the input but not the expression,
    // and such a column must go on to its source operator below.
    if (column.Computed && column.Expression) {
        if (TVellumVariant* result = column.Expression->GetValue(true)) value.Assign(*result, true);
        return;
    }
    if (column.Dataset) {
        column.Dataset->GetFieldValue(value, column.FieldNo, copy, false);
        return;
    }
    // A held value comes before the null-side test and before the input; the input is asked only
    // when ReadHeldColumn returns false.
    if (holdsColumns_ && ReadHeldColumn(value, n)) return;
    // While LeftNull or RightNull is set, the columns of that input read as null, whatever row the
    // input itself stands on.
    if ((LeftNull && column.SourceOperator == Left.get()) || (RightNull && column.SourceOperator == Right.get()))
        return;
    column.SourceOperator->GetFieldValue(value, column.FieldNo, skipHiddenCheck, copy);
}

// Type, size and extra size are answered from the column link and not from its source, so they
// stay available after the inputs are freed.
uint8_t TVellumAO::GetColumnType(int32_t n)
{
    if (n < 0 || n >= ColumnCount()) InvalidFieldNumber(10376, n, ColumnCount());
    return Columns[static_cast<size_t>(n)].FieldType;
}

int32_t TVellumAO::GetColumnSize(int32_t n)
{
    if (n < 0 || n >= ColumnCount()) InvalidFieldNumber(10377, n, ColumnCount());
    return Columns[static_cast<size_t>(n)].Size;
}

int32_t TVellumAO::GetColumnExtraSize(int32_t n)
{
    if (n < 0 || n >= ColumnCount()) InvalidFieldNumber(10378, n, ColumnCount());
    return Columns[static_cast<size_t>(n)].ExtraSize;
}

void TVellumAO::MakeUniqueColumnNames()
{
    // All names are resolved before any are compared, since the second loop relies on the earlier
    // columns holding their final names.
    for (int32_t i = 0; i < ColumnCount(); ++i) {
        std::string name = GetColumnName(i, false);
        Columns[static_cast<size_t>(i)].Name = name.empty() ? MakeUniqueName("Expr") : name;
    }
    // Compares only with the columns before it, so the first holder of a name keeps it. Names a,
    // a, a_1 become a, a_1, a_1_1: the second takes a_1, which then forces the third to move on.
    for (size_t i = 1; i < Columns.size(); ++i) {
        std::string candidate = Columns[i].Name;
        int suffix = 0;
        auto taken = [&] {
            for (size_t j = 0; j < i; ++j)
                if (SameColumnName(Columns[j].Name, candidate)) return true;
            return false;
        };
        // NAME_1, then NAME_12, then NAME_123.
        while (taken()) {
            ++suffix;
            candidate += suffix == 1 ? std::string("_1") : std::to_string(suffix);
        }
        Columns[i].Name = candidate;
    }
}

void TVellumAO::RestoreJoinDisplayNames()
{
    for (size_t i = 0; i < Columns.size(); ++i) {
        TVellumFieldLink& column = Columns[i];
        // Only a label equal to the column's Name, where that differs from InputName, is a
        // candidate. An alias that differs from Name is left alone.
        if (column.Hidden || column.DisplayName.empty() || column.Name == column.InputName ||
            column.DisplayName != column.Name)
            continue;
        // The input name comes back only if no other visible, labelled column has the same one.
        // With ID and ID_1 both shown from two inputs named ID, both labels stay; with ID_1 alone,
        // its label becomes ID again.
        bool shared = false;
        for (size_t j = 0; j < Columns.size() && !shared; ++j)
            shared = j != i && !Columns[j].Hidden && !Columns[j].DisplayName.empty() &&
                     SameColumnName(Columns[j].InputName, column.InputName);
        if (!shared) column.DisplayName = column.InputName;
    }
}

// Makes a column of this operator that reads column n of the input; n is not checked. It starts
// hidden and is shown when FindColumns reveals it. The link holds a plain pointer, so the input
// must live until PointColumnsAtResult clears it.
TVellumFieldLink TVellumAO::ReadThrough(TVellumAO& input, int32_t n)
{
    const TVellumFieldLink& source = input.Columns[static_cast<size_t>(n)];
    TVellumFieldLink column;
    column.SourceOperator = &input;
    column.FieldNo = n;
    column.Hidden = true;
    column.Name = source.Name;
    column.TableName = source.TableName;
    column.TableAlias = source.TableAlias;
    column.FieldType = source.FieldType;
    column.Size = source.Size;
    column.ExtraSize = source.ExtraSize;
    column.Computed = source.Computed;
    column.Aggregated = source.Aggregated;
    column.BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
    column.BlobCompressionMode = source.BlobCompressionMode;
    column.BlobBlockSize = source.BlobBlockSize;
    return column;
}

// The order matters beyond display: entry k of this list is field k of the table CreateResultTable
// makes, and the row writers rely on it.
std::vector<int32_t> TVellumAO::VisibleColumns() const
{
    std::vector<int32_t> visible;
    for (int32_t i = 0; i < ColumnCount(); ++i)
        if (!Columns[static_cast<size_t>(i)].Hidden) visible.push_back(i);
    return visible;
}

// ---------------------------------------------------------------------------------------------
// Column lookup and projection

int32_t TVellumAO::FindColumns(std::string_view fieldName, std::string_view tableName, bool reveal,
                               TVellumIntegerArray* matches, bool keepOwn)
{
    // Counting without a list still needs one: a column reached through an input and found again
    // by its own name is one match.
    TVellumIntegerArray ownMatches(0, 1, 100);
    if (!matches) matches = &ownMatches;
    // A named source answers only to its table name or alias; with any other qualifier it has no
    // columns to offer.
    if (NamedSource && !tableName.empty() && !SameColumnName(tableName, TableName) && !SameColumnName(tableName, TableAlias))
        return 0;
    // With keepOwn the inputs still reveal their columns, so the values reach this operator, but
    // its own columns stay hidden.
    const bool revealOwn = reveal && !keepOwn;
    int32_t count = 0;
    // Holds column numbers of an input, not of this operator. They are translated by looking for
    // own columns with that source operator and FieldNo.
    TVellumIntegerArray scratch(0, 1, 100);

    if (fieldName == "*") {
        // Left is searched before Right, so the matches for "*" list its columns first.
        if (Left) Left->FindColumns("*", tableName, reveal, &scratch, false);
        for (int32_t i = 0; i < ColumnCount(); ++i) {
            TVellumFieldLink& column = Columns[static_cast<size_t>(i)];
            const bool match = NamedSource || (SameColumnName(tableName, TableName) && column.Computed) ||
                               (Left && column.SourceOperator == Left.get() && scratch.Contains(column.FieldNo));
            if (!match) continue;
            ++count;
            matches->Add(i);
            // With StarKeepsHidden the column is still counted and listed, only not shown.
            if (revealOwn && !StarKeepsHidden) column.Hidden = false;
        }
        if (Right) {
            // The numbers found in Left must go: a Right column with the same FieldNo would
            // otherwise match by accident.
            scratch.SetCount(0);
            Right->FindColumns("*", tableName, reveal, &scratch, false);
            for (int32_t i = 0; i < ColumnCount(); ++i) {
                TVellumFieldLink& column = Columns[static_cast<size_t>(i)];
                if (column.SourceOperator != Right.get() || !scratch.Contains(column.FieldNo)) continue;
                ++count;
                matches->Add(i);
                if (revealOwn) column.Hidden = false;
            }
        }
        return count;
    }

    for (TVellumAO* input : {Left.get(), Right.get()}) {
        if (!input) continue;
        scratch.SetCount(0);
        // The inputs' counts are added up, so a name both of them have counts as 2 and a caller
        // can tell that it is ambiguous. The search by own name below adds 1 only for a column not
        // yet listed.
        count += input->FindColumns(fieldName, tableName, reveal, &scratch, false);
        for (int32_t i = 0; i < ColumnCount(); ++i) {
            TVellumFieldLink& column = Columns[static_cast<size_t>(i)];
            if (column.SourceOperator != input || !scratch.Contains(column.FieldNo)) continue;
            if (!matches->Contains(i)) matches->Add(i);
            if (revealOwn) column.Hidden = false;
        }
    }
    // A column's own name wins over another column's label: in SELECT a AS b, b the plain b is
    // column b, not a.
    const auto inTable = [&](const TVellumFieldLink& column) {
        // An empty table name accepts any column; otherwise the column's table name or its alias
        // has to match.
        return tableName.empty() || SameColumnName(column.TableName, tableName) || SameColumnName(column.TableAlias, tableName);
    };
    int32_t found = -1;
    for (int32_t i = 0; i < ColumnCount() && found < 0; ++i) {
        const TVellumFieldLink& column = Columns[static_cast<size_t>(i)];
        if (SameColumnName(column.Name, fieldName) && inTable(column)) found = i;
    }
    for (int32_t i = 0; i < ColumnCount() && found < 0; ++i) {
        const TVellumFieldLink& column = Columns[static_cast<size_t>(i)];
        if (SameColumnName(column.DisplayName, fieldName) && inTable(column)) found = i;
    }
    if (found >= 0) {
        if (!matches->Contains(found)) {
            matches->Add(found);
            ++count;
        }
        if (revealOwn) Columns[static_cast<size_t>(found)].Hidden = false;
    }
    return count;
}

void TVellumAO::AddProjectedColumn(int32_t column, const TVellumSelectListItem& item, bool named)
{
    // The same column selected twice becomes two columns.
    if (std::find(Projection.begin(), Projection.end(), column) != Projection.end()) {
        // The copy goes to the end of Columns and gets its own label, so SELECT a AS x, a AS y
        // does not overwrite x with y.
        TVellumFieldLink copy = Columns[static_cast<size_t>(column)];
        Columns.push_back(std::move(copy));
        column = ColumnCount() - 1;
    }
    Projection.push_back(column);
    // Taken only after the push_back above, which may move the vector's storage and would leave an
    // earlier reference dangling.
    TVellumFieldLink& link = Columns[static_cast<size_t>(column)];
    // An alias wins. Otherwise a column found by its name keeps the spelling used in the query,
    // and one found by its label falls back to its Name. Columns that come from "*" keep the label
    // they have; SetProjection fills in the empty ones.
    if (!item.Alias.empty())
        link.DisplayName = item.Alias;
    else if (named)
        link.DisplayName = SameColumnName(item.FieldName, link.Name) ? item.FieldName : link.Name;
}

void TVellumAO::SetProjection(TVellumSelectList& selectList, bool distinct)
{
    // Room at once for the usual list, one column per item.
    Projection.reserve(Projection.size() + selectList.size());
    size_t computed = 0;
    for (const TVellumSelectListItem& item : selectList) computed += item.IsExpression ? 1 : 0;
    Columns.reserve(Columns.size() + computed);
    // An empty select list means all columns, revealed and projected in the order found.
    if (selectList.empty()) {
        TVellumIntegerArray matches(0, 1, 100);
        FindColumns("*", "", true, &matches, false);
        for (int32_t i = 0; i < matches.Count(); ++i) Projection.push_back(matches[i]);
    }
    for (TVellumSelectListItem& item : selectList) {
        if (item.IsExpression) {
            TVellumFieldLink link;
            // The operator owns the expression from here on, also when binding fails.
            TVellumExpression* expression = item.Expression;
            item.Expression = nullptr;
            link.Expression = std::shared_ptr<TVellumExpression>(expression, std::default_delete<TVellumExpression>(),
                                                                 TKeptBlockAllocator<TVellumExpression>());
            if (!link.Expression) throw EVellumException(11382, "Nil pointer occured");
            // Bound before its type, size and aggregate flag are asked, because they can depend on
            // the columns it names. Binding also looks those columns up here.
            link.Expression->BindToOperator(this);
            link.Name = item.Alias.empty() ? MakeUniqueName("Expr") : item.Alias;
            link.DisplayName = link.InputName = link.Name;
            link.FieldType = link.Expression->GetDataType();
            link.Size = link.Expression->GetDataSize();
            link.ExtraSize = link.Expression->GetDataAttribute();
            // This operator as source, together with the index the link is about to get, marks the
            // column as computed here; GetColumnName stops at it.
            link.SourceOperator = this;
            link.FieldNo = ColumnCount();
            link.Computed = true;
            link.Aggregated = link.Expression->IsAggregated();
            if (link.Aggregated) HasAggregates = true;
            Columns.push_back(std::move(link));
            Projection.push_back(ColumnCount() - 1);
            continue;
        }
        const std::string name = item.AllFields ? std::string("*") : item.FieldName;
        TVellumIntegerArray matches(0, 1, 100);
        FindColumns(name, item.TableName, true, &matches, false);
        // Also raised when "*" matches nothing, for example under a table name that no input
        // answers to.
        if (matches.Count() == 0) throw EVellumException(10305, "Cannot find field %s", {name});
        // A plain field name takes the first match only, and a match from Left comes before one
        // from Right. "*" projects them all.
        if (!item.AllFields)
            AddProjectedColumn(matches[0], item, true);
        else
            for (int32_t i = 0; i < matches.Count(); ++i) AddProjectedColumn(matches[i], item, false);
    }
    // CreateResultFields refuses a projected column without a label, so the empty ones get their
    // column name.
    for (int32_t c : Projection) {
        TVellumFieldLink& link = Columns[static_cast<size_t>(c)];
        if (link.DisplayName.empty()) link.DisplayName = link.Name;
    }
    // Uses Name and not the label, because OrderPositions and the index find columns by Name. A
    // name that occurs twice enters the order once.
    if (distinct) {
        std::vector<std::string> names;
        for (int32_t c : Projection) names.push_back(Columns[static_cast<size_t>(c)].Name);
        SetDistinct(JoinNames(names));
    }
}

// ---------------------------------------------------------------------------------------------
// Conditions

int32_t TVellumAO::FindExprColumns(std::string_view fieldName, std::string_view tableName,
                                   TVellumIntegerArray* matches)
{
    // A column an expression reads must reach this operator: its inputs keep it in their results.
    return FindColumns(fieldName, tableName, true, matches, false);
}

void TVellumAO::ReadExprColumn(TVellumVariant& value, int32_t column)
{
    // Conditions may name columns the result does not show.
    GetFieldValue(value, column, true, false);
}

// Side 0 is Left and 1 is Right; other numbers give null, as does a side without an input.
TVellumConditionOperator* TVellumAO::ConditionInput(int32_t side) const
{
    return side == 0 ? Left.get() : side == 1 ? Right.get() : nullptr;
}

// This version locks nothing itself and passes the call down the tree. After the inputs are freed
// it does nothing, and the same holds for UnlockTables.
void TVellumAO::LockTables()
{
    if (Left) Left->LockTables();
    if (Right) Right->LockTables();
}

void TVellumAO::UnlockTables()
{
    if (Left) Left->UnlockTables();
    if (Right) Right->UnlockTables();
}

// ---------------------------------------------------------------------------------------------
// Execution and materialisation

void TVellumAO::BindConditions()
{
    if (Expression && !Expression->IsEmpty()) Expression->BindToOperator(this);
}

void TVellumAO::Execute(bool root)
{
    // A failed execution leaves inputs half-read and conditions handed over: the tree is spent.
    if (executionFailed_)
        throw EVellumException(10336, "Error - query operator cannot be executed again after a failed execution");
    IsRoot = root;
    try {
        // Bound first: the columns the conditions read are then kept by the inputs.
        BindConditions();
        // A set operation executes its inputs while it is built.
        if (Left && !Left->Materialized) Left->Execute(false);
        // An input that is already materialized is not run again; its rows are read from its
        // result table.
        if (Right && !Right->Materialized) Right->Execute(false);
        // Has to come before Materialize, because the index is defined together with the result
        // table, and after binding, which may have revealed further columns.
        if (LookupIndex) SetOrderByAllColumns();
        // A streamed operator's rows are read through its iteration by the one above it.
        if (!Streamed) Materialize();
    } catch (...) {
        // Set before the exception goes on, so that a later Execute is refused instead of reading
        // half-used inputs.
        executionFailed_ = true;
        Order.reset();
        throw;
    }
    // The ordering has become an index by now.
    Order.reset();
}

void TVellumAO::Materialize()
{
    if (Materialized) return;
    std::vector<std::string> names, displayNames;
    const bool limited = RowLimit >= 0 || FirstRow > 1;
    // Limits apply to rows in their final order and count the rows that qualify: when the rows
    // do not arrive in that order (or DISTINCT must see skipped rows too), every qualifying row
    // goes into an ordered staging table first and the window is copied from there.
    const bool staged = limited && (!DeliversOrdered() || (Distinct && FirstRow > 1));
    // The final table is made first in both cases. This call may also rename projected columns so
    // that their field names are unique.
    CreateResultTable(*ResultTable, names, displayNames, true);
    const std::vector<int32_t> visible = VisibleColumns();
    if (!staged) {
        MaterializeRows(*ResultTable, visible, true);
    } else {
        std::unique_ptr<TVellumTableService> staging = ComponentFactory().CreateTable(nullptr);
        std::vector<std::string> stagingNames, stagingDisplayNames;
        // With target false the staging table is temporary and leaves the index name and count of
        // the real result untouched. Projected names are unique since the first call, so this one
        // gives its fields the same names.
        const std::string stagingIndex = CreateResultTable(*staging, stagingNames, stagingDisplayNames, false);
        MaterializeRows(*staging, visible, false);
        CopyRowWindow(*staging, stagingIndex, static_cast<int32_t>(visible.size()));
    }
    // The limit is already contained in the stored rows; -1 stands for no limit.
    RowLimit = -1;
    FinishMaterialize(names, displayNames);
}

std::string TVellumAO::CreateResultTable(TVellumTableService& table, std::vector<std::string>& names,
                                         std::vector<std::string>& displayNames, bool target)
{
    table.AdvFieldDefs().Clear();
    table.AdvIndexDefs().Clear();
    CreateResultFields(table, names, displayNames);
    // Only the final result may take the INTO name; staging always gets a temporary one.
    if (target && !IntoTableName.empty()) {
        if (!IntoDatabaseName.empty()) table.SetDatabaseName(IntoDatabaseName);
        table.SetInMemory(IntoInMemory ? 1 : 0);
        table.SetTemporary(0);
        table.SetTableName(IntoTableName);
    } else {
        table.SetInMemory(0);
        table.SetTemporary(1);
        NameTemporaryResultTable(table);
    }
    std::string indexName;
    // The index definition must be added before CreateTable, which builds the table from these
    // definitions.
    if (HasOrder()) indexName = CreateOrderIndex(table);
    const int32_t indexCount = table.AdvIndexDefs().Count();
    if (target) {
        resultIndexCount_ = indexCount;
        orderIndexName_ = indexName;
    }
    table.CreateTable();
    table.Open();
    // The index is made active before any row is written, because KeyFound searches through it
    // while the table fills. More or fewer than one index would leave that search undefined.
    if (Distinct) {
        if (indexCount != 1) throw EVellumException(11388, "Invalid index count = %d", {indexCount});
        table.SetIndexName(indexName);
    }
    return indexName;
}

void TVellumAO::CreateResultFields(TVellumTableService& table, std::vector<std::string>& names,
                                   std::vector<std::string>& displayNames)
{
    TVellumAdvFieldDefs& fields = table.AdvFieldDefs();
    const bool projected = !Projection.empty();
    for (int32_t c : VisibleColumns()) {
        TVellumFieldLink& column = Columns[static_cast<size_t>(c)];
        if (projected) {
            std::string candidate = column.Name;
            // The suffix is always put on the original name, so three columns ID become ID, ID_1
            // and ID_2. The first keeps its name, so an order list that names ID still finds it.
            for (int suffix = 1; fields.Find(candidate); ++suffix) candidate = column.Name + "_" + std::to_string(suffix);
            column.Name = candidate;
        } else {
            names.push_back(column.Name);
            displayNames.emplace_back();
        }
        TVellumAdvFieldDef* field = fields.Add();
        field->Name = column.Name;
        field->DataType = column.FieldType;
        // Without a projection an autoinc column becomes the field type its base type maps to; a
        // projected column keeps its type.
        if (!projected && IsAutoincType(field->DataType))
            field->DataType = GetFieldTypeByBaseType(GetBaseDataType(field->DataType));
        field->Size = column.Size;
        field->BlobCompressionAlgorithm = column.BlobCompressionAlgorithm;
        field->BlobCompressionMode = column.BlobCompressionMode;
        // Without a positive block size the definition keeps the value it was made with.
        if (column.BlobBlockSize > 0) field->BlobBlockSize = column.BlobBlockSize;
    }
    if (!projected) return;
    // The fields above were added in column order, but these names follow the select list.
    // FinishMaterialize hands them to the table, which then shows its fields in that order.
    for (int32_t c : Projection) {
        const TVellumFieldLink& column = Columns[static_cast<size_t>(c)];
        // A hidden column got no field above, so projecting it would name a field the table lacks.
        if (column.Hidden)
            throw EVellumException(
                10312, "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
                {column.TableName, column.Name, column.DisplayName, c});
        if (column.DisplayName.empty())
            throw EVellumException(11499,
                                   "Error - empty field display name, table name = %s, field name = %s, field no = %d",
                                   {column.TableName, column.Name, c});
        names.push_back(column.Name);
        displayNames.push_back(column.DisplayName);
    }
}

std::string TVellumAO::CreateOrderIndex(TVellumTableService& table)
{
    TVellumIndexDefs& indexes = table.AdvIndexDefs();
    std::string name;
    do {
        name = MakeUniqueName("TEMPORARY_TABLE_INDEX_");
    } while (indexes.FindByName(name));
    TVellumIndexDef* index = indexes.Add();
    index->Name = name;
    index->SetColumnCount(static_cast<int32_t>(Order->Fields.size()));
    // Directions and Cases are read without a size test, so the three lists must be equally long;
    // ParseOrderSpec and SetDistinct add to them in step.
    for (size_t i = 0; i < Order->Fields.size(); ++i) {
        TVellumIndexColumn& column = index->Column(static_cast<int32_t>(i));
        column.FieldName = Order->Fields[i];
        column.Descending = Order->Directions[i] == "DESC";
        column.CaseInsensitive = Order->Cases[i] == "NO_CASE";
    }
    return name;
}

// Turns the order's column names into field numbers of the table being filled. With visible
// columns {2, 5, 7}, an order on the name of column 7 gives position 2. A name that is not visible
// is left out.
std::vector<int32_t> TVellumAO::OrderPositions(const std::vector<int32_t>& visible) const
{
    std::vector<int32_t> positions;
    if (!Order) return positions;
    for (const std::string& field : Order->Fields) {
        for (size_t k = 0; k < visible.size(); ++k) {
            if (!SameColumnName(Columns[static_cast<size_t>(visible[k])].Name, field)) continue;
            positions.push_back(static_cast<int32_t>(k));
            break;
        }
    }
    return positions;
}

bool TVellumAO::KeyFound(TVellumTableService& table, const std::vector<int32_t>& visible,
                         const std::vector<int32_t>& positions)
{
    // Looks for the current row's DISTINCT values through the active index, so that index must be
    // set on the table. The positions come in the order of the index columns.
    table.SetKey();
    TVellumVariant value;
    for (int32_t position : positions) {
        GetFieldValue(value, visible[static_cast<size_t>(position)], true, false);
        table.SetFieldValue(value, position, false);
    }
    return table.GotoKey();
}

void TVellumAO::InsertCurrentRow(TVellumTableService& table, const std::vector<int32_t>& visible)
{
    table.Insert();
    // The k-th visible column goes into field k. If reading or storing a value fails, Cancel ends
    // the unfinished insert before the exception goes on.
    try {
        TVellumVariant value;
        for (size_t k = 0; k < visible.size(); ++k) {
            GetFieldValue(value, visible[k], true, false);
            table.SetFieldValue(value, static_cast<int32_t>(k), false);
            value.SetNull();
        }
        table.Post();
    } catch (...) {
        table.Cancel();
        throw;
    }
}

void TVellumAO::MaterializeRows(TVellumTableService& table, const std::vector<int32_t>& visible, bool applyLimits)
{
    const std::vector<int32_t> positions = Distinct ? OrderPositions(visible) : std::vector<int32_t>();
    const bool testing = Expression && !Expression->IsEmpty();
    // qualifying counts rows that pass the condition and DISTINCT, inserted those written. With
    // FirstRow 3 and RowLimit 2, qualifying rows 1 and 2 are skipped, 3 and 4 are stored, and the
    // loop stops at the next row.
    int64_t qualifying = 0;
    int64_t inserted = 0;
    for (First(); !Eof(); Next()) {
        // Tested before the condition, so no further row is evaluated once the limit is reached.
        // RowLimit 0 stops here at the first row.
        if (applyLimits && RowLimit >= 0 && inserted >= RowLimit) break;
        if (testing && !Expression->IsTrue()) continue;
        // Duplicates are looked up among the stored rows, so a row skipped by FirstRow would not
        // be known. That is why Materialize stages DISTINCT with a start beyond 1. An empty table
        // needs no search.
        if (Distinct && inserted > 0 && KeyFound(table, visible, positions)) continue;
        ++qualifying;
        // The rows TOP n, m skips are rows that qualify.
        if (applyLimits && FirstRow > 1 && qualifying < FirstRow) continue;
        InsertCurrentRow(table, visible);
        ++inserted;
    }
}

void TVellumAO::CopyRowWindow(TVellumTableService& staging, const std::string& stagingOrderIndex, int32_t fieldCount)
{
    // DISTINCT alone orders nothing: its rows are taken in the order they came.
    staging.SetIndexName(orderByGiven_ ? stagingOrderIndex : std::string());
    // FirstRow can still be 0, which means the same as 1 here.
    const int64_t first = std::max<int64_t>(FirstRow, 1);
    int64_t position = 0;
    int64_t copied = 0;
    TVellumVariant value;
    for (staging.First(); !staging.Eof(); staging.Next()) {
        // With first 5 and RowLimit 10, positions 1 to 4 are passed over and 5 to 14 copied. The
        // condition and DISTINCT were already applied when staging was filled.
        if (++position < first) continue;
        if (RowLimit >= 0 && copied >= RowLimit) break;
        ResultTable->Insert();
        try {
            // Field f matches field f because both tables were made from the same visible columns,
            // and no projection has been set on either yet.
            for (int32_t f = 0; f < fieldCount; ++f) {
                staging.GetFieldValue(value, f, false, false);
                ResultTable->SetFieldValue(value, f, false);
                value.SetNull();
            }
            ResultTable->Post();
        } catch (...) {
            ResultTable->Cancel();
            throw;
        }
        ++copied;
    }
}

void TVellumAO::PointColumnsAtResult(bool keepFieldNumbers)
{
    // Cuts the links to the inputs and drops the expressions, as the values now lie in the table.
    // With keepFieldNumbers all columns, hidden ones included, read the result by the number they
    // had.
    for (TVellumFieldLink& column : Columns) {
        column.SourceOperator = nullptr;
        column.Expression.reset();
        column.Computed = false;
        column.Aggregated = false;
        column.Dataset = keepFieldNumbers ? ResultTable.get() : nullptr;
    }
    if (!Projection.empty()) {
        // The table is read through its projection, so the field number is the place in the select
        // list: with Projection {4, 0}, Columns[4] reads field 0 and Columns[0] reads field 1.
        for (size_t k = 0; k < Projection.size(); ++k) {
            TVellumFieldLink& column = Columns[static_cast<size_t>(Projection[k])];
            column.Dataset = ResultTable.get();
            column.FieldNo = static_cast<int32_t>(k);
        }
        return;
    }
    if (keepFieldNumbers) return;
    // Numbers the visible columns in the order VisibleColumns gave the writers. A hidden column is
    // left with neither table nor source, and GetFieldValue reports it as an invalid link.
    int32_t position = 0;
    for (TVellumFieldLink& column : Columns) {
        if (column.Hidden) continue;
        column.Dataset = ResultTable.get();
        column.FieldNo = position++;
    }
}

void TVellumAO::FinishMaterialize(const std::vector<std::string>& names, const std::vector<std::string>& displayNames)
{
    // The index is made active here only when the order is forced; for DISTINCT, CreateResultTable
    // has already done it.
    if (HasOrder() && ForceOrderIndex) {
        if (resultIndexCount_ != 1) throw EVellumException(11385, "Invalid index count = %d", {resultIndexCount_});
        ResultTable->SetIndexName(orderIndexName_);
    }
    // Set only after the rows are written, since the writers number the fields in table order and
    // not in select-list order.
    if (!Projection.empty()) ResultTable->SetProjection(names, displayNames);
    PointColumnsAtResult(false);
    Materialized = true;
    // The order from here on matters: the columns no longer point at the inputs and reads go to
    // the table, so the hook can still use the inputs before they are destroyed.
    BeforeInputsFreed();
    Left.reset();
    Right.reset();
}

} // namespace vellum
