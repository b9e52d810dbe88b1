// The table stream: the self-contained form in which a memory table is saved and loaded (the
// form of the program's table files). A 43-byte header ("ACS1", the version, sizes, the
// compression and the name length), the table name, the database's object-id high-water value,
// then the payload, compressed as one block or not: the sequences, the field, constraint and
// index definitions, then the indexes and the records.
//
// Version 3.04 (compact, checked whole): the header's 8 reserved bytes hold the CRC-32C of the
// header (those bytes taken as zero), the name and the high-water value, then its complement,
// so that they are never all zero. The definitions stand behind a varint of their size and
// before the CRC-32C of both. Then the record slot map and its CRC-32C; each record packed
// (VellumPackedRecords.h) behind its varint size, followed by its BLOB values (varints of the
// head's block count and uncompressed size and of the length, then the bytes) and by one CRC-32C
// of all of it; then the indexes as the order of their records: a varint size, the comparison
// the orders were made under (CollationIdentity), per stored index a varint of its entry count
// plus one (0: no order) and the slots as varints of their zigzagged steps, and a CRC-32C of all
// but the size. Each piece is compared with its checksum before it is used, and one that
// disagrees fails the load naming the table; a table file ends with its last piece
// (TVellumStream::EndsWithTable), so no byte of it goes unchecked. An order made under the
// comparison in use that names each record once is built into a tree with one key comparison
// per neighbouring pair, which an order out of key order fails; that index, like one made under
// another comparison, is built from the records.
//
// Version 3.03 (compact): the same without the checksums of the header (its reserved bytes are
// zero) and of the definitions; an order whose checksum disagrees is built from the records.
//
// Versions up to 3.02 (paged): the page store with the trees, then the slot map and every
// record at its full width with absolute BLOB positions; 3.02 adds a CRC-32C after the slot
// map, each record, each BLOB block head and each block's data. Their trees are checked against
// the records on load and rebuilt where they disagree. Their reserved header bytes are zero.
//
// All forms from 1.02 on load; a save writes 3.04 unless asked for the paged form.
#pragma once

#include "platform/Stream.h"

#include <cstdint>
#include <string>

namespace vellum {

class TVellumMemoryTableData;

inline constexpr char TableStreamSignature[] = "ACS1";
inline constexpr double TableStreamVersion = 3.04;
inline constexpr double TableStreamPagedVersion = 3.02;
// Versions above this one carry the checksums.
inline constexpr double TableStreamLastUncheckedVersion = 3.0101;
// Versions above this one are compact.
inline constexpr double TableStreamLastPagedVersion = 3.0201;
// Versions above this one are checked whole: the header and the definitions carry checksums too.
inline constexpr double TableStreamLastPartlyCheckedVersion = 3.0301;

enum class TVellumTableStreamForm : uint8_t {
    Compact,  // 3.04
    Paged,    // 3.02, the form earlier builds read
};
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
    bool Compact = true;           // version above 3.02
    bool CheckedWhole = true;      // version above 3.03
    double Version = TableStreamVersion;
};

// The operations behind TVellumMemoryTableData::SaveToStream / LoadFromStream. Both run under
// the table's lock and refuse while cursors are open on the table.
class TVellumTableStream {
public:
    // Writes the table stream at the stream's position and leaves the stream after it. A save
    // that fails raises, and the header it leaves behind carries no signature, so that the
    // partial stream is never taken for a table.
    static void Save(TVellumMemoryTableData& table, tw::TStream& stream, uint8_t algorithm, int32_t value,
                     uint8_t level, TVellumTableStreamForm form = TVellumTableStreamForm::Compact);
    // Reads a whole table stream at the stream's position and only then replaces the table's
    // name, definitions, indexes and records with it. A load that fails raises and leaves the
    // table as it was: EVellumDamagedStream when the stored bytes fail their checks, the failure's
    // own kind when it says nothing about them (a version this build does not read, 10162 and
    // the codes of older ones; a file that cannot be read, 10469; memory, 30004, 30014, 30015 or
    // an allocation's own exception). Indexes whose stored order disagrees with the current
    // comparison (or that do not hold exactly the records) are rebuilt.
    static void Load(TVellumMemoryTableData& table, tw::TStream& stream);

    // The 43 header bytes, the name and the object-id high-water value, all taken from the
    // header record (its Version included; from 3.04 with the header's checksum); without valid
    // the signature is left zero. 10157 for a name that is not 1 to 255 bytes long.
    static void WriteHeader(tw::TStream& stream, const TVellumTableStreamHeader& header, bool valid = true);
    // Reads and checks the header, the name and the high-water value; changes nothing else. A
    // header whose checksum disagrees (or, before 3.04, whose reserved bytes are not zero) raises
    // 10463 naming tableName, the table being loaded: the stored name is part of the damage.
    static void ReadHeader(tw::TStream& stream, TVellumTableStreamHeader& header, const std::string& tableName);
};

} // namespace vellum
