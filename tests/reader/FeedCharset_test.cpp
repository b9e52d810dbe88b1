// The charset of text that names none, as checks of one feed follow each other: what one check
// reads is stored for the feed, and weighed at the next beside the other readings of its text.
// Over a corpus of news texts in some forty languages, each in the legacy charsets it is written
// in, and over the cases where a reading settled on little evidence used to stick.
#include "reader/FeedCharset.h"

#include "reader/TextView.h"
#include "tests/support/CharsetCorpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iconv.h>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace tidewell;
using namespace tidewell::test_support;

namespace {

// What is stored for a feed between its checks, as the workers keep it: the charset it was read
// in last, and before that, the newest first.
struct Stored {
    std::string charset;
    std::string before;
};

FeedCharsetHints HintsOf(const Stored& stored, std::string_view fallback, std::string_view answered = {})
{
    FeedCharsetHints hints;
    hints.HttpCharset = answered;
    hints.Stored = stored.charset;
    hints.StoredBefore = stored.before;
    hints.Fallback = fallback;
    return hints;
}

// A feed that names no charset, of items with these titles (UTF-8, written in charset).
std::string FeedOf(const std::vector<std::string>& titles, const std::string& charset)
{
    std::string feed = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>News</title>\n";
    for (const std::string& title : titles)
        feed += "<item><title>" + (charset == "UTF-8" ? title : *Converted(title, "UTF-8", charset)) + "</title></item>\n";
    return feed + "</channel></rss>\n";
}

// One check: whether it reads the titles right. The charset it reads in is stored, the one stored
// before goes in front of the earlier ones.
bool Check(const std::vector<std::string>& titles, const std::string& charset, Stored& stored,
           std::string_view fallback, std::string* read = nullptr)
{
    const std::string feed = FeedOf(titles, charset);
    const FeedBytes bytes = ReadFeedBytes(feed, HintsOf(stored, fallback));
    if (read) *read = bytes.Reported;
    if (!stored.charset.empty() && !EqualsNoCase(stored.charset, bytes.Reported))
        stored.before = stored.charset + (stored.before.empty() ? "" : " " + stored.before);
    stored.charset = bytes.Reported;
    return bytes.Text(feed) == FeedOf(titles, "UTF-8");
}

// A text's titles: its clauses, short ones joined to the next.
std::vector<std::string> TitlesOf(const std::string& text)
{
    static const std::string_view Ends[] = {". ", "; ", ": ", "? ", "! ", ", ", "，", "。", "、"};
    std::vector<std::string> clauses;
    std::string clause;
    for (size_t pos = 0; pos < text.size();) {
        bool ended = false;
        for (const std::string_view end : Ends)
            if (text.compare(pos, end.size(), end) == 0) {
                clause += end;
                pos += end.size();
                ended = true;
                break;
            }
        if (!ended) clause += text[pos++];
        const auto words = std::ranges::count(clause, ' ') + 1;
        if (ended && (words >= 3 || clause.size() >= 18)) clauses.push_back(std::string(TrimmedView(clause))), clause.clear();
    }
    if (!TrimmedView(clause).empty()) clauses.push_back(std::string(TrimmedView(clause)));
    return clauses;
}

// The titles whose bytes read alike in windows-1252: a first check that cannot tell a Czech text
// from a French one.
std::vector<std::string> TitlesAlikeInWindows1252(const CorpusText& entry)
{
    std::vector<std::string> alike;
    for (const std::string& title : TitlesOf(entry.Text)) {
        const auto bytes = Converted(title, "UTF-8", entry.Charset);
        if (bytes && Converted(*bytes, "WINDOWS-1252", "UTF-8") == title) alike.push_back(title);
    }
    return alike;
}

struct Tally {
    int texts = 0;
    int once = 0;       // one check of the whole text
    int firstTitle = 0;  // the first title alone, then the whole text twice
    int alike = 0;      // titles that read alike in windows-1252, then the whole text twice
    int stored1250 = 0;  // windows-1250 stored by an earlier build, then the whole text twice
};

// Each corpus text read in sequences of checks of one feed. A sequence reads a text right when
// both of its checks of the whole text do. Every text that one check of the whole reads right, each
// sequence reads right too, whatever its first check left stored; every text of Central Europe's
// charsets reads right in all three. The figures go to the test's output.
TEST(FeedCharset, ASequenceOfChecksReadsRightWhatOneCheckReadsRight)
{
    ASSERT_GE(Corpus().size(), 100u);
    for (const std::string_view language : {"en", "cz"}) {
        const std::string fallback = FallbackCharset("http://news.example.com/feed.xml", language);
        std::map<std::string, Tally> byCharset;
        Tally all;
        for (const CorpusText& entry : Corpus()) {
            const std::string what = entry.Language + " in " + entry.Charset + " (" + std::string(language) + ")";
            const std::vector<std::string> titles = TitlesOf(entry.Text);
            const auto twice = [&](Stored stored) {
                const bool first = Check(titles, entry.Charset, stored, fallback);
                return Check(titles, entry.Charset, stored, fallback) && first;
            };
            Stored none;
            const bool once = Check(titles, entry.Charset, none, fallback);
            Stored afterTitle;
            Check({titles.front()}, entry.Charset, afterTitle, fallback);
            const bool firstTitle = twice(afterTitle);
            const std::vector<std::string> alikeTitles = TitlesAlikeInWindows1252(entry);
            Stored afterAlike;
            if (!alikeTitles.empty()) Check(alikeTitles, entry.Charset, afterAlike, fallback);
            const bool alike = twice(afterAlike);
            const bool stored1250 = twice({"windows-1250", ""});
            for (Tally* t : {&byCharset[entry.Charset], &all}) {
                ++t->texts;
                t->once += once, t->firstTitle += firstTitle, t->alike += alike, t->stored1250 += stored1250;
            }
            if (once) {
                EXPECT_TRUE(firstTitle) << what << ": after its first title, stored as " << afterTitle.charset;
                EXPECT_TRUE(alike) << what << ": after its titles that read alike in windows-1252, stored as "
                                   << afterAlike.charset;
                EXPECT_TRUE(stored1250) << what << ": stored as windows-1250";
            }
            if (entry.Charset == "WINDOWS-1250" || entry.Charset == "ISO-8859-2") {
                EXPECT_TRUE(once && firstTitle && alike && stored1250) << what;
            }
        }
        std::printf("\nFallback %s (%s): texts read right, by one check of the whole and by three sequences\n",
                    fallback.c_str(), std::string(language).c_str());
        std::printf("%-14s %5s %5s %11s %6s %12s\n", "charset", "texts", "once", "first title", "alike",
                    "stored 1250");
        byCharset["all"] = all;
        for (const auto& [charset, t] : byCharset)
            std::printf("%-14s %5d %5d %11d %6d %12d\n", charset.c_str(), t.texts, t.once, t.firstTitle, t.alike,
                        t.stored1250);
    }
}

// Sequences of checks where a reading settled on little evidence used to stick: the stored charset
// stays while the text reads alike in it or nearly as well, and gives way to a reading that reads
// clearly better. Each check names its titles, in the row's charset unless marked "utf8:", and what
// the titles must read as; a check's stored charset is the one named, where one is.
TEST(FeedCharset, TheStoredCharsetGivesWayOnlyToAReadingThatReadsClearlyBetter)
{
    struct Step {
        std::vector<std::string> titles;
        const char* stored = nullptr;  // after the check, where it matters
        const char* answered = "";
    };
    struct Row {
        const char* what;
        const char* charset;
        const char* storedBefore;  // by an earlier build
        const char* fallback;
        std::vector<Step> steps;
    };
    std::vector<std::string> french;
    for (int i = 0; i < 18; ++i) french.push_back("Crème brûlée numéro " + std::to_string(i) + " à la carte");
    std::vector<std::string> frenchQuoted = french;
    frenchQuoted.push_back("utf8:Le chef dit “ok”");
    frenchQuoted.push_back("utf8:“Bon appétit”");
    const Row rows[] = {
        {"Czech letters windows-1252 shares, then its own",
         "WINDOWS-1250", "", "windows-1252",
         {{{"Nové zprávy z domova", "Šéf odstoupil"}, "windows-1252"},
          {{"Přijďte na koncert", "Nové zprávy z domova"}, "windows-1250"},
          {{"Česká republika", "Šéf odstoupil"}, "windows-1250"}}},
        {"Czech letters windows-1252 shares where the program speaks Czech",
         "WINDOWS-1250", "", "windows-1250",
         {{{"Nové zprávy z domova", "Šéf odstoupil"}, "windows-1250"},
          {{"Česká republika"}, "windows-1250"}}},
        {"Czech stored as windows-1250 by an earlier build",
         "WINDOWS-1250", "windows-1250", "windows-1252",
         {{{"Nové zprávy z domova", "Šéf odstoupil"}, "windows-1250"},
          {{"Česká republika"}, "windows-1250"}}},
        {"Czech read as windows-1252 by an earlier build",
         "WINDOWS-1250", "windows-1252", "windows-1252",
         {{{"Nové zprávy z domova"}, "windows-1252"},
          {{"Přijďte na koncert", "Česká republika"}, "windows-1250"}}},
        {"two Polish words, then sentences",
         "WINDOWS-1250", "", "windows-1252",
         {{{"Kraków wygrał"}},
          {{"Rząd: nowe ścieżki", "Źródła mówią o sukcesie", "Kraków wygrał"}, "windows-1250"}}},
        {"Polish stored as ISO-8859-4",
         "WINDOWS-1250", "ISO-8859-4", "windows-1252",
         {{{"Rząd: nowe ścieżki", "Źródła mówią o sukcesie", "Kraków wygrał"}, "windows-1250"}}},
        // One odd word, a typing error, sets no reading aside.
        {"Polish with one odd word",
         "WINDOWS-1250", "", "windows-1252",
         {{{"Rząd przyjął ustawę, wIęCej pieniędzy dla szkół", "Źródła w rządzie mówią o sukcesie"}, "windows-1250"}}},
        {"Czech with one odd word",
         "WINDOWS-1250", "", "windows-1252",
         {{{"Příliš žluťoučký kůň úpěl ďábelské ódy", "ŠkOdA: nové vůz"}, "windows-1250"}}},
        // Its one "ś" is a character of C1 in the stored ISO-8859-2, which reads its "ą" as "š".
        {"Polish windows-1250 where ISO-8859-2 is stored",
         "WINDOWS-1250", "ISO-8859-2", "windows-1252",
         {{{"Rząd przyjął ustawę o ochronie zwierząt, posłowie mówią, że psy będą wolne i nie będą trzymane "
            "na łańcuchach, a schroniska dostaną pieniądze. Wyjść"},
           "windows-1250"},
          {{"Świeże źródło", "Źle"}, "windows-1250"}}},
        {"Russian with a brand's capital inside a word",
         "WINDOWS-1251", "", "windows-1252",
         {{{"МегаФон повысил тарифы для абонентов в Москве"}, "windows-1251"}}},
        {"Russian KOI8-R with a brand's capitals",
         "KOI8-R", "", "windows-1252",
         {{{"Пользователи ВКонтакте жалуются на сбои"}, "KOI8-R"}}},
        {"windows-1252 with two quotes of UTF-8",
         "WINDOWS-1252", "windows-1252", "windows-1252",
         {{french, "windows-1252"}, {frenchQuoted}, {french}}},
        {"UTF-8 with accents standing alone, served as ISO-8859-1",
         "UTF-8", "", "windows-1252",
         {{{"Roma è bella", "Rendez-vous à Paris"}, "UTF-8", "iso-8859-1"},
          {{"Rendez-vous à Paris"}, "UTF-8", "iso-8859-1"}}},
    };
    for (const Row& row : rows) {
        Stored stored{row.storedBefore, ""};
        int step = 0;
        for (const Step& s : row.steps) {
            ++step;
            std::string feed = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>News</title>\n";
            std::string expected = feed;
            for (const std::string& title : s.titles) {
                const bool utf8 = title.starts_with("utf8:") || std::string_view(row.charset) == "UTF-8";
                const std::string text = title.starts_with("utf8:") ? title.substr(5) : title;
                feed += "<item><title>" + (utf8 ? text : *Converted(text, "UTF-8", row.charset)) + "</title></item>\n";
                expected += "<item><title>" + text + "</title></item>\n";
            }
            feed += "</channel></rss>\n";
            expected += "</channel></rss>\n";
            const FeedBytes bytes = ReadFeedBytes(feed, HintsOf(stored, row.fallback, s.answered));
            const std::string where = std::string(row.what) + ", check " + std::to_string(step);
            EXPECT_EQ(bytes.Text(feed), expected) << where << " read as " << bytes.Reported;
            if (s.stored) {
                EXPECT_EQ(bytes.Reported, s.stored) << where;
            }
            if (!stored.charset.empty() && !EqualsNoCase(stored.charset, bytes.Reported))
                stored.before = stored.charset + (stored.before.empty() ? "" : " " + stored.before);
            stored.charset = bytes.Reported;
        }
    }
}

// Where a text cannot tell its charset, the feed's country domain names it, then the program's
// language, as browsers fall back.
TEST(FeedCharset, TheFallbackComesFromTheDomainThenTheLanguage)
{
    const struct {
        const char* address;
        const char* language;
        const char* charset;
    } cases[] = {
        {"http://zpravy.example.cz/rss.xml", "en", "windows-1250"},
        {"https://user:secret@news.example.RU:8080/feed?x=1#top", "en", "windows-1251"},
        {"http://xn--e1afmkfd.xn--p1ai/rss", "cz", "windows-1251"},
        {"http://example.jp./feed", "cz", "Shift_JIS"},
        {"http://example.com.tw/rss", "en", "Big5"},
        {"http://example.com/feed.xml", "cz", "windows-1250"},
        {"http://example.com/feed.xml", "en", "windows-1252"},
        {"http://127.0.0.1:8080/feed.xml", "en", "windows-1252"},
        {"http://[::1]:8080/feed.xml", "cz", "windows-1250"},
        {"file:///home/me/feed.xml", "ru", "windows-1251"},
        {"", "", "windows-1252"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FallbackCharset(c.address, c.language), c.charset) << c.address << " " << c.language;
}

// Every corpus text reads right in one check of a feed that knows nothing of it, but for texts
// whose letters another charset reads as letters of the same language: Albanian's "ë" and "ç" read
// as letters in ISO-8859-13 too, Romanian in ISO-8859-16 has the bytes of Romanian in windows-1250
// but for a comma or a cedilla under s and t.
TEST(FeedCharset, OneCheckReadsEachCorpusTextInItsCharset)
{
    const std::set<std::pair<std::string, std::string>> knownMisses = {
        {"Romanian", "ISO-8859-16"},
    };
    std::set<std::pair<std::string, std::string>> misses;
    for (const CorpusText& entry : Corpus()) {
        Stored none;
        std::string read;
        if (!Check(TitlesOf(entry.Text), entry.Charset, none, "windows-1252", &read))
            misses.insert({entry.Language, entry.Charset});
        const bool known = knownMisses.contains({entry.Language, entry.Charset});
        EXPECT_EQ(misses.contains({entry.Language, entry.Charset}), known)
            << entry.Language << " in " << entry.Charset << " read as \"" << read << "\"";
    }
}

// The labels of the Encoding Standard (fixtures/charsets/encoding-labels.txt), each with the name
// of its encoding.
std::map<std::string, std::string> StandardLabels()
{
    std::ifstream in(TIDEWELL_FIXTURES "/charsets/encoding-labels.txt");
    std::map<std::string, std::string> labels;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.starts_with('#')) continue;
        const size_t colon = line.find(':');
        const std::string name = line.substr(0, colon);
        for (const std::string_view label : BlankSeparatedWords(std::string_view(line).substr(colon + 1)))
            labels.emplace(label, name);
    }
    return labels;
}

// The label table is the Encoding Standard's, row by row: each label of an encoding the table
// holds names that encoding, in any case and between blanks, and the table holds no label the
// standard does not. It leaves out UTF-8, UTF-16BE and UTF-16LE, which the rules read by
// themselves; replacement, whose labels name ISO-2022-KR, HZ and ISO-2022-CN, which iconv reads;
// and x-user-defined, which no feed is written in. iconv has the converter of each encoding.
TEST(FeedCharset, TheLabelTableIsTheEncodingStandardsRowByRow)
{
    const std::set<std::string> leftOut = {"UTF-8", "UTF-16BE", "UTF-16LE", "replacement", "x-user-defined"};
    const std::map<std::string, std::string> standard = StandardLabels();
    ASSERT_EQ(standard.count("x-mac-cyrillic"), 1u) << "the fixture is not read";
    for (const auto& [label, name] : standard) {
        const auto encoding = EncodingOfLabel(label);
        if (leftOut.contains(name)) {
            EXPECT_FALSE(encoding) << label << " of " << name << " reads as " << encoding->Name;
            continue;
        }
        if (!encoding) {
            ADD_FAILURE() << label << " of " << name << " is not in the table";
            continue;
        }
        EXPECT_EQ(encoding->Name, name) << label;
        std::string spelled = " " + label + "\t";
        for (char& c : spelled) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        const auto read = EncodingOfLabel(spelled);
        EXPECT_TRUE(read && read->Name == name) << spelled;
    }
    std::set<std::string_view> converters;
    for (const auto& [label, encoding] : LabelTable()) {
        EXPECT_TRUE(standard.contains(std::string(label))) << label << " is no label of the standard";
        converters.insert(encoding.Iconv);
        EXPECT_LE(label.size(), CharsetLabelBytes) << label;
    }
    for (const std::string_view converter : converters) {
        const iconv_t cd = iconv_open("UTF-8", std::string(converter).c_str());
        EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << converter;
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
}

} // namespace

namespace {

// One check of a feed that names no charset: its titles, the charset their bytes are in ("UTF-8"
// too), and the charset the check is to report (nullptr where any that reads them right will do).
struct FeedCheck {
    std::vector<std::string> titles;
    const char* charset;
    const char* reported = nullptr;
};

// Checks of one feed at an address, in the program's language, with a charset stored before them.
// With items whole, each item has a link, a guid and a description whose markup, escaped, holds an
// address, as feeds have them: their hosts and paths name no language.
struct FeedChecks {
    const char* what;
    const char* address;
    const char* language;
    const char* stored;
    std::vector<FeedCheck> checks;
    bool whole = false;
};

std::string FeedOf(const FeedCheck& check, bool whole)
{
    std::string feed = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>News</title>"
                       "<link>https://news.com/</link>\n";
    int n = 0;
    for (const std::string& title : check.titles) {
        const std::string text = std::string_view(check.charset) == "UTF-8" ? title : *Converted(title, "UTF-8", check.charset);
        feed += "<item><title>" + text + "</title>";
        if (whole) {
            const std::string path = "https://news.com/de/es/net/co/" + std::to_string(++n);
            feed += "<link>" + path + "</link><guid isPermaLink=\"false\">" + path + "?co=de&amp;es=net</guid>"
                    "<description>&lt;p&gt;" + text + " &lt;a href=\"" + path + "\"&gt;news.com&lt;/a&gt;&lt;/p&gt;"
                    "</description>";
        }
        feed += "</item>\n";
    }
    return feed + "</channel></rss>\n";
}

// Runs the checks as the workers do: each reads with what the one before stored.
void ExpectEachCheckReadsRight(const FeedChecks& feed)
{
    Stored stored{feed.stored, ""};
    int n = 0;
    for (const FeedCheck& check : feed.checks) {
        const std::string where = std::string(feed.what) + ", check " + std::to_string(++n);
        const std::string bytes = FeedOf(check, feed.whole);
        const std::string fallback = FallbackCharset(feed.address, feed.language);
        const std::string languages = CountryLanguages(feed.address);
        const FeedBytes read = ReadFeedBytes(bytes, {{}, stored.charset, stored.before, fallback,
                                                     !CountryCharset(feed.address).empty(), languages});
        EXPECT_EQ(read.Text(bytes), FeedOf({check.titles, "UTF-8"}, feed.whole)) << where << ", read as " << read.Reported;
        if (check.reported) {
            EXPECT_EQ(read.Reported, check.reported) << where;
        }
        if (!stored.charset.empty() && !EqualsNoCase(stored.charset, read.Reported))
            stored.before = stored.charset + (stored.before.empty() ? "" : " " + stored.before);
        stored.charset = read.Reported;
    }
}

} // namespace

// A label the table lacks names a charset only as iconv names it: glibc's iconv reads past the
// characters no name holds and takes suffixes, and such a label would be reported and stored.
TEST(FeedCharset, ALabelTheTableLacksNamesACharsetOnlyAsItsName)
{
    struct Row {
        const char* answered;
        const char* charset;  // of the feed
        const char* reported;
    } rows[] = {
        {"IBM850", "IBM850", "IBM850"},
        {"iso-\xD2\xD2\xD2" "8859-1", "windows-1252", "windows-1252"},
        {"windows-1250//IGNORE", "windows-1252", "windows-1252"},
        {"iso-8859-2-and-a-label-longer-than-any-name", "windows-1252", "windows-1252"},
    };
    for (const Row& row : rows) {
        const std::string feed = FeedOf({"Café au lait", "Crème brûlée"}, row.charset);
        FeedCharsetHints hints;
        hints.HttpCharset = row.answered;
        const FeedBytes read = ReadFeedBytes(feed, hints);
        EXPECT_EQ(read.Reported, row.reported) << row.answered;
        EXPECT_EQ(read.Text(feed), FeedOf({"Café au lait", "Crème brûlée"}, "UTF-8")) << row.answered;
    }
}

// A sign in English text tells no script: read as a letter of another, alone or beside a number, it
// is no word of that script. English text with one sign, and its next check with another, read in
// windows-1252; a Cyrillic code page stored by an earlier reading of such a sign gives way.
TEST(FeedCharset, ASignInEnglishTextTellsNoScript)
{
    const char* english = "https://news.example.com/feed";
    const FeedChecks feeds[] = {
        {"a copyright", english, "en", "",
         {{{"© 2024 Example Media"}, "WINDOWS-1252", "windows-1252"},
          {{"© 2024 Example Media", "Kettle now £20"}, "WINDOWS-1252", "windows-1252"}}},
        {"a price in euros", english, "en", "", {{{"Headphones down to €49"}, "WINDOWS-1252", "windows-1252"}}},
        {"degrees", english, "en", "",
         {{{"40° in Madrid"}, "WINDOWS-1252", "windows-1252"}, {{"40° in Madrid", "½ price"}, "WINDOWS-1252"}}},
        {"marks of rights and trade", english, "en", "",
         {{{"PlayStation® 5 and Tidewell™ news"}, "WINDOWS-1252", "windows-1252"}}},
        {"micro and square metres", english, "en", "", {{{"20 µs in 40 m² rooms"}, "WINDOWS-1252", "windows-1252"}}},
        {"pounds with IBM866 stored", english, "en", "IBM866",
         {{{"Kettle now £20", "© 2024 Example Media"}, "WINDOWS-1252", "windows-1252"}}},
        {"degrees with ISO-8859-5 stored", english, "en", "ISO-8859-5", {{{"40° in Madrid"}, "WINDOWS-1252", "windows-1252"}}},
    };
    for (const FeedChecks& feed : feeds) ExpectEachCheckReadsRight(feed);
}

// Text that is UTF-8 is UTF-8, whatever is stored: sites move to UTF-8 every day, and legacy text
// that makes UTF-8 by chance is all but unknown.
TEST(FeedCharset, Utf8IsReadAsUtf8WhateverIsStored)
{
    const char* english = "https://news.example.com/feed";
    const FeedChecks feeds[] = {
        {"windows-1252 stored", english, "en", "windows-1252",
         {{{"PlayStation™ deal", "Pedro Sánchez wins", "Tickets from €20"}, "UTF-8", "UTF-8"}}},
        {"one sign, windows-1252 stored", english, "en", "windows-1252", {{{"© 2024 Example Media"}, "UTF-8", "UTF-8"}}},
        {"windows-1250 stored", english, "cz", "windows-1250", {{{"Pedro Sánchez wins"}, "UTF-8", "UTF-8"}}},
        {"windows-1251 stored", "https://news.example.ru/feed", "en", "windows-1251",
         {{{"Tickets from €20"}, "UTF-8", "UTF-8"}, {{"Новости дня"}, "UTF-8", "UTF-8"}}},
        {"windows-1252 read, then UTF-8 served", english, "en", "",
         {{{"Crème brûlée à la carte"}, "WINDOWS-1252", "windows-1252"},
          {{"Crème brûlée à la carte", "“Bon appétit”"}, "UTF-8", "UTF-8"}}, true},
    };
    for (const FeedChecks& feed : feeds) ExpectEachCheckReadsRight(feed);
}

// Only text tells a language: the hosts and paths of links, guids and the addresses in
// descriptions ("com", "de", "es", "net", "co") tell none.
TEST(FeedCharset, OnlyTextTellsALanguageNotTheAddressesBesideIt)
{
    const FeedChecks feeds[] = {
        {"Polish in windows-1250 on a Polish address", "https://wiadomosci.example.pl/rss", "en", "",
         {{{"Rząd przyjął ustawę", "Wiadomości z kraju", "Źródła mówią o sukcesie"}, "WINDOWS-1250", "windows-1250"}},
         true},
        {"Lithuanian in windows-1257 stored", "https://zinios.example.lt/rss", "en", "windows-1257",
         {{{"Biudžeto projektą svarstys Seimas", "Žinios"}, "WINDOWS-1257", "windows-1257"}}, true},
        {"Czech in the English program", "https://news.example.com/feed", "en", "",
         {{{"Přijďte na koncert", "Česká republika"}, "WINDOWS-1250", "windows-1250"}}, true},
    };
    for (const FeedChecks& feed : feeds) ExpectEachCheckReadsRight(feed);
}

// English is a language of the tables: its words tell no other language.
TEST(FeedCharset, EnglishWordsTellNoOtherLanguage)
{
    ExpectEachCheckReadsRight({"English with a Portuguese name", "https://news.example.com/feed", "en", "windows-1252",
                               {{{"Flights to São Paulo resume", "Markets rally as inflation slows"}, "WINDOWS-1252",
                                 "windows-1252"}},
                               true});
}

// A short title reads in its own charset where another reads its letters as pairs no language
// writes, and the charset it is read in stays at the checks after it.
TEST(FeedCharset, AShortTitleReadsInItsOwnCharset)
{
    const char* english = "https://news.example.com/feed";
    const FeedChecks feeds[] = {
        {"Czech", english, "en", "", {{{"Večerník"}, "WINDOWS-1250", "windows-1250"}, {{"Počasí", "Večerník"}, "WINDOWS-1250", "windows-1250"}}},
        {"Polish", english, "en", "", {{{"Wiadomości"}, "WINDOWS-1250", "windows-1250"}}},
        {"Lithuanian", english, "en", "", {{{"Žinios"}, "WINDOWS-1257", "windows-1257"}}},
        {"Slovak", english, "en", "", {{{"neočakávané opakovanie"}, "WINDOWS-1250", "windows-1250"}}},
        {"Croatian", english, "en", "", {{{"nije moguće"}, "WINDOWS-1250", "windows-1250"}}},
        {"Latvian", english, "en", "", {{{"Apturēts problēmas dēļ"}, "WINDOWS-1257", "windows-1257"}}},
        {"Greek in windows-1253 on a Greek address", "https://news.example.gr/rss", "en", "",
         {{{"Άλλες γλώσσες"}, "WINDOWS-1253", "windows-1253"},
          {{"Άλλες γλώσσες", "Η κυβέρνηση ανακοίνωσε νέα μέτρα"}, "WINDOWS-1253", "windows-1253"}}},
        {"Greek in windows-1253", english, "en", "", {{{"Άλλες γλώσσες"}, "WINDOWS-1253", "windows-1253"}}},
        {"Spanish stored as windows-1250 by an earlier build", english, "en", "windows-1250",
         {{{"¿Cuánto gastaron?"}, "WINDOWS-1252", "windows-1252"}}},
        {"Czech read in the Czech program", english, "cz", "", {{{"Počasí"}, "WINDOWS-1250", "windows-1250"}}},
        // A name whose letters are the language's own but pair as few of its words do stays in
        // the charset stored.
        {"Maltese stored as ISO-8859-3", english, "en", "ISO-8859-3", {{{"Keċwa"}, "ISO-8859-3", "ISO-8859-3"}}},
        // One that another language writes stays too, though another charset reads it as a word.
        {"Italian stored as windows-1252", english, "en", "windows-1252", {{{"menù"}, "WINDOWS-1252", "windows-1252"}}},
        // One that reads a character no text holds gives way to one that reads it.
        {"Dutch stored as ISO-8859-15", english, "en", "ISO-8859-15",
         {{{"Privé tonen", "Nautilus zal programma’s nooit uitvoeren"}, "WINDOWS-1252", "windows-1252"}}},
    };
    for (const FeedChecks& feed : feeds) ExpectEachCheckReadsRight(feed);
}

// Russian written all in capitals reads in its charset: windows-1251's capitals are KOI8-R's small
// letters, which pair as no Russian word does.
TEST(FeedCharset, RussianInCapitalsReadsInItsCharset)
{
    const std::string urgent = "СРОЧНО: В МОСКВЕ ОБЪЯВЛЕНО ШТОРМОВОЕ ПРЕДУПРЕЖДЕНИЕ";
    const FeedChecks feeds[] = {
        {"windows-1251 on a Russian address", "https://news.example.ru/rss", "en", "", {{{urgent}, "WINDOWS-1251", "windows-1251"}}},
        {"KOI8-R on a Russian address", "https://news.example.ru/rss", "en", "", {{{urgent}, "KOI8-R", "KOI8-R"}}},
        {"windows-1251 in the English program", "https://news.example.com/rss", "en", "", {{{urgent}, "WINDOWS-1251", "windows-1251"}}},
    };
    for (const FeedChecks& feed : feeds) ExpectEachCheckReadsRight(feed);
}

// Characters of C1 are no text's: a stored ISO-8859-2 that reads windows-1252's euro sign as one
// gives way.
TEST(FeedCharset, CharactersOfC1CountAgainstAReading)
{
    ExpectEachCheckReadsRight({"the euro sign with ISO-8859-2 stored", "https://news.example.com/feed", "en", "ISO-8859-2",
                               {{{"Café prices rise to 3 €", "Crème brûlée à la carte"}, "WINDOWS-1252", "windows-1252"}}});
}
