// Expression trees: the nodes that compute values of SQL conditions, select-list items,
// filters and searches, and the expression object that owns a tree and evaluates it over a
// table cursor, a plain record buffer or the current row of a query operator.
//
// Evaluation is pull-based: bind the tree once (cursor, buffer or operator), then ask the root
// for its value per record. Every node keeps its result in its own TVellumVariant and returns
// that holder; each operator decides what a NULL operand gives (comparisons are two-valued).
//
// The dataset components (table and query) that subqueries, DISTINCT aggregates and
// LASTAUTOINC run through are reached through TVellumExprDatasets, which the dataset layer
// installs with SetExprDatasets.
#pragma once

#include "engine/storage/VellumBase.h"
#include "engine/storage/VellumDateFormat.h"
#include "engine/sql/VellumKeptBlocks.h"
#include "engine/sql/VellumLexer.h"
#include "engine/storage/VellumTypes.h"
#include "engine/storage/VellumVariant.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellum {

class TVellumConditionCursor;
class TVellumExpression;
class TVellumExprNode;

// ---------------------------------------------------------------------------------------------
// Operator codes (one byte per node).
namespace ExprOp {
inline constexpr uint8_t None = 0;  // literals, field references, subqueries
inline constexpr uint8_t Equal = 1;
inline constexpr uint8_t NotEqual = 2;
inline constexpr uint8_t Greater = 3;
inline constexpr uint8_t Less = 4;
inline constexpr uint8_t GreaterOrEqual = 5;
inline constexpr uint8_t LessOrEqual = 6;
inline constexpr uint8_t Not = 7;
inline constexpr uint8_t And = 8;
inline constexpr uint8_t Or = 9;
inline constexpr uint8_t In = 10;
inline constexpr uint8_t NotIn = 11;
inline constexpr uint8_t Between = 12;
inline constexpr uint8_t NotBetween = 13;
inline constexpr uint8_t Like = 14;
inline constexpr uint8_t NotLike = 15;
inline constexpr uint8_t IsNull = 16;
inline constexpr uint8_t IsNotNull = 17;
inline constexpr uint8_t Add = 20;       // sum of any number of terms
inline constexpr uint8_t Negate = 21;    // unary minus
inline constexpr uint8_t Multiply = 22;
inline constexpr uint8_t Divide = 23;
inline constexpr uint8_t Concat = 24;
inline constexpr uint8_t Upper = 25;
inline constexpr uint8_t Lower = 26;
inline constexpr uint8_t Trim = 27;
inline constexpr uint8_t LTrim = 28;
inline constexpr uint8_t RTrim = 29;
inline constexpr uint8_t Length = 30;
inline constexpr uint8_t Pos = 31;
inline constexpr uint8_t Substring = 32;
inline constexpr uint8_t Sum = 33;
inline constexpr uint8_t Avg = 34;
inline constexpr uint8_t Min = 35;
inline constexpr uint8_t Max = 36;
inline constexpr uint8_t Count = 37;
inline constexpr uint8_t CountStar = 38;
inline constexpr uint8_t Now = 39;
inline constexpr uint8_t CurrentDate = 40;
inline constexpr uint8_t CurrentTime = 41;
inline constexpr uint8_t ToDate = 42;
inline constexpr uint8_t ToString = 43;
inline constexpr uint8_t Cast = 44;
inline constexpr uint8_t LastAutoinc = 45;
inline constexpr uint8_t ToBlob = 46;
} // namespace ExprOp

// The text of an operator code in messages; "unknown" for codes without one.
std::string GetOperatorName(uint8_t opCode);

// ---------------------------------------------------------------------------------------------
// What field references need of the table they read. A table cursor implements it; so does
// TVellumExprRecordLayout for plain record buffers. Field numbers are the ones the null bitmap
// of the record buffer is indexed by.
class TVellumExprCursor {
public:
    virtual ~TVellumExprCursor() = default;
    // The number of the field named name (case ignored): first among the fields the cursor
    // shows, then in the table's full field list; -1 when in neither.
    virtual int32_t FindExprField(std::string_view name) const = 0;
    virtual uint8_t ExprFieldType(int32_t fieldNo) const = 0;  // field type
    virtual int32_t ExprFieldSize(int32_t fieldNo) const = 0;  // declared size
    // The cursor's current record buffer (null when it has none).
    virtual void* ExprRecordBuffer() const = 0;
    // Reads field fieldNo of recordBuffer into value as if that buffer were the cursor's
    // current record; called only for a field whose null bit is clear, or a computed one.
    virtual void ReadExprField(TVellumVariant& value, int32_t fieldNo, void* recordBuffer) = 0;
    // Whether the field is a column the cursor computes from the record rather than one the
    // record holds: it has no null bit there, and ReadExprField gives its NULL too.
    virtual bool IsComputedExprField(int32_t fieldNo) const
    {
        (void)fieldNo;
        return false;
    }
    // The same cursor as one that key conditions can be written for; null when it is none.
    virtual TVellumConditionCursor* AsConditionCursor() { return nullptr; }
};

// A fixed record layout over plain buffers: the null bitmap (one bit per field), then each
// field at its offset in its base type's stored form. Reads point the value into the buffer.
class TVellumExprRecordLayout : public TVellumExprCursor {
public:
    struct Field {
        std::string Name;
        uint8_t FieldType = 0;
        int32_t Size = 0;
        int32_t Offset = 0;
    };

    // Appends a field after the ones added before; returns its number.
    int32_t AddField(std::string name, uint8_t fieldType, int32_t size = 0);
    // Bytes of a record: the null bitmap and every field.
    int32_t RecordSize() const;
    // Writes value (converted to the field's base type) into the buffer, or sets the null bit.
    void WriteField(void* buffer, int32_t fieldNo, const TVellumVariant& value) const;
    void SetCurrentBuffer(void* buffer) { current_ = buffer; }

    int32_t FindExprField(std::string_view name) const override;
    uint8_t ExprFieldType(int32_t fieldNo) const override;
    int32_t ExprFieldSize(int32_t fieldNo) const override;
    void* ExprRecordBuffer() const override { return current_; }
    void ReadExprField(TVellumVariant& value, int32_t fieldNo, void* recordBuffer) override;

    std::vector<Field> Fields;

private:
    int32_t BitmapSize() const;
    void* current_ = nullptr;
};

// What field references and conditions need of a query operator: its output columns and the
// values of its current row. The query operators implement it.
class TVellumExprOperator {
public:
    virtual ~TVellumExprOperator() = default;
    // Counts the output columns a reference tableName.fieldName matches (tableName may be
    // empty) and appends their numbers to matches when given.
    virtual int32_t FindExprColumns(std::string_view fieldName, std::string_view tableName,
                                    TVellumIntegerArray* matches) = 0;
    virtual uint8_t GetColumnType(int32_t column) = 0;
    virtual int32_t GetColumnSize(int32_t column) = 0;
    // Reads column of the current row into value; a NULL column leaves it NULL.
    virtual void ReadExprColumn(TVellumVariant& value, int32_t column) = 0;
};

// One item of a SELECT list, as the SELECT parser writes it.
struct TVellumSelectListItem {
    std::string TableName;  // qualifier as written, empty when none
    bool AllFields = false; // "*", with or without a qualifier
    std::string FieldName;  // column name as written
    bool IsExpression = false;
    TVellumExpression* Expression = nullptr;  // owned by whoever takes the item over
    std::string Alias;      // the AS name, empty when none
};

// A statement's select list; a short one takes its room from the kept blocks.
using TVellumSelectList = TKeptVector<TVellumSelectListItem>;

// A list of select-list items naming columns: join columns, CORRESPONDING BY and GROUP BY
// lists, where only TableName and FieldName are read.
class TVellumFields {
public:
    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
    // Appends a copy of the item.
    void Add(const TVellumSelectListItem& item) { Items.push_back(item); }

    std::vector<TVellumSelectListItem> Items;
};

// ---------------------------------------------------------------------------------------------
// Dataset components as subqueries, DISTINCT aggregates and LASTAUTOINC use them.

// A table component.
class TVellumExprTable {
public:
    virtual ~TVellumExprTable() = default;
    virtual void SetDatabaseName(const std::string& name) = 0;
    virtual void SetSessionName(const std::string& name) = 0;
    virtual void SetTableName(const std::string& name) = 0;
    virtual void SetInMemory(bool inMemory) = 0;    // true switches to "MEMORY"
    virtual void SetTemporary(bool temporary) = 0;  // true switches to "TEMP"
    virtual void SetReadOnly(bool readOnly) = 0;
    // A table of the component's name exists in its database.
    virtual bool Exists() = 0;
    // Clears the field and index definitions, the platform's and the engine's.
    virtual void ClearDefinitions() = 0;
    virtual void AddFieldDef(const std::string& name, uint8_t fieldType, int32_t size) = 0;
    virtual void AddIndexDef(const std::string& name, const std::string& fields) = 0;
    virtual void CreateTable() = 0;
    virtual void SetIndexName(const std::string& name) = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool IsEmpty() = 0;
    virtual void SetKey() = 0;
    virtual bool GotoKey() = 0;
    virtual void Insert() = 0;
    virtual void Post() = 0;
    // Writes field fieldNo of the current record or key buffer.
    virtual void SetFieldValue(const TVellumVariant& value, int32_t fieldNo) = 0;
    // The type of the engine field definition named name (case ignored); false when none.
    virtual bool FindFieldType(const std::string& name, uint8_t& fieldType) = 0;
    virtual int64_t GetLastAutoincByName(const std::string& fieldName) = 0;
};

// A query component.
class TVellumExprQuery {
public:
    virtual ~TVellumExprQuery() = default;
    virtual void SetSQLText(const std::string& text) = 0;
    virtual void SetDatabaseName(const std::string& name) = 0;
    virtual void SetSessionName(const std::string& name) = 0;
    virtual void SetInMemory(bool inMemory) = 0;
    virtual void Prepare() = 0;
    // The prepared statement's parameters, by position.
    virtual int32_t ParamCount() = 0;
    virtual std::string ParamName(int32_t index) = 0;
    virtual void SetParamValue(int32_t index, const TVellumVariant& value) = 0;  // value and type
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual int32_t RecordCount() = 0;
    virtual bool Eof() = 0;
    virtual std::string FieldName(int32_t fieldNo) = 0;
    // Reads field fieldNo of the current row (a copy).
    virtual void GetFieldValue(TVellumVariant& value, int32_t fieldNo) = 0;
    // Stands on the first row whose field equals value exactly; false when none.
    virtual bool Locate(const std::string& fieldName, const tw::Variant& value) = 0;
};

// Makes the components. The dataset layer implements it and installs one instance.
class TVellumExprDatasets {
public:
    virtual ~TVellumExprDatasets() = default;
    virtual std::unique_ptr<TVellumExprTable> CreateTable() = 0;
    virtual std::unique_ptr<TVellumExprQuery> CreateQuery() = 0;
    // A candidate name for a temporary table: prefix and a random number.
    virtual std::string MakeTableName(std::string_view prefix) { return MakeUniqueName(prefix); }
};

// Installs the process-wide factory (nullptr removes it); the caller keeps ownership. Returns
// the one installed before. Nodes that need components raise 11382 without a factory.
TVellumExprDatasets* SetExprDatasets(TVellumExprDatasets* datasets);
TVellumExprDatasets* ExprDatasets();

// Temporary table names reserved by this process. A name is reserved only when it is neither
// reserved nor an existing table (exists is asked under the registry's lock), so two sessions
// never choose the same name. Release it after the table is gone.
std::string ReserveTemporaryTableName(TVellumExprDatasets& datasets, std::string_view prefix,
                                      const std::function<bool(const std::string&)>& exists);
void ReleaseTemporaryTableName(const std::string& name);

// SQL text helpers for rebuilding a subquery from its tokens: a literal in single quotes with
// embedded quotes doubled, a name in brackets with embedded "]" doubled.
std::string QuoteSQLString(std::string_view text);
std::string QuoteSQLName(std::string_view name);
// Appends one token of a subquery to its text: bracketed names, quoted strings and
// parameters quoted; a blank before each token except a dot and the token after a dot.
// previous is null for the first token (the SELECT), which starts the text.
void AppendSubQueryToken(std::string& text, const TToken& token, const TToken* previous);

// ---------------------------------------------------------------------------------------------
// Nodes.

using TVellumExprNodePtr = std::unique_ptr<TVellumExprNode>;

// The node classes that code walking a tree looks for; every other class is Other.
enum class TVellumExprNodeKind : uint8_t { Other, Const, Field, Comparison, Boolean, SubQuery };

class TVellumExprNode {
public:
    explicit TVellumExprNode(uint8_t caseOption = 0, uint8_t partialOption = 0);
    TVellumExprNode(uint8_t opCode, uint8_t caseOption, uint8_t partialOption);
    TVellumExprNode(uint8_t opCode, uint8_t caseOption, uint8_t partialOption, TVellumExprNodePtr child1);
    TVellumExprNode(uint8_t opCode, uint8_t caseOption, uint8_t partialOption, TVellumExprNodePtr child1,
                    TVellumExprNodePtr child2);
    TVellumExprNode(uint8_t opCode, uint8_t caseOption, uint8_t partialOption, TVellumExprNodePtr child1,
                    TVellumExprNodePtr child2, TVellumExprNodePtr child3);
    virtual ~TVellumExprNode();
    TVellumExprNode(const TVellumExprNode&) = delete;
    TVellumExprNode& operator=(const TVellumExprNode&) = delete;

    // Nodes of every class take their blocks from, and give them back to, the thread's kept
    // blocks (VellumKeptBlocks.h).
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

    void AddChild(TVellumExprNodePtr child);
    int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
    TVellumExprNode* Child(int32_t i) const { return Children[static_cast<size_t>(i)].get(); }

    virtual void Prepare();
    virtual TVellumVariant& GetValue() = 0;
    virtual bool IsAggregated();
    virtual void ResetAggregate();
    virtual void AccumulateAggregate();
    virtual void BindToOperator(TVellumExprOperator* op);
    virtual void BindToCursor(TVellumExprCursor* cursor);
    virtual void BindToRecordBuffer(void* buffer);
    // Field type of the result; raises 30283 when none can be found.
    virtual uint8_t GetDataType();
    virtual int32_t GetDataSize();
    virtual int32_t GetDataAttribute();
    virtual bool CanEvaluateOn(TVellumExprOperator* op);
    virtual bool IsJoinCondition(TVellumExprOperator* left, TVellumExprOperator* right);
    virtual void ReplaceSelectItems(const TVellumSelectListItem* items, int32_t count);
    // A copy of the node and its children as parsed, bound to nothing; null for a node that
    // cannot be copied (one that ran or opened a table when it was made).
    virtual TVellumExprNodePtr Clone() const { return nullptr; }
    // Tells the node's class without a dynamic_cast, which costs more than a prepared
    // statement's other work on its tree (see ExprNodeAs).
    virtual TVellumExprNodeKind Kind() const { return TVellumExprNodeKind::Other; }

    std::vector<TVellumExprNodePtr> Children;
    uint8_t OpCode = 0;
    TVellumVariant Value;
    uint8_t CaseOption = 0;     // compare strings without case distinction
    uint8_t PartialOption = 0;  // compare strings over the shorter length only

protected:
    [[noreturn]] void UnknownOperator(int32_t code) const;
    // Copies the base's parts (operator, options, value) and the children's copies into copy;
    // false when a child cannot be copied. Returns copy for chaining.
    static TVellumExprNodePtr Completed(const TVellumExprNode& source, TVellumExprNodePtr copy);
};

// A literal or a copied parameter value, held in Value.
class TVellumExprNodeConst : public TVellumExprNode {
public:
    static constexpr TVellumExprNodeKind NodeKind = TVellumExprNodeKind::Const;
    TVellumExprNodeConst() = default;
    TVellumExprNodeKind Kind() const override { return NodeKind; }
    TVellumVariant& GetValue() override { return Value; }
    uint8_t GetDataType() override;
    int32_t GetDataSize() override;
    bool CanEvaluateOn(TVellumExprOperator*) override { return true; }
    TVellumExprNodePtr Clone() const override;

    // A numeric literal kept in the node itself, which Value shares: a statement may have many
    // and a block of their own would cost more than the rest of the constant. Value takes a
    // block of its own as soon as anything changes it.
    void SetInlineLargeInt(int64_t value) { SetInline(&value, BaseTypes::SIGNEDINT64); }
    void SetInlineDouble(double value) { SetInline(&value, BaseTypes::FLOAT); }

    // The parameter the value was copied from (empty for a literal), with the type and nullness
    // of the value the parse saw: another value of the same kind takes its place unparsed.
    std::string ParamName;
    uint8_t ParamType = 0;
    bool ParamNull = false;

private:
    void SetInline(const void* value, uint8_t type)
    {
        std::memcpy(inline_, value, sizeof inline_);
        Value.SetData(inline_, sizeof inline_, false, type);
    }
    alignas(8) unsigned char inline_[8] = {};
};

// A reference to a field of a cursor or buffer, or to a column of a query operator.
class TVellumExprNodeField : public TVellumExprNode {
public:
    // Binds to the cursor at once when one is given.
    TVellumExprNodeField(TVellumExprCursor* cursor, std::string tableName, std::string fieldName);
    static constexpr TVellumExprNodeKind NodeKind = TVellumExprNodeKind::Field;
    TVellumExprNodeKind Kind() const override { return NodeKind; }

    TVellumVariant& GetValue() override;
    void BindToOperator(TVellumExprOperator* op) override;
    void BindToCursor(TVellumExprCursor* cursor) override;
    void BindToRecordBuffer(void* buffer) override { RecordBuffer = buffer; }
    uint8_t GetDataType() override;
    int32_t GetDataSize() override { return Size; }
    bool CanEvaluateOn(TVellumExprOperator* op) override;
    void ReplaceSelectItems(const TVellumSelectListItem* items, int32_t count) override;
    TVellumExprNodePtr Clone() const override;

    TVellumExprCursor* Cursor = nullptr;
    TVellumExprOperator* SourceOperator = nullptr;
    void* RecordBuffer = nullptr;
    std::string TableName;
    std::string FieldName;
    int32_t FieldNo = -1;
    uint8_t FieldType = 0;
    uint8_t BaseType = 0;
    int32_t Size = 0;
    // A column the cursor computes (TVellumExprCursor::IsComputedExprField).
    bool Computed = false;
};

// = <> > < >= <=; always gives a Boolean.
class TVellumExprNodeComparison : public TVellumExprNode {
public:
    TVellumExprNodeComparison(uint8_t opCode, TVellumExprNodePtr left, TVellumExprNodePtr right,
                              uint8_t caseOption = 0, uint8_t partialOption = 0, uint8_t keepNulls = 1);
    static constexpr TVellumExprNodeKind NodeKind = TVellumExprNodeKind::Comparison;
    TVellumExprNodeKind Kind() const override { return NodeKind; }

    void Prepare() override;
    TVellumVariant& GetValue() override;
    bool IsJoinCondition(TVellumExprOperator* left, TVellumExprOperator* right) override;
    TVellumExprNodePtr Clone() const override;

    uint8_t KeepNulls = 1;  // NULL operands give their own Compare outcomes
};

// NOT, AND, OR, IN lists, BETWEEN, LIKE, IS [NOT] NULL: three-valued.
class TVellumExprNodeBoolean : public TVellumExprNode {
public:
    using TVellumExprNode::TVellumExprNode;
    static constexpr TVellumExprNodeKind NodeKind = TVellumExprNodeKind::Boolean;
    TVellumExprNodeKind Kind() const override { return NodeKind; }
    TVellumVariant& GetValue() override;
    TVellumExprNodePtr Clone() const override;

    TVellumVariant Scratch{BaseTypes::LOGICAL};

private:
    void SetResult(bool value);
};

// + (n terms), unary -, *, /.
class TVellumExprNodeArithmetic : public TVellumExprNode {
public:
    using TVellumExprNode::TVellumExprNode;
    TVellumVariant& GetValue() override;
    TVellumExprNodePtr Clone() const override;

    // A chain of * and /: the operator that joins child i + 1 to the value so far (empty: OpCode
    // for every child).
    std::vector<uint8_t> Steps;
};

// ||, UPPER, LOWER, TRIM, LTRIM, RTRIM, LENGTH, POS, SUBSTRING.
class TVellumExprNodeStringFunction : public TVellumExprNode {
public:
    using TVellumExprNode::TVellumExprNode;
    TVellumVariant& GetValue() override;
    TVellumExprNodePtr Clone() const override;
    uint8_t GetDataType() override;
    int32_t GetDataSize() override;

private:
    void TakeTextArgument();
    int32_t ArgumentLength();
};

class TVellumExprNodeCast : public TVellumExprNode {
public:
    TVellumExprNodeCast(TVellumExprNodePtr operand, uint8_t targetType);
    TVellumVariant& GetValue() override;
    uint8_t GetDataType() override { return TargetType; }
    TVellumExprNodePtr Clone() const override;

    uint8_t TargetType = 0;  // field type
};

// Current date and time (39-41, no children, no formatter), TODATE and TOSTRING (42, 43).
class TVellumExprNodeDateFunction : public TVellumExprNode {
public:
    explicit TVellumExprNodeDateFunction(uint8_t opCode);
    TVellumExprNodeDateFunction(uint8_t opCode, std::string_view format, TVellumExprNodePtr operand);
    TVellumVariant& GetValue() override;
    // The functions without a format; TODATE and TOSTRING are not copied.
    TVellumExprNodePtr Clone() const override;
    uint8_t GetDataType() override;
    int32_t GetDataSize() override;

    std::unique_ptr<TDateFormater> Formatter;
};

// TOBLOB: the text is decoded when the node is made.
class TVellumExprNodeBLOBFunction : public TVellumExprNode {
public:
    static constexpr int32_t FormatMIME64 = 0;
    static constexpr int32_t FormatHex = 1;
    TVellumExprNodeBLOBFunction(uint8_t opCode, int32_t format, std::string_view text);
    TVellumVariant& GetValue() override;
    uint8_t GetDataType() override { return FieldTypes::BLOB; }
    int32_t GetDataSize() override { return 0; }
};

// LASTAUTOINC: holds the table open for the node's life.
class TVellumExprNodeSystem : public TVellumExprNode {
public:
    TVellumExprNodeSystem(uint8_t opCode, std::string databaseName, std::string sessionName, bool inMemory,
                          std::string fieldName, std::string tableName);
    ~TVellumExprNodeSystem() override;
    TVellumVariant& GetValue() override;
    uint8_t GetDataType() override { return FieldType; }
    int32_t GetDataSize() override { return 0; }

    std::string SessionName;
    std::string DatabaseName;
    std::string TableName;
    std::string FieldName;
    uint8_t InMemory = 0;
    std::unique_ptr<TVellumExprTable> Table;
    uint8_t FieldType = 0;
};

// SUM, AVG, MIN, MAX, COUNT (optionally DISTINCT) and COUNT(*).
class TVellumExprNodeAggregated : public TVellumExprNode {
public:
    explicit TVellumExprNodeAggregated(uint8_t opCode);  // COUNT(*)
    TVellumExprNodeAggregated(uint8_t opCode, TVellumExprNodePtr argument, bool distinct);
    ~TVellumExprNodeAggregated() override;
    TVellumVariant& GetValue() override;
    bool IsAggregated() override { return true; }
    void ResetAggregate() override;
    void AccumulateAggregate() override;
    uint8_t GetDataType() override;
    // MIN and MAX of a text are as wide as the text.
    int32_t GetDataSize() override;
    TVellumExprNodePtr Clone() const override;

    int32_t Count = 0;
    uint8_t Distinct = 0;
    TVellumVariant Sum;
    std::unique_ptr<TVellumExprTable> DistinctTable;
    std::string DistinctTableName;  // reserved while DistinctTable lives

private:
    bool IsNewDistinctValue(const TVellumVariant& value);
    void FreeDistinctTable() noexcept;
    void AddNumeric(TVellumVariant& total, const TVellumVariant& value, int32_t code, const char* name);
};

// A scalar subquery; runs once per node.
class TVellumExprNodeSubQuery : public TVellumExprNode {
public:
    TVellumExprNodeSubQuery(const std::string& sqlText, TVellumExprNodePtr operand, bool negated,
                            const std::string& sessionName, const std::string& databaseName, bool inMemory,
                            const TVellumSQLParams* params);
    ~TVellumExprNodeSubQuery() override;
    // The IN and EXISTS subqueries below are subqueries too.
    static constexpr TVellumExprNodeKind NodeKind = TVellumExprNodeKind::SubQuery;
    TVellumExprNodeKind Kind() const override { return NodeKind; }
    TVellumVariant& GetValue() override;

    // Runs the query while its statement is parsed, before the statement locks any table: a
    // query opened during a scan would take the session lock under a table lock, the reverse of
    // the order every open takes them in. A failure is kept and raised when the value is asked.
    virtual void RunEarly() noexcept;

    std::unique_ptr<TVellumExprQuery> Query;
    uint8_t Negated = 0;
    TVellumExprNode* Operand = nullptr;  // child 0 when given
    uint8_t Evaluated = 0;

protected:
    void CloseQuietly() noexcept;
    void RaiseFailure() const;

    std::exception_ptr Failure;
};

// [NOT] IN (subquery): the query stays open and is searched for each value.
class TVellumExprNodeSubQueryIN : public TVellumExprNodeSubQuery {
public:
    using TVellumExprNodeSubQuery::TVellumExprNodeSubQuery;
    TVellumVariant& GetValue() override;
    void RunEarly() noexcept override;
};

// [NOT] EXISTS (subquery); runs once per node.
class TVellumExprNodeSubQueryExists : public TVellumExprNodeSubQuery {
public:
    using TVellumExprNodeSubQuery::TVellumExprNodeSubQuery;
    TVellumVariant& GetValue() override;
};

// The node as one of the classes with a NodeKind, or null: a dynamic_cast for those classes.
template <class T>
T* ExprNodeAs(TVellumExprNode* node)
{
    return node && node->Kind() == T::NodeKind ? static_cast<T*>(node) : nullptr;
}
template <class T>
const T* ExprNodeAs(const TVellumExprNode* node)
{
    return node && node->Kind() == T::NodeKind ? static_cast<const T*>(node) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// An expression: owns a tree and evaluates it.
class TVellumExpression {
public:
    TVellumExpression() = default;
    explicit TVellumExpression(TVellumExprNodePtr root) : Root(std::move(root)) {}  // CreateWithRoot
    virtual ~TVellumExpression();
    TVellumExpression(const TVellumExpression&) = delete;
    TVellumExpression& operator=(const TVellumExpression&) = delete;
    // Made and freed with their statement, as its nodes are.
    static void* operator new(size_t size) { return TakeKeptBlock(size); }
    static void operator delete(void* p, size_t size) { KeepBlock(p, size); }

    void Clear() { Root.reset(); }

    // The root's value; a NULL result becomes the Boolean FALSE unless keepNull. Null when empty.
    TVellumVariant* GetValue(bool keepNull);
    // The value read as a Boolean (a NULL condition is false); 30110 when empty.
    bool IsTrue();
    bool IsAggregated();
    void ResetAggregates();
    void AccumulateAggregates();
    // Each binds the root, then prepares it.
    void BindToOperator(TVellumExprOperator* op);
    void BindToCursor(TVellumExprCursor* cursor);
    void BindToRecordBuffer(void* buffer);
    uint8_t GetDataType();
    int32_t GetDataSize();
    int32_t GetDataAttribute();
    bool IsEmpty() const { return !Root; }
    bool IsSingleField() const;
    bool IsSingleConst() const;
    // A copy of the tree as parsed, with the same settings; null when a node cannot be copied.
    std::unique_ptr<TVellumExpression> Clone() const;
    // Table and field name of a root field reference; 30198 for any other root.
    void GetFieldName(std::string& tableName, std::string& fieldName) const;
    void ReplaceSelectItems(const TVellumSelectListItem* items, int32_t count);

    TVellumExprCursor* Cursor = nullptr;  // field references bind to it while they are built
    TVellumExprNodePtr Root;
    uint8_t IgnoreCase = 0;
    uint8_t PartialCompare = 0;
    uint8_t KeepNulls = 1;
    uint8_t InMemory = 0;
    std::string DatabaseName;
    std::string SessionName;
    const TVellumSQLParams* Params = nullptr;  // not owned
};

} // namespace vellum
