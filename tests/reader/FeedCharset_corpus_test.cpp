// How feeds that name no charset read, over text nobody here wrote: the translated messages of
// fixtures/charsets/translated-messages.txt (scripts/translated_messages.py), each language's
// written in each of its legacy charsets and in UTF-8, and English feeds in windows-1252 with the
// signs English text writes past ASCII. Each feed is parsed as the workers parse it, under the
// conditions a feed meets at its first and later checks; the check prints how many feeds read back
// exactly as written, and with TIDEWELL_CORPUS_VERBOSE=1 each feed read otherwise.
//
// It uses only what builds from before the program's fallback charset have too, so that the same
// source measures them: the fallback is set only where the parser has it.
#include "reader/FeedCharset.h"
#include "reader/usuperxml.h"
#include "tests/support/CharsetCorpus.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iconv.h>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {
namespace {

using test_support::Converted;

struct Item {
    std::string Title;
    std::string Description;  // "" in a one-title feed
};

struct Language {
    std::string Code;
    std::string Name;
    std::vector<std::string> Charsets;  // iconv's names
    std::string Domain;                 // "-" for none
    std::vector<Item> Items;            // the six-item feeds' items, in order
    std::vector<std::string> Titles;    // one title each
};

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t at; (at = line.find(" | ", from)) != std::string::npos; from = at + 3)
        fields.push_back(line.substr(from, at - from));
    fields.push_back(line.substr(from));
    return fields;
}

std::vector<Language> ReadCorpus(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<Language> languages;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = Fields(line);
        if (f[0] == "language" && f.size() == 5) {
            Language language{f[1], f[2], {}, f[4], {}, {}};
            std::istringstream charsets(f[3]);
            for (std::string charset; charsets >> charset;) language.Charsets.push_back(charset);
            languages.push_back(std::move(language));
        } else if (f[0] == "item" && f.size() == 3 && !languages.empty()) {
            languages.back().Items.push_back({f[1], f[2]});
        } else if (f[0] == "title" && f.size() == 2 && !languages.empty()) {
            languages.back().Titles.push_back(f[1]);
        } else {
            throw std::runtime_error("corpus line not understood: " + line);
        }
    }
    return languages;
}

// The label a feed's stored charset has: the name the parser reports for text read in it.
std::string LabelOf(const std::string& iconvName)
{
    static constexpr std::pair<std::string_view, std::string_view> Labels[] = {
        {"MAC-CYRILLIC", "x-mac-cyrillic"}, {"SHIFT_JIS", "Shift_JIS"}, {"BIG5", "Big5"},
    };
    for (const auto& [name, label] : Labels)
        if (iconvName == name) return std::string(label);
    if (iconvName.starts_with("WINDOWS-")) return "windows-" + iconvName.substr(8);
    return iconvName;
}

std::string Escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// A feed that names no charset, in UTF-8.
std::string FeedXml(const std::vector<Item>& items, const std::string& path)
{
    std::string feed = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>World news</title>"
                       "<link>https://news.com/</link><description>News of the day</description>\n";
    for (size_t n = 0; n < items.size(); ++n) {
        const std::string link = "https://news.com/" + path + "/" + std::to_string(n + 1);
        feed += "<item><title>" + Escaped(items[n].Title) + "</title><link>" + link + "</link><guid>" + link +
                "#item</guid>";
        if (!items[n].Description.empty()) feed += "<description>" + Escaped(items[n].Description) + "</description>";
        feed += "</item>\n";
    }
    return feed + "</channel></rss>\n";
}

// The program's fallback charset, where the parser has one. Templates, so that a parser without
// it never looks the function up.
template <class Parser, class Text>
void SetFallback(Parser& parser, const Text& address)
{
    if constexpr (requires { parser.KnowAddress(address, "en"); })
        parser.KnowAddress(address, "en");
    else if constexpr (requires { parser.Fallback; })
        parser.Fallback = FallbackCharset(address, std::string_view("en"));
}

// What one parse read: whether every title and description came back as written, the charset
// it reports, and the first field that differs.
struct Read {
    bool Parsed = false;
    bool Right = false;
    std::string Encoding;
    std::string Wrong;
};

Read Parse(TXMLp& parser, const std::string& bytes, const std::vector<Item>& items, const std::string& stored,
           const std::string& address)
{
    parser.Reset();
    SetFallback(parser, address);
    parser.ParseString(bytes, "application/rss+xml", stored);
    Read read;
    read.Encoding = parser.Encoding;
    read.Parsed = parser.ParsedOk && parser.ItemCount == static_cast<int>(items.size());
    if (!read.Parsed) {
        read.Wrong = "parse: error " + std::to_string(parser.ErrorCode) + " " + parser.ErrorText + ", " +
                     std::to_string(parser.ItemCount) + " items";
        return read;
    }
    for (size_t i = 0; i < items.size() && read.Wrong.empty(); ++i) {
        if (parser.ItemTitle[i] != items[i].Title)
            read.Wrong = "\"" + parser.ItemTitle[i] + "\" for \"" + items[i].Title + "\"";
        else if (parser.ItemDescription[i] != items[i].Description)
            read.Wrong = "description \"" + parser.ItemDescription[i] + "\" for \"" + items[i].Description + "\"";
    }
    read.Right = read.Wrong.empty();
    return read;
}

// Signs past ASCII where English text writes them; "{}" stands for the message.
constexpr std::string_view Signs[] = {
    "{} \u00a9 2009",         // © before a year
    "Acme\u00ae {}",          // ® after a name
    "Tidemark\u2122: {}",     // ™ after a name
    "{} at 21\u00b0C",        // ° after a number
    "{} for \u00a340",        // £ € ¥ before a number
    "{} from \u20ac25",       //
    "{} for \u00a5500",       //
    "{} for 99\u00a2",        // ¢ after it, as English writes cents
    "{} (\u00b10.5 mm)",      // ±
    "{} under \u00a7 12",     // §
    "{} in 20 \u00b5s",       // µ
    "{} of 40 m\u00b2",       // ² ³
    "{} of 2 m\u00b3",        //
    "{} in 1\u00bd hours",    // ½ ¼ ¾ after or before a number
    "{} for \u00bc of the price",
    "{} at \u00be size",      //
    "{} at 1920\u00d71080",   // ×
    "\u00ab{}\u00bb",         // « »
    "\u2018{}\u2019",         // ‘ ’
    "What\u2019s new: {}",    // ’ as an apostrophe
    "\u201c{}\u201d",         // “ ”
    "{}, 2010\u20132014",     // – in a range
    "{} \u2014 and more",     // — between clauses
    "{}\u2026",               // …
    "{} \u2022 Video",        // • between parts
    "\u00b6 {}",              // ¶ before a paragraph
    "\u00a1Hola! {}",         // ¡ ¿ in Spanish words
    "{}, \u00bfverdad?",      //
    "{}\u2020",               // † after a word, for a note
    "{} (3\u2030)",           // ‰ after a number
    "{} \u00b7 Audio",        // · between parts
    "Caf\u00e9 review: {}",   // letters of borrowed words
    "{} at the pi\u00f1ata",  //
    "{} (na\u00efve)",        //
    "{} at \u0192/2.8",       // ƒ before an aperture
    "{} \u00e0 la carte",     //
};

std::string Signed(std::string_view form, const std::string& text)
{
    std::string out(form);
    return out.replace(out.find("{}"), 2, text);
}

enum Reading {
    NothingStored,
    CountryFallback,
    RightCharsetStored,
    Utf8NothingStored,
    Utf8LegacyStored,
    EnglishSigns,
    EnglishNextCheck,
    EnglishUtf8Stored,
    Readings
};
constexpr std::array<std::string_view, Readings> ReadingNames = {
    "1 nothing stored, English program",
    "2 the country's fallback",
    "3 the right charset stored",
    "4 UTF-8, nothing stored",
    "5 UTF-8, the legacy charset stored",
    "6 English signs in windows-1252",
    "7 their next check, a second sign",
    "8 English signs in UTF-8, windows-1252 stored",
};

class Tally {
public:
    explicit Tally(bool verbose) : verbose_(verbose) {}

    // Counts one feed; a feed that does not parse is a failure of the test.
    void Count(Reading reading, bool oneTitle, const Read& read, const std::string& language,
               const std::string& charset)
    {
        Counts& counts = counts_[reading][oneTitle];
        ++counts.Total;
        if (read.Right) ++counts.Right;
        const std::string what = language + " in " + charset + ", reading " + std::string(ReadingNames[reading]) +
                                 (oneTitle ? ", one title" : ", six items") + ": read as " + read.Encoding + ", " +
                                 read.Wrong;
        if (!read.Parsed) ADD_FAILURE() << what;
        else if (!read.Right && verbose_) std::printf("wrong: %s\n", what.c_str());
    }

    void Print() const
    {
        std::printf("%-48s %15s %15s\n", "reading", "six items", "one title");
        for (int r = 0; r < Readings; ++r) {
            std::printf("%-48s", std::string(ReadingNames[r]).c_str());
            for (const Counts& counts : counts_[r]) {
                const std::string cell = std::to_string(counts.Right) + "/" + std::to_string(counts.Total);
                std::printf(" %15s", cell.c_str());
            }
            std::printf("\n");
        }
    }

    int Right(Reading reading, bool oneTitle) const { return counts_[reading][oneTitle].Right; }
    int Total(Reading reading, bool oneTitle) const { return counts_[reading][oneTitle].Total; }

private:
    struct Counts {
        int Right = 0;
        int Total = 0;
    };
    bool verbose_;
    std::array<std::array<Counts, 2>, Readings> counts_{};
};

// The six-item feeds and the one-title feeds of a language, in UTF-8, with their paths.
struct Feeds {
    std::vector<std::vector<Item>> Items;
    std::vector<std::string> Paths;
    std::vector<bool> OneTitle;
};

Feeds FeedsOf(const Language& language)
{
    Feeds feeds;
    for (size_t first = 0; first + 6 <= language.Items.size(); first += 6) {
        feeds.Items.emplace_back(language.Items.begin() + first, language.Items.begin() + first + 6);
        feeds.Paths.push_back(language.Code + "/feed-" + std::to_string(first / 6 + 1));
        feeds.OneTitle.push_back(false);
    }
    for (size_t n = 0; n < language.Titles.size(); ++n) {
        feeds.Items.push_back({{language.Titles[n], ""}});
        feeds.Paths.push_back(language.Code + "/title-" + std::to_string(n + 1));
        feeds.OneTitle.push_back(true);
    }
    return feeds;
}

void ReadLanguage(const Language& language, TXMLp& parser, Tally& tally)
{
    const std::string english = "https://news.com/feed";
    const std::string country = "https://news." + language.Domain + "/feed";
    const Feeds feeds = FeedsOf(language);
    for (size_t f = 0; f < feeds.Items.size(); ++f) {
        const std::string utf8 = FeedXml(feeds.Items[f], feeds.Paths[f]);
        const bool one = feeds.OneTitle[f];
        for (const std::string& charset : language.Charsets) {
            const std::optional<std::string> bytes = Converted(utf8, "UTF-8", charset);
            ASSERT_TRUE(bytes) << language.Name << " does not go into " << charset;
            const std::string label = LabelOf(charset);
            tally.Count(NothingStored, one, Parse(parser, *bytes, feeds.Items[f], "", english), language.Name, charset);
            if (language.Domain != "-")
                tally.Count(CountryFallback, one, Parse(parser, *bytes, feeds.Items[f], "", country), language.Name,
                            charset);
            tally.Count(RightCharsetStored, one, Parse(parser, *bytes, feeds.Items[f], label, english), language.Name,
                        charset);
            tally.Count(Utf8LegacyStored, one, Parse(parser, utf8, feeds.Items[f], label, english), language.Name,
                        "UTF-8 (" + label + " stored)");
        }
        tally.Count(Utf8NothingStored, one, Parse(parser, utf8, feeds.Items[f], "", english), language.Name, "UTF-8");
    }
}

// English feeds, each with one sign: six items and one title, at their first check, at the next
// with a second sign, and in UTF-8.
void ReadEnglish(const Language& english, TXMLp& parser, Tally& tally)
{
    ASSERT_FALSE(english.Items.empty() || english.Titles.empty()) << "English has no messages";
    const std::string address = "https://news.com/feed";
    for (size_t s = 0; s < std::size(Signs); ++s) {
        const std::string_view next = Signs[(s + 1) % std::size(Signs)];
        std::vector<Item> items;
        for (size_t n = 0; n < 6; ++n) items.push_back(english.Items[(s * 6 + n) % english.Items.size()]);
        std::vector<Item> later = items;
        items[s % 6].Title = Signed(Signs[s], items[s % 6].Title);
        later[s % 6].Title = items[s % 6].Title;
        later[(s + 3) % 6].Description = Signed(next, later[(s + 3) % 6].Description);
        const std::string title = Signed(Signs[s], english.Titles[s % english.Titles.size()]);
        const std::vector<std::vector<Item>> firsts = {items, {{title, ""}}};
        const std::vector<std::vector<Item>> seconds = {later, {{Signed(next, title), ""}}};
        for (size_t one = 0; one < 2; ++one) {
            const std::string path = "en/sign-" + std::to_string(s + 1) + (one ? "-title" : "");
            const std::string utf8 = FeedXml(firsts[one], path);
            const std::optional<std::string> bytes = Converted(utf8, "UTF-8", "WINDOWS-1252");
            const std::optional<std::string> nextBytes =
                Converted(FeedXml(seconds[one], path), "UTF-8", "WINDOWS-1252");
            ASSERT_TRUE(bytes && nextBytes) << Signs[s] << " does not go into windows-1252";
            const std::string sign = "English, sign " + std::to_string(s + 1);
            const Read first = Parse(parser, *bytes, firsts[one], "", address);
            tally.Count(EnglishSigns, one, first, sign, "WINDOWS-1252");
            tally.Count(EnglishNextCheck, one, Parse(parser, *nextBytes, seconds[one], first.Encoding, address), sign,
                        "WINDOWS-1252 (" + first.Encoding + " stored)");
            tally.Count(EnglishUtf8Stored, one, Parse(parser, utf8, firsts[one], "windows-1252", address), sign,
                        "UTF-8 (windows-1252 stored)");
        }
    }
}

TEST(TranslatedMessages, FeedsOfEveryLanguageParseInEachOfItsCharsetsAndTheirReadingsAreCounted)
{
    const std::vector<Language> languages = ReadCorpus(TIDEWELL_FIXTURES "/charsets/translated-messages.txt");
    const char* verbose = std::getenv("TIDEWELL_CORPUS_VERBOSE");
    Tally tally(verbose && std::string_view(verbose) == "1");
    TXMLp parser;
    size_t count = 0;
    for (const Language& language : languages) {
        if (language.Code == "en") {
            ReadEnglish(language, parser, tally);
        } else {
            ++count;
            ReadLanguage(language, parser, tally);
        }
    }
    EXPECT_GE(count, 35u);
    tally.Print();

    // What the build of commit 84d701d, before the weighing by letter pairs, read right of this
    // fixture, six-item feeds and one-title feeds: no reading reads fewer.
    constexpr std::array<std::array<int, 2>, Readings> before = {
        {{218, 534}, {215, 532}, {237, 625}, {156, 416}, {237, 628}, {32, 32}, {35, 35}, {33, 33}}};
    for (int r = 0; r < Readings; ++r)
        for (const bool one : {false, true})
            EXPECT_GE(tally.Right(Reading(r), one), before[r][one]) << ReadingNames[r] << (one ? ", one title" : "");
    // A stored charset that reads the text, UTF-8, and English with its signs read whole.
    for (const Reading r : {RightCharsetStored, Utf8NothingStored, Utf8LegacyStored, EnglishSigns, EnglishNextCheck,
                            EnglishUtf8Stored})
        for (const bool one : {false, true})
            EXPECT_EQ(tally.Right(r, one), tally.Total(r, one)) << ReadingNames[r] << (one ? ", one title" : "");
    // A title alone reads right but for one in twenty with nothing to go by, and always where the
    // feed's country names its charset.
    EXPECT_GE(tally.Right(NothingStored, true) * 100, tally.Total(NothingStored, true) * 95);
    EXPECT_EQ(tally.Right(CountryFallback, true), tally.Total(CountryFallback, true));
}

} // namespace
} // namespace tidewell
