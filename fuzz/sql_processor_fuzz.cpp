// SQL text through the statement processor: the statements are split, told apart by their first
// words and read by a statement of the target's own that walks the rest with the shared token
// helpers (column lists for a query, name lists for the others).
#include "engine/sql/VellumSQLProcessor.h"
#include "fuzz/FuzzSupport.h"

#include <string>
#include <utility>
#include <vector>

using namespace vellum;
using namespace vellum::fuzz;

namespace {

template <bool Columns>
class Reader : public TVellumSQLCommand {
public:
    using TVellumSQLCommand::TVellumSQLCommand;

    void Parse() override
    {
        ReadCurrentToken();
        std::vector<std::string> names;
        TVellumFields fields;
        while (ReadNextToken()) {
            if (Columns)
                ParseColumnRefList(fields);
            else
                ParseNameList(names);
            if (Token->TokenType == tktNone) break;
        }
    }

    void Execute(TVellumQueryService*, bool, uint8_t&, uint8_t) override { RowsAffected = 1; }
};

template <size_t... I>
TVellumSQLCommandClasses ReaderClasses(std::index_sequence<I...>)
{
    TVellumSQLCommandClasses classes;
    (classes.Set<Reader<static_cast<TVellumSQLStatement>(I) == TVellumSQLStatement::Select>>(
         static_cast<TVellumSQLStatement>(I)),
     ...);
    return classes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TVellumLocalSQLProcessor processor(nullptr);
    processor.CommandClasses = ReaderClasses(std::make_index_sequence<SQLStatementCount>());
    TVellumSQLParam& param = processor.Params->Add();
    param.Name = "p";
    param.SetAsInteger(1);
    processor.SetSQLText(std::string(reinterpret_cast<const char*>(data), size).c_str());
    Refusable([&] { processor.Execute(); });
    return 0;
}
