// Query parameters in their stored form, one after another into a parameter list.
#include "engine/storage/VellumCursor.h"
#include "fuzz/FuzzSupport.h"

using namespace vellum;
using namespace vellum::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto stream = StreamOf(data, size);
    TVellumSQLParams params;
    for (int i = 0; i < 16 && stream->Position() < stream->GetSize(); ++i) {
        TVellumSQLParam& param = params.Add();
        if (!Refusable([&] { param.LoadFromStream(*stream); })) break;
        (void)params.FindParam(param.Name);
        TVellumMemoryStream out;
        Refusable([&] { param.SaveToStream(out); });
    }
    return 0;
}
