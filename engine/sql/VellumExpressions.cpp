// Expression evaluation: the node base, literals, field references, comparisons, Boolean
// operators and arithmetic, and the expression object. Functions, aggregates and subqueries
// are in VellumExpressions_functions.cpp.
#include "engine/sql/VellumExpressions.h"

#include "engine/sql/VellumKeptBlocks.h"
#include "engine/storage/VellumConverts.h"
#include "engine/storage/VellumDateUtils.h"
#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTypes.h"
#include "platform/Collation.h"

#include <cstring>

namespace vellum {

using namespace BaseTypes;

// Evaluates expression trees one record at a time. A tree is first bound to a cursor, a record
// buffer or a query operator; the call runs down to the field nodes, which note where their values
// come from, and TVellumExpression then runs Prepare, which relies on what binding found. Asking
// the root for its value pulls values up from the children, and the nodes here answer with a
// reference to their own Value, which the next evaluation overwrites. A NULL can travel up through
// Boolean and arithmetic nodes until TVellumExpression turns it into FALSE, unless told to keep
// it. Clones carry the tree but no binding, so a copy has to be bound before it is evaluated.
std::string GetOperatorName(uint8_t opCode)
{
    switch (opCode) {
    case ExprOp::Equal: return "=";
    case ExprOp::NotEqual: return "<>";
    case ExprOp::Greater: return ">";
    case ExprOp::Less: return "<";
    case ExprOp::GreaterOrEqual: return ">=";
    case ExprOp::LessOrEqual: return "<=";
    case ExprOp::Not: return "NOT";
    case ExprOp::And: return "AND";
    case ExprOp::Or: return "OR";
    case ExprOp::Like: return "LIKE";
    case ExprOp::NotLike: return "NOT LIKE";
    case ExprOp::IsNull: return "IS NULL";
    case ExprOp::IsNotNull: return "IS NOT NULL";
    case ExprOp::Add: return "+";
    case ExprOp::Negate: return "-";
    case ExprOp::Multiply: return "*";
    case ExprOp::Divide: return "/";
    case ExprOp::Concat: return "||";
    case ExprOp::Upper: return "UPPER";
    case ExprOp::Lower: return "LOWER";
    case ExprOp::Trim: return "TRIM";
    case ExprOp::LTrim: return "LTRIM";
    case ExprOp::RTrim: return "RTRIM";
    case ExprOp::Sum: return "SUM";
    case ExprOp::Avg: return "AVG";
    case ExprOp::Min: return "MIN";
    case ExprOp::Max: return "MAX";
    case ExprOp::Count: return "COUNT";
    case ExprOp::CountStar: return "COUNT(*)";
    default: return "unknown";
    }
}

// ---------------------------------------------------------------------------------------------
// Record layout over plain buffers

int32_t TVellumExprRecordLayout::BitmapSize() const
{
    // One bit per field, rounded up to whole bytes: 8 fields need (8 + 7) / 8 = 1 byte, 9 fields
    // need 2.
    return static_cast<int32_t>((Fields.size() + 7) / 8);
}

int32_t TVellumExprRecordLayout::AddField(std::string name, uint8_t fieldType, int32_t size)
{
    // Offsets are relative to the end of the null bitmap until the bitmap's size is known.
    int32_t offset = 0;
    for (const Field& f : Fields) offset += GetDataTypeSize(GetBaseDataType(f.FieldType), f.Size);
    Fields.push_back(Field{std::move(name), fieldType, size, offset});
    const int32_t bitmap = BitmapSize();
    int32_t at = bitmap;
    // A new field can lengthen the bitmap and so move all the earlier fields: the ninth field
    // grows it from 1 byte to 2, and every earlier offset goes up by one. Offsets are therefore
    // laid out again from the start, and a buffer filled before the call may no longer match them.
    for (Field& f : Fields) {
        f.Offset = at;
        at += GetDataTypeSize(GetBaseDataType(f.FieldType), f.Size);
    }
    return static_cast<int32_t>(Fields.size()) - 1;
}

// The fields follow the bitmap without padding, so a field's offset need not be aligned for its
// type; WriteField copies bytes for that reason rather than storing through a typed pointer.
int32_t TVellumExprRecordLayout::RecordSize() const
{
    int32_t size = BitmapSize();
    for (const Field& f : Fields) size += GetDataTypeSize(GetBaseDataType(f.FieldType), f.Size);
    return size;
}

void TVellumExprRecordLayout::WriteField(void* buffer, int32_t fieldNo, const TVellumVariant& value) const
{
    // A field number out of range, negative ones included, makes at() throw std::out_of_range
    // before the buffer is touched.
    const Field& f = Fields.at(static_cast<size_t>(fieldNo));
    const uint8_t base = GetBaseDataType(f.FieldType);
    const int32_t slot = GetDataTypeSize(base, f.Size);
    auto* at = static_cast<uint8_t*>(buffer) + f.Offset;
    // Clearing the whole slot first leaves zeros behind a value shorter than the slot, and keeps
    // nothing of an earlier record in a field that becomes NULL.
    std::memset(at, 0, static_cast<size_t>(slot));
    if (value.IsNull()) {
        SetBufferBit(true, fieldNo, buffer);
        return;
    }
    TVellumVariant v;
    // The conversion works on a copy because the caller's value is const and keeps its own type.
    v.Assign(value);
    v.CastTo(base);
    // The smaller of the two sizes bounds the copy: a 4-byte value in a 10-byte slot leaves 6 zero
    // bytes, and a 12-byte value is cut at 10 so that it cannot run into the next field.
    std::memcpy(at, v.Data, static_cast<size_t>(std::min(slot, v.DataSize)));
    // The bit has to be cleared as well as set, since the buffer may still hold a record in which
    // this field was NULL.
    SetBufferBit(false, fieldNo, buffer);
}

// With two fields of the same name the one added first is found. Case is ignored.
int32_t TVellumExprRecordLayout::FindExprField(std::string_view name) const
{
    for (size_t i = 0; i < Fields.size(); ++i)
        if (tw::AnsiSameText(Fields[i].Name, name)) return static_cast<int32_t>(i);
    return -1;
}

uint8_t TVellumExprRecordLayout::ExprFieldType(int32_t fieldNo) const
{
    return Fields.at(static_cast<size_t>(fieldNo)).FieldType;
}

int32_t TVellumExprRecordLayout::ExprFieldSize(int32_t fieldNo) const
{
    return Fields.at(static_cast<size_t>(fieldNo)).Size;
}

// The null bit is not looked at here; TVellumExprNodeField::GetValue tests it before calling. As
// the value points into recordBuffer, it changes or becomes invalid together with that buffer.
void TVellumExprRecordLayout::ReadExprField(TVellumVariant& value, int32_t fieldNo, void* recordBuffer)
{
    const Field& f = Fields.at(static_cast<size_t>(fieldNo));
    const uint8_t base = GetBaseDataType(f.FieldType);
    value.SetData(static_cast<uint8_t*>(recordBuffer) + f.Offset, GetDataTypeSize(base, f.Size), false, base);
}

// ---------------------------------------------------------------------------------------------
// Node base

TVellumExprNode::TVellumExprNode(uint8_t caseOption, uint8_t partialOption)
    : CaseOption(caseOption), PartialOption(partialOption)
{
}

TVellumExprNode::TVellumExprNode(uint8_t opCode, uint8_t caseOption, uint8_t partialOption)
    : OpCode(opCode), CaseOption(caseOption), PartialOption(partialOption)
{
}

TVellumExprNode::TVellumExprNode(uint8_t opCode, uint8_t caseOption, uint8_t partialOption,
                                 TVellumExprNodePtr child1)
    : TVellumExprNode(opCode, caseOption, partialOption)
{
    AddChild(std::move(child1));
}

TVellumExprNode::TVellumExprNode(uint8_t opCode, uint8_t caseOption, uint8_t partialOption,
                                 TVellumExprNodePtr child1, TVellumExprNodePtr child2)
    : TVellumExprNode(opCode, caseOption, partialOption)
{
    AddChild(std::move(child1));
    AddChild(std::move(child2));
}

TVellumExprNode::TVellumExprNode(uint8_t opCode, uint8_t caseOption, uint8_t partialOption,
                                 TVellumExprNodePtr child1, TVellumExprNodePtr child2,
                                 TVellumExprNodePtr child3)
    : TVellumExprNode(opCode, caseOption, partialOption)
{
    AddChild(std::move(child1));
    AddChild(std::move(child2));
    AddChild(std::move(child3));
}

TVellumExprNode::~TVellumExprNode() = default;

// ---------------------------------------------------------------------------------------------
// Node storage

void* TVellumExprNode::operator new(size_t size)
{
    return TakeKeptBlock(size);
}

// The destructor is virtual, so size is that of the whole derived object even when a node is
// deleted through a base pointer. The block thus goes back with the same size that operator new
// took it with.
void TVellumExprNode::operator delete(void* p, size_t size)
{
    KeepBlock(p, size);
}

// A null child is dropped instead of being stored as a gap, so the walks over Children need no
// null test. In return, a node made without an operand has fewer children, and evaluating it
// throws from Children.at().
void TVellumExprNode::AddChild(TVellumExprNodePtr child)
{
    if (child) Children.push_back(std::move(child));
}

// The copy must arrive without children, because the clones are appended in source order and
// evaluation finds operands by position.
TVellumExprNodePtr TVellumExprNode::Completed(const TVellumExprNode& source, TVellumExprNodePtr copy)
{
    copy->OpCode = source.OpCode;
    copy->CaseOption = source.CaseOption;
    copy->PartialOption = source.PartialOption;
    copy->Value.Assign(source.Value, true);
    for (const TVellumExprNodePtr& child : source.Children) {
        TVellumExprNodePtr childCopy = child->Clone();
        // One child that cannot be copied makes the whole copy fail, up to the root; the part
        // built so far is freed with copy.
        if (!childCopy) return nullptr;
        copy->Children.push_back(std::move(childCopy));
    }
    return copy;
}

TVellumExprNodePtr TVellumExprNodeConst::Clone() const
{
    auto copy = std::make_unique<TVellumExprNodeConst>();
    // The parameter's name, type and nullness go along with the value, so the copied constant can
    // still be matched to its parameter.
    copy->ParamName = ParamName;
    copy->ParamType = ParamType;
    copy->ParamNull = ParamNull;
    return Completed(*this, std::move(copy));
}

// The null cursor keeps the constructor from binding. FieldNo stays -1 and there is no buffer, so
// evaluating the copy before a bind raises 30196.
TVellumExprNodePtr TVellumExprNodeField::Clone() const
{
    // A field bound while it was parsed keeps nothing of its binding: the copy binds anew.
    return Completed(*this, std::make_unique<TVellumExprNodeField>(nullptr, TableName, FieldName));
}

TVellumExprNodePtr TVellumExprNodeComparison::Clone() const
{
    // The null operands are dropped by AddChild, which leaves the child list empty for Completed
    // to fill.
    auto copy = std::make_unique<TVellumExprNodeComparison>(OpCode, nullptr, nullptr, CaseOption, PartialOption, KeepNulls);
    return Completed(*this, std::move(copy));
}

TVellumExprNodePtr TVellumExprNodeBoolean::Clone() const
{
    return Completed(*this, std::make_unique<TVellumExprNodeBoolean>(OpCode, CaseOption, PartialOption));
}

TVellumExprNodePtr TVellumExprNodeArithmetic::Clone() const
{
    auto copy = std::make_unique<TVellumExprNodeArithmetic>(OpCode, CaseOption, PartialOption);
    // Steps belong to the children by position and must be copied with them. Without them 12 / 2 *
    // 3 under a Multiply node would be worked out as 12 * 2 * 3 = 72 instead of 18.
    copy->Steps = Steps;
    return Completed(*this, std::move(copy));
}

// An expression without a root gives an empty copy, so a null result means only that some node
// could not be cloned. Cursor is left out, as the copy is unbound. Params is copied as a pointer,
// so the parameters have to outlive the copy as well.
std::unique_ptr<TVellumExpression> TVellumExpression::Clone() const
{
    auto copy = std::make_unique<TVellumExpression>();
    if (Root) {
        copy->Root = Root->Clone();
        if (!copy->Root) return nullptr;
    }
    copy->IgnoreCase = IgnoreCase;
    copy->PartialCompare = PartialCompare;
    copy->KeepNulls = KeepNulls;
    copy->InMemory = InMemory;
    copy->DatabaseName = DatabaseName;
    copy->SessionName = SessionName;
    copy->Params = Params;
    return copy;
}

// Each caller passes its own code, which tells the node class that met the operator: 30117 for
// comparisons, 30116 for Boolean operators and 30121 for arithmetic.
void TVellumExprNode::UnknownOperator(int32_t code) const
{
    throw EVellumException(code, "Unknown operator: '%s'", {GetOperatorName(OpCode)});
}

// The base has nothing of its own to prepare and passes the call down, which is how comparisons
// below AND, OR and NOT are reached.
void TVellumExprNode::Prepare()
{
    for (auto& c : Children) c->Prepare();
}

// The walk stops at the first aggregate found; a node without children answers false unless its
// class says otherwise.
bool TVellumExprNode::IsAggregated()
{
    for (auto& c : Children)
        if (c->IsAggregated()) return true;
    return false;
}

void TVellumExprNode::ResetAggregate()
{
    for (auto& c : Children) c->ResetAggregate();
}

// Ordinary nodes only hand the call on: in SUM(Price) + 1 the addition passes it to the SUM below.
void TVellumExprNode::AccumulateAggregate()
{
    for (auto& c : Children) c->AccumulateAggregate();
}

void TVellumExprNode::BindToOperator(TVellumExprOperator* op)
{
    for (auto& c : Children) c->BindToOperator(op);
}

void TVellumExprNode::BindToCursor(TVellumExprCursor* cursor)
{
    for (auto& c : Children) c->BindToCursor(cursor);
}

void TVellumExprNode::BindToRecordBuffer(void* buffer)
{
    for (auto& c : Children) c->BindToRecordBuffer(buffer);
}

uint8_t TVellumExprNode::GetDataType()
{
    uint8_t type = 0;
    for (size_t i = 0; i < Children.size(); ++i) {
        const uint8_t t = Children[i]->GetDataType();
        // The first child's type is taken as it is, and each further child is merged with the
        // result so far. Merging from the initial 0 would bring a type into it that no child has.
        type = i == 0 ? t : GetCommonFieldType(type, t);
    }
    // Zero is reached by a node without children as well as by children that lead to no common
    // type.
    if (type == 0) throw EVellumException(30283, "Cannot determine expression type");
    return type;
}

int32_t TVellumExprNode::GetDataSize()
{
    // Zero means that the node states no size, which a parent adding up text sizes then has to
    // allow for.
    if (OpCode != ExprOp::Add && OpCode != ExprOp::Concat && OpCode != ExprOp::Cast) return 0;
    if (!IsStringOrMemoBaseType(GetBaseDataType(GetDataType()))) return 0;
    int32_t size = 0;
    for (auto& c : Children) {
        const int32_t s = c->GetDataSize();
        // A child without a stated size counts as 255: a field of size 20 joined with such a child
        // gives 20 + 255 = 275.
        size += s <= 0 ? 255 : s;
    }
    return size;
}

int32_t TVellumExprNode::GetDataAttribute()
{
    return 0;
}

// One child that op cannot supply rules out the whole subtree. A node without children passes,
// since it needs no column.
bool TVellumExprNode::CanEvaluateOn(TVellumExprOperator* op)
{
    for (auto& c : Children)
        if (!c->CanEvaluateOn(op)) return false;
    return true;
}

bool TVellumExprNode::IsJoinCondition(TVellumExprOperator*, TVellumExprOperator*)
{
    return false;
}

void TVellumExprNode::ReplaceSelectItems(const TVellumSelectListItem* items, int32_t count)
{
    for (auto& c : Children) c->ReplaceSelectItems(items, count);
}

// ---------------------------------------------------------------------------------------------
// Literal

uint8_t TVellumExprNodeConst::GetDataType()
{
    // The type is read from the value as it stands, so it follows any conversion made by the
    // comparison's Prepare.
    return GetFieldTypeByBaseType(Value.DataType);
}

int32_t TVellumExprNodeConst::GetDataSize()
{
    if (Value.IsNull() || !Value.IsStringOrMemo()) return 0;
    // The terminator is not counted: 'abc' held in 4 ANSI bytes gives 3, and held in 8 wide bytes
    // it gives 6, which is a number of bytes and not of characters.
    return Value.IsWideString() ? Value.DataSize - 2 : Value.DataSize - 1;
}

// ---------------------------------------------------------------------------------------------
// Field reference

TVellumExprNodeField::TVellumExprNodeField(TVellumExprCursor* cursor, std::string tableName,
                                           std::string fieldName)
    : TableName(std::move(tableName)), FieldName(std::move(fieldName))
{
    // Binding here makes an unknown field name fail with 30115 while the node is being made.
    if (cursor) BindToCursor(cursor);
}

void TVellumExprNodeField::BindToCursor(TVellumExprCursor* cursor)
{
    if (!cursor) throw EVellumException(30202, "Value is Null");
    // A field reads from one source at a time, so taking a cursor drops the operator, just as
    // BindToOperator drops the cursor and its buffer.
    SourceOperator = nullptr;
    Cursor = cursor;
    // The lookup uses the field name alone; TableName plays no part when binding to a cursor.
    FieldNo = cursor->FindExprField(FieldName);
    if (FieldNo < 0) throw EVellumException(30115, "Field '%s' not found", {FieldName});
    Computed = cursor->IsComputedExprField(FieldNo);
    FieldType = cursor->ExprFieldType(FieldNo);
    BaseType = GetBaseDataType(FieldType);
    Size = cursor->ExprFieldSize(FieldNo);
    // The buffer's address is taken now and not asked for again during evaluation. If the cursor
    // moves to another buffer, BindToRecordBuffer has to be called with the new one.
    BindToRecordBuffer(cursor->ExprRecordBuffer());
}

void TVellumExprNodeField::BindToOperator(TVellumExprOperator* op)
{
    Cursor = nullptr;
    // GetValue prefers a buffer to an operator, so a buffer left from an earlier bind would hide
    // the operator's rows.
    RecordBuffer = nullptr;
    Computed = false;
    SourceOperator = op;
    // A null operator unbinds the field: evaluating it then raises 30196, and asking for its type
    // raises 30284.
    if (!op) return;
    TVellumIntegerArray matches(0, 1, 100);
    // Exactly one column has to match; no match and several matches both raise 30197.
    if (op->FindExprColumns(FieldName, TableName, &matches) != 1 || matches.Count() != 1)
        throw EVellumException(30197, "Field '%s' not found", {TableName + "." + FieldName});
    FieldNo = matches[0];
    FieldType = op->GetColumnType(FieldNo);
    Size = op->GetColumnSize(FieldNo);
    BaseType = GetBaseDataType(FieldType);
}

TVellumVariant& TVellumExprNodeField::GetValue()
{
    // The holder is reset first because several paths return without storing anything: a set null
    // bit, or an operator column that is NULL. Without this the previous record's value would show
    // through.
    Value.SetNull();
    if (!RecordBuffer) {
        if (SourceOperator && FieldNo != -1) {
            SourceOperator->ReadExprColumn(Value, FieldNo);
            return Value;
        }
        throw EVellumException(30196, "Dataset and AO not assigned");
    }
    // The null bit is tested before the field is read. A computed column has no bit in the record,
    // so testing one would read a bit that is not its own; its NULL comes from ReadExprField.
    if (!Computed && GetBufferBit(FieldNo, RecordBuffer)) return Value;
    // A buffer alone is not enough, since the cursor knows how the field is stored.
    // BindToRecordBuffer on a field never bound to a cursor ends here.
    if (!Cursor) throw EVellumException(11300, "Nil pointer occured");
    Cursor->ReadExprField(Value, FieldNo, RecordBuffer);
    return Value;
}

// The bound source is asked on each call, with the cursor before the operator. An unbound field
// has no type and raises 30284.
uint8_t TVellumExprNodeField::GetDataType()
{
    uint8_t type = 0;
    if (Cursor && FieldNo >= 0)
        type = Cursor->ExprFieldType(FieldNo);
    else if (SourceOperator && FieldNo >= 0)
        type = SourceOperator->GetColumnType(FieldNo);
    if (type == 0) throw EVellumException(30284, "Cannot determine expression type");
    return type;
}

// This goes by names and needs no binding, so it can be asked while it is still open where a
// condition will run. An ambiguous name counts as not evaluable.
bool TVellumExprNodeField::CanEvaluateOn(TVellumExprOperator* op)
{
    if (!op) return false;
    return op->FindExprColumns(FieldName, TableName, nullptr) == 1;
}

// Turns a reference to a select-list alias into the column behind it: with Price AS Cost in the
// list, Cost becomes Price. A qualified reference cannot mean an alias and is left alone. Only the
// names change, so this has to come before binding.
void TVellumExprNodeField::ReplaceSelectItems(const TVellumSelectListItem* items, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const TVellumSelectListItem& item = items[i];
        if (item.IsExpression || !TableName.empty()) continue;
        if (!tw::AnsiSameText(FieldName, item.Alias)) continue;
        FieldName = item.FieldName;
        TableName = item.TableName;
    }
}

// ---------------------------------------------------------------------------------------------
// Comparison

TVellumExprNodeComparison::TVellumExprNodeComparison(uint8_t opCode, TVellumExprNodePtr left,
                                                     TVellumExprNodePtr right, uint8_t caseOption,
                                                     uint8_t partialOption, uint8_t keepNulls)
    : TVellumExprNode(opCode, caseOption, partialOption, std::move(left), std::move(right)),
      KeepNulls(keepNulls)
{
    // The result is Boolean for every operator, so the type is set once and GetValue can store
    // without the type check that TVellumExprNodeBoolean::SetResult makes.
    Value.DataType = LOGICAL;
}

void TVellumExprNodeComparison::Prepare()
{
    // A wide literal compared with an ANSI field is narrowed once, not on every record.
    TVellumExprNodeField* field = nullptr;
    TVellumExprNodeConst* constant = nullptr;
    // The field and the literal may stand on either side. Any other pairing leaves one pointer
    // null and nothing is done.
    for (auto& c : Children) {
        if (auto* f = ExprNodeAs<TVellumExprNodeField>(c.get())) field = f;
        if (auto* k = ExprNodeAs<TVellumExprNodeConst>(c.get())) constant = k;
    }
    if (!field || !constant) return;
    // This type is filled in by binding and is 0 before that, which is why Prepare has to follow
    // the bind. It also runs for each newly bound record buffer, when a literal already narrowed
    // is no longer wide and is left as it is.
    const uint8_t ft = field->FieldType;
    if (ft != FieldTypes::Char && ft != FieldTypes::Varchar) return;
    const uint8_t ct = constant->GetDataType();
    if (ct == FieldTypes::WideChar || ct == FieldTypes::WideVarchar || ct == FieldTypes::WideMemo)
        constant->Value.CastTo(STRING);
}

TVellumVariant& TVellumExprNodeComparison::GetValue()
{
    TVellumVariant& left = Children.at(0)->GetValue();
    TVellumVariant& right = Children.at(1)->GetValue();
    // Texts that certainly differ need no collator to be unequal.
    if ((OpCode == ExprOp::Equal || OpCode == ExprOp::NotEqual) && PartialOption == 0 && !left.IsNull() &&
        !right.IsNull() &&
        TextValuesDiffer(left.Data, right.Data, left.DataType, right.DataType, left.DataSize, right.DataSize,
                         CaseOption != 0)) {
        // Different texts make <> true and = false. Partial comparisons must not take this way
        // out: 'Smith' and 'Sm' differ as whole texts and may still match as value and prefix.
        Value.SetAsBoolean(OpCode == ExprOp::NotEqual);
        return Value;
    }
    uint8_t r = left.Compare(right, KeepNulls != 0, CaseOption != 0, PartialOption != 0);
    if (PartialOption != 0 && r == crEqual) {
        // A partial comparison asks whether the value begins with the prefix (the constant, or
        // the right operand when that says nothing): a value shorter than the prefix is only
        // equal to it over its own length, and sorts before it.
        const bool leftIsPrefix = dynamic_cast<TVellumExprNodeConst*>(Children[0].get()) != nullptr &&
                                  dynamic_cast<TVellumExprNodeConst*>(Children[1].get()) == nullptr;
        // With the field value 'Sm' and the constant 'Smith' on the right, Compare sees only the
        // first 2 characters and says equal. The lengths 5 and 2 turn that into crLess, so = is
        // false and < is true. With the constant on the left the outcome is crGreater, because the
        // longer text is then the left one.
        const int32_t prefixLength = leftIsPrefix ? left.StringLength() : right.StringLength();
        const int32_t valueLength = leftIsPrefix ? right.StringLength() : left.StringLength();
        if (prefixLength >= 0 && valueLength >= 0 && valueLength < prefixLength)
            r = leftIsPrefix ? crGreater : crLess;
    }
    // An outcome that is neither equal, greater nor less makes <> true and the other five
    // operators false. The result is therefore TRUE or FALSE even for NULL operands.
    bool result = false;
    switch (OpCode) {
    case ExprOp::Equal: result = r == crEqual; break;
    case ExprOp::NotEqual: result = r != crEqual; break;
    case ExprOp::Greater: result = r == crGreater; break;
    case ExprOp::Less: result = r == crLess; break;
    case ExprOp::GreaterOrEqual: result = r == crEqual || r == crGreater; break;
    case ExprOp::LessOrEqual: result = r == crEqual || r == crLess; break;
    default: UnknownOperator(30117);
    }
    Value.SetAsBoolean(result);
    return Value;
}

// Accepts field = field with one field found on each side, in either order. Two fields of the same
// side make an ordinary condition and give false, as does a field found on neither side.
bool TVellumExprNodeComparison::IsJoinCondition(TVellumExprOperator* left, TVellumExprOperator* right)
{
    if (OpCode != ExprOp::Equal || Children.size() != 2) return false;
    auto* a = dynamic_cast<TVellumExprNodeField*>(Children[0].get());
    auto* b = dynamic_cast<TVellumExprNodeField*>(Children[1].get());
    if (!a || !b) return false;
    auto count = [](TVellumExprOperator* op, TVellumExprNodeField* f) {
        return op ? op->FindExprColumns(f->FieldName, f->TableName, nullptr) : 0;
    };
    const int32_t aLeft = count(left, a), aRight = count(right, a);
    // Two matches are an error whether they lie on one side or are spread over both, because the
    // join could not tell which column is meant.
    if (aLeft + aRight > 1) throw EVellumException(10404, "Ambiguous field reference to '%s'", {a->FieldName});
    const int32_t bLeft = count(left, b), bRight = count(right, b);
    if (bLeft + bRight > 1) throw EVellumException(10405, "Ambiguous field reference to '%s'", {b->FieldName});
    if (aLeft + aRight != 1 || bLeft + bRight != 1) return false;
    return (aLeft == 1 && bRight == 1) || (aRight == 1 && bLeft == 1);
}

// ---------------------------------------------------------------------------------------------
// Boolean operators

void TVellumExprNodeBoolean::SetResult(bool value)
{
    // The holder is given its Boolean type when it has another one; later results then reuse it.
    if (Value.DataType != LOGICAL) Value.Clear(LOGICAL);
    Value.SetAsBoolean(value);
}

namespace {

// The text of a present CHAR or STRING value where it stands, as reading it as a STRING would
// copy it; false for other types and for an empty text, which take the copying read.
bool AnsiTextOf(const TVellumVariant& v, std::string_view& text)
{
    if ((v.DataType != CHAR && v.DataType != STRING) || v.IsNull() || v.DataSize <= 0) return false;
    // A STRING's last byte is its terminator's place; a CHAR is read over its whole size.
    const auto size = static_cast<size_t>(v.DataType == STRING ? v.DataSize - 1 : v.DataSize);
    const auto* data = static_cast<const char*>(v.Data);
    // The text ends at the first zero byte if there is one. A 10-byte CHAR holding 'abc' and zeros
    // gives 3 characters, while a completely filled one has no zero and gives all 10. The view
    // points into v and lasts only as long as its data stays unchanged.
    const void* zero = std::memchr(data, 0, size);
    text = std::string_view(data, zero ? static_cast<size_t>(static_cast<const char*>(zero) - data) : size);
    return !text.empty();
}

// Compare for IN and BETWEEN: NULL outcomes kept, case ignored, whole strings.
uint8_t CompareIgnoringCase(const TVellumVariant& a, const TVellumVariant& b)
{
    return a.Compare(b, true, true, false);
}

// A present integer of 8 to 64 bits signed or 8 to 32 bits unsigned. Two such values compare
// through a common type that holds both, so as plain numbers, without converting either.
bool IntegerOf(const TVellumVariant& v, int64_t& out)
{
    if (v.IsNull()) return false;
    const auto* data = static_cast<const uint8_t*>(v.Data);
    int width;
    bool isSigned = true;
    switch (v.DataType) {
    case SIGNEDINT8: width = 1; break;
    case SIGNEDINT16: width = 2; break;
    case SIGNEDINT32: width = 4; break;
    case SIGNEDINT64: width = 8; break;
    case UNSIGNEDINT8: width = 1; isSigned = false; break;
    case UNSIGNEDINT16: width = 2; isSigned = false; break;
    case UNSIGNEDINT32: width = 4; isSigned = false; break;
    // An unsigned 64-bit value can exceed what int64_t holds, so it is not taken here; it goes
    // through Compare like text, dates and floating-point values.
    default: return false;
    }
    // Data shorter than its type calls for is refused, which keeps the load below from reading
    // past its end.
    if (v.DataSize < width) return false;
    const uint64_t raw = LoadLittleEndian(data, width);
    if (!isSigned || width == 8) {
        out = static_cast<int64_t>(raw);
    } else {
        // Moves the sign bit to the top and shifts it back down to extend it. The single byte 0xFF
        // loads as 255; with a shift of 64 - 8 = 56 it comes back as -1.
        const int shift = 64 - 8 * width;
        out = static_cast<int64_t>(raw << shift) >> shift;
    }
    return true;
}

} // namespace

TVellumVariant& TVellumExprNodeBoolean::GetValue()
{
    // NULL is the starting answer, and a branch that leaves without calling SetResult thereby
    // answers unknown.
    Value.SetNull();
    switch (OpCode) {
    case ExprOp::Not: {
        TVellumVariant& v = Children.at(0)->GetValue();
        if (!v.IsNull()) SetResult(!v.GetAsBoolean());
        break;
    }
    case ExprOp::And:
    case ExprOp::Or: {
        const bool decider = OpCode == ExprOp::Or;  // the value that ends the scan
        bool sawNull = false;
        bool decided = false;
        for (auto& c : Children) {
            TVellumVariant& v = c->GetValue();
            if (v.IsNull()) {
                sawNull = true;
                // A NULL does not end the scan, because a later child may still settle the answer:
                // NULL AND FALSE is FALSE, whereas NULL AND TRUE stays NULL.
                continue;
            }
            if (v.GetAsBoolean() == decider) {
                decided = true;
                // Children after the deciding one are not evaluated, so their Value holders may
                // still show an earlier record.
                break;
            }
        }
        // Without a decider and without a NULL, all children had the opposite value, and that is
        // the answer. A NULL without a decider leaves Value NULL.
        if (decided)
            SetResult(decider);
        else if (!sawNull)
            SetResult(!decider);
        break;
    }
    case ExprOp::In:
    case ExprOp::NotIn: {
        TVellumVariant& v = Children.at(0)->GetValue();
        if (v.IsNull()) break;
        bool found = false;
        int64_t number = 0;
        // The tested value is decoded once for the whole list. Integer items are then compared as
        // plain numbers, and an item of another type still goes through Compare.
        const bool integer = IntegerOf(v, number);
        // The first match ends the loop, so later list items are not evaluated.
        for (size_t i = 1; i < Children.size() && !found; ++i) {
            const TVellumVariant& item = Children[i]->GetValue();
            int64_t listed = 0;
            if (integer && IntegerOf(item, listed))
                found = number == listed;
            else
                found = CompareIgnoringCase(v, item) == crEqual;
        }
        // NULL items get no treatment of their own: when no item compares equal, IN is FALSE and
        // NOT IN is TRUE.
        SetResult(OpCode == ExprOp::In ? found : !found);
        break;
    }
    case ExprOp::Between:
    case ExprOp::NotBetween: {
        TVellumVariant& v = Children.at(0)->GetValue();
        TVellumVariant& low = Children.at(1)->GetValue();
        TVellumVariant& high = Children.at(2)->GetValue();
        // One NULL among the three leaves the answer unknown, even where the other bound alone
        // would rule the value out.
        if (v.IsNull() || low.IsNull() || high.IsNull()) break;
        const uint8_t a = CompareIgnoringCase(v, low);
        const uint8_t b = CompareIgnoringCase(v, high);
        // Both bounds belong to the range: 1 and 5 are BETWEEN 1 AND 5. Bounds are not swapped, so
        // 5 BETWEEN 10 AND 1 is FALSE and its NOT BETWEEN is TRUE.
        const bool inside = (a == crEqual || a == crGreater) && (b == crEqual || b == crLess);
        SetResult(OpCode == ExprOp::Between ? inside : !inside);
        break;
    }
    case ExprOp::Like:
    case ExprOp::NotLike: {
        TVellumVariant& text = Children.at(0)->GetValue();
        TVellumVariant& pattern = Children.at(1)->GetValue();
        // LIKE ... ESCAPE: a NULL escape makes the answer unknown too.
        TVellumVariant* escape = Children.size() > 2 ? &Children[2]->GetValue() : nullptr;
        if (text.IsNull() || pattern.IsNull() || (escape && escape->IsNull())) break;
        // One common type decides how both texts are read, so text and pattern reach the matcher
        // with the same character width. The escape is not part of that choice; it only has to be
        // text and is read in the width chosen.
        const uint8_t common = GetCommonDataType(text.DataType, pattern.DataType);
        if (!IsStringOrMemoBaseType(common) || (escape && !IsStringOrMemoBaseType(escape->DataType)))
            throw EVellumException(30120, "Not string argument in function '%s'", {"LIKE"});
        const bool ignoreCase = CaseOption != 0;
        bool match;
        if (IsWideStringBaseType(common)) {
            std::u16string t, p, e;
            text.GetTypedValue(&t, WIDESTRING);
            pattern.GetTypedValue(&p, WIDESTRING);
            if (escape) escape->GetTypedValue(&e, WIDESTRING);
            match = escape ? MatchLikePatternW(t, p, ignoreCase, e) : MatchLikePatternW(t, p, ignoreCase);
        } else {
            std::string t, p, e;
            std::string_view tv, pv, ev;
            // Text and pattern are viewed in place only if both can be; otherwise both are copied.
            // The views then point into t and p, which have to stay unchanged until the match is
            // done.
            if (!AnsiTextOf(text, tv) || !AnsiTextOf(pattern, pv)) {
                text.GetTypedValue(&t, STRING);
                pattern.GetTypedValue(&p, STRING);
                tv = t;
                pv = p;
            }
            if (escape && !AnsiTextOf(*escape, ev)) {
                escape->GetTypedValue(&e, STRING);
                ev = e;
            }
            match = escape ? MatchLikePattern(tv, pv, ignoreCase, ev) : MatchLikePattern(tv, pv, ignoreCase);
        }
        SetResult(OpCode == ExprOp::Like ? match : !match);
        break;
    }
    case ExprOp::IsNull:
    case ExprOp::IsNotNull: {
        // The operand's NULL is the very thing asked about, so these two operators give TRUE or
        // FALSE and never NULL.
        const bool isNull = Children.at(0)->GetValue().IsNull();
        SetResult(OpCode == ExprOp::IsNull ? isNull : !isNull);
        break;
    }
    default: UnknownOperator(30116);
    }
    return Value;
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

TVellumVariant& TVellumExprNodeArithmetic::GetValue()
{
    switch (OpCode) {
    case ExprOp::Add:
        // A NULL term makes the whole sum NULL, whichever side it stands on.
        Value.Assign(Children.at(0)->GetValue());
        // Terms after a NULL are still evaluated, but none is added: once Value is NULL it stays
        // so.
        for (size_t i = 1; i < Children.size(); ++i) {
            TVellumVariant& term = Children[i]->GetValue();
            if (term.IsNull())
                Value.SetNull();
            else if (!Value.IsNull())
                Value.Add(term);
        }
        break;
    case ExprOp::Negate:
        // The operand is copied before its sign changes. A literal returns its own holder, so
        // negating in place would turn 5 into -5 on one record and back into 5 on the next.
        Value.Assign(Children.at(0)->GetValue());
        Value.Negate();
        break;
    case ExprOp::Multiply:
    case ExprOp::Divide:
        Value.Assign(Children.at(0)->GetValue());
        for (size_t i = 1; i < Children.size(); ++i) {
            // The chain is worked from left to right. For 12 / 2 * 3 with the steps Divide and
            // Multiply, child 1 gives 12 / 2 = 6 and child 2 gives 6 * 3 = 18. A child beyond the
            // end of Steps uses OpCode.
            const uint8_t step = i - 1 < Steps.size() ? Steps[i - 1] : OpCode;
            if (step == ExprOp::Divide)
                Value.Divide(Children[i]->GetValue());
            else
                Value.Multiply(Children[i]->GetValue());
        }
        break;
    default: UnknownOperator(30121);
    }
    return Value;
}

// ---------------------------------------------------------------------------------------------
// Expression

TVellumExpression::~TVellumExpression() = default;

// The pointer leads to the root's own holder: the next evaluation overwrites it, and it must not
// be used after the tree is cleared.
TVellumVariant* TVellumExpression::GetValue(bool keepNull)
{
    if (!Root) return nullptr;
    TVellumVariant& v = Root->GetValue();
    if (v.IsNull() && !keepNull) {
        // The holder may have the type of a sum or a text, so it is made Boolean before FALSE is
        // stored.
        v.Clear(LOGICAL);
        v.SetAsBoolean(false);
    }
    return &v;
}

// An unknown condition ends up as false here. A record whose Age is NULL is therefore turned down
// by Age BETWEEN 1 AND 5 and by Age NOT BETWEEN 1 AND 5 alike. The root is tested first because
// GetValue gives a null pointer without one.
bool TVellumExpression::IsTrue()
{
    if (!Root) throw EVellumException(30110, "Value is Null");
    return GetValue(false)->GetAsBoolean();
}

bool TVellumExpression::IsAggregated()
{
    return Root && Root->IsAggregated();
}

void TVellumExpression::ResetAggregates()
{
    if (Root) Root->ResetAggregate();
}

void TVellumExpression::AccumulateAggregates()
{
    if (Root) Root->AccumulateAggregate();
}

void TVellumExpression::BindToOperator(TVellumExprOperator* op)
{
    if (!Root) return;
    Root->BindToOperator(op);
    // Prepare has to come second, since comparisons look at the field types that the bind has just
    // filled in.
    Root->Prepare();
}

void TVellumExpression::BindToCursor(TVellumExprCursor* cursor)
{
    if (!Root) return;
    Root->BindToCursor(cursor);
    Root->Prepare();
}

// This replaces only the buffer address in the field nodes. Field numbers and types stay as
// BindToCursor left them, so the cursor has to be bound first and the buffer must have the same
// record layout.
void TVellumExpression::BindToRecordBuffer(void* buffer)
{
    if (!Root) return;
    Root->BindToRecordBuffer(buffer);
    Root->Prepare();
}

// Zero stands for an empty expression; a root whose type cannot be found raises an exception
// instead.
uint8_t TVellumExpression::GetDataType()
{
    return Root ? Root->GetDataType() : 0;
}

int32_t TVellumExpression::GetDataSize()
{
    return Root ? Root->GetDataSize() : 0;
}

int32_t TVellumExpression::GetDataAttribute()
{
    return Root ? Root->GetDataAttribute() : 0;
}

// Only the root counts: Price is a single field, while -Price is not, although it reads just one.
bool TVellumExpression::IsSingleField() const
{
    return ExprNodeAs<TVellumExprNodeField>(Root.get()) != nullptr;
}

bool TVellumExpression::IsSingleConst() const
{
    return ExprNodeAs<TVellumExprNodeConst>(Root.get()) != nullptr;
}

// An empty expression leaves both strings as the caller passed them, without an error, so a caller
// should set them beforehand or check IsEmpty.
void TVellumExpression::GetFieldName(std::string& tableName, std::string& fieldName) const
{
    if (!Root) return;
    const auto* f = ExprNodeAs<TVellumExprNodeField>(Root.get());
    if (!f) throw EVellumException(30198, "Node is not field");
    tableName = f->TableName;
    fieldName = f->FieldName;
}

// Call this before binding, because field nodes look their names up only while they are being
// bound.
void TVellumExpression::ReplaceSelectItems(const TVellumSelectListItem* items, int32_t count)
{
    if (Root) Root->ReplaceSelectItems(items, count);
}

} // namespace vellum
