// Every field of a stored form is read and written with a native error code of its own. These
// helpers find the codes a reader raises when its form ends early at each byte, and the codes
// a writer raises when the stream takes only so many bytes, in the order of the form.
#pragma once

#include "engine/storage/VellumStreams.h"
#include "tests/support/EngineErrors.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace vellum::test_support {

using FormBytes = std::vector<uint8_t>;

// A memory stream that takes only room bytes; a write beyond them is cut short.
class FullStream : public TVellumMemoryStream {
public:
    explicit FullStream(int64_t room) : room_(room) {}
    int32_t Write(const void* buffer, int32_t count) override
    {
        const int64_t left = room_ - Position();
        const auto n = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(count, left)));
        return n > 0 ? TVellumMemoryStream::Write(buffer, n) : 0;
    }

private:
    int64_t room_;
};

// Appends code unless it repeats the last one; 0 stands for "nothing raised".
inline void AddCode(std::vector<int32_t>& codes, int32_t code)
{
    if (codes.empty() || codes.back() != code) codes.push_back(code);
}

// The codes read raises for form cut after 0, 1, ... size - 1 bytes, repeats left out.
inline std::vector<int32_t> ReadCodesAtEveryCut(const FormBytes& form, const std::function<void(tw::TStream&)>& read)
{
    std::vector<int32_t> codes;
    for (size_t cut = 0; cut < form.size(); ++cut) {
        TVellumMemoryStream stream;
        if (cut > 0) stream.WriteBuffer(form.data(), static_cast<int32_t>(cut));
        stream.Seek(0, tw::soBeginning);
        AddCode(codes, CodeOf([&] { read(stream); }));
    }
    return codes;
}

// The codes write raises into streams that take each of rooms bytes, repeats left out.
inline std::vector<int32_t> WriteCodesAtRooms(const std::vector<size_t>& rooms,
                                              const std::function<void(tw::TStream&)>& write)
{
    std::vector<int32_t> codes;
    for (size_t room : rooms) {
        FullStream stream(static_cast<int64_t>(room));
        AddCode(codes, CodeOf([&] { write(stream); }));
    }
    return codes;
}

// The codes write raises into a stream that takes 0, 1, ... size - 1 bytes, repeats left out.
inline std::vector<int32_t> WriteCodesAtEveryRoom(size_t size, const std::function<void(tw::TStream&)>& write)
{
    std::vector<size_t> rooms(size);
    for (size_t room = 0; room < size; ++room) rooms[room] = room;
    return WriteCodesAtRooms(rooms, write);
}

} // namespace vellum::test_support
