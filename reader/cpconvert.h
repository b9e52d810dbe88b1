// Czech and Slovak accented letters between eight single-byte code pages, with Windows-1250 as
// the hub: a byte of 128 or above goes back to Windows-1250 through its code page's backward
// row, then forward through the target's row. Only the letters listed in cpconvert.cpp move;
// every other byte stays as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tidewell {

inline constexpr uint8_t CodePageAscii = 1;  // accented letters become their base letters
inline constexpr uint8_t CodePageWindows1250 = 2;
inline constexpr uint8_t CodePageLatin1 = 3;
inline constexpr uint8_t CodePageLatin2 = 4;
inline constexpr uint8_t CodePageKamenicky = 5;
inline constexpr uint8_t CodePageKoi8Cs = 6;
inline constexpr uint8_t CodePageCp852 = 7;
inline constexpr uint8_t CodePageMacCentralEurope = 8;

// The single-byte text from one code page to another; unchanged when either is outside 1 to 8
// or they are equal.
std::string ConvertCodePage(std::string_view text, uint8_t from, uint8_t to);

// Bytes of the UTF-8 sequence that starts at pos (below the text's size): 1 for a byte that starts
// none, so stepping by it never splits a character and never stalls.
size_t SequenceLength(std::string_view text, size_t pos);

// UTF-8 text as Windows-1250 bytes; "?" for each character it has not (and for bad bytes).
std::string Utf8ToWindows1250(std::string_view text);

} // namespace tidewell
