// The engine's type catalogue: field types (how a column is declared), base data types (how a
// value is held), the dataset framework's TFieldType, and the SQL type-name table that binds them.
// Everything here is a pure function of constant tables and safe from any thread.
#pragma once

#include "platform/FieldTypes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellum {

// Field types (byte, 0 = none).
namespace FieldTypes {
inline constexpr uint8_t None = 0;
inline constexpr uint8_t Char = 1;
inline constexpr uint8_t Varchar = 2;
inline constexpr uint8_t WideChar = 3;
inline constexpr uint8_t WideVarchar = 4;
inline constexpr uint8_t ShortInt = 5;
inline constexpr uint8_t SmallInt = 6;
inline constexpr uint8_t Integer = 7;
inline constexpr uint8_t LargeInt = 8;
inline constexpr uint8_t Byte = 9;
inline constexpr uint8_t Word = 10;
inline constexpr uint8_t Cardinal = 11;
inline constexpr uint8_t AutoInc = 12;
inline constexpr uint8_t AutoIncShortInt = 13;
inline constexpr uint8_t AutoIncSmallInt = 14;
inline constexpr uint8_t AutoIncInteger = 15;
inline constexpr uint8_t AutoIncLargeInt = 16;
inline constexpr uint8_t AutoIncByte = 17;
inline constexpr uint8_t AutoIncWord = 18;
inline constexpr uint8_t AutoIncCardinal = 19;
inline constexpr uint8_t Single = 20;
inline constexpr uint8_t Double = 21;
inline constexpr uint8_t Extended = 22;
inline constexpr uint8_t Boolean = 23;
inline constexpr uint8_t Currency = 24;
inline constexpr uint8_t Date = 25;
inline constexpr uint8_t Time = 26;
inline constexpr uint8_t DateTime = 27;
inline constexpr uint8_t TimeStamp = 28;
inline constexpr uint8_t Bytes = 29;
inline constexpr uint8_t VarBytes = 30;
inline constexpr uint8_t BLOB = 31;
inline constexpr uint8_t Graphic = 32;
inline constexpr uint8_t Memo = 33;
inline constexpr uint8_t FormattedMemo = 34;
inline constexpr uint8_t WideMemo = 35;
} // namespace FieldTypes

// Base data types (byte, 0 = none), named as GetBaseDataTypeName names them.
namespace BaseTypes {
inline constexpr uint8_t None = 0;
inline constexpr uint8_t CHAR = 1;          // fixed ANSI (UTF-8) text, zero-terminated, n + 1 bytes
inline constexpr uint8_t WIDECHAR = 2;      // fixed UTF-16LE text, zero-terminated, (n + 1) * 2 bytes
inline constexpr uint8_t STRING = 3;        // variable ANSI text, n + 1 bytes
inline constexpr uint8_t WIDESTRING = 4;    // variable UTF-16LE text, (n + 1) * 2 bytes
inline constexpr uint8_t SIGNEDINT8 = 5;
inline constexpr uint8_t SIGNEDINT16 = 6;
inline constexpr uint8_t SIGNEDINT32 = 7;
inline constexpr uint8_t SIGNEDINT64 = 8;
inline constexpr uint8_t UNSIGNEDINT8 = 9;
inline constexpr uint8_t UNSIGNEDINT16 = 10;
inline constexpr uint8_t UNSIGNEDINT32 = 11;
inline constexpr uint8_t SINGLE = 12;       // IEEE single
inline constexpr uint8_t FLOAT = 13;        // IEEE double
inline constexpr uint8_t EXTENDED = 14;     // x87 80-bit, 10 bytes
inline constexpr uint8_t DATE = 15;         // int32 day number, 0001-01-01 = 1
inline constexpr uint8_t TIME = 16;         // int32 milliseconds since midnight
inline constexpr uint8_t DATETIME = 17;     // int32 day number, int32 milliseconds
inline constexpr uint8_t BLOB = 18;         // in a record: the 8-byte BLOB reference
inline constexpr uint8_t MEMO = 19;
inline constexpr uint8_t WIDEMEMO = 20;
inline constexpr uint8_t LOGICAL = 21;      // int16: 0 false, anything else true (true stored as -1)
inline constexpr uint8_t CURRENCY = 22;     // an IEEE double amount
inline constexpr uint8_t BYTES = 23;        // n bytes
inline constexpr uint8_t VARBYTES = 24;     // n bytes
} // namespace BaseTypes

// One row of the SQL type-name table.
struct TSQLFieldTypeRow {
    std::string_view Name;
    uint8_t FieldType;
    uint8_t BaseType;
    tw::TFieldType VCLType;
};

// The SQL type names, upper case. Every lookup takes the first matching row, so the order of
// the rows decides the answers (the aliases and the four BLOB rows included).
inline constexpr std::array<TSQLFieldTypeRow, 58> TSQLFieldType{{
    {"CHAR", 1, 1, tw::ftFixedChar},
    {"FIXEDCHAR", 1, 1, tw::ftFixedChar},
    {"STRING", 2, 3, tw::ftString},
    {"VARCHAR", 2, 3, tw::ftString},
    {"VARCHAR2", 2, 3, tw::ftString},
    {"WIDECHAR", 3, 2, tw::ftWideString},
    {"FIXEDWIDECHAR", 3, 2, tw::ftWideString},
    {"WIDESTRING", 4, 4, tw::ftWideString},
    {"WIDEVARCHAR", 4, 4, tw::ftWideString},
    {"SIGNEDINT16", 6, 6, tw::ftSmallint},
    {"SMALLINT", 6, 6, tw::ftSmallint},
    {"SIGNEDINT8", 5, 5, tw::ftSmallint},
    {"SHORTINT", 5, 5, tw::ftSmallint},
    {"SIGNEDINT32", 7, 7, tw::ftInteger},
    {"INTEGER", 7, 7, tw::ftInteger},
    {"SIGNEDINT64", 8, 8, tw::ftLargeint},
    {"LARGEINT", 8, 8, tw::ftLargeint},
    {"INT64", 8, 8, tw::ftLargeint},
    {"UNSIGNEDINT16", 10, 10, tw::ftWord},
    {"WORD", 10, 10, tw::ftWord},
    {"UNSIGNEDINT8", 9, 9, tw::ftWord},
    {"BYTE", 9, 9, tw::ftWord},
    {"UNSIGNEDINT32", 11, 11, tw::ftLargeint},
    {"CARDINAL", 11, 11, tw::ftLargeint},
    {"AUTOINC", 12, 7, tw::ftAutoInc},
    {"AUTOINCSHORTINT", 13, 5, tw::ftAutoInc},
    {"AUTOINCSMALLINT", 14, 6, tw::ftAutoInc},
    {"AUTOINCINTEGER", 15, 7, tw::ftAutoInc},
    {"AUTOINCLARGEINT", 16, 8, tw::ftLargeint},
    {"AUTOINCBYTE", 17, 9, tw::ftAutoInc},
    {"AUTOINCWORD", 18, 10, tw::ftAutoInc},
    {"AUTOINCCARDINAL", 19, 11, tw::ftAutoInc},
    {"FLOAT", 21, 13, tw::ftFloat},
    {"SINGLE", 20, 12, tw::ftFloat},
    {"DOUBLE", 21, 13, tw::ftFloat},
    {"EXTENDED", 22, 14, tw::ftFloat},
    {"LOGICAL", 23, 21, tw::ftBoolean},
    {"BOOLEAN", 23, 21, tw::ftBoolean},
    {"BOOL", 23, 21, tw::ftBoolean},
    {"BIT", 23, 21, tw::ftBoolean},
    {"CURRENCY", 24, 22, tw::ftCurrency},
    {"MONEY", 24, 22, tw::ftCurrency},
    {"DATE", 25, 15, tw::ftDate},
    {"TIME", 26, 16, tw::ftTime},
    {"DATETIME", 27, 17, tw::ftDateTime},
    {"TIMESTAMP", 28, 17, tw::ftTimeStamp},
    {"BYTES", 29, 23, tw::ftBytes},
    {"VARBYTES", 30, 24, tw::ftVarBytes},
    {"BLOB", 31, 18, tw::ftBlob},
    {"BLOB", 31, 18, tw::ftParadoxOle},
    {"BLOB", 31, 18, tw::ftTypedBinary},
    {"BLOB", 31, 18, tw::ftDBaseOle},
    {"GRAPHIC", 32, 18, tw::ftGraphic},
    {"MEMO", 33, 19, tw::ftMemo},
    {"CLOB", 33, 19, tw::ftMemo},
    {"FORMATTEDMEMO", 34, 19, tw::ftFmtMemo},
    {"WIDEMEMO", 35, 20, tw::ftMemo},
    {"WIDECLOB", 35, 20, tw::ftMemo},
}};

// Mappings; each scans TSQLFieldType from the first row and takes the first match.
uint8_t GetBaseDataType(uint8_t fieldType);                   // 0 when none
uint8_t GetFieldTypeByBaseType(uint8_t baseType);             // 0 when none
uint8_t GetFieldTypeByVCLType(tw::TFieldType vclType);        // raises 30289 when none
tw::TFieldType GetVCLTypeByFieldType(uint8_t fieldType);      // ftUnknown when none
std::string GetFieldTypeName(uint8_t fieldType);              // "Unknown" when none
std::string GetBaseDataTypeName(uint8_t baseType);            // "Unknown" when none

// Type tests (inclusive ranges).
constexpr bool IsStringType(uint8_t t) { return t >= 1 && t <= 4; }
constexpr bool IsVarStringBaseType(uint8_t t) { return t == 3 || t == 4; }
constexpr bool IsWideStringBaseType(uint8_t t) { return t == 2 || t == 4 || t == 20; }
constexpr bool IsStringOrMemoBaseType(uint8_t t) { return (t >= 1 && t <= 4) || t == 19 || t == 20; }
constexpr bool IsBLOBBaseType(uint8_t t) { return t >= 18 && t <= 20; }
constexpr bool IsNumericBaseType(uint8_t t) { return (t >= 5 && t <= 14) || t == 22; }
constexpr bool IsDateTimeBaseType(uint8_t t) { return t >= 15 && t <= 17; }
constexpr bool IsVarStringFieldType(uint8_t t) { return t == 2 || t == 4; }
constexpr bool IsWideFieldType(uint8_t t) { return t == 3 || t == 4 || t == 35; }
constexpr bool IsBytesFieldType(uint8_t t) { return t == 29 || t == 30; }
constexpr bool IsAutoincType(uint8_t t) { return t >= 12 && t <= 19; }
constexpr bool IsBLOBType(uint8_t t) { return t >= 31 && t <= 35; }
// The scalar types: 1-12 and 20-28 (not the sized autoinc types, bytes or BLOBs).
constexpr bool IsSimpleFieldType(uint8_t t) { return (t >= 1 && t <= 12) || (t >= 20 && t <= 28); }

// Bytes a value of the base data type takes in a record buffer; length counts characters for
// the string types and bytes for BYTES and VARBYTES, and is ignored by the others.
// Raises 30050 for a type outside 1-24, and 30050 too when a length is negative or makes the
// size overflow int32.
int32_t GetDataTypeSize(uint8_t baseType, int32_t length = 0);

// Copies one value into a new block of the engine's memory manager, which the caller owns.
// destination is set to nullptr first. The source is:
//   - CHAR, STRING: a const std::string* (UTF-8); its bytes up to the first zero count;
//   - WIDECHAR, WIDESTRING: a const std::u16string*; its units up to the first zero count,
//     copied as UTF-16LE;
//   - any other type: the address of the value in its stored form (GetDataTypeSize(type) bytes;
//     for EXTENDED the 10-byte x87 form, e.g. a long double on x86-64).
// A string of length 0 gives size 0 and no block; a string of n units gives
// GetDataTypeSize(type, n) bytes with the terminating zero. BYTES and VARBYTES give no block.
// Whenever no block results, size is 0 and destination nullptr (a failure before the block
// exists, such as an unknown type, is absorbed); a failure after it raises 30054.
void CopyDataToNewMemory(uint8_t baseType, const void* source, void*& destination, int32_t& size);

} // namespace vellum
