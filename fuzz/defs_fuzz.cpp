// The definition lists' stored forms: the first byte picks fields, indexes or constraints.
#include "engine/storage/VellumDefs.h"
#include "fuzz/FuzzSupport.h"

using namespace vellum;
using namespace vellum::fuzz;

namespace {

template <class Defs> void LoadAndSave(tw::TStream& stream)
{
    Defs defs;
    // A refused load ends here, so only a list that loaded without refusal is saved.
    if (!Refusable([&] { defs.LoadFromStream(stream); })) return;
    TVellumMemoryStream out;
    Refusable([&] { defs.SaveToStream(out); });
    // Saving moves the position past the written bytes, so without this rewind the second load
    // would not start at the first one.
    out.Seek(0, tw::soBeginning);
    Defs again;
    Refusable([&] { again.LoadFromStream(out); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    auto stream = StreamOf(data + 1, size - 1);
    // The remainder gives every byte value a list: 7 % 3 = 1 picks indexes.
    switch (data[0] % 3) {
    case 0: LoadAndSave<TVellumFieldDefs>(*stream); break;
    case 1: LoadAndSave<TVellumIndexDefs>(*stream); break;
    default: LoadAndSave<TVellumConstraintDefs>(*stream); break;
    }
    return 0;
}
