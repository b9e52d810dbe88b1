/*
 * Builds the size query and the whole-count transfers on the virtual Seek, Read and Write.
 */
#include "platform/Stream.h"

#include "platform/Exceptions.h"

namespace tw {

int64_t TStream::GetSize()
{
    int64_t position = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* buffer, int32_t count)
{
    // A short read raises only after the position has moved past the bytes it did get.
    if (count != 0 && Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count)
{
    if (count != 0 && Write(buffer, count) != count) throw EStreamError("Stream write error");
}

} // namespace tw
