// Field and index definitions of a dataset: what a table holds before any field object exists.
// A dataset owns one list of each and refills them from its cursor; converters and tests use
// lists of their own (without a dataset).
#pragma once

#include "platform/FieldTypes.h"
#include "platform/SmallList.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

class TComponent;
class TDataSet;
class TField;

// The names of a ";"-separated field list, trimmed of blanks; empty names are dropped.
std::vector<std::string> FieldNameList(std::string_view fields);
// Equality of names as the framework compares them: ignoring case.
bool SameFieldName(std::string_view a, std::string_view b);
// Raises EListError for a position outside a list.
[[noreturn]] void ListIndexError(int index);
// Raises the dataset's error with the text, the name in place of its %s.
[[noreturn]] void DefNotFound(std::string_view text, std::string_view name, const TDataSet* dataSet);

// What both definition lists share: owned definitions in order, found by name ignoring case.
template <class Def> class TDefList {
public:
    explicit TDefList(TDataSet* dataSet) : dataSet_(dataSet) {}
    ~TDefList() { Clear(); }
    TDefList(const TDefList&) = delete;
    TDefList& operator=(const TDefList&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    Def& Items(int index) const
    {
        if (index < 0 || index >= Count()) ListIndexError(index);
        return *items_[static_cast<size_t>(index)];
    }
    Def& operator[](int index) const { return Items(index); }
    // Position of the definition of that name, -1 when none.
    int IndexOf(std::string_view name) const
    {
        for (int i = 0; i < Count(); ++i)
            if (SameFieldName(items_[static_cast<size_t>(i)]->Name, name)) return i;
        return -1;
    }
    void Clear()
    {
        for (Def* def : items_) Free(def);
        items_.clear();
    }
    // Whether the list reflects the dataset's table; Update refills it when not.
    bool Updated = false;
    TDataSet* DataSet() const { return dataSet_; }

protected:
    // The definition of that name; none raises notFound.
    Def& Named(std::string_view name, std::string_view notFound) const
    {
        const int i = IndexOf(name);
        if (i < 0) DefNotFound(notFound, name, dataSet_);
        return *items_[static_cast<size_t>(i)];
    }
    Def& Append() { return Own(Make()); }
    void CopyFrom(const TDefList& source)
    {
        if (&source == this) return;
        Clear();
        items_.reserve(source.items_.size());
        for (const Def* def : source.items_) Own(Make(*def));
    }
    void Erase(int index)
    {
        Free(items_[static_cast<size_t>(index)]);
        items_.erase(items_.begin() + index);
    }

    TDataSet* dataSet_;
    TSmallList<Def*, 2> items_;  // owned

private:
    // The first definitions are made in the list itself: each open of a dataset fills its
    // lists, mostly with a few definitions, and the list stays where it is for its life.
    static constexpr unsigned kInPlace = 2;
    template <class... Args> Def* Make(Args&&... args)
    {
        for (unsigned i = 0; i < kInPlace; ++i)
            if (!(inPlaceUsed_ & (1u << i))) {
                Def* def = ::new (static_cast<void*>(inPlace_[i])) Def(std::forward<Args>(args)...);
                inPlaceUsed_ |= static_cast<uint8_t>(1u << i);
                return def;
            }
        return new Def(std::forward<Args>(args)...);
    }
    void Free(Def* def)
    {
        for (unsigned i = 0; i < kInPlace; ++i)
            if (static_cast<void*>(def) == static_cast<void*>(inPlace_[i])) {
                def->~Def();
                inPlaceUsed_ &= static_cast<uint8_t>(~(1u << i));
                return;
            }
        delete def;
    }
    Def& Own(Def* def)
    {
        try {
            items_.push_back(def);
        } catch (...) {
            Free(def);
            throw;
        }
        return *def;
    }

    alignas(Def) unsigned char inPlace_[kInPlace][sizeof(Def)];
    uint8_t inPlaceUsed_ = 0;  // a bit per place in use
};

class TFieldDef {
public:
    std::string Name;
    TFieldType DataType = ftUnknown;
    int32_t Size = 0;
    bool Required = false;
    // 1-based position in its list.
    int32_t FieldNo = 0;

    // A new field of the class for DataType, owned by owner, with the definition's name, size
    // and required flag, joined to dataSet. An unmapped type raises "Field '%s' is of an unknown
    // type".
    TField* CreateField(TComponent* owner, TDataSet* dataSet) const;
};

class TFieldDefs : public TDefList<TFieldDef> {
public:
    explicit TFieldDefs(TDataSet* dataSet = nullptr) : TDefList(dataSet) {}

    // Appends a definition; a name already in the list raises "Duplicate field name '%s'".
    TFieldDef& Add(const std::string& name, TFieldType dataType, int32_t size = 0, bool required = false);
    // Appends an unnamed definition to be filled in.
    TFieldDef& AddFieldDef();
    // The definition of that name; none raises "Field '%s' not found".
    TFieldDef& Find(std::string_view name) const;
    void Delete(int index);
    // Replaces the list by copies of the other's definitions.
    void Assign(const TFieldDefs& source);
    void Update();

private:
    void Renumber();
};

// Index options, as bits.
using TIndexOptions = uint8_t;
inline constexpr TIndexOptions ixPrimary = 1;
inline constexpr TIndexOptions ixUnique = 2;
inline constexpr TIndexOptions ixDescending = 4;       // every column descending
inline constexpr TIndexOptions ixCaseInsensitive = 8;  // every column without case

class TIndexDef {
public:
    std::string Name;
    std::string Fields;         // field names separated by ";"
    std::string DescFields;     // the descending ones
    std::string CaseInsFields;  // the ones compared without case
    TIndexOptions Options = 0;
};

class TIndexDefs : public TDefList<TIndexDef> {
public:
    explicit TIndexDefs(TDataSet* dataSet = nullptr) : TDefList(dataSet) {}

    TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options = 0);
    TIndexDef& AddIndexDef() { return Append(); }
    // The index of that name; none raises "Index '%s' not found".
    TIndexDef& Find(std::string_view name) const;
    // The index over exactly these fields (names separated by ";", compared ignoring case), else
    // the first whose fields begin with them; with caseInsensitive only indexes that ignore case
    // count. nullptr when none.
    TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive) const;
    // As GetIndexForFields with case; none raises "No index for fields '%s'".
    TIndexDef& FindIndexForFields(std::string_view fields) const;
    void Assign(const TIndexDefs& source) { CopyFrom(source); }
    void Update();
};

} // namespace tw
