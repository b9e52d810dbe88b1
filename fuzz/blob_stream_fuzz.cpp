// A compressed BLOB value: the first 32 bytes are its descriptor, the rest the host stream the
// chain of blocks lives in. The value is opened, read whole and read again from the middle.
#include "engine/storage/VellumBLOBStream.h"
#include "fuzz/FuzzSupport.h"

using namespace vellum;
using namespace vellum::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < static_cast<size_t>(BLOBDescriptorSize)) return 0;
    const TVellumBLOBDescriptor descriptor = TVellumBLOBDescriptor::LoadFromBytes(data);
    auto host = StreamOf(data + BLOBDescriptorSize, size - BLOBDescriptorSize);
    Refusable([&] {
        TVellumCompressedBLOBStream blob(*host, false, descriptor);
        uint8_t chunk[8192];
        int64_t total = 0;
        for (int i = 0; i < 256; ++i) {
            const int32_t n = blob.Read(chunk, sizeof chunk);
            if (n <= 0) break;
            total += n;
        }
        blob.Seek(blob.GetSize() / 2, tw::soBeginning);
        (void)blob.Read(chunk, sizeof chunk);
        (void)total;
    });
    return 0;
}
