// Stateless helpers shared by the value type, the expression evaluator and the datasets:
// stored date/time forms, LIKE matching, string byte lengths and the BLOB text codecs.
// Everything here may be called from any thread.
#pragma once

#include "platform/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vellum {

using tw::TDateTime;

// Day number of 1899-12-30 (TDateTime 0); 0001-01-01 is day 1.
constexpr int32_t DateDeltaDays = tw::DateDelta;
constexpr int32_t MillisecondsPerDay = tw::MSecsPerDay;

// Stored form of a DATETIME: the day number, then the milliseconds since midnight
// (8 bytes, both int32 little-endian, day first).
struct TVellumTimeStamp {
    int32_t Date = 0;
    int32_t Time = 0;
    friend bool operator==(const TVellumTimeStamp&, const TVellumTimeStamp&) = default;
};

// Day numbers and milliseconds are the platform's (platform/DateTime.h).
using tw::DateToDays;
using tw::DaysToDate;
using tw::MillisecondsToTime;
using tw::TimeToMilliseconds;
TDateTime DateTimeFromTimeStamp(const TVellumTimeStamp& stamp);
void DateTimeToTimeStampPair(TDateTime value, TVellumTimeStamp& stamp);

// SQL LIKE: "%" matches any run of characters, "_" exactly one, every other pattern character
// must equal the text character under the collation (with case ignored when asked). Text and
// pattern end at their first zero, as in a record buffer. The ANSI form steps by UTF-8
// characters, the wide form by UTF-16 code units. Runs in time proportional to text length x
// pattern length at worst.
//
// With an escape (LIKE ... ESCAPE): the escape, one character, makes the "%", "_" or escape after
// it a character compared like any other. An escape of another length raises
// ErrLikeEscapeCharacter; an escape before anything else, or at the pattern's end, raises
// ErrLikeEscapeSequence, found anywhere in the pattern.
bool MatchLikePattern(std::string_view text, std::string_view pattern, bool ignoreCase);
bool MatchLikePattern(std::string_view text, std::string_view pattern, bool ignoreCase, std::string_view escape);
bool MatchLikePatternW(std::u16string_view text, std::u16string_view pattern, bool ignoreCase);
bool MatchLikePatternW(std::u16string_view text, std::u16string_view pattern, bool ignoreCase,
                       std::u16string_view escape);
inline constexpr int32_t ErrLikeEscapeCharacter = 30122;
inline constexpr int32_t ErrLikeEscapeSequence = 30125;

// Bytes before the terminating zero of a string value of the given field type: for the wide
// field types (WideChar, WideVarchar, WideMemo) the UTF-16 text counts 2 bytes per code unit;
// otherwise the bytes before the first zero byte. nil gives 0.
int32_t StringByteLength(const void* str, uint8_t fieldType);

// MIME Base64 text (RFC 2045 alphabet, "=" fill) of the bytes, on one line.
std::string BinaryToFormattedText(const void* bytes, int64_t length);
// Hexadecimal text -> a new memory-manager block of exactly the decoded length, owned by the
// caller (its size by GetMemSize); nil when nothing decodes. Blanks and line breaks are
// skipped; decoding stops at any other non-hex character; an odd last digit is dropped.
void* HexTextToBinary(std::string_view text);
// MIME Base64 text -> a new block as above, nil when nothing decodes. Characters outside the
// alphabet (line breaks, blanks) are skipped; decoding stops at the first "=".
void* MIME64TextToBinary(std::string_view text);

} // namespace vellum
