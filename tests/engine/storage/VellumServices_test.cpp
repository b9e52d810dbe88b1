#include "engine/storage/VellumServices.h"

#include "engine/storage/VellumVariant.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vellum;

namespace {

class ListFieldDefs : public TVellumAdvFieldDefs {
public:
    TVellumAdvFieldDef* Add() override
    {
        items.push_back(std::make_unique<TVellumAdvFieldDef>());
        return items.back().get();
    }
    TVellumAdvFieldDef* Find(const std::string&) override { return nullptr; }
    void Delete(const std::string&) override {}
    void Clear() override { items.clear(); }
    TVellumAdvFieldDef* Field(int32_t position) override { return items.at(static_cast<size_t>(position)).get(); }
    int32_t Count() const override { return static_cast<int32_t>(items.size()); }

    std::vector<std::unique_ptr<TVellumAdvFieldDef>> items;
};

} // namespace

TEST(Services, VariableLengthStringFieldsAreVarcharAndWideVarchar)
{
    ListFieldDefs defs;
    EXPECT_FALSE(HasVarLengthStringField(defs));
    for (uint8_t type : {FieldTypes::Char, FieldTypes::WideChar, FieldTypes::Memo, FieldTypes::Integer})
        defs.Add()->FieldType = type;
    EXPECT_FALSE(HasVarLengthStringField(defs));
    for (uint8_t type : {FieldTypes::Varchar, FieldTypes::WideVarchar}) {
        defs.Clear();
        defs.Add()->FieldType = FieldTypes::Integer;
        defs.Add()->FieldType = type;
        EXPECT_TRUE(HasVarLengthStringField(defs));
    }
}

TEST(Services, TheEngineReachesComponentsOnlyThroughAnInstalledFactory)
{
    TVellumComponentFactory* previous = SetComponentFactory(nullptr);
    EXPECT_THROW(ComponentFactory(), tw::Exception);
    SetComponentFactory(previous);
}
