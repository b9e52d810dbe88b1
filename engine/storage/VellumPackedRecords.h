// The variable-width form in which table files keep records: the null bitmap, then every field
// that is not NULL, in order: a text field (CHAR, STRING and their wide kinds) as its length in
// bytes up to its terminator and those bytes, a BLOB field as nothing (its value follows the
// record), any other field as its bytes. The length takes 1 byte for fields of up to 255 bytes,
// 2 up to 65,535, else 4. Most text fields hold far less than their width.
#pragma once

#include "engine/storage/VellumDefs.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellum {

class TVellumRecordPacker {
public:
    // The layout of records of these fields (record size bytes each).
    TVellumRecordPacker(const TVellumFieldDefs& defs, int32_t recordSize);

    int32_t RecordSize() const { return recordSize_; }
    // The most bytes a packed record of this layout takes.
    int32_t MaxPackedSize() const { return maxPackedSize_; }

    // Packs record into out (MaxPackedSize bytes of room); returns the packed size. Bytes after a
    // text's terminator and those of NULL fields are not kept.
    int32_t Pack(const uint8_t* record, uint8_t* out) const;
    // Unpacks size bytes into record (RecordSize bytes): zero past each text, in NULL fields and
    // in BLOB fields. False when the bytes are not exactly one packed record of this layout.
    bool Unpack(const uint8_t* packed, int32_t size, uint8_t* record) const;

private:
    enum class Kind : uint8_t { Bytes, Text, WideText, Blob };
    struct Field {
        int32_t Offset;
        int32_t Size;
        Kind FieldKind;
        uint8_t LengthWidth;  // for texts
    };
    static size_t TextRoom(const Field& field);

    int32_t recordSize_;
    int32_t bitmapSize_;
    int32_t maxPackedSize_;
    std::vector<Field> fields_;
};

} // namespace vellum
