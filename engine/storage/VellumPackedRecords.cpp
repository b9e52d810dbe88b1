/*
 * Turns fixed-width records into a shorter byte form and back, driven by a field table built once
 * from the field definitions. Packing and unpacking walk that table in the same order and skip the
 * same fields, those with their null bit set and BLOBs, so the packed bytes need no field markers;
 * a change to one walk must be made to the other. After construction nothing here changes, and the
 * caller owns the buffers.
 */
#include "engine/storage/VellumPackedRecords.h"

#include "engine/storage/VellumBase.h"
#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTypes.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vellum {

size_t TVellumRecordPacker::TextRoom(const Field& field)
{
    // A text keeps room for its terminator.
    const int32_t terminator = field.FieldKind == Kind::WideText ? 2 : 1;
    return static_cast<size_t>(std::max(field.Size - terminator, 0));
}

TVellumRecordPacker::TVellumRecordPacker(const TVellumFieldDefs& defs, int32_t recordSize)
    : recordSize_(recordSize), bitmapSize_(static_cast<int32_t>((static_cast<int64_t>(defs.Count()) + 7) / 8))
{
    // The worst case, with no field NULL and every text full, is summed in 64 bits and then
    // clamped, so many wide fields cannot wrap the 32-bit result.
    int64_t most = bitmapSize_;
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TVellumFieldDef& def = *defs.Field(i);
        Field field{def.BufferOffset, def.DataSize, Kind::Bytes, 0};
        const uint8_t type = def.BaseDataType;
        if (type == BaseTypes::CHAR || type == BaseTypes::STRING) field.FieldKind = Kind::Text;
        if (type == BaseTypes::WIDECHAR || type == BaseTypes::WIDESTRING) field.FieldKind = Kind::WideText;
        if (IsBLOBBaseType(type)) field.FieldKind = Kind::Blob;
        // The width follows the field's size, not its longest text: a text field of 256 bytes
        // holds at most 255 yet gets 2 length bytes. Unpack uses the same width, so this choice is
        // part of the stored form.
        if (field.FieldKind == Kind::Text || field.FieldKind == Kind::WideText)
            field.LengthWidth = field.Size <= 0xFF ? 1 : field.Size <= 0xFFFF ? 2 : 4;
        if (field.FieldKind != Kind::Blob) most += static_cast<int64_t>(field.Size) + field.LengthWidth;
        fields_.push_back(field);
    }
    maxPackedSize_ = static_cast<int32_t>(std::min<int64_t>(most, INT32_MAX));
}

int32_t TVellumRecordPacker::Pack(const uint8_t* record, uint8_t* out) const
{
    uint8_t* at = out;
    std::memcpy(at, record, static_cast<size_t>(bitmapSize_));
    at += bitmapSize_;
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field& field = fields_[i];
        if (field.FieldKind == Kind::Blob || GetBufferBit(static_cast<int32_t>(i), record)) continue;
        const uint8_t* data = record + field.Offset;
        size_t length = static_cast<size_t>(field.Size);
        if (field.FieldKind == Kind::Text) {
            length = ::strnlen(reinterpret_cast<const char*>(data), length);
        } else if (field.FieldKind == Kind::WideText) {
            // Stops at a zero 16-bit unit or at the last whole one: a 10-byte field without
            // terminator gives 5 units, 10 bytes, which the cut below brings to 8.
            size_t units = 0;
            while (units * 2 + 1 < length && (data[units * 2] | data[units * 2 + 1]) != 0) ++units;
            length = units * 2;
        }
        // A text without its terminator is cut to the room a terminator leaves.
        if (field.LengthWidth != 0) length = std::min(length, TextRoom(field));
        if (field.LengthWidth != 0) {
            StoreLittleEndian(at, length, field.LengthWidth);
            at += field.LengthWidth;
        }
        std::memcpy(at, data, length);
        at += length;
    }
    return static_cast<int32_t>(at - out);
}

bool TVellumRecordPacker::Unpack(const uint8_t* packed, int32_t size, uint8_t* record) const
{
    if (size < bitmapSize_) return false;
    std::memset(record, 0, static_cast<size_t>(recordSize_));
    std::memcpy(record, packed, static_cast<size_t>(bitmapSize_));
    // Kept in 64 bits, so adding a 4-byte length from the data cannot overflow before the
    // comparison with size.
    int64_t at = bitmapSize_;
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field& field = fields_[i];
        if (field.FieldKind == Kind::Blob || GetBufferBit(static_cast<int32_t>(i), record)) continue;
        int64_t length = field.Size;
        if (field.LengthWidth != 0) {
            if (at + field.LengthWidth > size) return false;
            length = static_cast<int64_t>(LoadLittleEndian(packed + at, field.LengthWidth));
            at += field.LengthWidth;
            if (length > static_cast<int64_t>(TextRoom(field)) || (field.FieldKind == Kind::WideText && length % 2 != 0)) return false;
        }
        if (at + length > size) return false;
        std::memcpy(record + field.Offset, packed + at, static_cast<size_t>(length));
        at += length;
    }
    // Leftover bytes fail too. By then record is already filled, so its content means nothing
    // after false.
    return at == size;
}

} // namespace vellum
