// The table operator: a base table handed out filtered and projected, or copied into a result
// table of "TEMP" when the wanted rows need one.
#include "engine/sql/VellumQueryOperators.h"

#include "engine/storage/VellumConverts.h"
#include "engine/storage/VellumMemory.h"
#include "platform/PerThread.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vellum {

namespace {

// A select-list constant shown beside a table's fields: every read hands out its value.
bool IsConstantColumn(const TVellumFieldLink& column)
{
    const TVellumExprNode* root = column.Computed && column.Expression ? column.Expression->Root.get() : nullptr;
    return root && root->Kind() == TVellumExprNodeKind::Const && root->ChildCount() == 0 && !column.Aggregated;
}

// Whether a field is named name, or name and a number as a projection numbers a name taken.
bool NamedLike(const TVellumAdvFieldDefs& fields, const std::string& name)
{
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const std::string& field = fields.Field(i)->Name;
        if (SameColumnName(field, name)) return true;
        if (field.size() > name.size() + 1 && field[name.size()] == '_' &&
            SameColumnName(std::string_view(field).substr(0, name.size()), name) &&
            field.find_first_not_of("0123456789", name.size() + 1) == std::string::npos)
            return true;
    }
    return false;
}

// The constant columns a cursor shows beside its table's fields, by their number among the
// computed definitions.
class ConstantColumns : public TVellumComputedColumns {
public:
    static void* operator new(size_t size) { return TakeKeptBlock(size); }
    static void operator delete(void* p, size_t size) { KeepBlock(p, size); }

    void Reserve(size_t count) { columns_.reserve(count); }
    // The operator's column of that number, computed by expression.
    void Add(int32_t column, std::shared_ptr<TVellumExpression> expression)
    {
        columns_.push_back({column, std::move(expression)});
    }
    // The place of the operator's column among the computed ones.
    size_t IndexOf(int32_t column) const
    {
        for (size_t k = 0; k < columns_.size(); ++k)
            if (columns_[k].Number == column) return k;
        throw std::out_of_range("computed column");
    }
    void Compute(int32_t k, void*, TVellumVariant& value) override
    {
        if (TVellumVariant* result = columns_.at(static_cast<size_t>(k)).Expression->GetValue(true))
            value.Assign(*result, true);
    }

private:
    struct Computed {
        int32_t Number;  // the operator's column
        std::shared_ptr<TVellumExpression> Expression;
    };
    TKeptVector<Computed> columns_;
};

// The name lists a projection is handed in, kept per thread for their room: the table component
// takes copies. A projection set while the thread's lists are taken makes lists of its own.
struct ProjectionNames {
    std::vector<std::string> Names;
    std::vector<std::string> DisplayNames;
    bool Taken = false;
};

class ProjectionNamesLease {
public:
    ProjectionNamesLease()
    {
        ProjectionNames* kept = tw::TPerThread<ProjectionNames>::Get();
        lists_ = kept && !kept->Taken ? kept : &own_;
        lists_->Taken = true;
        lists_->Names.clear();
        lists_->DisplayNames.clear();
    }
    ~ProjectionNamesLease()
    {
        lists_->Taken = false;
        // A projection of very many columns leaves no room behind.
        if (lists_->Names.capacity() > kKeptRoom) {
            std::vector<std::string>().swap(lists_->Names);
            std::vector<std::string>().swap(lists_->DisplayNames);
        }
    }
    ProjectionNamesLease(const ProjectionNamesLease&) = delete;
    ProjectionNamesLease& operator=(const ProjectionNamesLease&) = delete;
    ProjectionNames* operator->() const { return lists_; }

private:
    static constexpr size_t kKeptRoom = 256;
    ProjectionNames own_;
    ProjectionNames* lists_ = nullptr;
};

} // namespace

struct TVellumAOTable::ComputedOnRead {
    std::unique_ptr<TVellumFieldDefs> Defs;
    std::unique_ptr<ConstantColumns> Columns;

    // The name a computed column (by its number) has among the result's fields.
    const std::string& NameOf(int32_t column) const
    {
        return Defs->Field(static_cast<int32_t>(Columns->IndexOf(column)))->Name;
    }
};

TVellumAOTable::TVellumAOTable(const std::string& databaseName, const std::string& sessionName,
                               const std::string& tableName, const std::string& alias, bool inMemory, bool requestLive,
                               const std::string&, int32_t spareColumns)
    : TVellumAO(nullptr, nullptr, tableName, alias)
{
    BaseTable = ResultTable.get();
    RequestLive = requestLive;
    NamedSource = true;
    try {
        BaseTable->SetDatabaseName(databaseName);
        BaseTable->SetSessionName(sessionName);
        BaseTable->SetTableName(tableName);
        BaseTable->SetInMemory(inMemory ? 1 : 0);
        BaseTable->Open();
    } catch (...) {
        throw EVellumException(10303, "Cannot open table %s, InMemory = %d", {tableName, inMemory ? 1 : 0});
    }
    const TVellumAdvFieldDefs& fields = BaseTable->AdvFieldDefs();
    Columns.reserve(static_cast<size_t>(fields.Count()) + static_cast<size_t>(std::max(spareColumns, 0)));
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TVellumAdvFieldDef& field = *fields.Field(i);
        TVellumFieldLink& column = Columns.emplace_back();
        column.Dataset = BaseTable;
        column.FieldNo = i;
        column.Hidden = true;
        column.Name = field.Name;
        column.TableName = TableName;
        column.TableAlias = TableAlias;
        column.FieldType = field.DataType;
        column.Size = field.Size;
        column.BlobCompressionAlgorithm = field.BlobCompressionAlgorithm;
        column.BlobCompressionMode = field.BlobCompressionMode;
        column.BlobBlockSize = field.BlobBlockSize;
    }
}

TVellumAOTable::~TVellumAOTable()
{
    if (!Locked || !BaseTable) return;
    try {
        BaseTable->ReleaseTable();
    } catch (...) {
        // Nothing to report to from a destructor; the table goes with its component.
    }
}

bool TVellumAOTable::BaseIsLocal() const
{
    TVellumCursor* cursor = BaseTable ? BaseTable->Cursor() : nullptr;
    return !cursor || cursor->InMemory || cursor->Temporary;
}

void TVellumAOTable::LockTables()
{
    if (Locked || BaseIsLocal()) return;
    BaseTable->AcquireTable();
    Locked = true;
}

void TVellumAOTable::UnlockTables()
{
    if (!Locked || BaseIsLocal()) return;
    BaseTable->ReleaseTable();
    Locked = false;
}

void TVellumAOTable::Materialize()
{
    if (Materialized) return;
    try {
        bool copy = (IsRoot && !RequestLive && (!ShareBase || ShowsMemo())) || Distinct;
        // Columns beside the table's own fields: computed ones are shown computed on each read
        // where they can be, anything else needs a copy.
        ComputedOnRead plan;
        bool computed = false;
        if (BaseTable->FieldCount() < ColumnCount()) {
            if (!copy && IsRoot && !RequestLive) computed = PlanComputedOnRead(plan);
            if (!computed) copy = true;
        }
        bool orderedBase = false;
        if (HasOrder()) {
            std::string indexName = FindOrderIndex(Order->Directions);
            if (indexName.empty()) {
                // An index whose every field runs the other way serves the order read backwards.
                std::vector<std::string> reversed = Order->Directions;
                for (std::string& direction : reversed) direction = direction == "DESC" ? "ASC" : "DESC";
                indexName = FindOrderIndex(reversed);
                ReadsBackward = !indexName.empty();
            }
            BaseTable->SetIndexName(indexName);
            orderedBase = !indexName.empty();
            // A result shown to its reader runs forwards: read backwards, it is copied.
            if (!orderedBase || (ReadsBackward && IsRoot)) copy = true;
        }
        if (copy)
            MaterializeCopy(orderedBase);
        else
            MaterializeLive(computed ? &plan : nullptr);
    } catch (...) {
        Materialized = true;
        throw;
    }
    Materialized = true;
}

bool TVellumAOTable::IsMemoType(uint8_t type)
{
    return type == FieldTypes::Memo || type == FieldTypes::FormattedMemo || type == FieldTypes::WideMemo;
}

bool TVellumAOTable::ShowsMemo() const
{
    // A stored memo may end in the zero a parameter gave it, which only a copy drops.
    if (!Projection.empty()) {
        for (int32_t c : Projection)
            if (IsMemoType(Columns[static_cast<size_t>(c)].FieldType)) return true;
        return false;
    }
    for (const TVellumFieldLink& column : Columns)
        if (!column.Hidden && IsMemoType(column.FieldType)) return true;
    return false;
}

std::string TVellumAOTable::FindOrderIndex(const std::vector<std::string>& orderDirections)
{
    std::string indexName;
    BaseTable->FindIndexForColumns(Order->Fields, orderDirections, indexName, Order->Cases);
    if (!indexName.empty() || !Expression || !Expression->Root) return indexName;
    // Fields the condition fixes to one value may lead the index in any order and either
    // direction: among the rows that pass, the ORDER BY fields alone decide the order. Each
    // arrangement of up to three of them is tried as the lead.
    std::vector<std::string> fixed = FieldsFixedByEquality(*Expression);
    if (fixed.size() > 3) fixed.resize(3);
    std::vector<std::string> lead;
    std::vector<bool> used(fixed.size(), false);
    auto tryLeads = [&](auto& self) -> bool {
        if (!lead.empty()) {
            std::vector<std::string> fields = lead, directions(lead.size()), cases(lead.size());
            fields.insert(fields.end(), Order->Fields.begin(), Order->Fields.end());
            directions.insert(directions.end(), orderDirections.begin(), orderDirections.end());
            cases.insert(cases.end(), Order->Cases.begin(), Order->Cases.end());
            BaseTable->FindIndexForColumns(fields, directions, indexName, cases);
            if (!indexName.empty()) return true;
        }
        for (size_t i = 0; i < fixed.size(); ++i) {
            if (used[i]) continue;
            used[i] = true;
            lead.push_back(fixed[i]);
            const bool found = self(self);
            lead.pop_back();
            used[i] = false;
            if (found) return true;
        }
        return false;
    };
    tryLeads(tryLeads);
    return indexName;
}

bool TVellumAOTable::ProjectsEveryField() const
{
    const TVellumAdvFieldDefs& fields = BaseTable->AdvFieldDefs();
    if (static_cast<int32_t>(Projection.size()) != fields.Count()) return false;
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TVellumFieldLink& column = Columns[static_cast<size_t>(Projection[static_cast<size_t>(i)])];
        const TVellumAdvFieldDef& field = *fields.Field(i);
        if (column.Hidden || column.Computed || column.FieldNo != i || column.Name != field.Name ||
            column.DisplayName != field.Name)
            return false;
    }
    return true;
}

bool TVellumAOTable::PlanComputedOnRead(ComputedOnRead& plan)
{
    if (Projection.empty()) return false;
    size_t computed = 0;
    for (int32_t c : Projection) {
        const TVellumFieldLink& column = Columns[static_cast<size_t>(c)];
        // Only a value that is the same on every read, and cannot fail, is computed on read: an
        // expression over the row may raise, and is copied while the statement runs.
        if (column.Computed && !IsConstantColumn(column)) return false;
        if (column.Computed) ++computed;
    }
    const TVellumAdvFieldDefs& fields = BaseTable->AdvFieldDefs();
    plan.Defs = std::make_unique<TVellumFieldDefs>();
    plan.Columns = std::make_unique<ConstantColumns>();
    plan.Columns->Reserve(computed);
    // The names a copy would give its fields: the columns in order, each made unique among those
    // before it. A stored field renamed so, or a computed column named as a stored field, is
    // left to the copy. The last visible column's name is no later one's concern.
    size_t visible = 0;
    for (const TVellumFieldLink& column : Columns) visible += column.Hidden ? 0 : 1;
    std::vector<std::string> taken;
    if (visible > 1) taken.reserve(visible - 1);
    auto isTaken = [&](const std::string& name) {
        for (const std::string& other : taken)
            if (SameColumnName(other, name)) return true;
        return false;
    };
    try {
        for (const TVellumFieldLink& column : Columns) {
            if (column.Hidden) continue;
            std::string candidate = column.Name;
            for (int suffix = 1; isTaken(candidate); ++suffix) candidate = column.Name + "_" + std::to_string(suffix);
            if (taken.size() + 1 < visible) taken.push_back(candidate);
            if (!column.Computed) {
                if (candidate != column.Name) return false;
                continue;
            }
            std::string name = CutDefName(candidate);
            // Conditions on the result find a column by its name, the table's indexes by theirs:
            // no name the result may give the column is a stored field's.
            if (NamedLike(fields, name) || (column.DisplayName != name && NamedLike(fields, column.DisplayName)))
                return false;
            TVellumFieldDef* def = plan.Defs->Add();
            def->Name = std::move(name);
            def->SetFieldType(column.FieldType, column.Size);
            if (IsBLOBBaseType(def->BaseDataType)) return false;
            plan.Columns->Add(static_cast<int32_t>(&column - Columns.data()), column.Expression);
        }
    } catch (const EVellumException&) {
        // A type the copy's table would refuse: the copy reports it.
        return false;
    }
    return true;
}

void TVellumAOTable::MaterializeLive(ComputedOnRead* computed)
{
    // «SELECT *» (and the rows an UPDATE or DELETE reads) shows the table as it stands: setting
    // the same projection would only reopen the table component.
    if (!Projection.empty() && ProjectsEveryField()) {
        if (Expression && !Expression->IsEmpty()) BaseTable->SetFilterExpression(Expression.release());
    } else if (!Projection.empty()) {
        const ProjectionNamesLease lists;
        std::vector<std::string>& names = lists->Names;
        std::vector<std::string>& displayNames = lists->DisplayNames;
        names.reserve(Projection.size());
        displayNames.reserve(Projection.size());
        for (int32_t c : Projection) {
            const TVellumFieldLink& column = Columns[static_cast<size_t>(c)];
            if (column.Hidden)
                throw EVellumException(
                    11498,
                    "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
                    {column.TableName, column.Name, column.DisplayName, c});
            if (column.DisplayName.empty())
                throw EVellumException(
                    11500, "Error - empty field display name, table name = %s, field name = %s, field no = %d",
                    {column.TableName, column.Name, c});
            names.push_back(column.Computed && computed ? computed->NameOf(c) : column.Name);
            displayNames.push_back(column.DisplayName);
        }
        if (Expression && !Expression->IsEmpty()) BaseTable->SetFilterExpression(Expression.release());
        if (computed) {
            TVellumCursor* cursor = BaseTable->Cursor();
            if (!cursor) throw EVellumException(10300, "Nil pointer occured");
            cursor->SetComputedColumns(std::move(computed->Defs), std::move(computed->Columns));
        }
        // Reopened with the projection, the table reads its first rows anyway.
        BaseTable->SetProjection(names, displayNames);
    } else if (Expression && !Expression->IsEmpty()) {
        // The dataset owns the condition from here on.
        BaseTable->SetFilterExpression(Expression.release());
    }
    Expression.reset();
    RePoint(false);
}

void TVellumAOTable::MaterializeCopy(bool orderedBase)
{
    RequestLive = false;
    ownBase_ = std::move(ResultTable);
    ResultTable = ComponentFactory().CreateTable(nullptr);
    try {
        // The copy belongs to the statement's session: a session is one thread's, and the
        // default one is the user-interface thread's.
        ResultTable->SetSessionName(ownBase_->GetSessionName());
        const std::vector<int32_t> visible = VisibleColumns();
        const std::vector<int32_t> positions = Distinct ? OrderPositions(visible) : std::vector<int32_t>();
        // DISTINCT over rows in a matching index order compares neighbours; otherwise it looks each
        // row up in the copy's index.
        const bool neighbours = Distinct && orderedBase;
        std::vector<TVellumVariant> previous(neighbours ? positions.size() : 0);

        TVellumTableService& copy = *ResultTable;
        copy.SetTemporary(1);
        NameTemporaryResultTable(copy);
        copy.AdvFieldDefs().Clear();
        std::vector<std::string> names, displayNames;
        CreateResultFields(copy, names, displayNames);
        copy.AdvIndexDefs().Clear();
        std::string indexName;
        if (HasOrder() && !orderedBase) indexName = CreateOrderIndex(copy);
        const int32_t indexCount = copy.AdvIndexDefs().Count();
        copy.CreateTable();
        copy.Open();
        auto useIndex = [&] {
            if (indexCount != 1) throw EVellumException(11386, "Invalid index count = %d", {indexCount});
            copy.SetIndexName(indexName);
        };
        if (Distinct && !orderedBase) useIndex();

        // The condition goes to the base table's cursor, as for a live result: its scan finds the
        // rows through an index where one serves, where a test here would read every row.
        if (Expression && !Expression->IsEmpty()) BaseTable->SetFilterExpression(Expression.release());
        Expression.reset();
        int64_t copied = 0;
        TVellumVariant value;
        const bool backward = ReadsBackward;
        ReadsBackward = false;  // the copy holds the rows in their order
        auto atEnd = [&] { return backward ? BaseTable->Bof() : BaseTable->Eof(); };
        for (backward ? BaseTable->Last() : BaseTable->First(); !atEnd(); backward ? BaseTable->Prior() : BaseTable->Next()) {
            if (neighbours) {
                bool changed = copied == 0;
                for (size_t k = 0; k < positions.size(); ++k) {
                    GetFieldValue(value, visible[static_cast<size_t>(positions[k])], true, true);
                    // Two NULLs are one value to DISTINCT.
                    if (value.Compare(previous[k], false, false, false) != crEqual) changed = true;
                    previous[k].Assign(value, true);
                }
                if (!changed) continue;
            } else if (Distinct && copied > 0 && KeyFound(copy, visible, positions)) {
                continue;
            }
            InsertCurrentRow(copy, visible);
            ++copied;
        }
        if (!Projection.empty()) copy.SetProjection(names, displayNames);
        if (HasOrder() && ForceOrderIndex && !orderedBase && !Distinct) useIndex();
        RePoint(true);
    } catch (...) {
        ResultTable = std::move(ownBase_);
        throw;
    }
    BaseTable = nullptr;
    ownBase_.reset();
    Expression.reset();
}

void TVellumAOTable::RePoint(bool copied)
{
    PointColumnsAtResult(!copied);
    // The operator has its rows: the table is free for others at once.
    if (Locked) {
        BaseTable->ReleaseTable();
        Locked = false;
    }
}

} // namespace vellum
