// How well a reading of bytes reads as written text: the one measure by which the readings of a
// text that names no charset are weighed against each other, whichever charset each comes from.
//
// Only characters past ASCII tell for a reading, since ASCII reads alike in every charset a feed is
// read in, but the words of ASCII tell the text's language:
// - the words of a script that languages with tables of letter pairs write (reader/LetterPairs.h:
//   Latin, Cyrillic, Greek, Hebrew, Arabic, Thai) are read in the text's language: the one all its
//   words are likeliest in, the feed's country's the likelier, in Latin text the one that writes
//   most of its words of two letters past ASCII or more. Each pair of letters, or of a letter and
//   the edge of a word, that holds a letter past ASCII counts from -1 to 3 by how often the
//   language writes it, its other pairs half that. A word with a pair the language never writes,
//   or a letter it lacks ("Veèerník", "Pøijïte"), counts three against for each letter past
//   ASCII, unless another language writes it: then it is a foreign word and counts nothing;
// - a word whose letters are not of one script, whose case does not run as words have it (all
//   small, a capital first, all capitals, one capital inside followed by small letters, as in
//   "iPhone" or "МегаФон"), whose marks stand on no letter or whose signs stand inside it rather
//   than beside it ("™" after it, "€" or "°" before it) counts three against for each character
//   past ASCII in it: "Ã¨", "wygra³", "мОСКВА", "дл¤"; so does a mark of punctuation between two
//   letters ("u¿ytkownika"), a closing quote opening a word, degrees before a number;
// - a character no text holds (a control character, one left undefined or not decoded, a private
//   or unassigned one) counts three against;
// - what a sign read as a letter makes tells nothing: a letter beside a digit ("€49" read as
//   "А49"), a letter alone that the text's language does not write as a word; a letter alone amid
//   the words of another script ("©" read as "й" amid English) counts against;
// - the characters of other scripts (Han, kana, Hangul) count two each in a word that reads.
#pragma once

#include <span>
#include <string_view>

namespace tidewell {

struct ReadingWeight {
    int Score = 0;
    int Letters = 0;    // letters past ASCII seen, in words that read and words that do not
    int Broken = 0;     // characters no text holds, each three against in the score
    int Against = 0;    // characters counted against the text: those, and those of words no text writes
    int Words = 0;      // words with letters past ASCII
    int Misshapen = 0;  // of those, words broken by their case, signs, scripts or marks
    int OddWords = 0;   // of those, words no language writes: the broken ones, and those of pairs none writes
    int Foreign = 0;    // words the text's language does not write but another does
    // Words broken or with a letter the text's language lacks, foreign or odd: what letters read
    // in another charset make, where a word of the language's own letters may be a name.
    int AlienWords = 0;
    int Script = -1;    // ICU's code of the script most letters past ASCII are of; -1 for none
    bool Clean = true;  // nothing counted against it; foreign words may be
    std::string_view Language;  // the code of the text's language, of its main script; "" for none
};

// The weight of a text in UTF-8 (a reading already converted; bytes that are no UTF-8 count as
// characters no text holds). Its words are the likelier in the languages given (codes of
// reader/LetterPairs.h): those of the country the text comes from.
ReadingWeight WeighReading(std::string_view utf8, std::span<const std::string_view> likelier = {});

} // namespace tidewell
