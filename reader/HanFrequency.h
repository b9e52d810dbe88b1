// How often running text meets each Han character, graded from the Unihan data by
// scripts/han_frequency.py (HanFrequency_tables.cpp names its source and licence).
#pragma once

#include <cstdint>
#include <span>

namespace tidewell {

// The level of a code point, 1 the most frequent:
// 1-5  Unihan's kFrequency, a rough grading of a count of traditional Chinese text; a Simplified
//      form has the level of its Traditional variant where that is more frequent, a Traditional
//      form without one of its own that of its Simplified variant, a compatibility ideograph that
//      of the unified one it stands for;
// 6    none of those, but common in China's general standard list (its first 3500), a Joyo or
//      Jinmeiyo kanji or a Korean education hanja;
// 0    any other code point, beyond the Basic Multilingual Plane too.
// Unihan gives no counts, so the share of running text each level covers is not known here;
// HanFrequencyLevelSize says how many characters share it. Constant data: thread-safe.
int HanFrequency(char32_t cp);

// How many code points have the level (1-6); 0 for any other argument.
int HanFrequencyLevelSize(int level);

// The generated table: the levels of First..Last, two a byte, the lower code point in the low
// nibble.
struct HanFrequencyBlock {
    char32_t First;
    char32_t Last;
    const uint8_t* Levels;
};
std::span<const HanFrequencyBlock> HanFrequencyBlocks();

} // namespace tidewell
