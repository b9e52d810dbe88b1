// Letter pairs of the languages written in legacy charsets, counted over the word forms of
// spelling dictionaries and word lists of real text by scripts/letter_pairs.py
// (LetterPairs_tables.cpp names each source and its licence).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tidewell {

struct LetterPairLanguage {
    std::string_view Code;               // ISO 639-1 where there is one: "cs", "sr-Latn"
    std::string_view Name;               // "Czech"
    int Script;                          // ICU's UScriptCode of its letters (USCRIPT_LATIN, ...)
    std::u32string_view Letters;         // its small letters, in code point order
    std::u32string_view OneLetterWords;  // small letters that are words by themselves
    // Counts on one scale: 0 for none, else 1 + floor(2 * log2(count)), at most 255.
    // Pairs[first * (N + 1) + second], N = Letters.size(); index 0 is the edge of a word, index
    // i > 0 the letter Letters[i - 1]. Pairs[0] (edge, edge) holds the number of word forms.
    const uint8_t* Pairs;
    const uint8_t* LetterCounts;  // [0] the word forms, [i] the letter Letters[i - 1]
    // The index of a small letter in this language (1..N), or 0 when it is not one of its letters.
    int IndexOf(char32_t letter) const;
};

// Every language, by code.
std::span<const LetterPairLanguage> LetterPairLanguages();

} // namespace tidewell
