// A table file loaded into "MEMORY" through a local cursor, then read back whole. Fuzzing builds
// take the stored checksums of records and BLOB blocks as right, so that mutated records reach
// the loader and the walk; the seeds are the fixture files, of the forms with and without them.
#include "engine/storage/VellumMemEngine.h"
#include "fuzz/TableFuzzSupport.h"

using namespace vellum;
using namespace vellum::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* memory = new FuzzDatabase<TVellumMemoryDatabaseData>("MEMORY");
    auto stream = StreamOf(data, size);
    auto loader = memory->MakeCursor("Fuzzed", true);
    if (Refusable([&] { loader->LoadFromStream(*stream); })) {
        auto reader = memory->MakeCursor(loader->TableName);
        Refusable([&] { WalkTable(*reader); });
    }
    memory->DropAll();
    return 0;
}
