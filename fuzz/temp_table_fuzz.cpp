// A temporary table stream loaded into "TEMP" through a local cursor, then read back whole.
#include "engine/storage/VellumTempEngine.h"
#include "fuzz/TableFuzzSupport.h"

using namespace vellum;
using namespace vellum::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* temp = new FuzzDatabase<TVellumTemporaryDatabaseData>("TEMP");
    auto stream = StreamOf(data, size);
    auto loader = temp->MakeCursor("Fuzzed", true);
    loader->KeepTemporaryTable = true;
    if (Refusable([&] { loader->LoadFromStream(*stream); })) {
        auto reader = temp->MakeCursor(loader->TableName);
        reader->KeepTemporaryTable = true;
        Refusable([&] { WalkTable(*reader); });
    }
    temp->DropAll();
    return 0;
}
