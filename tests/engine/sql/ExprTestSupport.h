// Tree builders and a small record for the expression tests.
#pragma once

#include "engine/sql/VellumExpressions.h"
#include "engine/storage/VellumTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace vellum::expr_test {

using P = TVellumExprNodePtr;

// Builds a 64-bit constant, where Int32 builds a 32-bit one. Choose by the operand type a test
// needs, as the value's data type goes into the tree with it.
inline P Int(int64_t v)
{
    auto n = std::make_unique<TVellumExprNodeConst>();
    n->Value.SetAsLargeInt(v);
    return n;
}

inline P Int32(int32_t v)
{
    auto n = std::make_unique<TVellumExprNodeConst>();
    n->Value.SetAsInteger(v);
    return n;
}

inline P Dbl(double v)
{
    auto n = std::make_unique<TVellumExprNodeConst>();
    n->Value.SetAsDouble(v);
    return n;
}

inline P Str(const std::string& v)
{
    auto n = std::make_unique<TVellumExprNodeConst>();
    n->Value.SetAsString(v);
    return n;
}

inline P WStr(const std::u16string& v)
{
    auto n = std::make_unique<TVellumExprNodeConst>();
    n->Value.SetAsWideString(v);
    return n;
}

inline P Bool(bool v)
{
    auto n = std::make_unique<TVellumExprNodeConst>();
    n->Value.SetAsBoolean(v);
    return n;
}

// NULL of a base data type (the parser's NULL literal is a 32-bit integer).
inline P Null(uint8_t baseType = BaseTypes::SIGNEDINT32)
{
    auto n = std::make_unique<TVellumExprNodeConst>();
    // Clear sets the type and leaves no value, so the NULL still has a data type for the
    // expression to work with.
    n->Value.Clear(baseType);
    return n;
}

inline P Fld(const std::string& name, const std::string& table = "")
{
    // The field is known by name alone at this point; Record::Eval ties it to a column through
    // BindToCursor.
    return std::make_unique<TVellumExprNodeField>(nullptr, table, name);
}

// Comparisons as the parser builds them by default: NULL outcomes kept, case distinguished.
inline P Cmp(uint8_t op, P a, P b, uint8_t caseOption = 0, uint8_t partial = 0, uint8_t keepNulls = 1)
{
    // Nodes are owned by unique_ptr, so the operands move into the tree and the caller's pointers
    // are empty afterwards. A subtree cannot be used twice.
    return std::make_unique<TVellumExprNodeComparison>(op, std::move(a), std::move(b), caseOption, partial,
                                                       keepNulls);
}

// Boolean operators as the parser builds them (case ignored).
inline P Logic(uint8_t op, P a, P b = nullptr, P c = nullptr, uint8_t caseOption = 1)
{
    auto n = std::make_unique<TVellumExprNodeBoolean>(op, caseOption, uint8_t{0});
    n->AddChild(std::move(a));
    // A missing second or third operand is still handed to AddChild, as a null pointer.
    n->AddChild(std::move(b));
    n->AddChild(std::move(c));
    return n;
}

inline P InList(uint8_t op, P value, std::vector<P> items)
{
    auto n = std::make_unique<TVellumExprNodeBoolean>(op, uint8_t{1}, uint8_t{0});
    // The tested value has to go in first: child 0 is the value and the list starts at child 1.
    n->AddChild(std::move(value));
    for (auto& i : items) n->AddChild(std::move(i));
    return n;
}

// Node picks the class to build and needs a constructor taking an operator and two bytes. The
// children keep the order of the vector.
template <class Node = TVellumExprNodeArithmetic>
P Op(uint8_t op, std::vector<P> children)
{
    auto n = std::make_unique<Node>(op, uint8_t{1}, uint8_t{0});
    for (auto& c : children) n->AddChild(std::move(c));
    return n;
}

// A braced list would have to copy its elements, which unique_ptr forbids. The overloads for one
// to three operands therefore fill a vector by moving.
template <class Node = TVellumExprNodeArithmetic> P Op(uint8_t op, P a)
{
    std::vector<P> v;
    v.push_back(std::move(a));
    return Op<Node>(op, std::move(v));
}

template <class Node = TVellumExprNodeArithmetic> P Op(uint8_t op, P a, P b)
{
    std::vector<P> v;
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    return Op<Node>(op, std::move(v));
}

template <class Node = TVellumExprNodeArithmetic> P Op(uint8_t op, P a, P b, P c)
{
    std::vector<P> v;
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    v.push_back(std::move(c));
    return Op<Node>(op, std::move(v));
}

// A value as text: NULL, TRUE/FALSE for Booleans, else the value's string form.
inline std::string Show(const TVellumVariant& v)
{
    // Null is tested first, so a NULL Boolean shows as NULL and not as FALSE.
    if (v.IsNull()) return "NULL";
    if (v.DataType == BaseTypes::LOGICAL) return v.GetAsBoolean() ? "TRUE" : "FALSE";
    return v.GetAsString();
}

// One record: I = 2, J NULL, S 'abc', W 'Wide', F 2.5, L NULL, C 'ab'.
class Record {
public:
    Record()
    {
        layout.AddField("I", FieldTypes::Integer);
        layout.AddField("J", FieldTypes::Integer);
        layout.AddField("S", FieldTypes::Varchar, 20);
        layout.AddField("W", FieldTypes::WideVarchar, 20);
        layout.AddField("F", FieldTypes::Double);
        layout.AddField("L", FieldTypes::LargeInt);
        layout.AddField("C", FieldTypes::Char, 10);
        // The record size is final only when all fields are added, so the buffer is sized after
        // the last AddField.
        buffer.assign(static_cast<size_t>(layout.RecordSize()), 0);
        TVellumVariant v;
        v.SetAsInteger(2);
        layout.WriteField(buffer.data(), 0, v);
        // Writing a cleared variant stores NULL, which is how J and later L get theirs.
        v.Clear(0);
        layout.WriteField(buffer.data(), 1, v);
        v.SetAsString("abc");
        layout.WriteField(buffer.data(), 2, v);
        v.Clear(0);
        v.SetAsWideString(u"Wide");
        layout.WriteField(buffer.data(), 3, v);
        v.Clear(0);
        v.SetAsDouble(2.5);
        layout.WriteField(buffer.data(), 4, v);
        v.Clear(0);
        layout.WriteField(buffer.data(), 5, v);
        v.SetAsString("ab");
        layout.WriteField(buffer.data(), 6, v);
        // The layout receives a raw pointer into the vector, so the buffer must not be resized
        // after this.
        layout.SetCurrentBuffer(buffer.data());
    }

    // Binds the expression to the layout and the record, then evaluates it keeping NULL.
    std::string Eval(P tree)
    {
        // The expression takes over the tree, which is gone when Eval returns, so each call needs
        // a new one.
        TVellumExpression e(std::move(tree));
        e.BindToCursor(&layout);
        e.BindToRecordBuffer(buffer.data());
        // GetValue returns a pointer, so the text is made while the expression still exists.
        // Eval(Fld("J")) gives "NULL" and Eval(Fld("S")) gives "abc".
        return Show(*e.GetValue(true));
    }

    TVellumExprRecordLayout layout;
    std::vector<uint8_t> buffer;
};

} // namespace vellum::expr_test
