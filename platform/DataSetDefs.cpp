/*
 * Turns field and index definitions into field objects and answers lookups over them. Both lists
 * sit on TDefList, which owns the definitions and finds them by name; the functions here add
 * numbering, duplicate checks and matching of field lists. Name comparison goes through
 * SameFieldName, so lookups and index matching agree on what counts as the same name. A failed
 * lookup is raised as an error carrying the list's dataset, which may be null for a list that
 * stands alone.
 */
#include "platform/DataSetDefs.h"

#include "platform/Collation.h"
#include "platform/DataSet.h"
#include "platform/DatabaseErrors.h"
#include "platform/Fields.h"

#include <algorithm>

namespace tw {

namespace {

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether the index's own fields equal the wanted ones (prefix: begin with them).
bool FieldsMatch(const std::vector<std::string>& own, const std::vector<std::string>& wanted, bool prefix)
{
    // An empty wanted list matches nothing; without this test the loop would pass it for any
    // index. The size test also keeps own[i] within range.
    if (wanted.empty() || own.size() < wanted.size() || (!prefix && own.size() != wanted.size())) return false;
    for (size_t i = 0; i < wanted.size(); ++i)
        if (!SameFieldName(own[i], wanted[i])) return false;
    return true;
}

} // namespace

std::vector<std::string> FieldNameList(std::string_view fields)
{
    std::vector<std::string> names;
    size_t start = 0;
    // The bound includes size() itself, where substr still gives an empty view. "A; B;" yields
    // "A", then "B", then an empty piece at position 5 that is dropped.
    while (start <= fields.size()) {
        size_t end = fields.find(';', start);
        if (end == std::string_view::npos) end = fields.size();
        std::string_view name = Trim(fields.substr(start, end - start));
        if (!name.empty()) names.emplace_back(name);
        start = end + 1;
    }
    return names;
}

void ListIndexError(int index)
{
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// Defined here because the list template sees TDataSet only as a declared name, while passing it
// on as a TComponent needs the full class.
void DefNotFound(std::string_view text, std::string_view name, const TDataSet* dataSet)
{
    DatabaseErrorFmt(text, {name}, dataSet);
}

bool SameFieldName(std::string_view a, std::string_view b)
{
    return AnsiSameText(a, b);
}

// ---------------------------------------------------------------------------------------------
// Field definitions

TField* TFieldDef::CreateField(TComponent* owner, TDataSet* dataSet) const
{
    TField* field = nullptr;
    switch (DataType) {
    case ftString: field = new TStringField(owner); break;
    case ftFixedChar: field = new TStringField(owner, ftFixedChar); break;
    case ftWideString: field = new TWideStringField(owner); break;
    case ftSmallint: field = new TSmallintField(owner); break;
    case ftInteger: field = new TIntegerField(owner); break;
    case ftWord: field = new TWordField(owner); break;
    case ftAutoInc: field = new TAutoIncField(owner); break;
    case ftLargeint: field = new TLargeintField(owner); break;
    case ftBoolean: field = new TBooleanField(owner); break;
    case ftFloat: field = new TFloatField(owner); break;
    case ftCurrency: field = new TCurrencyField(owner); break;
    case ftDate: field = new TDateField(owner); break;
    case ftTime: field = new TTimeField(owner); break;
    case ftDateTime: field = new TDateTimeField(owner); break;
    case ftTimeStamp: field = new TSQLTimeStampField(owner); break;
    case ftBytes: field = new TBytesField(owner); break;
    case ftVarBytes: field = new TVarBytesField(owner); break;
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    // One class serves several blob types, so the exact type is passed along; the memo types below
    // do the same.
    case ftTypedBinary: field = new TBlobField(owner, DataType); break;
    case ftGraphic: field = new TGraphicField(owner); break;
    case ftMemo:
    case ftFmtMemo: field = new TMemoField(owner, DataType); break;
    // This call does not return, so field is not null past the switch.
    default: DatabaseErrorFmt(SUnknownFieldType, {Name}, dataSet);
    }
    // Until the field is returned, this function must free it if a setter throws. The dataset is
    // joined last, when name, size and required flag are already set.
    try {
        if (field->HasSize()) field->SetSize(Size);
        field->SetFieldName(Name);
        field->Required = Required;
        field->SetDataSet(dataSet);
    } catch (...) {
        delete field;
        throw;
    }
    return field;
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType dataType, int32_t size, bool required)
{
    // Checked before appending, so a refused duplicate leaves the list as it was.
    if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {name}, dataSet_);
    TFieldDef& def = AddFieldDef();
    def.Name = name;
    def.DataType = dataType;
    def.Size = size;
    def.Required = required;
    return def;
}

TFieldDef& TFieldDefs::AddFieldDef()
{
    TFieldDef& def = Append();
    // Count() already includes the new definition, which makes the number 1-based: the first gets
    // 1.
    def.FieldNo = Count();
    return def;
}

TFieldDef& TFieldDefs::Find(std::string_view name) const
{
    return Named(name, SFieldNotFound);
}

void TFieldDefs::Delete(int index)
{
    // Called only for its range check, since Erase does none itself.
    Items(index);
    Erase(index);
    Renumber();
}

void TFieldDefs::Assign(const TFieldDefs& source)
{
    CopyFrom(source);
    // FieldNo is public and copied with the rest, so it is set again from the position in this
    // list.
    Renumber();
}

void TFieldDefs::Update()
{
    if (dataSet_) dataSet_->UpdateFieldDefs();
}

void TFieldDefs::Renumber()
{
    for (size_t i = 0; i < items_.size(); ++i) items_[i]->FieldNo = static_cast<int32_t>(i) + 1;
}

// ---------------------------------------------------------------------------------------------
// Index definitions

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options)
{
    // Names are not checked for duplicates here, unlike field definitions; Find returns the first
    // match.
    TIndexDef& def = AddIndexDef();
    def.Name = name;
    def.Fields = fields;
    def.Options = options;
    return def;
}

TIndexDef& TIndexDefs::Find(std::string_view name) const
{
    return Named(name, SIndexNotFound);
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const
{
    const std::vector<std::string> wanted = FieldNameList(fields);
    // The whole list is searched for an exact match before prefixes are tried. For "A" with
    // indexes "A;B" and "A" in that order, the second one is returned.
    for (bool prefix : {false, true})
        for (TIndexDef* def : items_) {
            // Only the option bit is looked at; CaseInsFields plays no part in the choice.
            if (caseInsensitive && !(def->Options & ixCaseInsensitive)) continue;
            if (FieldsMatch(FieldNameList(def->Fields), wanted, prefix)) return def;
        }
    return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(std::string_view fields) const
{
    // Passing false switches the filter off, so indexes that ignore case can be returned as well.
    TIndexDef* def = GetIndexForFields(fields, false);
    if (!def) DatabaseErrorFmt(SNoIndexForFields, {fields}, dataSet_);
    return *def;
}

void TIndexDefs::Update()
{
    if (dataSet_) dataSet_->UpdateIndexDefs();
}

} // namespace tw
