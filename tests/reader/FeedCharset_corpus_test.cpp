// How feeds that name no charset read, over text nobody here wrote, of two kinds: the translated
// messages of fixtures/charsets/translated-messages.txt (scripts/translated_messages.py) and the
// translated package descriptions of fixtures/charsets/package-descriptions.txt
// (scripts/package_descriptions.py). Each language's feeds are written in each of its legacy
// charsets and in UTF-8; English feeds carry the signs English text writes past ASCII. Each feed
// is parsed as the workers parse it, under the conditions a feed meets at its first and later
// checks; the check prints, per corpus, how many feeds read back exactly as written.
//
// Every feed falls into half A, on which rules may be tuned, or half B, held out, by a hash of its
// text (HalfOf). Each half has its tables; TIDEWELL_CORPUS_VERBOSE=1 lists the feeds of half A
// read otherwise, and nothing lists half B's.
//
// It uses only what builds from before the program's fallback charset have too, so that the same
// source measures them (scripts/corpus_builds.sh): the fallback is set only where the parser has
// it. Built with TIDEWELL_CORPUS_TABLES_ONLY, it prints the tables and asserts no counts.
#include "reader/FeedCharset.h"
#include "reader/usuperxml.h"
#include "tests/support/CharsetCorpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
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

struct Corpus {
    std::string_view Name;
    std::string_view File;  // under fixtures/charsets
    size_t Languages;       // at least, English aside
};

constexpr Corpus Corpora[] = {
    {"translated messages", "translated-messages.txt", 35},
    {"package descriptions", "package-descriptions.txt", 18},
};

std::vector<Language> LanguagesOf(const Corpus& corpus)
{
    return ReadCorpus(TIDEWELL_FIXTURES "/charsets/" + std::string(corpus.File));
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

bool SameLabel(std::string_view a, std::string_view b)
{
    const auto same = [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); };
    return std::ranges::equal(a, b, same);
}

// Charsets browsers read a text in only when something names them: where nothing does, a detector
// is not to choose them, and their feeds are counted apart. DOS code pages go by "IBM" names.
bool ReadOnlyWhenNamed(const std::string& charset)
{
    static const std::set<std::string> Named = {"ISO-8859-3", "ISO-8859-10", "ISO-8859-14", "ISO-8859-15",
                                                "ISO-8859-16", "MAC-CYRILLIC", "MACINTOSH"};
    return Named.contains(charset) || (charset.starts_with("IBM") && charset != "IBM866");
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

enum Half { A, B };

// The half a feed falls into: FNV-1a of 32 bits over its titles and descriptions (those not
// empty) in order, joined with "\n"; even is A. Every reading of one text falls into one half.
Half HalfOf(const std::vector<Item>& items)
{
    uint32_t hash = 2166136261u;
    bool first = true;
    const auto add = [&](std::string_view text) {
        if (text.empty()) return;
        if (!first) hash = (hash ^ '\n') * 16777619u;
        first = false;
        for (const unsigned char c : text) hash = (hash ^ c) * 16777619u;
    };
    for (const Item& item : items) {
        add(item.Title);
        add(item.Description);
    }
    return hash % 2 == 0 ? A : B;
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

template <class Parser>
std::string FallbackOf(const Parser& parser)
{
    if constexpr (requires { parser.Fallback; })
        return std::string(parser.Fallback);
    else
        return {};
}

// What one parse read: whether every title and description came back as written, the charset
// it reports, the fallback it had, and the first field that differs.
struct Read {
    bool Parsed = false;
    bool Right = false;
    std::string Encoding;
    std::string Fallback;
    std::string Wrong;
};

// What a check of the feed meets: its address, the content type of the answer, the charset stored.
struct Check {
    std::string Address = "https://news.com/feed";
    std::string ContentType = "application/rss+xml";
    std::string Stored;
};

Read Parse(TXMLp& parser, const std::string& bytes, const std::vector<Item>& items, const Check& check)
{
    parser.Reset();
    SetFallback(parser, check.Address);
    parser.ParseString(bytes, check.ContentType, check.Stored);
    Read read;
    read.Encoding = parser.Encoding;
    read.Fallback = FallbackOf(parser);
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

// Ordinal signs as the languages that write them put them in titles, and degrees as every
// language does; "{}" stands for the title.
constexpr std::string_view OrdinalForms[] = {"{} n\u00ba 2", "1\u00ba {}", "2\u00aa {}", "{} (3\u00aa)"};
constexpr std::string_view DegreeForms[] = {"{} 21\u00b0C", "{}: -5\u00b0"};
constexpr std::string_view OrdinalLanguages[] = {"es", "pt", "pt-BR", "it", "gl", "ca", "fr"};

// English names a title in any language may carry: brands, products, places.
constexpr std::string_view EnglishNames[] = {"iPhone",        "Windows 11", "Google Chrome", "New York",
                                             "PlayStation 5", "Facebook",   "Los Angeles",   "Netflix"};

std::string Signed(std::string_view form, const std::string& text)
{
    std::string out(form);
    return out.replace(out.find("{}"), 2, text);
}

// The rows of the tables. A row of charsets read only when named follows the row it is taken
// from.
enum Reading {
    NothingStored,
    NothingStoredNamed,
    CountryFallback,
    CountryFallbackNamed,
    RightCharsetStored,
    Answered,
    Utf8NothingStored,
    Utf8LegacyStored,
    MixedNothingStored,
    MixedNothingStoredNamed,
    MixedFallback,
    MixedFallbackNamed,
    SignedNothingStored,
    SignedNothingStoredNamed,
    SignedRightStored,
    EnglishSigns,
    EnglishNextCheck,
    EnglishUtf8Stored,
    EnglishFromDomains,
    Readings
};
constexpr std::array<std::string_view, Readings> ReadingNames = {
    "nothing stored, English program",
    "nothing stored, charsets read only when named",
    "the country's fallback",
    "the country's fallback, charsets read only when named",
    "the right charset stored",
    "answered, the charset's label, nothing stored",
    "UTF-8, nothing stored",
    "UTF-8, the legacy charset stored",
    "mixed with English, nothing stored",
    "mixed with English, charsets read only when named",
    "mixed with English, the country's fallback",
    "mixed, the country's fallback, charsets read only when named",
    "ordinals and degrees, nothing stored",
    "ordinals and degrees, charsets read only when named",
    "ordinals and degrees, the right charset stored",
    "English signs in windows-1252",
    "their next check, a second sign",
    "English signs in UTF-8, windows-1252 stored",
    "English signs from a country's domain",
};

// The row of a reading where nothing names the charset but a fallback that is not this one.
Reading Unnamed(Reading reading, const std::string& charset, const Read& read)
{
    return ReadOnlyWhenNamed(charset) && !SameLabel(read.Fallback, LabelOf(charset)) ? Reading(reading + 1) : reading;
}

class Tally {
public:
    Tally(std::string_view corpus, bool verbose) : corpus_(corpus), verbose_(verbose) {}

    // Counts one feed; a feed that does not parse is a failure of the test.
    void Count(Reading reading, Half half, bool oneTitle, const Read& read, const std::string& language,
               const std::string& charset)
    {
        Counts& counts = counts_[half][reading][oneTitle];
        ++counts.Total;
        if (read.Right) ++counts.Right;
        if (read.Parsed && (read.Right || !verbose_ || half != A)) return;
        const std::string what = std::string(corpus_) + ", " + language + " in " + charset + ", reading " +
                                 std::string(ReadingNames[reading]) + (oneTitle ? ", one title" : ", six items") +
                                 ": read as " + read.Encoding + ", " + read.Wrong;
        if (!read.Parsed) ADD_FAILURE() << what;
        else std::printf("wrong: %s\n", what.c_str());
    }

    void Print() const
    {
        for (const Half half : {A, B}) {
            const std::string head = std::string(corpus_) + (half == A ? ", half A (tuning)" : ", half B (held out)");
            std::printf("%-62s %15s %15s\n", head.c_str(), "six items", "one title");
            for (int r = 0; r < Readings; ++r) {
                std::printf("  %-60s", std::string(ReadingNames[r]).c_str());
                for (const Counts& counts : counts_[half][r]) {
                    const std::string cell = std::to_string(counts.Right) + "/" + std::to_string(counts.Total);
                    std::printf(" %15s", cell.c_str());
                }
                std::printf("\n");
            }
        }
    }

    int Right(Half half, Reading reading, bool oneTitle) const { return counts_[half][reading][oneTitle].Right; }
    int Total(Half half, Reading reading, bool oneTitle) const { return counts_[half][reading][oneTitle].Total; }

private:
    struct Counts {
        int Right = 0;
        int Total = 0;
    };
    std::string_view corpus_;
    bool verbose_;
    std::array<std::array<std::array<Counts, 2>, Readings>, 2> counts_{};
};

// One feed of a language: its items in UTF-8, its path, whether it is a one-title feed.
struct Feed {
    std::vector<Item> Items;
    std::string Path;
    bool OneTitle = false;
};

// The six-item feeds and the one-title feeds of a language.
std::vector<Feed> FeedsOf(const Language& language)
{
    std::vector<Feed> feeds;
    for (size_t first = 0; first + 6 <= language.Items.size(); first += 6)
        feeds.push_back({{language.Items.begin() + first, language.Items.begin() + first + 6},
                         language.Code + "/feed-" + std::to_string(first / 6 + 1), false});
    for (size_t n = 0; n < language.Titles.size(); ++n)
        feeds.push_back({{{language.Titles[n], ""}}, language.Code + "/title-" + std::to_string(n + 1), true});
    return feeds;
}

// A feed with English in it: after every second item of the language one of English, and an
// English name in the first and the fourth title, before or after it. A one-title feed's title
// carries a name.
Feed Mixed(const Feed& feed, const Language& english, size_t seed)
{
    const auto named = [&](const std::string& title, size_t n) {
        const std::string name(EnglishNames[(seed + n) % std::size(EnglishNames)]);
        return (seed + n) % 2 == 0 ? name + ": " + title : title + " (" + name + ")";
    };
    Feed mixed{{}, feed.Path + "-mixed", feed.OneTitle};
    for (size_t n = 0; n < feed.Items.size(); ++n) {
        Item item = feed.Items[n];
        if (n % 3 == 0) item.Title = named(item.Title, n);
        mixed.Items.push_back(std::move(item));
        if (n % 2 == 1) mixed.Items.push_back(english.Items[(seed * 3 + n / 2) % english.Items.size()]);
    }
    return mixed;
}

// A language's feeds with an ordinal or a degree in a title: per form a one-title feed and a
// six-item feed.
std::vector<Feed> SignedFeedsOf(const Language& language, const std::vector<Feed>& feeds)
{
    std::vector<std::string_view> forms(std::begin(DegreeForms), std::end(DegreeForms));
    if (std::ranges::find(OrdinalLanguages, language.Code) != std::end(OrdinalLanguages))
        forms.insert(forms.begin(), std::begin(OrdinalForms), std::end(OrdinalForms));
    std::vector<Feed> sixes;
    for (const Feed& feed : feeds)
        if (!feed.OneTitle) sixes.push_back(feed);
    std::vector<Feed> out;
    for (size_t k = 0; k < forms.size() && !sixes.empty() && !language.Titles.empty(); ++k) {
        const std::string path = language.Code + "/sign-" + std::to_string(k + 1);
        out.push_back({{{Signed(forms[k], language.Titles[k % language.Titles.size()]), ""}}, path + "-title", true});
        Feed six = sixes[k % sixes.size()];
        six.Items[k % 6].Title = Signed(forms[k], six.Items[k % 6].Title);
        six.Path = path;
        out.push_back(std::move(six));
    }
    return out;
}

class CorpusReading {
public:
    CorpusReading(const Corpus& corpus, std::vector<Language> languages, std::vector<std::string> domains,
                  bool verbose)
        : languages_(std::move(languages)), domains_(std::move(domains)), tally_(corpus.Name, verbose)
    {
        for (const Language& language : languages_)
            if (language.Code == "en") english_ = &language;
    }

    const Tally& Counted() const { return tally_; }
    size_t Languages() const { return languages_.size() - (english_ ? 1 : 0); }

    void ReadAll()
    {
        ASSERT_TRUE(english_ && !english_->Items.empty() && !english_->Titles.empty()) << "no English messages";
        for (size_t l = 0; l < languages_.size(); ++l)
            if (&languages_[l] != english_) ReadLanguage(languages_[l], l);
        ReadEnglish();
    }

private:
    void Count(Reading reading, const Feed& feed, const Read& read, const std::string& language,
               const std::string& charset)
    {
        tally_.Count(reading, HalfOf(feed.Items), feed.OneTitle, read, language, charset);
    }

    std::string Bytes(const std::string& utf8, const std::string& charset, const Language& language)
    {
        const std::optional<std::string> bytes = Converted(utf8, "UTF-8", charset);
        if (!bytes) ADD_FAILURE() << language.Name << " does not go into " << charset;
        return bytes.value_or(utf8);
    }

    void ReadLanguage(const Language& language, size_t index)
    {
        const Check english;
        const Check country{.Address = "https://news." + language.Domain + "/feed", .Stored = ""};
        const bool hasCountry = language.Domain != "-";
        const std::vector<Feed> feeds = FeedsOf(language);
        for (size_t f = 0; f < feeds.size(); ++f) {
            const Feed& feed = feeds[f];
            const std::string utf8 = FeedXml(feed.Items, feed.Path);
            const Feed mixed = Mixed(feed, *english_, index * 11 + f);
            const std::string mixedUtf8 = FeedXml(mixed.Items, mixed.Path);
            for (const std::string& charset : language.Charsets) {
                const std::string bytes = Bytes(utf8, charset, language);
                const std::string label = LabelOf(charset);
                const Check stored{.Stored = label};
                const Check answered{.ContentType = "application/rss+xml; charset=" + label, .Stored = ""};
                Read read = Parse(parser_, bytes, feed.Items, english);
                Count(Unnamed(NothingStored, charset, read), feed, read, language.Name, charset);
                if (hasCountry) {
                    read = Parse(parser_, bytes, feed.Items, country);
                    Count(Unnamed(CountryFallback, charset, read), feed, read, language.Name, charset);
                }
                Count(RightCharsetStored, feed, Parse(parser_, bytes, feed.Items, stored), language.Name, charset);
                Count(Answered, feed, Parse(parser_, bytes, feed.Items, answered), language.Name, charset);
                Count(Utf8LegacyStored, feed, Parse(parser_, utf8, feed.Items, stored), language.Name,
                      "UTF-8 (" + label + " stored)");

                const std::string mixedBytes = Bytes(mixedUtf8, charset, language);
                read = Parse(parser_, mixedBytes, mixed.Items, english);
                Count(Unnamed(MixedNothingStored, charset, read), mixed, read, language.Name, charset);
                if (hasCountry) {
                    read = Parse(parser_, mixedBytes, mixed.Items, country);
                    Count(Unnamed(MixedFallback, charset, read), mixed, read, language.Name, charset);
                }
            }
            Count(Utf8NothingStored, feed, Parse(parser_, utf8, feed.Items, english), language.Name, "UTF-8");
        }
        for (const Feed& feed : SignedFeedsOf(language, feeds)) {
            const std::string utf8 = FeedXml(feed.Items, feed.Path);
            for (const std::string& charset : language.Charsets) {
                // A charset without the sign writes no such title.
                const std::optional<std::string> bytes = Converted(utf8, "UTF-8", charset);
                if (!bytes) continue;
                const Read read = Parse(parser_, *bytes, feed.Items, english);
                Count(Unnamed(SignedNothingStored, charset, read), feed, read, language.Name, charset);
                Count(SignedRightStored, feed, Parse(parser_, *bytes, feed.Items, {.Stored = LabelOf(charset)}),
                      language.Name, charset);
            }
        }
    }

    // English feeds, each with one sign: six items and one title, at their first check, at the next
    // with a second sign, in UTF-8, and from the domain of each country.
    void ReadEnglish()
    {
        const Language& english = *english_;
        const Check check;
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
                const Feed feed{firsts[one], "en/sign-" + std::to_string(s + 1) + (one ? "-title" : ""), one == 1};
                const std::string utf8 = FeedXml(feed.Items, feed.Path);
                const std::string bytes = Bytes(utf8, "WINDOWS-1252", english);
                const std::string nextBytes = Bytes(FeedXml(seconds[one], feed.Path), "WINDOWS-1252", english);
                const std::string sign = "English, sign " + std::to_string(s + 1);
                const Read first = Parse(parser_, bytes, feed.Items, check);
                Count(EnglishSigns, feed, first, sign, "WINDOWS-1252");
                // The same feed later: it stays in its half.
                const Read second = Parse(parser_, nextBytes, seconds[one], {.Stored = first.Encoding});
                Count(EnglishNextCheck, feed, second, sign, "WINDOWS-1252 (" + first.Encoding + " stored)");
                Count(EnglishUtf8Stored, feed, Parse(parser_, utf8, feed.Items, {.Stored = "windows-1252"}), sign,
                      "UTF-8 (windows-1252 stored)");
                for (const std::string& domain : domains_) {
                    const Check country{.Address = "https://news." + domain + "/feed", .Stored = ""};
                    Count(EnglishFromDomains, feed, Parse(parser_, bytes, feed.Items, country),
                          sign + " from ." + domain, "WINDOWS-1252");
                }
            }
        }
    }

    std::vector<Language> languages_;
    const Language* english_ = nullptr;
    std::vector<std::string> domains_;
    Tally tally_;
    TXMLp parser_;
};

// Every top-level domain the corpora's languages have, and co.uk.
std::vector<std::string> CountryDomains()
{
    std::set<std::string> domains = {"co.uk"};
    for (const Corpus& corpus : Corpora)
        for (const Language& language : LanguagesOf(corpus))
            if (language.Domain != "-") domains.insert(language.Domain);
    return {domains.begin(), domains.end()};
}

// Rows each feed of which must read whole.
constexpr Reading WholeRows[] = {RightCharsetStored, Answered,          Utf8NothingStored, Utf8LegacyStored,
                                 SignedRightStored,  EnglishSigns,      EnglishNextCheck,  EnglishUtf8Stored,
                                 EnglishFromDomains};

// How many feeds a row reads right at least, six-item feeds and one-title feeds, per corpus and
// half: each row that is not to read whole has its floor here, and so has a row that is to read
// whole but does not yet, in place of that check. The counts are this build's: a change that reads
// fewer right fails.
struct Floor {
    std::string_view CorpusName;
    Half InHalf;
    Reading Row;
    int SixItems;
    int OneTitle;
};
constexpr Floor Floors[] = {
    {"translated messages", A, NothingStored, 102, 274},
    {"translated messages", A, NothingStoredNamed, 3, 11},
    {"translated messages", A, CountryFallback, 103, 283},
    {"translated messages", A, CountryFallbackNamed, 3, 9},
    {"translated messages", A, MixedNothingStored, 115, 271},
    {"translated messages", A, MixedNothingStoredNamed, 5, 12},
    {"translated messages", A, MixedFallback, 116, 291},
    {"translated messages", A, MixedFallbackNamed, 5, 11},
    {"translated messages", A, SignedNothingStored, 77, 70},
    {"translated messages", A, SignedNothingStoredNamed, 5, 6},
    {"translated messages", A, EnglishFromDomains, 657, 1034},
    {"translated messages", B, NothingStored, 117, 291},
    {"translated messages", B, NothingStoredNamed, 6, 16},
    {"translated messages", B, CountryFallback, 119, 307},
    {"translated messages", B, CountryFallbackNamed, 6, 15},
    {"translated messages", B, RightCharsetStored, 131, 331},
    {"translated messages", B, MixedNothingStored, 104, 285},
    {"translated messages", B, MixedNothingStoredNamed, 4, 15},
    {"translated messages", B, MixedFallback, 106, 299},
    {"translated messages", B, MixedFallbackNamed, 4, 13},
    {"translated messages", B, SignedNothingStored, 87, 84},
    {"translated messages", B, SignedNothingStoredNamed, 5, 4},
    {"translated messages", B, SignedRightStored, 97, 97},
    {"translated messages", B, EnglishFromDomains, 1033, 657},
    {"package descriptions", A, NothingStored, 43, 121},
    {"package descriptions", A, NothingStoredNamed, 4, 12},
    {"package descriptions", A, CountryFallback, 43, 123},
    {"package descriptions", A, CountryFallbackNamed, 4, 12},
    {"package descriptions", A, MixedNothingStored, 32, 125},
    {"package descriptions", A, MixedNothingStoredNamed, 3, 10},
    {"package descriptions", A, MixedFallback, 32, 124},
    {"package descriptions", A, MixedFallbackNamed, 3, 10},
    {"package descriptions", A, SignedNothingStored, 40, 48},
    {"package descriptions", A, SignedNothingStoredNamed, 6, 5},
    {"package descriptions", A, EnglishFromDomains, 940, 939},
    {"package descriptions", B, NothingStored, 47, 117},
    {"package descriptions", B, NothingStoredNamed, 2, 7},
    {"package descriptions", B, CountryFallback, 47, 116},
    {"package descriptions", B, CountryFallbackNamed, 2, 7},
    {"package descriptions", B, MixedNothingStored, 58, 113},
    {"package descriptions", B, MixedNothingStoredNamed, 3, 9},
    {"package descriptions", B, MixedFallback, 58, 115},
    {"package descriptions", B, MixedFallbackNamed, 3, 9},
    {"package descriptions", B, SignedNothingStored, 36, 28},
    {"package descriptions", B, SignedNothingStoredNamed, 2, 3},
    {"package descriptions", B, EnglishFromDomains, 751, 752},
};

const Floor* FloorOf(std::string_view corpus, Half half, Reading row)
{
    for (const Floor& floor : Floors)
        if (floor.CorpusName == corpus && floor.InHalf == half && floor.Row == row) return &floor;
    return nullptr;
}

void ReadAndCount(const Corpus& corpus)
{
    const char* verbose = std::getenv("TIDEWELL_CORPUS_VERBOSE");
    CorpusReading reading(corpus, LanguagesOf(corpus), CountryDomains(), verbose && std::string_view(verbose) == "1");
    reading.ReadAll();
    EXPECT_GE(reading.Languages(), corpus.Languages);
    const Tally& tally = reading.Counted();
    tally.Print();
#ifndef TIDEWELL_CORPUS_TABLES_ONLY
    for (const Half half : {A, B}) {
        const char* name = half == A ? ", half A" : ", half B";
        for (const Reading r : WholeRows) {
            if (FloorOf(corpus.Name, half, r)) continue;
            for (const bool one : {false, true})
                EXPECT_EQ(tally.Right(half, r, one), tally.Total(half, r, one))
                    << ReadingNames[r] << name << (one ? ", one title" : ", six items");
        }
    }
    for (const Floor& floor : Floors) {
        if (floor.CorpusName != corpus.Name) continue;
        const char* name = floor.InHalf == A ? ", half A" : ", half B";
        EXPECT_GE(tally.Right(floor.InHalf, floor.Row, false), floor.SixItems) << ReadingNames[floor.Row] << name;
        EXPECT_GE(tally.Right(floor.InHalf, floor.Row, true), floor.OneTitle)
            << ReadingNames[floor.Row] << name << ", one title";
    }
#endif
}

TEST(TranslatedMessages, FeedsOfEveryLanguageParseInEachOfItsCharsetsAndTheirReadingsAreCounted)
{
    ReadAndCount(Corpora[0]);
}

TEST(PackageDescriptions, FeedsOfEveryLanguageParseInEachOfItsCharsetsAndTheirReadingsAreCounted)
{
    ReadAndCount(Corpora[1]);
}

} // namespace
} // namespace tidewell
