// TVellumBitsArray's stored form, then a few lookups on what was loaded.
#include "engine/storage/VellumBase.h"
#include "fuzz/FuzzSupport.h"

using namespace vellum;
using namespace vellum::fuzz;

// Loads a bit array from the input and, unless that is refused, searches, counts, changes and
// saves it; an exception after loading escapes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto stream = StreamOf(data, size);
    TVellumBitsArray bits;
    if (!Refusable([&] { bits.LoadFromStream(*stream); })) return 0;
    int32_t bitNo = 0;
    (void)bits.FindBit(false, bitNo);
    (void)bits.FindBit(true, bitNo);
    (void)bits.CountSetBits();
    // The last bit is BitCount() - 1, so an empty array has none to use.
    if (bits.BitCount() > 0) {
        (void)bits.GetBit(bits.BitCount() - 1);
        bits.SetBit(0, true);
    }
    TVellumMemoryStream out;
    bits.SaveToStream(out);
    return 0;
}
