// The index orders that end a compact table stream, decoded and written back, so that tests can
// put a stored order out of key order under a checksum that agrees with it. Bytes is any
// contiguous container of bytes (std::string, std::vector<uint8_t>).
#pragma once

#include "engine/storage/VellumChecksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellum::test_support {

// The comparison the orders were made under and, per stored index in the order of the
// definitions, the slots of its records, or nothing where the index is stored without an order.
struct StoredOrders {
    size_t Start = 0;  // of the section's size
    std::string Identity;
    std::vector<std::optional<std::vector<int64_t>>> Orders;
};

template <class Bytes> void PutVarint(Bytes& out, uint64_t value)
{
    for (; value >= 0x80; value >>= 7) out.push_back(static_cast<typename Bytes::value_type>(value | 0x80));
    out.push_back(static_cast<typename Bytes::value_type>(value));
}

template <class Bytes> uint64_t TakeVarint(const Bytes& bytes, size_t& at)
{
    uint64_t value = 0;
    for (int shift = 0; at < bytes.size(); shift += 7) {
        const auto byte = static_cast<uint8_t>(bytes[at++]);
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) break;
    }
    return value;
}

template <class Bytes> StoredOrders OrdersIn(const Bytes& stream)
{
    StoredOrders stored;
    // The body: the comparison's name ("keys ...") behind its length, the orders; then the
    // checksum. The body's size stands in front of it.
    const std::string named = "keys ";
    const auto found = std::find_end(stream.begin(), stream.end(), named.begin(), named.end());
    EXPECT_NE(found, stream.end());
    const size_t bodyStart = static_cast<size_t>(found - stream.begin()) - 1;
    const size_t bodyEnd = stream.size() - 4;
    Bytes size;
    PutVarint(size, bodyEnd - bodyStart);
    stored.Start = bodyStart - size.size();
    EXPECT_TRUE(std::equal(size.begin(), size.end(), stream.begin() + static_cast<std::ptrdiff_t>(stored.Start)));
    size_t at = bodyStart;
    const uint64_t length = TakeVarint(stream, at);
    stored.Identity.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                           stream.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    while (at < bodyEnd) {
        const uint64_t count = TakeVarint(stream, at);
        if (count == 0) {
            stored.Orders.emplace_back();
            continue;
        }
        std::vector<int64_t> slots;
        int64_t slot = -1;
        for (uint64_t i = 1; i < count; ++i) {
            const uint64_t step = TakeVarint(stream, at);
            slot += 1 + (static_cast<int64_t>(step >> 1) ^ -static_cast<int64_t>(step & 1));
            slots.push_back(slot);
        }
        stored.Orders.emplace_back(std::move(slots));
    }
    return stored;
}

// The stream with these orders in place of its own, under a checksum made for them.
template <class Bytes> Bytes WithOrders(const Bytes& stream, const StoredOrders& stored)
{
    Bytes body;
    PutVarint(body, stored.Identity.size());
    body.insert(body.end(), stored.Identity.begin(), stored.Identity.end());
    for (const auto& order : stored.Orders) {
        PutVarint(body, order ? order->size() + 1 : 0);
        int64_t previous = -1;
        for (int64_t slot : order.value_or(std::vector<int64_t>{})) {
            const int64_t step = slot - previous - 1;
            PutVarint(body, (static_cast<uint64_t>(step) << 1) ^ static_cast<uint64_t>(step >> 63));
            previous = slot;
        }
    }
    Bytes out(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stored.Start));
    PutVarint(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = Crc32C(0, body.data(), body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<typename Bytes::value_type>(crc >> (8 * i)));
    return out;
}

} // namespace vellum::test_support
