/*
 * Keeps a table component's field and foreign-key definitions in two owning lists and copies them
 * from one list to another. The field list makes and frees its definitions through home_, while
 * items_ holds plain pointers in field order, so adding and removing must keep the two in step.
 * The foreign-key list owns its entries by unique_ptr and needs no such pairing. Copying a list
 * empties the target, then pairs Add with the definition's own Assign for each source entry.
 */
#include "engine/storage/VellumServices.h"

#include "engine/storage/VellumVariant.h"
#include "platform/Collation.h"

#include <algorithm>

namespace vellum {

namespace {

bool SameName(std::string_view a, std::string_view b)
{
    return tw::AnsiSameText(a, b);
}

} // namespace

TVellumAdvFieldDef::TVellumAdvFieldDef() = default;

TVellumAdvFieldDef::~TVellumAdvFieldDef() = default;

void TVellumAdvFieldDef::Assign(const TVellumAdvFieldDef& source)
{
    if (&source == this) return;
    Name = source.Name;
    DataType = source.DataType;
    Required = source.Required;
    Size = source.Size;
    DefaultValue.Assign(source.DefaultValue, true);
    MinValue.Assign(source.MinValue, true);
    MaxValue.Assign(source.MaxValue, true);
    AutoincIncrement = source.AutoincIncrement;
    AutoincInitialValue = source.AutoincInitialValue;
    AutoincMinValue = source.AutoincMinValue;
    AutoincMaxValue = source.AutoincMaxValue;
    AutoincCycled = source.AutoincCycled;
    BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
    BlobCompressionMode = source.BlobCompressionMode;
    BlobBlockSize = source.BlobBlockSize;
}

TVellumAdvFieldDef* TVellumAdvFieldDefs::Field(int32_t index) const
{
    if (index < 0 || index >= Count()) throw tw::EListError("List index out of bounds (" + std::to_string(index) + ")");
    return items_[static_cast<size_t>(index)];
}

TVellumAdvFieldDef* TVellumAdvFieldDefs::Add()
{
    TVellumAdvFieldDef* def = home_.Make<TVellumAdvFieldDef>();
    try {
        // Until the pointer is listed, Clear cannot reach the definition, so a failed append has
        // to free it here.
        items_.push_back(def);
    } catch (...) {
        home_.Free(def);
        throw;
    }
    return def;
}

void TVellumAdvFieldDefs::Clear()
{
    // Freed before the list is emptied, because items_ holds the only pointers to them.
    for (TVellumAdvFieldDef* def : items_) home_.Free(def);
    items_.clear();
}

TVellumAdvFieldDef* TVellumAdvFieldDefs::Find(std::string_view name) const
{
    for (TVellumAdvFieldDef* def : items_)
        if (SameName(def->Name, name)) return def;
    return nullptr;
}

void TVellumAdvFieldDefs::Delete(std::string_view name)
{
    // Add does not check names, so duplicates can exist: with "ID" and "id" listed in that order,
    // deleting "Id" removes "ID" and leaves "id".
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto* def) { return SameName(def->Name, name); });
    if (it == items_.end()) throw EVellumException(30349, "Field '%s' not found", {std::string(name)});
    TVellumAdvFieldDef* def = *it;
    items_.erase(it);
    home_.Free(def);
}

void TVellumAdvFieldDefs::Assign(const TVellumAdvFieldDefs& source)
{
    // Without this test, Clear would destroy the source before it is copied.
    if (&source == this) return;
    Clear();
    items_.reserve(source.items_.size());
    for (const TVellumAdvFieldDef* def : source.items_) Add()->Assign(*def);
}

bool HasVarLengthStringField(const TVellumAdvFieldDefs& defs)
{
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (IsVarStringFieldType(defs.Field(i)->DataType)) return true;
    return false;
}

TVellumForeignKeyDef* TVellumForeignKeyDefs::Items(int32_t index) const
{
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

TVellumForeignKeyDef* TVellumForeignKeyDefs::Add()
{
    // Each definition is its own heap object, so pointers returned earlier stay valid as the
    // vector grows, until Clear or Assign.
    items_.push_back(std::make_unique<TVellumForeignKeyDef>());
    return items_.back().get();
}

void TVellumForeignKeyDefs::Assign(const TVellumForeignKeyDefs& source)
{
    if (&source == this) return;
    items_.clear();
    items_.reserve(source.items_.size());
    for (const auto& def : source.items_) Add()->Assign(*def);
}

} // namespace vellum
