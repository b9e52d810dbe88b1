// How well a reading of bytes reads as written text: the one measure by which the readings of a
// text that names no charset are weighed against each other, whichever charset each comes from.
//
// Only characters past ASCII tell, since ASCII reads alike in every charset a feed is read in:
// - a word whose letters are of one script, whose case runs as words have it (all small, a
//   capital first, all capitals, and a capital inside followed by small letters, as in "iPhone" or
//   "МегаФон"), whose marks stand on letters and whose signs stand beside it rather than inside
//   it ("™" after it, "€" or "°" before it), counts one for each letter past ASCII;
// - a word that breaks one of those rules counts three against for each character past ASCII in
//   it: "Ã¨", "wygra³", "мОСКВА", "дл¤";
// - a character no text holds (a control character, one left undefined or not decoded, a private
//   or unassigned one) counts three against;
// - the letters of a script with alphabets of its own (Latin, Cyrillic) are set beside the
//   alphabets of the languages written in it: each letter past ASCII that the best fitting
//   language lacks counts three against ("Pøijïte" mixes Danish and French letters, "Přijďte" is
//   Czech throughout);
// - a letter past ASCII standing alone counts only where some language writes it as a word ("à",
//   "å", "ő"): "Ã" alone tells nothing.
#pragma once

#include <string_view>

namespace tidewell {

struct ReadingWeight {
    int Score = 0;
    int Letters = 0;  // letters past ASCII seen, in words that read and words that do not
    int Broken = 0;   // characters no text holds, each three against in the score
    int Against = 0;  // characters counted against the text: those, and those of words no text writes
    int Script = -1;  // ICU's code of the script most of those letters are of; -1 for none
};

// The weight of a text in UTF-8 (a reading already converted; bytes that are no UTF-8 count as
// characters no text holds).
ReadingWeight WeighReading(std::string_view utf8);

} // namespace tidewell
