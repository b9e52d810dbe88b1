// The charset a feed's bytes are read in, and the bytes made ready for libxml2. Charsets are named
// as browsers name them: a declared or answered label goes by the label table of the WHATWG
// Encoding Standard, so "Shift_JIS" reads as windows-31J, "euc-kr" as windows-949, "gb2312" as
// gb18030 and "iso-8859-1" as windows-1252. The first of these rules that speaks decides:
//   1. a byte-order mark: UTF-8, UTF-16 or UTF-32, whatever the declaration says. Text in UTF-16
//      without a mark, or in EBCDIC, shows by its first bytes, and libxml2 reads it by them;
//   2. the XML declaration's encoding. Feeds that declare US-ASCII hold other bytes all the same:
//      they are read as UTF-8 is. A declaration of UTF-16, UTF-32, UCS-2 or UCS-4 over bytes of
//      eight bits names nothing: the first bytes decide, as a mark does;
//   3. text of ASCII alone reads alike in any charset that keeps ASCII: it is read as UTF-8, or in
//      the answer's or the stored charset where that shifts by escapes and holds them;
//   4. text that is UTF-8 and holds a character of two bytes or more is UTF-8, whatever is stored
//      or answered and however its words look: sites move to UTF-8 every day, and legacy text
//      that makes UTF-8 by chance is all but unknown. But for UTF-8 that holds a character no text
//      holds (a control character, a mark on no letter, a private or unassigned code point);
//   5. other text reads in the reading of it that scores best (reader/ReadingWeight.h), weighed
//      over a sample of its text (CharsetSample: no markup, no addresses): how likely its text is
//      as each reading reads it, plus the reading's prior, in bits, for what names it: the charset
//      stored for the feed, the answer's (servers add UTF-8 and US-ASCII to every answer: those
//      name nothing), the fallback (the charset of the feed's country, or of the program's
//      language where the country names none). A charset nothing names is one of those browsers'
//      detectors choose among, the more often met the likelier; ISO-8859-3, -10, -14, -15 and -16,
//      the Macintosh and the DOS code pages but IBM866 are read only where something names them.
//      On a tie the first named wins: the stored, the answer's, the fallback, UTF-8, then the
//      charset browsers meet most.
// The charset read in is reported by the label stored for the feed where that names the same
// reading, so that the feed keeps it.
// In a text read as UTF-8, a byte that belongs to no character is read as Windows-1252's. Text in
// another charset that keeps ASCII, those that shift by escapes included, is converted here, as
// browsers read it: a byte a single-byte charset leaves undefined is left out, and a byte that
// begins no character of a multi-byte charset reads as U+FFFD, where libxml2 would refuse the
// whole feed; the text around either reads whole.
//
// Earlier builds read some texts otherwise: by the label itself rather than the table (the
// declared, the answered and the stored one: iconv's SHIFT_JIS reads "〜" where windows-31J reads
// "～", its GB2312 "―" where gb18030 reads "—"), without the mark's or the answer's say, by the
// answer where its text was UTF-8, near the line between the old guesses either way, and in every
// charset stored for the feed before. Where such a reading can differ, it is named, so that items
// stored under it are still known.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell {

// How a feed's bytes are read.
struct FeedReading {
    // "UTF-8" (stray bytes as Windows-1252), another charset by iconv's name, or "" for the charset
    // the declaration (as iconv reads its label) or the first bytes name.
    std::string Charset;
    // The charset holds whatever the declaration says.
    bool OverDeclaration = false;
};

// A feed's text made ready for libxml2.
struct FeedBytes {
    FeedReading Reading;
    // The text to parse when it is not the feed's own: converted to UTF-8, stray bytes read as
    // Windows-1252, undefined bytes left out.
    std::optional<std::string> Changed;
    // The charset to hand libxml2 ("" to let it find the charset), and whether it is to ignore the
    // declaration.
    std::string Encoding;
    bool IgnoreDeclaration = false;
    // libxml2 reads the text as UTF-8.
    bool Utf8 = false;
    // "&", "<" and the control characters are those bytes of ASCII (not in UTF-16 or EBCDIC, nor in a
    // charset that shifts by escapes and is left to libxml2).
    bool MarkupIsAscii = true;
    // The declaration's encoding and version.
    std::string Declared;
    std::string XmlVersion;
    // The charset the text is read in: the declared label where the declaration decides, the
    // charset's name otherwise ("UTF-8", "windows-1250", "Shift_JIS"); libxml2's name for text in
    // UTF-16 it read by itself (EncodingFromDocument). A label, stored or named, is reported whole.
    std::string Reported;
    bool EncodingFromDocument = false;
    // "Line n: byte 0xNN" of the first byte read as Windows-1252; "Line n: byte 0xNN of charset" of
    // the first byte left out, and of the first read as U+FFFD; "" when there is none.
    std::string Windows1252Bytes;
    std::string LeftOut;
    std::string Replaced;
    // Readings of earlier builds that may give this text other titles.
    std::vector<FeedReading> EarlierReadings;
    // The charsets, by label, the feed's items may have been read in before: the stored one, those
    // stored before it, and for a feed stored by a build that kept no such list, the guesses of
    // the builds before (UTF-8, and windows-1250 for text that is not).
    std::vector<std::string> ReadBefore;

    std::string_view Text(std::string_view feed) const { return Changed ? std::string_view(*Changed) : feed; }
};

// What is known of a feed beside its bytes.
struct FeedCharsetHints {
    // The charset of the HTTP answer ("" for a local file, or an answer that names none).
    std::string_view HttpCharset;
    // The charset stored for the feed at its last reading, and every charset its items were read
    // in (CharsetsReadIn), blank-separated, the newest first ("" when none).
    std::string_view Stored;
    std::string_view StoredBefore;
    // The charset a text that cannot decide is read in (FallbackCharset); "" for windows-1252.
    std::string_view Fallback;
    // The country the feed's address names gave that charset (CountryCharset): then it wins a tie,
    // and what the domain tells more is told by the country's languages.
    bool FallbackOfCountry = false;
    // The languages of the feed's country (CountryLanguages): a reading in one of them is the
    // likelier.
    std::string_view CountryLanguages;
};

// The feed's bytes by the rules above.
FeedBytes ReadFeedBytes(std::string_view feed, const FeedCharsetHints& hints = {});
// The feed's bytes read as reading says.
FeedBytes ReadFeedBytesAs(std::string_view feed, const FeedReading& reading);

// The charset browsers fall back on for text that cannot tell its own: the one the top-level
// domain of the feed's address names (".cz" windows-1250, ".ru" windows-1251, ".jp" Shift_JIS),
// else the one of the program's language ("cz" windows-1250, "en" windows-1252).
std::string FallbackCharset(std::string_view address, std::string_view languageId);
// The charset of the country the top-level domain of a feed's address names ("" where it names none
// or the country's text is in the charset of the reader's language).
std::string CountryCharset(std::string_view address);
// The languages the country the top-level domain of a feed's address names writes, by their codes
// (reader/LetterPairs.h), blank-separated: "hr", "nl fr de"; "" for an address of no country.
std::string CountryLanguages(std::string_view address);

// The charset parameter of a Content-Type ("text/xml; charset=\"koi8-r\"" gives "koi8-r"); "" when
// it has none.
std::string CharsetOfContentType(std::string_view contentType);

// A charset label as browsers read it: the encoding's name and iconv's name for the converter that
// decodes it so; nothing for a label the table does not hold.
struct LabelledEncoding {
    std::string_view Name;
    std::string_view Iconv;
};
std::optional<LabelledEncoding> EncodingOfLabel(std::string_view label);
// Every label of the table, lower-cased, with its encoding.
std::vector<std::pair<std::string_view, LabelledEncoding>> LabelTable();

// Room, in bytes, for every label a reading knows a charset by: the table's longest has 19
// ("cseucpkdfmtjapanese"), the longest of iconv's names 22 ("CSISO60DANISHNORWEGIAN").
inline constexpr size_t CharsetLabelBytes = 32;

// Of the labels stored for a feed, newest first, those that name a reading its items may have been
// read in that no label before them names (ReadFeedBytes reads each as it reads the stored one):
// "cp1251" after "windows-1251" names none, nor "latin2" after "iso-8859-2", which iconv reads
// alike, while "gbk" after "gb2312" does, as iconv reads "gbk" by itself otherwise. A label that
// names no reading is kept once, compared without case.
std::vector<std::string_view> LabelsOfDistinctReadings(const std::vector<std::string_view>& labels);

} // namespace tidewell
