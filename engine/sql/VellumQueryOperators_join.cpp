// The join operator: a nested loop over two result tables for a cross join, an index nested loop
// for the others (the inner table restricted to the outer row's key values for each outer row).
// Integer keys switch to a lookup in the inner rows read once by key when searching per outer
// row costs more than that read.
#include "engine/sql/VellumQueryOperators.h"

#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumTypes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace vellum {

namespace {

// Throws, rather than returning null, both when the table has no cursor and when its cursor is not
// an expression cursor, so callers use the result unchecked.
TVellumExprCursor* ExprCursorOf(TVellumTableService& table)
{
    auto* cursor = dynamic_cast<TVellumExprCursor*>(table.Cursor());
    if (!cursor) throw EVellumException(11382, "Nil pointer occured");
    return cursor;
}

// Cost is the row count, times five for a stored table with variable-length strings. Such a table
// of 1,000 rows costs 5,000, so a table of 4,000 rows without those strings counts as cheaper.
int64_t JoinCost(TVellumTableService& table)
{
    TVellumCursor* cursor = table.Cursor();
    if (!cursor) throw EVellumException(11382, "Nil pointer occured");
    int64_t cost = cursor->GetRecordCount();
    if (!cursor->InMemory && !cursor->Temporary && HasVarLengthStringField(table.AdvFieldDefs())) cost *= 5;
    return cost;
}

// A range test: it holds only as long as the integer types stay next to each other in BaseTypes.
bool IsIntegerBase(uint8_t type)
{
    return type >= BaseTypes::SIGNEDINT8 && type <= BaseTypes::UNSIGNEDINT32;
}

// Field data may sit anywhere in a record: read it bytewise.
template <class T>
int64_t Read(const void* data)
{
    T n;
    std::memcpy(&n, data, sizeof n);
    return static_cast<int64_t>(n);
}

// Each part is widened to eight bytes, so an 8-bit 5 and a 32-bit 5 give the same key and fields
// of different widths still match. The fixed size also keeps the parts apart without a separator:
// two fields make 16 bytes.
void AppendKeyPart(std::string& key, const TVellumVariant& value)
{
    int64_t n = 0;
    const void* data = value.Data;
    switch (value.DataType) {
    case BaseTypes::SIGNEDINT8: n = Read<int8_t>(data); break;
    case BaseTypes::SIGNEDINT16: n = Read<int16_t>(data); break;
    case BaseTypes::SIGNEDINT32: n = Read<int32_t>(data); break;
    case BaseTypes::SIGNEDINT64: n = Read<int64_t>(data); break;
    case BaseTypes::UNSIGNEDINT8: n = Read<uint8_t>(data); break;
    case BaseTypes::UNSIGNEDINT16: n = Read<uint16_t>(data); break;
    case BaseTypes::UNSIGNEDINT32: n = Read<uint32_t>(data); break;
    default: n = value.GetAsLargeInt(); break;
    }
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
}

// A search per outer row costs about this many inner rows read besides the rows it finds.
constexpr int64_t kSearchCost = 25;
// A row found by a search per outer row costs about as much as this many index entries walked.
constexpr int64_t kEntriesPerSearchedRow = 64;

// The key of the row in buffer as the join's maps hold it: 1, or 0 when a part is NULL (NULL
// equals nothing: the row is nobody's match), -1 when a value is not an integer.
int RowKey(TVellumExprCursor& fields, void* buffer, const std::vector<int32_t>& fieldNos, std::string& key,
           TVellumVariant& value)
{
    key.clear();
    for (int32_t fieldNo : fieldNos) {
        // The NULL bit is tested before the value is read, so a NULL part yields 0 whatever the
        // field's type is.
        if (GetBufferBit(fieldNo, buffer)) return 0;
        fields.ReadExprField(value, fieldNo, buffer);
        if (!IsIntegerBase(value.DataType)) return -1;
        AppendKeyPart(key, value);
    }
    return 1;
}

} // namespace

TVellumAOJoin::TVellumAOJoin(std::unique_ptr<TVellumAO> left, std::unique_ptr<TVellumAO> right, int32_t joinType,
                             bool natural, const TVellumFields* leftFields, const TVellumFields* rightFields)
    : TVellumAO(std::move(left), std::move(right))
{
    JoinType = joinType;
    IsCrossJoin = joinType == JoinTypeCross;
    IsInnerJoin = joinType == JoinTypeInner;
    IsOuterJoin = joinType == JoinTypeLeft || joinType == JoinTypeRight || joinType == JoinTypeFull;
    if (!IsCrossJoin && !natural) {
        const int32_t l = leftFields ? leftFields->Count() : 0;
        const int32_t r = rightFields ? rightFields->Count() : 0;
        // The two lists are paired by position, so a difference in length would leave a field
        // without its partner.
        if (l != r) throw EVellumException(10330, "Error - different lists length. L1 = %d, L2 = %d", {l, r});
    }

    // Each column reads its input's column, visible as there, named as there before the names
    // are made unique.
    auto joinColumn = [](TVellumAO& input, int32_t n) {
        TVellumFieldLink column = ReadThrough(input, n);
        column.InputName = column.Name;
        column.Hidden = input.Columns[static_cast<size_t>(n)].Hidden;
        column.ExtraSize = 0;
        return column;
    };
    const int32_t leftCount = Left->ColumnCount();
    for (int32_t i = 0; i < leftCount; ++i) Columns.push_back(joinColumn(*Left, i));
    for (int32_t q = 0; q < Right->ColumnCount(); ++q) {
        Columns.push_back(joinColumn(*Right, q));
        if (!natural) continue;
        // The left input's columns come first, so column q of the right input is leftCount + q
        // here: with 3 left columns, right column 1 is column 4.
        const int32_t right = leftCount + q;
        const std::string name = Columns[static_cast<size_t>(right)].Name;
        for (int32_t i = 0; i < leftCount; ++i) {
            if (!SameColumnName(Columns[static_cast<size_t>(i)].Name, name)) continue;
            LeftJoinColumns.push_back(i);
            RightJoinColumns.push_back(right);
            Columns[static_cast<size_t>(i)].Hidden = false;
            Columns[static_cast<size_t>(right)].Hidden = false;
            Left->FindColumns(name, "", true, nullptr, false);
            Right->FindColumns(name, "", true, nullptr, false);
        }
    }

    if (!IsCrossJoin) {
        if (!natural) {
            auto resolve = [&](const TVellumFields* fields, std::vector<int32_t>& columns, int32_t code) {
                for (int32_t i = 0; fields && i < fields->Count(); ++i) {
                    const TVellumSelectListItem& item = fields->Items[static_cast<size_t>(i)];
                    TVellumIntegerArray matches(0, 1, 100);
                    const int32_t found = FindColumns(item.FieldName, item.TableName, true, &matches, false);
                    // Exactly one match is accepted; any other result makes the join field
                    // unusable.
                    if (found != 1 || matches.Count() < 1)
                        throw EVellumException(code,
                                               "Invalid field for join operation. Table name = '%s', FieldName = "
                                               "'%s', i = %d, FieldExists = %d",
                                               {item.TableName, item.FieldName, i, found});
                    columns.push_back(matches[0]);
                }
            };
            resolve(leftFields, LeftJoinColumns, 10331);
            resolve(rightFields, RightJoinColumns, 10332);
        }
        // A natural join whose inputs share no column name ends here too, as the loop above found
        // no pairs.
        if (LeftJoinColumns.empty())
            throw EVellumException(10333, "Empty field list, item count = %d",
                                   {static_cast<int32_t>(LeftJoinColumns.size())});
        for (size_t q = 0; q < LeftJoinColumns.size(); ++q) {
            int32_t a = LeftJoinColumns[q];
            int32_t b = RightJoinColumns[q];
            const TVellumFieldLink& first = Columns[static_cast<size_t>(a)];
            const TVellumFieldLink& second = Columns[static_cast<size_t>(b)];
            if (first.SourceOperator == second.SourceOperator)
                throw EVellumException(
                    10334, "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.",
                    {first.Name, second.Name, a, b});
            // The ON condition may name its sides in either order.
            if (first.SourceOperator == Right.get()) std::swap(a, b);
            // From here on the left list holds columns of the left input only and the right list
            // those of the right input. The choice of outer side later picks whole lists and
            // depends on this.
            LeftJoinColumns[q] = a;
            RightJoinColumns[q] = b;
            for (int32_t c : {a, b}) {
                const TVellumFieldLink& column = Columns[static_cast<size_t>(c)];
                // The name is taken from the input's own column, because it later serves to find
                // fields and indexes in the input's result table, where the joined column's name
                // may not exist.
                const std::string& inputName =
                    column.SourceOperator->Columns[static_cast<size_t>(column.FieldNo)].Name;
                (column.SourceOperator == Left.get() ? LeftJoinFields : RightJoinFields).push_back(inputName);
            }
        }
    }
    // Renaming comes last: the pairing and lookups above compare the names as the inputs gave
    // them.
    MakeUniqueColumnNames();
    Materialized = false;
}

TVellumAOJoin::~TVellumAOJoin()
{
    // The inner cursor must not keep a condition that dies with the join.
    if (InnerFiltered && InnerTable)
        if (TVellumCursor* cursor = InnerTable->Cursor()) cursor->FilterExpression = nullptr;
}

void TVellumAOJoin::SetJoinCondition(std::unique_ptr<TVellumExpression> condition)
{
    MatchCondition = std::move(condition);
}

void TVellumAOJoin::BindConditions()
{
    TVellumAO::BindConditions();
    // The condition is bound to the join itself, not to an input, since it may read columns of
    // both sides.
    if (MatchCondition && !MatchCondition->IsEmpty()) MatchCondition->BindToOperator(this);
}

void TVellumAOJoin::SetProjection(TVellumSelectList& selectList, bool distinct)
{
    TVellumAO::SetProjection(selectList, distinct);
    RestoreJoinDisplayNames();
}

// ---------------------------------------------------------------------------------------------
// Iteration

void TVellumAOJoin::InternalFirst()
{
    if (!IsCrossJoin) {
        JoinFirst();
        return;
    }
    Left->First();
    Right->First();
}

void TVellumAOJoin::InternalNext()
{
    if (!IsCrossJoin) {
        JoinNext();
        return;
    }
    // The right input runs fastest: left rows A, B and right rows 1, 2 come out as A1, A2, B1, B2.
    Right->Next();
    if (!Right->Eof()) return;
    Left->Next();
    // The right input is rewound only while the left one has a row; after the last left row both
    // stay at their end.
    if (!Left->Eof()) Right->First();
}

bool TVellumAOJoin::InternalEof()
{
    if (!IsCrossJoin) return JoinEof();
    // An empty right input ends the product at once, even though the left input stands on a row.
    return Left->Eof() || Right->Eof();
}

int64_t TVellumAOJoin::InternalRecordCount()
{
    if (Materialized) return ResultTable->GetRecordCount();
    if (IsCrossJoin) return Left->RecordCount() * Right->RecordCount();
    // The number of matches is not known before the join has run, so 0 here does not mean an empty
    // result.
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Index nested loop

bool TVellumAOJoin::HasJoinIndex(TVellumTableService& table, const std::vector<std::string>& fields)
{
    // Only the first column of an index counts: an index on (A, B) serves a join on A, but not one
    // on B alone.
    TVellumCursor* cursor = table.Cursor();
    if (!cursor) return false;
    const TVellumIndexDefs& indexes = cursor->IndexDefs;
    for (int32_t i = 0; i < indexes.Count(); ++i) {
        const TVellumIndexDef* index = indexes.GetItem(i);
        if (!index || index->ColumnCount() == 0) continue;
        const TVellumIndexColumn& first = index->Column(0);
        for (const std::string& field : fields) {
            if (!SameColumnName(first.FieldName, field)) continue;
            const TVellumAdvFieldDef* def = table.AdvFieldDefs().Find(field);
            // A string key serves only when it compares as the join does: with case.
            if (def && IsStringType(def->DataType) && first.CaseInsensitive) continue;
            return true;
        }
    }
    return false;
}

// A left or right join must be driven by the side whose unmatched rows are kept, because only
// outer rows are seen without a match. Inner and full joins may take either side; a full join
// picks up the leftover inner rows in a second pass.
void TVellumAOJoin::ChooseOuterSide()
{
    if (JoinType == JoinTypeLeft) {
        LeftIsOuter = true;
    } else if (JoinType == JoinTypeRight) {
        LeftIsOuter = false;
    } else {
        // If only the right input has an index, l is false and r true, so the left side drives and
        // the right is searched. If both or neither have one, costs decide, and a tie goes to the
        // left.
        const bool l = HasJoinIndex(*Left->ResultTable, LeftJoinFields);
        const bool r = HasJoinIndex(*Right->ResultTable, RightJoinFields);
        // The input with a usable index is searched; otherwise the cheaper one drives the loop.
        LeftIsOuter = l != r ? r : JoinCost(*Left->ResultTable) <= JoinCost(*Right->ResultTable);
    }
    OuterTable = (LeftIsOuter ? Left : Right)->ResultTable.get();
    InnerTable = (LeftIsOuter ? Right : Left)->ResultTable.get();
}

// Builds "key = inner field" for each join field, combined into one condition. The keys are
// constants whose values SetJoinKeyValues replaces for each outer row, so the condition is built
// once per run and not once per row.
void TVellumAOJoin::BuildInnerCondition()
{
    InnerCondition = std::make_unique<TVellumExpression>();
    KeyPlaceholders.clear();
    TVellumExprCursor* cursor = ExprCursorOf(*InnerTable);
    const std::vector<std::string>& innerFields = LeftIsOuter ? RightJoinFields : LeftJoinFields;
    for (const std::string& field : innerFields) {
        auto placeholder = std::make_unique<TVellumExprNodeConst>();
        // This is a plain pointer into a node that InnerCondition comes to own; it is valid only
        // until the condition is rebuilt, which is why the list is cleared together with it.
        KeyPlaceholders.push_back(placeholder.get());
        auto reference = std::make_unique<TVellumExprNodeField>(cursor, InnerTable->GetTableName(), field);
        auto comparison = std::make_unique<TVellumExprNodeComparison>(ExprOp::Equal, std::move(placeholder),
                                                                      std::move(reference), 0, 0, 0);
        AddCondition(*InnerCondition, comparison.release());
    }
}

// Resets the state shared by the row loop and the counting mode; JoinFirst and StartCounting both
// begin here.
void TVellumAOJoin::PrepareJoin()
{
    // A second First starts over: the old condition leaves the inner cursor before it is rebuilt.
    ClearInnerFilter();
    LeftNull = RightNull = false;
    // The sides may change from one run to the next, so the old filter has to leave the old inner
    // table before this call, and everything that reads InnerTable has to follow it.
    ChooseOuterSide();
    BuildInnerCondition();
    InnerFiltered = false;
    // Filtered views keep the order of the index that serves the search.
    if (TVellumCursor* cursor = InnerTable->Cursor()) cursor->SearchFlag = true;
    InnerRowsByKey.clear();
    InnerHashed = false;
    SearchWork = 0;
    InnerRowCount = InnerTable->GetRecordCount();
    const std::vector<std::string>& innerFields = LeftIsOuter ? RightJoinFields : LeftJoinFields;
    InnerIndexed = HasJoinIndex(*InnerTable, innerFields);
    // Assumed until disproved: a join field the cursor cannot find rules the maps out here, a
    // non-integer value does so later, when the rows are read.
    InnerHashable = true;
    TVellumExprCursor* fields = ExprCursorOf(*InnerTable);
    for (const std::string& field : innerFields)
        if (fields->FindExprField(field) < 0) InnerHashable = false;
    if (JoinType == JoinTypeFull) {
        // The count is capped to fit 32 bits, and the lower limit of 1 keeps both sizes positive:
        // 5 outer rows would otherwise give 5 / 10 = 0.
        const auto outerRows = static_cast<int32_t>(std::min<int64_t>(OuterTable->GetRecordCount(), INT32_MAX));
        MatchedInnerIDs = std::make_unique<TVellumRecordIDArray>(0, std::max(1, outerRows / 10), std::max(1, outerRows));
    }
}

// Copies the current outer row's join values into the constants of InnerCondition. On false some
// may still hold the previous row's values, so the caller must not search.
bool TVellumAOJoin::SetJoinKeyValues()
{
    const std::vector<int32_t>& outerColumns = LeftIsOuter ? LeftJoinColumns : RightJoinColumns;
    for (size_t i = 0; i < KeyPlaceholders.size(); ++i) {
        TVellumVariant& key = KeyPlaceholders[i]->Value;
        GetFieldValue(key, outerColumns[i], false, true);
        // NULL equals nothing, not even NULL.
        if (key.IsNull()) return false;
    }
    return true;
}

bool TVellumAOJoin::InnerRowMatches()
{
    if (!MatchCondition || MatchCondition->IsEmpty()) return true;
    // The condition must see the real values of both sides, not the NULLs set for an earlier
    // unmatched row.
    LeftNull = RightNull = false;
    return MatchCondition->IsTrue();
}

// Starts with the current inner row, so it serves both after a rewind and after a step; false
// leaves the inner table at its end.
bool TVellumAOJoin::SkipToMatchingInner()
{
    while (!InnerTable->Eof() && !InnerRowMatches()) InnerTable->Next();
    return !InnerTable->Eof();
}

// Positions the inner table on the first match of the current outer row. An empty inner table or a
// NULL key returns false with InnerFiltered untouched; a search that finds nothing leaves it set
// with the inner table at its end, and JoinNext then clears it.
bool TVellumAOJoin::FindInnerMatches()
{
    if (InnerEmpty) return false;
    if (!SetJoinKeyValues()) return false;
    TVellumCursor* cursor = InnerTable->Cursor();
    if (!cursor) throw EVellumException(11382, "Nil pointer occured");
    // Without an index the rows are read by key at the first search. With one, searches go on
    // until their work reaches a sixteenth of the table: for 16,000 rows that is 1,000, so
    // searches finding 15 rows each (25 + 15 = 40) switch after 25 of them.
    if (InnerHashable && !InnerHashed && (!InnerIndexed || SearchWork * 16 >= InnerRowCount)) HashInnerRows();
    // Set only after the possible read by key, since that read takes the condition off the cursor.
    cursor->FilterExpression = InnerCondition.get();
    InnerFiltered = true;
    std::string key;
    // An outer value that is not an integer has no key in the map, so that row falls back to a
    // search even when the map exists.
    if (InnerHashed && OuterHashKey(key)) {
        static const std::vector<TVellumRecordID> none;
        const auto found = InnerRowsByKey.find(key);
        // A key missing from the map gives an empty view, with no search needed. The static list
        // gives that case something to refer to without copying the found one.
        cursor->SetViewRecords(found == InnerRowsByKey.end() ? none : found->second);
        InnerTable->First();
    } else {
        cursor->ResetView();
        InnerTable->First();
        SearchWork += kSearchCost + InnerTable->GetRecordCount();
    }
    LeftNull = RightNull = false;
    return SkipToMatchingInner();
}

// Tells whether a caller may count matches instead of visiting them. That works when nothing but
// the join fields decides a match and the columns read come from the outer side, so that they are
// the same for each match of an outer row. It also sets the outer and inner side.
bool TVellumAOJoin::CountsByOuterRow(const std::vector<int32_t>& columnsRead)
{
    if (IsCrossJoin || JoinType == JoinTypeFull || (MatchCondition && !MatchCondition->IsEmpty()) ||
        (Expression && !Expression->IsEmpty()) || !Left->ResultTable || !Right->ResultTable)
        return false;
    ChooseOuterSide();
    const TVellumAO* outer = LeftIsOuter ? Left.get() : Right.get();
    for (int32_t c : columnsRead) {
        if (c < 0 || c >= ColumnCount()) return false;
        const TVellumFieldLink& column = Columns[static_cast<size_t>(c)];
        if (column.Computed || column.SourceOperator != outer) return false;
    }
    return true;
}

// Starts the counting mode: the outer table stands on its first row, and CountInnerMatches then
// answers for whichever outer row is current.
void TVellumAOJoin::StartCounting()
{
    PrepareJoin();
    UnmatchedPass = false;
    OuterTable->First();
    InnerEmpty = InnerTable->GetRecordCount() <= 0;
    InnerCountsByKey.clear();
    // The test below uses 25 * 64 = 1,600 entries per outer row: an inner table of 1,000,000 rows
    // is counted up front from 625 outer rows on.
    InnerCounted = false;
    // The entries of an index of the join fields give the counts, one row read per key: that
    // walk costs less than the searches unless the inner table is far larger than the outer.
    if (!InnerEmpty && InnerHashable && InnerKeyIndex() >= 0 &&
        OuterTable->GetRecordCount() * kSearchCost * kEntriesPerSearchedRow >= InnerRowCount)
        CountInnerRows();
}

// Returns the plain number of matches. An unmatched row of a left or right join gives 0 here,
// although the row loop returns it once with NULLs.
int64_t TVellumAOJoin::CountInnerMatches()
{
    if (InnerEmpty || !SetJoinKeyValues()) return 0;
    if (InnerHashable && !InnerCounted && (!InnerIndexed || SearchWork * 16 >= InnerRowCount)) CountInnerRows();
    std::string key;
    if (InnerCounted && OuterHashKey(key)) {
        const auto found = InnerCountsByKey.find(key);
        return found == InnerCountsByKey.end() ? 0 : found->second;
    }
    TVellumCursor* cursor = InnerTable->Cursor();
    if (!cursor) throw EVellumException(11382, "Nil pointer occured");
    // As in FindInnerMatches, the condition goes on after the possible counting read, which
    // removes it.
    cursor->FilterExpression = InnerCondition.get();
    InnerFiltered = true;
    cursor->ResetView();
    // The view just built for this key holds exactly its rows; otherwise they are walked.
    int64_t rows = cursor->GetKnownRecordCount();
    if (rows < 0) {
        rows = 0;
        for (InnerTable->First(); !InnerTable->Eof(); InnerTable->Next()) ++rows;
    }
    SearchWork += kSearchCost + rows;
    return rows;
}

// Needs SetJoinKeyValues to have succeeded for the current row. The parts follow the same field
// order as in InnerKeyFields, so equal values give the same bytes as RowKey made from the inner
// row.
bool TVellumAOJoin::OuterHashKey(std::string& key)
{
    key.clear();
    for (TVellumExprNodeConst* placeholder : KeyPlaceholders) {
        if (!IsIntegerBase(placeholder->Value.DataType)) return false;
        AppendKeyPart(key, placeholder->Value);
    }
    return true;
}

// A field that is not found would give a negative number here; callers come only while
// InnerHashable is set, which PrepareJoin withdraws in that case.
std::vector<int32_t> TVellumAOJoin::InnerKeyFields()
{
    TVellumExprCursor* fields = ExprCursorOf(*InnerTable);
    std::vector<int32_t> fieldNos;
    for (const std::string& field : LeftIsOuter ? RightJoinFields : LeftJoinFields)
        fieldNos.push_back(fields->FindExprField(field));
    return fieldNos;
}

// Calls visit for each inner row in cursor order until it returns false. Rows go into a separate
// buffer, so the cursor's own record and position are as before when the walk ends.
void TVellumAOJoin::WalkInnerRows(const std::function<bool(void* buffer)>& visit)
{
    TVellumCursor* cursor = InnerTable->Cursor();
    // The inner table is read whole: the join's condition leaves it first.
    cursor->FilterExpression = nullptr;
    InnerFiltered = false;
    cursor->ResetView();
    // The destructor restores the cursor on a full walk, an early stop and an exception alike. The
    // old buffer goes back before the walk's own is freed, so the cursor never points to freed
    // memory.
    struct Restore {
        TVellumCursor* cursor;
        void* buffer;
        TVellumCursorPosition position;
        void* own = nullptr;
        ~Restore()
        {
            cursor->RecordBuffer = buffer;
            cursor->SetPosition(&position);
            if (own) cursor->FreeRecordBuffer(own);
        }
    } restore{cursor, cursor->RecordBuffer, cursor->Position()};
    restore.own = cursor->AllocRecordBuffer();
    cursor->RecordBuffer = restore.own;
    cursor->SetToBegin();
    while (cursor->GetRecord(grmNext) == grOK)
        if (!visit(restore.own)) return;
}

// Stores the record IDs of each key in walk order; rows with a NULL part are left out. A single
// non-integer value drops the whole map, since a partial one would lose matches.
void TVellumAOJoin::HashInnerRows()
{
    TVellumCursor* cursor = InnerTable->Cursor();
    TVellumExprCursor& fields = *ExprCursorOf(*InnerTable);
    const std::vector<int32_t> fieldNos = InnerKeyFields();
    InnerRowsByKey.clear();
    std::string key;
    TVellumVariant value;
    bool integer = true;
    WalkInnerRows([&](void* buffer) {
        const int found = RowKey(fields, buffer, fieldNos, key, value);
        integer = found >= 0;
        if (found > 0) InnerRowsByKey[key].push_back(cursor->CurrentRecordID);
        return integer;
    });
    if (!integer) {
        // Also stops later outer rows from trying the same read again.
        InnerHashable = false;
        InnerRowsByKey.clear();
        return;
    }
    InnerHashed = true;
}

// Finds an index whose leading columns are exactly the join fields, in any order. For a join on A
// and B, (B, A, C) fits and (A, C, B) does not, as equal keys would not lie together in it.
int32_t TVellumAOJoin::InnerKeyIndex()
{
    TVellumCursor* cursor = InnerTable->Cursor();
    if (!cursor) return -1;
    const std::vector<std::string>& innerFields = LeftIsOuter ? RightJoinFields : LeftJoinFields;
    const size_t n = innerFields.size();
    const TVellumIndexDefs& indexes = cursor->IndexDefs;
    for (int32_t i = 0; i < indexes.Count(); ++i) {
        const TVellumIndexDef* index = indexes.GetItem(i);
        if (!index || static_cast<size_t>(index->ColumnCount()) < n) continue;
        // Marks the join fields already taken, so that one field cannot stand for two index
        // columns.
        std::vector<bool> used(n, false);
        bool fits = true;
        for (size_t c = 0; c < n && fits; ++c) {
            fits = false;
            const std::string& name = index->Column(static_cast<int32_t>(c)).FieldName;
            for (size_t f = 0; f < n && !fits; ++f)
                if (!used[f] && SameColumnName(name, innerFields[f])) used[f] = fits = true;
        }
        if (fits) return index->ObjectID;
    }
    return -1;
}

// Fills the counts per key from the index where possible, otherwise by reading each row. A
// non-integer value gives up the map and leaves the searches in place.
void TVellumAOJoin::CountInnerRows()
{
    TVellumCursor* cursor = InnerTable->Cursor();
    TVellumExprCursor& fields = *ExprCursorOf(*InnerTable);
    const std::vector<int32_t> fieldNos = InnerKeyFields();
    InnerCountsByKey.clear();
    std::string key;
    TVellumVariant value;
    bool integer = true;
    auto add = [&](void* buffer, int64_t rows) {
        const int found = RowKey(fields, buffer, fieldNos, key, value);
        // Once false it stays false: the run callback below cannot stop the index walk, and a
        // later integer key must not hide an earlier failure.
        integer = integer && found >= 0;
        if (found > 0 && integer) InnerCountsByKey[key] += rows;
        return integer;
    };
    bool counted = false;
    if (const int32_t index = InnerKeyIndex(); index >= 0) {
        // Equal keys lie side by side in the index: a run's first row tells its key.
        cursor->FilterExpression = nullptr;
        InnerFiltered = false;
        cursor->ResetView();
        struct Buffer {
            TVellumCursor* cursor;
            void* data;
            ~Buffer() { cursor->FreeRecordBuffer(data); }
        } buffer{cursor, cursor->AllocRecordBuffer()};
        counted = cursor->ReadKeyRuns(index, static_cast<int32_t>(fieldNos.size()), buffer.data,
                                      [&](int64_t rows) { add(buffer.data, rows); });
    }
    // An index walk that did not succeed may have added some runs already; they are dropped so
    // that no row counts twice.
    if (!counted && integer) {
        InnerCountsByKey.clear();
        WalkInnerRows([&](void* buffer) { return add(buffer, 1); });
    }
    if (!integer) {
        InnerHashable = false;
        InnerCountsByKey.clear();
        return;
    }
    InnerCounted = true;
}

// Gives the inner table back its full view and rewinds it. The flag is tested before InnerTable is
// touched, so a call is harmless when no filter was set.
void TVellumAOJoin::ClearInnerFilter()
{
    if (!InnerFiltered) return;
    TVellumCursor* cursor = InnerTable->Cursor();
    InnerFiltered = false;
    if (!cursor) return;
    cursor->ResetView();
    // The join keeps owning the condition.
    cursor->FilterExpression = nullptr;
    InnerTable->First();
}

void TVellumAOJoin::SetLeftNull()
{
    LeftNull = true;
    RightNull = false;
}

void TVellumAOJoin::SetRightNull()
{
    LeftNull = false;
    RightNull = true;
}

// Keeps the outer row and blanks the other side: in a right join the left columns become NULL.
void TVellumAOJoin::SetInnerNull()
{
    if (LeftIsOuter)
        SetRightNull();
    else
        SetLeftNull();
}

// Second half of a full join: the outer side is NULL and the inner table is walked again,
// unfiltered, for rows without a match.
void TVellumAOJoin::StartUnmatchedPass()
{
    ClearInnerFilter();
    InnerTable->First();
    UnmatchedPass = true;
    if (LeftIsOuter)
        SetLeftNull();
    else
        SetRightNull();
    // The list is complete by now, so it is sorted once, before the lookups begin.
    MatchedInnerIDs->Sort();
}

// An inner row that matches several outer rows is added each time; that does no harm, as only its
// presence is asked for.
void TVellumAOJoin::RememberInnerMatch()
{
    TVellumRecordID id;
    InnerTable->GetCurrentRecordID(id);
    MatchedInnerIDs->Add(id);
}

bool TVellumAOJoin::InnerRowWasMatched()
{
    TVellumRecordID id;
    InnerTable->GetCurrentRecordID(id);
    return MatchedInnerIDs->IndexOf(id) >= 0;
}

void TVellumAOJoin::JoinFirst()
{
    PrepareJoin();
    OuterTable->First();
    InnerTable->First();
    UnmatchedPass = false;
    // Taken while the inner table is unfiltered, so it tells about the whole table and not about
    // one key.
    InnerEmpty = InnerTable->GetRecordCount() <= 0;
    // Without outer rows nothing was matched, so the first inner row is already a result and needs
    // no check.
    if (JoinType == JoinTypeFull && OuterTable->Eof()) {
        StartUnmatchedPass();
        return;
    }
    if (JoinEof()) return;
    if (FindInnerMatches()) {
        if (JoinType == JoinTypeFull) RememberInnerMatch();
    } else if (IsInnerJoin) {
        JoinNext();
    } else {
        SetInnerNull();
    }
}

// Moves to the next result row. A left join of outer keys 1, 2 with two inner rows of key 1 steps
// through the inner rows for 1, clears the filter, moves to 2, finds nothing and returns it with
// NULLs.
void TVellumAOJoin::JoinNext()
{
    for (;;) {
        if (UnmatchedPass) {
            InnerTable->Next();
            if (InnerTable->Eof() || !InnerRowWasMatched()) return;
            continue;
        }
        // A set filter means the current outer row may have more matches; once they run out, the
        // filter is cleared and the loop goes on to the next outer row.
        if (InnerFiltered) {
            InnerTable->Next();
            if (SkipToMatchingInner()) {
                if (JoinType == JoinTypeFull) RememberInnerMatch();
                return;
            }
            ClearInnerFilter();
            continue;
        }
        OuterTable->Next();
        if (OuterTable->Eof()) {
            if (JoinType != JoinTypeFull) return;
            StartUnmatchedPass();
            // The pass starts on the first inner row, which must be checked here, because the
            // branch above steps forward before it looks.
            if (InnerTable->Eof() || !InnerRowWasMatched()) return;
            continue;
        }
        if (FindInnerMatches()) {
            if (JoinType == JoinTypeFull) RememberInnerMatch();
            return;
        }
        if (IsInnerJoin) continue;
        SetInnerNull();
        return;
    }
}

bool TVellumAOJoin::JoinEof()
{
    // For a full join the end of the outer table only starts the second pass, so the end of the
    // inner table in that pass is what counts.
    if (JoinType == JoinTypeFull) return UnmatchedPass && InnerTable->Eof();
    // With an empty inner table an inner join has no rows, while a left or right join still
    // returns each outer row with NULLs.
    if (IsInnerJoin && InnerEmpty) return true;
    return OuterTable->Eof();
}

} // namespace vellum
