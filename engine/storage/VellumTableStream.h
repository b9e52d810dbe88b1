// The table stream: the self-contained form in which a memory table is saved and loaded (the
// form of the program's table files). A 43-byte header ("ACS1", version 3.02, sizes, the
// compression and the name length), the table name, the database's object-id high-water value,
// then the payload, compressed as one block or not: the sequences, the field, constraint and
// index definitions, the index pages and the records with their BLOB blocks. From version 3.02 on
// the record slot map, each record, each BLOB block head and each block's data are followed by
// their CRC-32C, which a load checks; streams of 1.02 to 3.01 carry none and still load.
#pragma once

#include "platform/Stream.h"

#include <cstdint>
#include <string>

namespace vellum {

class TVellumMemoryTableData;

inline constexpr char TableStreamSignature[] = "ACS1";
inline constexpr double TableStreamVersion = 3.02;
// Versions above this one carry the checksums.
inline constexpr double TableStreamLastUncheckedVersion = 3.0101;
inline constexpr int32_t TableStreamHeaderSize = 43;
// Bytes in front of the stored data of a BLOB block: the 12 head bytes of the BLOB buffer and
// the int64 length.
inline constexpr int32_t TableStreamBlobHeadSize = 20;
// The CRC-32C that follows each checked piece.
inline constexpr int32_t TableStreamChecksumSize = 4;
inline constexpr int32_t TableStreamMaxNameLength = 255;

// What a header says (and, while saving, what it is going to say).
struct TVellumTableStreamHeader {
    int64_t RecordCount = 0;
    int64_t UncompressedSize = 0;  // 0: the payload is not compressed
    int64_t Reserved = 0;
    int32_t CompressedSize = 0;    // uncompressed: the caller's value, stored unchanged
    uint8_t Algorithm = 0;
    uint8_t Level = 1;
    std::string TableName;
    int64_t ObjectIDHighWater = 0;
    int64_t PayloadStart = 0;      // where the payload begins in the stream read
    bool Checked = true;           // the records carry checksums (version above 3.01)
};

// The operations behind TVellumMemoryTableData::SaveToStream / LoadFromStream. Both run under
// the table's lock and refuse while cursors are open on the table.
class TVellumTableStream {
public:
    // Writes the table stream at the stream's position and leaves the stream after it. A save
    // that fails raises, and the header it leaves behind carries no signature, so that the
    // partial stream is never taken for a table.
    static void Save(TVellumMemoryTableData& table, tw::TStream& stream, uint8_t algorithm, int32_t value,
                     uint8_t level);
    // Reads a whole table stream at the stream's position and only then replaces the table's
    // name, definitions, index pages and records with it. A load that fails raises and leaves
    // the table as it was. Indexes whose stored order disagrees with the current comparison
    // (or that do not hold exactly the records) are rebuilt.
    static void Load(TVellumMemoryTableData& table, tw::TStream& stream);

    // The 43 header bytes, the name and the object-id high-water value, all taken from the
    // header record; without valid the signature is left zero. 10157 for a name that is not 1
    // to 255 bytes long.
    static void WriteHeader(tw::TStream& stream, const TVellumTableStreamHeader& header, bool valid = true);
    // Reads and checks the header, the name and the high-water value; changes nothing else.
    static void ReadHeader(tw::TStream& stream, TVellumTableStreamHeader& header);
};

} // namespace vellum
