// Stored values: TVellumVariant::LoadFromStream, one value after another, each read back.
#include "engine/storage/VellumVariant.h"
#include "fuzz/FuzzSupport.h"

using namespace vellum;
using namespace vellum::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto stream = StreamOf(data, size);
    // At most 16 values are read from one input.
    for (int i = 0; i < 16 && stream->Position() < stream->GetSize(); ++i) {
        TVellumVariant value;
        // After a refusal the position need not be the start of a value, so reading stops.
        if (!Refusable([&] { value.LoadFromStream(*stream); })) break;
        // Separate wrappers: a refused conversion still lets the copy and the save run.
        Refusable([&] { (void)value.GetAsString(); });
        TVellumVariant copy;
        Refusable([&] { copy.Assign(value, true); });
        TVellumMemoryStream out;
        Refusable([&] { value.SaveToStream(out); });
    }
    return 0;
}
