/*
 * Exercises the calls TStream builds on Read, Write and Seek, using a small stream over a vector
 * that supplies just those three. Size and position must come out right through seeking, and a
 * transfer shorter than asked must surface as EStreamError.
 */
#include "platform/Stream.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace tw;

namespace {

// The least a stream must give: read, write and seek over a vector, nothing else.
class VectorStream : public TStream {
public:
    int32_t Read(void* buffer, int32_t count) override
    {
        // Near the end the count shrinks to what is left, and past the end to 0: with 3 bytes and
        // pos 1, asking for 3 gives 2.
        int64_t n = std::clamp<int64_t>(static_cast<int64_t>(data.size()) - pos, 0, count);
        std::memcpy(buffer, data.data() + pos, static_cast<size_t>(n));
        pos += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void* buffer, int32_t count) override
    {
        // room is how many more bytes are accepted; a test lowers it to force a short write.
        int32_t n = std::min(count, room);
        if (static_cast<size_t>(pos + n) > data.size()) data.resize(static_cast<size_t>(pos + n));
        std::memcpy(data.data() + pos, buffer, static_cast<size_t>(n));
        pos += n;
        room -= n;
        return n;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        pos = (origin == soBeginning ? 0 : origin == soCurrent ? pos : static_cast<int64_t>(data.size())) + offset;
        return pos;
    }
    std::vector<char> data;
    int64_t pos = 0;
    int32_t room = 1 << 30;
};

} // namespace

TEST(TStream, SizeAndPositionThroughSeek)
{
    VectorStream s;
    s.WriteBuffer("abcdef", 6);
    s.SetPosition(2);
    EXPECT_EQ(s.GetSize(), 6);
    EXPECT_EQ(s.Position(), 2);  // asking the size keeps the position
    // Zeroed and one byte larger than the read, so the three bytes end as a C string.
    char buf[4] = {};
    s.ReadBuffer(buf, 3);
    EXPECT_STREQ(buf, "cde");
    s.SetSize(1);  // a stream without SetSize of its own stays as it is
    EXPECT_EQ(s.Size(), 6);
}

TEST(TStream, BufferCallsRaiseOnShortTransfers)
{
    VectorStream s;
    s.WriteBuffer("abc", 3);
    char buf[8];
    s.SetPosition(1);
    try {
        s.ReadBuffer(buf, 3);
        FAIL();
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message, "Stream read error");
    }
    s.ReadBuffer(buf, 0);  // nothing asked, nothing to fail
    s.room = 2;
    try {
        // Four bytes meet room for two, so Write returns 2 and WriteBuffer raises.
        s.WriteBuffer("wxyz", 4);
        FAIL();
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message, "Stream write error");
    }
}
