// The engine's SQL reserved words. A word's index in the table is its id throughout the SQL
// layer: parsers compare tokens against these numbers, so the order never changes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellum {

// Number of words in the table (ids 0..264).
inline constexpr int32_t ReservedWordCount = 265;
// In a token: no reserved word. As the argument of IsReservedWord: any reserved word.
inline constexpr uint16_t NoReservedWord = 265;

// The table itself, upper case, indexed by id.
extern const std::array<std::string_view, ReservedWordCount> SQLReservedWords;

// The text of word id (0..264); any other id raises tw::ERangeError.
std::string GetReservedWord(int32_t id);

// The id of the word spelled by text in any letter case, or -1 when it is none.
// Id 0 (ABSOLUTE) is found here; the lexer does not treat it as a keyword.
int32_t LookupReservedWord(std::string_view text);

} // namespace vellum
