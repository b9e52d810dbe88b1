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

// Every corpus text reads right in one check of a feed that knows nothing of it, but for texts in
// the charsets read only where something names them (ISO-8859-3, -15 and -16, x-mac-cyrillic):
// the checks of the answer's charset read those.
TEST(FeedCharset, OneCheckReadsEachCorpusTextInItsCharset)
{
    const std::set<std::string> namedOnly = {"ISO-8859-3", "ISO-8859-15", "ISO-8859-16", "MAC-CYRILLIC"};
    for (const CorpusText& entry : Corpus()) {
        if (namedOnly.contains(entry.Charset)) continue;
        Stored none;
        std::string read;
        EXPECT_TRUE(Check(TitlesOf(entry.Text), entry.Charset, none, "windows-1252", &read))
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
// too), the charset the check is to report (nullptr where any that reads them right will do) and
// the one the server's answer names ("" for none).
struct FeedCheck {
    std::vector<std::string> titles;
    const char* charset;
    const char* reported = nullptr;
    const char* answered = "";
};

// Checks of one feed at an address, in the program's language, with a charset stored before them
// and those stored before it (the feeds.charsets column, newest first).
// With items whole, each item has a link, a guid and a description whose markup, escaped, holds an
// address, as feeds have them: their hosts and paths name no language.
struct FeedChecks {
    const char* what;
    const char* address;
    const char* language;
    const char* stored;
    std::vector<FeedCheck> checks;
    bool whole = false;
    const char* storedBefore = "";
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
    Stored stored{feed.stored, feed.storedBefore};
    int n = 0;
    for (const FeedCheck& check : feed.checks) {
        const std::string where = std::string(feed.what) + ", check " + std::to_string(++n);
        const std::string bytes = FeedOf(check, feed.whole);
        const std::string fallback = FallbackCharset(feed.address, feed.language);
        const std::string languages = CountryLanguages(feed.address);
        const FeedBytes read = ReadFeedBytes(bytes, {check.answered, stored.charset, stored.before, fallback,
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
// characters no name holds and takes suffixes, and such a label would be reported and stored. Its
// names hold letters, digits, "-", "_", "." and ":" ("ISO_8859-16:2001").
TEST(FeedCharset, ALabelTheTableLacksNamesACharsetOnlyAsItsName)
{
    struct Row {
        const char* answered;
        const char* charset;  // of the feed
        const char* reported;
        std::vector<std::string> titles = {"Café au lait", "Crème brûlée"};
    } rows[] = {
        {"IBM850", "IBM850", "IBM850"},
        {"iso-\xD2\xD2\xD2" "8859-1", "windows-1252", "windows-1252"},
        {"windows-1250//IGNORE", "windows-1252", "windows-1252"},
        {"iso-8859-2-and-a-label-longer-than-any-name", "windows-1252", "windows-1252"},
        // Czech reads alike in the charset the label would name: only its reading tells it.
        {"windows-1250//IGNORE", "windows-1250", "windows-1250", {"Přijďte na koncert", "Česká republika"}},
        {"windows-1250/", "windows-1250", "windows-1250", {"Přijďte na koncert", "Česká republika"}},
        {"ISO_8859-16:2001", "ISO-8859-16", "ISO_8859-16:2001", {"Guvernul a anunțat măsuri noi"}},
    };
    for (const Row& row : rows) {
        const std::string feed = FeedOf(row.titles, row.charset);
        FeedCharsetHints hints;
        hints.HttpCharset = row.answered;
        const FeedBytes read = ReadFeedBytes(feed, hints);
        EXPECT_EQ(read.Reported, row.reported) << row.answered;
        EXPECT_EQ(read.Text(feed), FeedOf(row.titles, "UTF-8")) << row.answered;
    }
}

namespace {

// English titles with one sign each, in windows-1252, and a next check with another, from an address;
// each check reports windows-1252 where reported.
std::vector<FeedChecks> EnglishWithASign(const char* address, const char* reported = "windows-1252")
{
    return {
        {"a copyright", address, "en", "",
         {{{"© 2024 Example Media"}, "WINDOWS-1252", reported},
          {{"© 2024 Example Media", "Kettle now £20"}, "WINDOWS-1252", reported}}},
        {"a price in pounds", address, "en", "", {{{"Kettle now £20"}, "WINDOWS-1252", reported}}, true},
        {"a price in euros", address, "en", "", {{{"Headphones down to €49"}, "WINDOWS-1252", reported}}},
        {"degrees", address, "en", "",
         {{{"40° in Madrid"}, "WINDOWS-1252", reported}, {{"40° in Madrid", "½ price"}, "WINDOWS-1252"}}},
        {"marks of rights and trade", address, "en", "",
         {{{"PlayStation® 5 and Tidewell™ news"}, "WINDOWS-1252", reported}}},
        {"micro and square metres", address, "en", "", {{{"20 µs in 40 m² rooms"}, "WINDOWS-1252", reported}}},
        {"pounds with IBM866 stored", address, "en", "IBM866",
         {{{"Kettle now £20", "© 2024 Example Media"}, "WINDOWS-1252", reported}}},
        {"degrees with ISO-8859-5 stored", address, "en", "ISO-8859-5", {{{"40° in Madrid"}, "WINDOWS-1252", reported}}},
    };
}

} // namespace

// A sign in English text tells no script: read as a letter of another, alone or beside a number, it
// is no word of that script. English text with one sign, and its next check with another, read in
// windows-1252; a Cyrillic code page stored by an earlier reading of such a sign gives way.
TEST(FeedCharset, ASignInEnglishTextTellsNoScript)
{
    for (const FeedChecks& feed : EnglishWithASign("https://news.example.com/feed")) ExpectEachCheckReadsRight(feed);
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
        {"Arabic with an English name", english, "en", "",
         {{{"صورة Sony SRF خامة (Netflix)"}, "WINDOWS-1256", "windows-1256"}}},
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

namespace {

const char* const kEnglishAddress = "https://news.example.com/feed";

// Addresses of countries whose charsets read bytes past ASCII otherwise than windows-1252 does.
const char* const kCountryAddresses[] = {"https://zpravy.example.cz/rss", "https://novosti.example.ru/rss",
                                         "https://news.example.jp/rss", "https://eidiseis.example.gr/rss",
                                         "https://wiadomosci.example.pl/rss"};

// English titles, each with one character of two bytes or more in UTF-8.
const char* const kEnglishWithOneCharacter[] = {
    "The β-version is out",
    "Alpha α channel support lands in the editor",
    "New μ-law codec for voice calls",
    "π day: 3.14159 and counting",
    "Why a 10 kΩ resistor keeps the board cool",
    "Sales Δ over last year: up 4%",
    "H₂O found on Mars",
    "Flats from 40 m² in the city centre",
    "Heat wave: 40 °C in Madrid",
    "Save ½ on winter tyres",
    "Catalogue № 7 is out",
    "Tidewell™ 2.0 released",
    "Berlin → Paris by night train",
    "Live • Markets close higher",
    "Checklist ✓ done before launch",
    "Weißbier festival opens in Munich",
    "Café owners protest rent rise",
};

const std::vector<std::string> kSpanish = {
    "El Gobierno aprueba el Real Decreto nº 2 sobre vivienda", "El Madrid gana y sigue líder de la Liga",
    "Sánchez anuncia nuevas ayudas para el campo",           "El precio de la luz baja un 12% este lunes",
    "Boletín nº 2 de la campaña de la renta",                "Las lluvias vuelven al norte de España",
};

} // namespace

// Text that names no charset and is UTF-8 holding a character of two bytes or more is UTF-8,
// whatever charset is stored for the feed or answered, however few such characters its English
// words hold and whichever country's domain it comes from.
TEST(FeedCharset, Utf8OfOneCharacterAmongEnglishWordsIsUtf8)
{
    std::vector<FeedChecks> feeds;
    for (const char* title : kEnglishWithOneCharacter)
        for (const char* stored : {"", "UTF-8", "windows-1252", "windows-1251", "ISO-8859-5"})
            feeds.push_back({title, kEnglishAddress, "en", stored,
                             {{{title, "Markets close higher", "Weather: rain later"}, "UTF-8", "UTF-8"}}, true});
    const struct {
        const char* title;
        const char* stored;
    } signs[] = {
        {"The β-version is out", "UTF-8"},        {"New μ-law codec", "windows-1252"},
        {"Chanel N°5 turns 100", "windows-1252"}, {"π day: 3.14159", "windows-1252"},
        {"H₂O found on Mars", "windows-1252"},
    };
    for (const auto& sign : signs) {
        feeds.push_back({sign.title, kEnglishAddress, "en", sign.stored, {{{sign.title}, "UTF-8", "UTF-8"}}});
        for (const char* address : kCountryAddresses)
            feeds.push_back({sign.title, address, "en", sign.stored, {{{sign.title}, "UTF-8", "UTF-8"}}});
    }
    // Old servers name ISO-8859-1 for every answer.
    feeds.push_back({"a price in euros answered ISO-8859-1", kEnglishAddress, "en", "windows-1252",
                     {{{"Headphones down to €49"}, "UTF-8", "UTF-8", "iso-8859-1"}}});
    for (const FeedChecks& feed : feeds) {
        SCOPED_TRACE(std::string(feed.address) + ", " + (*feed.stored ? feed.stored : "nothing") + " stored");
        ExpectEachCheckReadsRight(feed);
    }
}

// Polish capitals in windows-1250 or ISO-8859-2 are UTF-8 now and then ("WSPÓŁ" as "WSPӣ"), in a
// word of two scripts, which no text writes: the charset stored reads them, as it reads every word.
// UTF-8 with such a word stays UTF-8 where the stored charset does not read every word.
TEST(FeedCharset, CapitalsThatAreUtf8ByChanceReadInTheStoredCharset)
{
    const char* polish = "https://wiadomosci.example.pl/rss";
    const FeedChecks feeds[] = {
        {"windows-1250 stored", polish, "en", "windows-1250",
         {{{"WSPÓŁPRACA"}, "WINDOWS-1250", "windows-1250"}, {{"WSPÓŁPRACA", "RÓŻNE"}, "WINDOWS-1250", "windows-1250"}}},
        {"ISO-8859-2 stored", polish, "en", "ISO-8859-2", {{{"WSPÓŁPRACA"}, "ISO-8859-2", "ISO-8859-2"}}},
        {"UTF-8 with a word of two scripts, windows-1252 stored", kEnglishAddress, "en", "windows-1252",
         {{{"Latency under 5μs"}, "UTF-8", "UTF-8"}, {{"A 10kΩ resistor"}, "UTF-8", "UTF-8"}}},
    };
    for (const FeedChecks& feed : feeds) ExpectEachCheckReadsRight(feed);
}

// Signs inside and beside words are ordinary text: "nº", "1º", "2ª", "´" for an apostrophe, "«»"
// quotes, "°" and "²" after digits, "״" inside Hebrew's acronyms. A stored charset that reads such text stays, and a first check
// reads it in the charset such text is written in.
TEST(FeedCharset, SignsInAndBesideWordsAreOrdinaryTextAndTheStoredCharsetStays)
{
    const std::vector<std::string> chinese = {
        "国务院常务会议研究部署进一步稳定就业的政策措施", "北京今天最高气温三十五度，市民注意防暑降温",
        "我国科学家在量子通信领域取得重要突破",           "教育部发布今年高考报名人数",
    };
    const char* spain = "https://noticias.example.es/rss";
    const FeedChecks feeds[] = {
        {"Spanish, its first check from a Spanish address", spain, "en", "",
         {{kSpanish, "WINDOWS-1252", "windows-1252"}}, true},
        {"Spanish with windows-1252 stored", spain, "en", "windows-1252",
         {{kSpanish, "WINDOWS-1252", "windows-1252"}}, true},
        {"Spanish with windows-1252 stored, from no country", kEnglishAddress, "en", "windows-1252",
         {{kSpanish, "WINDOWS-1252", "windows-1252"}}, true},
        {"Portuguese, a law's number", "https://noticias.example.pt/rss", "en", "windows-1252",
         {{{"Lei nº 12 publicada hoje"}, "WINDOWS-1252", "windows-1252"}}},
        {"Portuguese ordinals", "https://noticias.example.pt/rss", "en", "windows-1252",
         {{{"O 1º lugar vai para o Benfica", "A 2ª volta das eleições é no domingo"}, "WINDOWS-1252", "windows-1252"}},
         true},
        {"Italian ordinals", "https://notizie.example.it/rss", "en", "windows-1252",
         {{{"Il 1º maggio in piazza a Roma", "La 2ª edizione del festival del cinema"}, "WINDOWS-1252",
           "windows-1252"}},
         true},
        {"Dutch with an acute accent for an apostrophe", "https://nieuws.example.nl/rss", "en", "windows-1252",
         {{{"Voer de commando´s uit"}, "WINDOWS-1252", "windows-1252"},
          {{"Sla de BESTAND´en op"}, "WINDOWS-1252", "windows-1252"}}},
        {"Norwegian with quotes", kEnglishAddress, "en", "windows-1252",
         {{{"Klikk «Avbryt»"}, "WINDOWS-1252", "windows-1252"},
          {{"Regjeringa seier «nei» til forslaget"}, "WINDOWS-1252", "windows-1252"}}},
        {"Norwegian with quotes, its first check from a Norwegian address", "https://nyheter.example.no/rss", "en", "",
         {{{"Regjeringa seier «nei» til forslaget"}, "WINDOWS-1252", "windows-1252"}}},
        {"degrees and square metres after digits", spain, "en", "windows-1252",
         {{{"Sevilla alcanza los 44° este verano", "Pisos de 60 m² en el centro de Madrid"}, "WINDOWS-1252",
           "windows-1252"}},
         true},
        {"square metres after digits, a first check", kEnglishAddress, "en", "",
         {{{"Studio 60 m²"}, "WINDOWS-1252", "windows-1252"}}},
        {"degrees Celsius, ISO-8859-4 stored", kEnglishAddress, "en", "iso-8859-4",
         {{{"Elementa primārais pixbuf 21°C"}, "ISO-8859-4", "iso-8859-4"}}},
        // "°" glued after a word is none of these: IBM866 reads Lithuanian's "ų" so.
        {"Lithuanian with windows-1257 stored, a word ending in ų", kEnglishAddress, "en", "windows-1257",
         {{{"Google Chrome: Senoji persų"}, "WINDOWS-1257", "windows-1257"}}},
        {"Hebrew acronyms and a geresh, windows-1255 stored", kEnglishAddress, "en", "windows-1255",
         {{{"צה״ל הודיע על תרגיל בצפון", "ארה״ב ורוסיה נפגשו בז׳נבה"}, "WINDOWS-1255", "windows-1255"},
          {{"צה״ל (IDF)"}, "WINDOWS-1255", "windows-1255"},
          {{"ארה״ב: Apple"}, "WINDOWS-1255", "windows-1255"},
          {{"מנכ״ל Intel"}, "WINDOWS-1255", "windows-1255"},
          {{"עדכון ע״י Microsoft"}, "WINDOWS-1255", "windows-1255"}}},
        {"Chinese with GBK stored", kEnglishAddress, "en", "GBK", {{chinese, "GBK", "GBK"}}, true},
        {"Chinese with GBK stored, from a Chinese address", "https://news.example.cn/rss", "en", "GBK",
         {{chinese, "GBK", "GBK"}}, true},
    };
    for (const FeedChecks& feed : feeds) ExpectEachCheckReadsRight(feed);
}

// Bytes past ASCII are letters far more often than signs: a reading that turns them into box
// drawing or signs loses to one that reads them as words, a few words among English ones too.
TEST(FeedCharset, LettersAmongEnglishWordsReadAsLettersNotSigns)
{
    const FeedChecks feeds[] = {
        {"lower-case Russian in KOI8-R", kEnglishAddress, "en", "",
         {{{"Apple выпустила iOS 18 и macOS Sequoia для iPhone и Mac"}, "KOI8-R", "KOI8-R"}}, true},
        {"Japanese in EUC-JP with English items", kEnglishAddress, "en", "",
         {{{"Release notes for version 2.4", "ソースストリームの設定", "Security update available",
            "ニンテンドーDS ROMの読み込み"},
           "EUC-JP", "EUC-JP"}},
         true},
        {"Slovak in ISO-8859-2 after English phrases", kEnglishAddress, "en", "",
         {{{"Headers: Vygenerovať zdrojové hlavičky", "Convert: Previesť"}, "ISO-8859-2"}}, true},
        {"Slovak in ISO-8859-2 after an English phrase", kEnglishAddress, "en", "",
         {{{"GTK update: opravené hlavičky"}, "ISO-8859-2"}}},
        {"Czech in ISO-8859-2 after an English phrase", kEnglishAddress, "en", "",
         {{{"Default IM module: Připojit skrytý svazek TCRYPT"}, "ISO-8859-2"}}},
    };
    for (const FeedChecks& feed : feeds) ExpectEachCheckReadsRight(feed);
}

// English is written everywhere: a sign in English text reads as that sign from every country's
// domain, whose charset is only the likelier. So does a text in another script than the country's.
TEST(FeedCharset, ASignInEnglishTextReadsSoFromEveryCountry)
{
    for (const char* address :
         {"https://actu.example.fr/rss", "https://nachrichten.example.de/rss", "https://notizie.example.it/rss",
          "https://noticias.example.es/rss", "https://news.example.co.uk/rss", "https://wiadomosci.example.pl/rss",
          "https://zpravy.example.cz/rss", "https://vijesti.example.ba/rss", "https://vesti.example.rs/rss",
          "https://novosti.example.ru/rss", "https://eidiseis.example.gr/rss", "https://news.example.jp/rss"})
        for (const FeedChecks& feed : EnglishWithASign(address, nullptr)) {
            SCOPED_TRACE(address);
            ExpectEachCheckReadsRight(feed);
        }
    const char* russian = "https://novosti.example.ru/rss";
    ExpectEachCheckReadsRight({"Arabic from a Russian address", russian, "en", "",
                               {{{"أخبار اليوم"}, "WINDOWS-1256", "windows-1256"}}});
    ExpectEachCheckReadsRight(
        {"Hebrew from a Russian address", russian, "en", "", {{{"המרה של קבצים"}, "WINDOWS-1255", "windows-1255"}}});
}

// A short title the text cannot decide reads in the charset of the feed's country.
TEST(FeedCharset, AShortTitleReadsInTheCountrysCharset)
{
    const FeedChecks feeds[] = {
        {"Estonian", "https://uudised.example.ee/rss", "en", "", {{{"ebaõnnestus"}, "WINDOWS-1257", "windows-1257"}}},
        {"Estonian, two words", "https://uudised.example.ee/rss", "en", "",
         {{{"Toiming ebaõnnestus"}, "WINDOWS-1257", "windows-1257"}}},
        {"Norwegian", "https://nyheter.example.no/rss", "en", "",
         {{{"Objektsti som skal overvåkes"}, "WINDOWS-1252", "windows-1252"}}},
        {"Thai", "https://khao.example.th/rss", "en", "", {{{"ข่าววันนี้"}, "WINDOWS-874", "windows-874"}}},
        // Two Han characters read from its bytes are a text in Chinese or Japanese, as unlikely
        // there as Arabic.
        {"Arabic in ISO-8859-6", "https://akhbar.example.eg/rss", "en", "", {{{"حوّل"}, "ISO-8859-6", "ISO-8859-6"}}},
        // Japanese takes the country's share, English and the others what is left them, as in
        // every country: Korean is no likelier in Japan than elsewhere.
        {"Japanese in EUC-JP", "https://news.example.jp/rss", "en", "", {{{"印刷状態の追跡"}, "EUC-JP", "EUC-JP"}}},
    };
    for (const FeedChecks& feed : feeds) ExpectEachCheckReadsRight(feed);
}

// A country's domain makes its languages likelier and gives its charset a tie, no more: text its
// charset reads as another language's words, or as signs English writes, keeps the reading that
// reads them so; text that reads alike in the country's charset and another is the country's.
TEST(FeedCharset, TheCountrysCharsetIsLikelierNotCertain)
{
    const char* czech = "https://zpravy.example.cz/rss";
    const FeedChecks feeds[] = {
        {"a copyright from a Czech address", czech, "en", "", {{{"© 2024 Example Media"}, "WINDOWS-1252"}}},
        {"French with windows-1252 stored, from a Czech address", czech, "en", "windows-1252",
         {{{"café à New York"}, "WINDOWS-1252", "windows-1252"}}},
        {"Dutch with windows-1252 stored, from a Czech address", czech, "en", "windows-1252",
         {{{"Of dit label de linkermarge beïnvloedt"}, "WINDOWS-1252", "windows-1252"}}},
        {"Italian from a Czech address", czech, "en", "",
         {{{"La quantità di rientro del paragrafo, in pixel"}, "WINDOWS-1252", "windows-1252"}}},
        {"Portuguese with windows-1252 stored, from a Lithuanian address", "https://zinios.example.lt/rss", "en",
         "windows-1252", {{{"Espaçamento do cabeçalho"}, "WINDOWS-1252", "windows-1252"}}},
        {"Czech letters windows-1252 shares, from a Czech address", czech, "en", "",
         {{{"Nové zprávy z domova", "Šéf odstoupil"}, "WINDOWS-1250", "windows-1250"}}},
        {"Polish from a Polish address", "https://wiadomosci.example.pl/rss", "en", "",
         {{{"Kraków wygrał"}, "WINDOWS-1250", "windows-1250"}}},
        {"Arabic in ISO-8859-6 from a Saudi address", "https://akhbar.example.sa/rss", "en", "",
         {{{"مغيرات المُسرّع"}, "ISO-8859-6", "ISO-8859-6"}}},
        {"Greek from a Russian address", "https://novosti.example.ru/rss", "en", "",
         {{{"Πλήκτρα συντόμευσης"}, "ISO-8859-7"}}},
        // A loanword's letter or a sign its charset reads as the country's letter: that the
        // country's languages are likelier is told once, not again for their charset.
        {"a loanword in English from a Romanian address", "https://stiri.example.ro/rss", "en", "",
         {{{"Automatic, semi-random signature rotator (naïve)"}, "WINDOWS-1252"}}},
        {"Spanish's exclamation in English from a Maltese address", "https://ahbarijiet.example.mt/rss", "en", "",
         {{{"¡Hola! Pick a Color"}, "WINDOWS-1252"}}},
    };
    for (const FeedChecks& feed : feeds) ExpectEachCheckReadsRight(feed);
}

// A charset an earlier build stored wrong gives way to the reading the text's words make.
TEST(FeedCharset, ACharsetStoredWrongByAnEarlierBuildGivesWay)
{
    ExpectEachCheckReadsRight({"Lithuanian with windows-1252 stored", kEnglishAddress, "en", "windows-1252",
                               {{{"Itališkas vokas", "Žinutė išsiųsta"}, "WINDOWS-1257", "windows-1257"}}});
}

// A charset the server's answer names reads the text where the text reads in it, however few texts
// browsers' detectors find in it and however another charset reads it; it is reported by its name.
TEST(FeedCharset, TheAnswersCharsetReadsTheTextThatReadsInIt)
{
    const struct {
        const char* what;
        const char* address;
        std::vector<std::string> titles;
        const char* charset;  // iconv's, of the bytes
        const char* answered;
        const char* reported;
        const char* stored = "";
    } rows[] = {
        {"Norwegian with a euro sign", "https://nyheter.example.no/rss",
         {"Euro (symbol: €) er valutaen i nabolandene", "Kronen svekket mot euro"}, "ISO-8859-15", "iso-8859-15",
         "ISO-8859-15"},
        {"Danish with a euro sign", "https://nyheder.example.dk/rss",
         {"Prisen på én liter mælk er nu 1,50 €", "Det går godt for økonomien"}, "ISO-8859-15", "iso-8859-15",
         "ISO-8859-15"},
        {"Lithuanian in ISO-8859-13", kEnglishAddress, {"suglaudintas Tracker garso įrašas"}, "ISO-8859-13",
         "iso-8859-13", "ISO-8859-13"},
        {"Lithuanian in ISO-8859-10", kEnglishAddress, {"Intervalas tarp pagrindinio dialogo srities elementų"},
         "ISO-8859-10", "iso-8859-10", "ISO-8859-10"},
        {"Lithuanian in ISO-8859-4", kEnglishAddress, {"Intervalas tarp pagrindinio dialogo srities elementų"},
         "ISO-8859-4", "iso-8859-4", "ISO-8859-4"},
        {"Latvian in ISO-8859-13", kEnglishAddress, {"Elementa primārais pixbuf"}, "ISO-8859-13", "iso-8859-13",
         "ISO-8859-13"},
        {"Romanian in ISO-8859-16", "https://stiri.example.ro/rss", {"Guvernul a anunțat măsuri noi", "Știri din țară"},
         "ISO-8859-16", "iso-8859-16", "ISO-8859-16"},
        {"Icelandic in ISO-8859-10", "https://frettir.example.is/rss", {"Þjóðhátíð í Vestmannaeyjum", "Veðrið á morgun"},
         "ISO-8859-10", "iso-8859-10", "ISO-8859-10"},
        {"Welsh in ISO-8859-14", "https://newyddion.example.co.uk/rss",
         {"Ŵyr y Prif Weinidog yn ymweld â'r ŷd", "Newyddion o Gymru"}, "ISO-8859-14", "iso-8859-14", "ISO-8859-14"},
        {"Maltese in ISO-8859-3", "https://ahbarijiet.example.mt/rss",
         {"Il-Gvern iħabbar miżuri ġodda", "Aħbarijiet mill-Għawdex"}, "ISO-8859-3", "iso-8859-3", "ISO-8859-3"},
        {"French in macintosh", "https://actu.example.fr/rss", {"Crème brûlée à la carte", "Le président a parlé"},
         "MACINTOSH", "macintosh", "macintosh"},
        {"Russian in x-mac-cyrillic", "https://novosti.example.ru/rss", {"Новости дня", "Погода в Москве"},
         "MAC-CYRILLIC", "x-mac-cyrillic", "x-mac-cyrillic"},
        {"French in IBM850", "https://actu.example.fr/rss", {"Crème brûlée à la carte", "Le président a parlé"},
         "IBM850", "IBM850", "IBM850"},
        // Letters listed alone read worse than words in every charset, the answer's too.
        {"Northern Sami's letters in ISO-8859-10", kEnglishAddress, {"Sámi keyboard: á č đ ŋ š ŧ ž"}, "ISO-8859-10",
         "iso-8859-10", "ISO-8859-10"},
        {"Esperanto's letters in ISO-8859-3", kEnglishAddress, {"Esperanto alphabet: ĉ ĝ ĥ ĵ ŝ ŭ"}, "ISO-8859-3",
         "iso-8859-3", "ISO-8859-3"},
        {"Latvian's letters in ISO-8859-4", kEnglishAddress, {"Latvian letters: ā č ē ģ ī ķ ļ ņ š ū ž"}, "ISO-8859-4",
         "iso-8859-4", "ISO-8859-4"},
        // An answer whose charset leaves a byte of the text undefined, reads a word with letters of
        // two scripts or a case no word has, does not read it: it is weighed with the others.
        {"Czech answered as Hebrew, a letter undefined", "https://zpravy.example.cz/rss", {"Česká republika"},
         "WINDOWS-1250", "iso-8859-8", "windows-1250"},
        {"Czech answered as Hebrew, two scripts in a word", "https://zpravy.example.cz/rss",
         {"Přijďte na koncert"}, "WINDOWS-1250", "iso-8859-8", "windows-1250"},
        {"Russian answered as KOI8-R", "https://novosti.example.ru/rss", {"Новости дня", "Погода в Москве"},
         "WINDOWS-1251", "koi8-r", "windows-1251"},
        // Old servers name ISO-8859-1 for every page: where the charset stored reads every word too,
        // the two are weighed.
        {"Czech stored, answered ISO-8859-1", kEnglishAddress, {"Přijďte na koncert", "Výsledky voleb"},
         "WINDOWS-1250", "iso-8859-1", "windows-1250", "windows-1250"},
    };
    for (const auto& row : rows)
        ExpectEachCheckReadsRight({row.what, row.address, "en", row.stored,
                                   {{row.titles, row.charset, row.reported, row.answered}}, true});
}

// A charset nothing names (no declaration, answer, stored charset or fallback) is one browsers'
// detectors choose: ISO-8859-3, -10, -14, -15 and -16, x-mac-cyrillic, macintosh and the DOS code
// pages but IBM866 are read only where named.
TEST(FeedCharset, ACharsetNothingNamesIsOneBrowsersDetectorsChoose)
{
    const std::set<std::string_view> namedOnly = {"ISO-8859-3",  "ISO-8859-10",    "ISO-8859-14", "ISO-8859-15",
                                                  "ISO-8859-16", "x-mac-cyrillic", "macintosh"};
    const struct {
        const char* address;
        std::vector<std::string> titles;
        const char* charset;
    } rows[] = {
        {"https://noticias.example.es/rss", kSpanish, "WINDOWS-1252"},
        {kEnglishAddress, kSpanish, "WINDOWS-1252"},
        {kEnglishAddress, {"Studio 60 m²"}, "WINDOWS-1252"},
        {kEnglishAddress, {"Lei nº 12 publicada hoje"}, "WINDOWS-1252"},
        {kEnglishAddress, {"Voer de commando´s uit"}, "WINDOWS-1252"},
        {kEnglishAddress, {"Sla de BESTAND´en op"}, "WINDOWS-1252"},
        {kEnglishAddress, {"Toiming ebaõnnestus"}, "WINDOWS-1257"},
        {"https://uudised.example.ee/rss", {"ebaõnnestus"}, "WINDOWS-1257"},
        {kEnglishAddress, {"Guvernul a anunţat măsuri noi"}, "WINDOWS-1250"},
        {kEnglishAddress, {"Новости дня", "Погода в Москве"}, "WINDOWS-1251"},
        {kEnglishAddress, {"Crème brûlée à la carte", "Le président a parlé"}, "WINDOWS-1252"},
        {kEnglishAddress, {"Kettle now £20", "© 2024 Example Media"}, "WINDOWS-1252"},
    };
    for (const auto& row : rows) {
        const std::string feed = FeedOf({row.titles, row.charset}, true);
        const std::string languages = CountryLanguages(row.address);
        const FeedBytes read = ReadFeedBytes(
            feed, {{}, {}, {}, FallbackCharset(row.address, "en"), !CountryCharset(row.address).empty(), languages});
        const auto encoding = EncodingOfLabel(read.Reported);
        const std::string name = encoding ? std::string(encoding->Name) : read.Reported;
        const bool dosCodePage = (StartsWithNoCase(name, "IBM8") || StartsWithNoCase(name, "CP8")) && name != "IBM866";
        const std::string where = row.titles.front() + " from " + row.address;
        EXPECT_FALSE(namedOnly.contains(name) || dosCodePage) << where << " read as " << name;
        EXPECT_EQ(read.Text(feed), FeedOf({row.titles, "UTF-8"}, true)) << where;
    }
}

// A label an earlier build cut to twelve bytes names no charset; the list of charsets the feed was
// read in holds it whole.
TEST(FeedCharset, ALabelCutByAnEarlierBuildReadsAsTheListNamesIt)
{
    for (const char* address : {kEnglishAddress, "https://novosti.example.ru/rss"}) {
        SCOPED_TRACE(address);
        ExpectEachCheckReadsRight({"x-mac-cyrillic cut to twelve bytes", address, "en", "x-mac-cyrill",
                                   {{{"Новости"}, "MAC-CYRILLIC", "x-mac-cyrillic"},
                                    {{"Новости", "Погода в Москве"}, "MAC-CYRILLIC", "x-mac-cyrillic"}},
                                   true, "x-mac-cyrillic x-mac-cyrill"});
    }
}
