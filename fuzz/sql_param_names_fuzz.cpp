// SQL text through the dataset framework's parameter parser, checked against the engine's lexer:
// wherever the lexer reads the text with the parameters the parser found, it binds exactly those.
#include "engine/sql/VellumLexer.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Params.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace vellum;
using namespace vellum::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> found = tw::FindSQLParamNames(text);
    TVellumSQLParams params;
    for (const std::string& name : found) {
        TVellumSQLParam& param = params.Add();
        param.Name = name;
        param.SetAsInteger(1);
    }
    std::vector<std::string> bound;
    const bool lexed = Refusable([&] {
        TVellumLexer lexer(text, &params);
        while (lexer.NextStatement())
            for (int32_t i = 0; i < lexer.Command.Count; ++i)
                if (lexer.Command.Tokens[i].TokenType == tktParameter) bound.push_back(lexer.Command.Tokens[i].Text);
    });
    if (lexed && bound != found) std::abort();
    return 0;
}
