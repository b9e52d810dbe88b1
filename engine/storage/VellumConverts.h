// Raw values of the engine's base data types: the type two operands meet in, the conversion of a
// value between any two base data types, and the ordering of two raw values with NULLs.
//
// A raw value is a pointer to the stored form of a base data type (little-endian numbers,
// zero-terminated strings). Sizes passed as -1 mean "unknown": strings are then read up to their
// terminator; a known size bounds every read.
#pragma once

#include "platform/TextConvert.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace vellum {

// The day number that stands for "no date": a DATE holding it, or a DATETIME whose day part holds
// it, has no date part.
inline constexpr int32_t NullDateDays = std::numeric_limits<int32_t>::min();

// Result codes of CompareData and TVellumVariant::Compare.
inline constexpr uint8_t crEqual = 0;
inline constexpr uint8_t crLess = 1;        // the first is less
inline constexpr uint8_t crGreater = 2;     // the first is greater
inline constexpr uint8_t crFirstNull = 3;   // only the first is NULL
inline constexpr uint8_t crSecondNull = 4;  // only the second is NULL
inline constexpr uint8_t crBothNull = 5;

// The base data type in which a and b meet (0 when they do not). Symmetric except for a string type
// met with MEMO or WIDEMEMO.
uint8_t GetCommonDataType(uint8_t a, uint8_t b);
// The field type two field types meet in: a when its base type is the common one, else b when its
// base type is, else the first field type of the common base type.
uint8_t GetCommonFieldType(uint8_t a, uint8_t b);

// Converts a raw value into a new block of the memory manager holding it in targetType; the caller
// owns the block. sourceSize bounds the read (-1: strings up to their terminator, fixed types by
// their width). Raises 30051 when converting fails (bad text, out of range), 30052 when the pair
// cannot be converted or gives no data (an empty text).
void* ConvertData(const void* source, uint8_t sourceType, uint8_t targetType, int32_t& targetSize,
                  int32_t sourceSize = -1);
void* ConvertData(const void* source, uint8_t sourceType, uint8_t targetType);

// Orders two raw values. Returns crEqual, crLess, crGreater, or one of the NULL codes. length: the
// number of characters of two strings to compare (-1: whole strings). size1/size2 bound the reads
// as for ConvertData. Raises 30044 when the types have no common type, 30140 when a value flagged
// present has no data, 30047 for types that cannot be ordered (BLOB, MEMO, WIDEMEMO, bytes).
uint8_t CompareData(const void* value1, const void* value2, uint8_t type1, uint8_t type2,
                    bool isNull1, bool isNull2, int32_t length, bool ignoreCase,
                    int32_t size1 = -1, int32_t size2 = -1);
// CompareData mapped to -1, 0, 1: NULL sorts before every value and two NULLs are equal.
int CompareDataResult(const void* value1, const void* value2, uint8_t type1, uint8_t type2,
                      bool isNull1, bool isNull2, int32_t length, bool ignoreCase,
                      int32_t size1 = -1, int32_t size2 = -1);

// True when two texts are certainly unequal under the collation in use (case ignored or not),
// known without asking the collator: different texts of printable ASCII where the collation keeps
// such texts apart as the root collation does. False says nothing.
bool TextsDiffer(std::string_view a, std::string_view b, bool ignoreCase);
// TextsDiffer for two present values as CompareData compares them whole; false for types other
// than CHAR and STRING and for empty texts.
bool TextValuesDiffer(const void* value1, const void* value2, uint8_t type1, uint8_t type2, int32_t size1,
                      int32_t size2, bool ignoreCase);

// Orders two present values of one base type, whole strings: -1, 0 or 1, as CompareDataResult
// would. The index keys' comparison.
int CompareSameTypeValues(const void* value1, const void* value2, uint8_t type, bool ignoreCase,
                          int32_t size1 = -1, int32_t size2 = -1);

// Width of a fixed-size base type's stored form in a value (1 to 10 bytes); 0 for the string,
// BLOB and bytes types and for numbers outside 1-24.
int32_t ValueDataSize(uint8_t type);

// The stored form of an integer type (SIGNEDINT8 to UNSIGNEDINT32) read as a 64-bit number; 0
// for any other type.
int64_t LoadStoredInteger(const void* p, uint8_t type);
// Stores v, already within the type's range, in the stored form of the integer type; nothing for
// any other type.
void StoreStoredInteger(void* p, uint8_t type, int64_t v);

// EXTENDED values are x87 80-bit numbers in 10 bytes (64-bit mantissa with its integer bit,
// 15-bit exponent, sign), whatever long double is on the machine.
long double ExtendedToLongDouble(const void* tenBytes);
void LongDoubleToExtended(long double value, void* tenBytes);

// Number, boolean and UTF texts are the platform's (platform/TextConvert.h).
using tw::AnsiToWide;
using tw::BoolToStr;
using tw::CurrToStr;
using tw::FloatToCurr;
using tw::FloatToStr;
using tw::StrToCurr;
using tw::StrToFloat;
using tw::StrToInt;
using tw::StrToInt64;
using tw::WideToAnsi;

} // namespace vellum
