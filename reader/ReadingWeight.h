// The readings of a text that names no charset, weighed by one score each: how likely the text
// is, in bits, as each reading reads its bytes, plus the reading's prior. The likeliest wins.
//
// The score is the log-likelihood of the text's characters past ASCII and of the words that hold
// them, by a simple model of written text (ASCII reads alike in every reading, so it adds the
// same to each, but its words tell the text's language):
// - words of the alphabets with tables of letter pairs (reader/LetterPairs.h: Latin, Cyrillic,
//   Greek, Hebrew, Arabic, Thai) by how their language pairs their letters, each script's words in
//   the language likeliest for them all; a word another language writes better counts as a
//   foreign word, at a cost. The words of ASCII alone count towards the language only;
// - Chinese, Japanese and Korean characters by their class (kana, Hangul, signs, the rows hardly
//   any text holds), Han ones by how often text meets them (reader/HanFrequency.h), and by their
//   spacing; a text of them is in that language, as likely as any other language's text;
// - a sign or a mark of punctuation past ASCII at a stated cost, more where no text puts it
//   (between two letters, glued to a word it does not go with), more again for box drawing and
//   the like; bytes past ASCII are letters far more often than signs;
// - a character no text holds (a control character, a byte no character begins, one left
//   undefined, a private or unassigned code point, a mark on no letter) at a cost that drops the
//   reading unless every reading has one;
// - a word whose case runs as no word's does, that mixes scripts, or glues a letter past ASCII to
//   a digit, at a cost each.
// Each constant states its reason beside it in ReadingWeight.cpp. The readings are read best bound
// first, run by run, and set aside once what they have read and the most the rest can count
// cannot beat the best one weighed: the choice costs about what a parse of the feed costs.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tidewell {

// How a reading decodes bytes past ASCII.
struct ReadingDecoder {
    enum class Kind : unsigned char {
        SingleByte,  // each byte past ASCII alone: Table
        Utf8,        // UTF-8, bytes of no character read as Windows-1252's
        Gbk,         // gb18030 and GBK
        Big5,        // Big5 and Big5-HKSCS
        ShiftJis,    // Shift_JIS and windows-31J
        EucJp,
        EucKr,       // EUC-KR and windows-949
        Converted,   // any other: Convert
    };
    Kind Type = Kind::SingleByte;
    // Of a single-byte charset: the character of each byte from 0x80, 0 where it leaves the byte
    // undefined.
    std::array<char32_t, 128> Table{};
    // Of any other charset: a run of its bytes as characters, U+FFFD for a byte of none.
    std::function<void(std::string_view, std::u32string&)> Convert;
};

class ReadingWeigher {
public:
    // sample: the bytes to weigh (CharsetSample); likelier: codes of the languages of the feed's
    // country (reader/LetterPairs.h), whose text is the likelier.
    explicit ReadingWeigher(std::string_view sample, std::span<const std::string_view> likelier = {});
    ~ReadingWeigher();
    ReadingWeigher(const ReadingWeigher&) = delete;
    ReadingWeigher& operator=(const ReadingWeigher&) = delete;

    // Adds a reading with its prior, in bits; its index, in the order added. The weigher reads by
    // the decoder, which must outlive it.
    size_t Add(const ReadingDecoder& decoder, double prior);
    // The reading of the highest score; of equal ones, the one added first. Nothing when no
    // reading was added.
    std::optional<size_t> Best();
    // A reading's score, its prior included.
    double Score(size_t reading);
    // The language the reading's words of its main script read in ("" where they tell none).
    std::string_view Language(size_t reading);
    // Characters no text holds in the reading.
    int Broken(size_t reading);
    // Whether the reading holds no such character and no word that text does not write so: whose
    // case turns at a letter past ASCII, that holds letters of two scripts, or a sign or a mark
    // inside it where no word puts one.
    bool ReadsEveryWord(size_t reading);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The score of a text already in UTF-8, as a reading of it: what the tests and the fuzz target
// weigh. Bytes that are no UTF-8 count as characters no text holds.
struct TextWeight {
    double Score = 0;
    int Broken = 0;
    std::string_view Language;
};
TextWeight WeighText(std::string_view utf8, std::span<const std::string_view> likelier = {});

} // namespace tidewell
