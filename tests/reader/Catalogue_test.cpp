// The catalogue's request addresses and the reading of its answers: an answer is read whole
// or not at all, and nothing from it reaches a request unencoded.
#include "reader/exchange/Catalogue.h"

#include "platform/DateTime.h"

#include <gtest/gtest.h>

using namespace tidewell;

namespace {

using Kind = CatalogueEntry::Kind;

// Ends with a slash, as the request names are appended directly to it.
constexpr std::string_view Base = "https://cat.example/";

} // namespace

TEST(CatalogueRequests, FilterFollowsTheProgramLanguageInEveryDataRequest)
{
    // A date is sent as fourteen digits at midnight with its parts padded by zeros, so the year
    // 987 gives 09871201000000.
    struct Case {
        std::string url;
        std::string expected;
    };
    // A filter is a ready piece of the query, "&flng=cz", which the other functions insert
    // unchanged; encoding the code is therefore the job of CatalogueFilter. An empty code adds no
    // parameter at all.
    const std::string cz = CatalogueFilter("cz");
    const Case cases[] = {
        {CatalogueLanguagesUrl(Base, "cz"), "https://cat.example/tdwlng.do?applng=cz"},
        {CatalogueCategoryUrl(Base, "cz", CatalogueFilter(""), ""), "https://cat.example/tdwdata.do?applng=cz&catid="},
        {CatalogueCategoryUrl(Base, "en", cz, "12"), "https://cat.example/tdwdata.do?applng=en&flng=cz&catid=12"},
        {CatalogueSearchUrl(Base, "cz", cz, "Zprávy ze světa"),
         "https://cat.example/tdwdata.do?applng=cz&flng=cz&qr=Zpr%C3%A1vy+ze+sv%C4%9Bta"},
        {CatalogueSinceUrl(Base, "cz", "", 2005, 3, 5), "https://cat.example/tdwdata.do?applng=cz&since=20050305000000"},
        {CatalogueSinceUrl(Base, "cz", cz, 2024, 2, 29),
         "https://cat.example/tdwdata.do?applng=cz&flng=cz&since=20240229000000"},
        {CatalogueSinceUrl(Base, "cz", "", 987, 12, 1), "https://cat.example/tdwdata.do?applng=cz&since=09871201000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.url, c.expected);
}

TEST(CatalogueRequests, IdsAndCodesFromAnswersCannotAddParameters)
{
    // The & and = inside the code become %26 and %3D, so the text remains one value of flng.
    EXPECT_EQ(CatalogueFilter("cz&catid=1"), "&flng=cz%26catid%3D1");
    EXPECT_EQ(CatalogueCategoryUrl(Base, "cz", "", "7&qr=x#y"), "https://cat.example/tdwdata.do?applng=cz&catid=7%26qr%3Dx%23y");
    EXPECT_EQ(CatalogueSearchUrl(Base, "cz", "", "a&b=c d"), "https://cat.example/tdwdata.do?applng=cz&qr=a%26b%3Dc+d");
}

TEST(CatalogueLanguages, ReadAsCodeAndName)
{
    // Only the first comma separates code and name, so "English, UK" stays whole. Blank lines are
    // passed over and blanks around both parts are cut.
    EXPECT_EQ(ReadCatalogueLanguages("cz,Čeština\r\nen,English, UK\r\n\r\n  sk , Slovenčina \n"),
              (std::vector<CatalogueLanguage>{{"cz", "Čeština"}, {"en", "English, UK"}, {"sk", "Slovenčina"}}));
    // The literal is split because d and e are hex digits and would otherwise be read as part of
    // the \xBF escape.
    EXPECT_EQ(ReadCatalogueLanguages("\xEF\xBB\xBF" "de,Deutsch"), (std::vector<CatalogueLanguage>{{"de", "Deutsch"}}));
}

TEST(CatalogueLanguages, AnswersThatAreNoListAreRefused)
{
    // One bad line refuses the whole list, even after a good one, so an error page is never taken
    // for languages.
    for (std::string_view answer : {"", "\r\n\r\n", "cz,Čeština\n<html>", ",Nic\n", "<html><body>Error 500</body></html>"})
        EXPECT_FALSE(ReadCatalogueLanguages(answer)) << answer;
}

TEST(CatalogueAnswer, CategoriesAndFeedsInDocumentOrder)
{
    // The bytes are in the declared windows-1250, where 0xE1 is á. Element names match in any
    // case, unknown elements are passed over, and a category without a title is still an entry. A
    // feed's language is added to its title in brackets unless it is empty.
    const CatalogueAnswer read = ReadCatalogueAnswer(
        "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n"
        "<catalogue><CATS><item><title>Zpr\xE1vy (12)</title><catid>7</catid><count>12</count></item>"
        "<item><catid>8</catid></item><other/></CATS>"
        "<unknown><item><title>x</title></item></unknown>"
        "<feeds><item><title>Zpr\xE1vy</title><language>cz</language><group>\\Zpr\xE1vy</group>"
        "<link>http://a.example/rss</link></item>"
        "<Item><Title><![CDATA[A & B]]></Title><language/><link> https://b.example/ </link></Item></feeds>"
        "</catalogue>");
    EXPECT_EQ(read.Error, "");
    EXPECT_EQ(read.Entries, (std::vector<CatalogueEntry>{
                                {Kind::Category, "Zprávy (12)", "7", ""},
                                {Kind::Category, "", "8", ""},
                                {Kind::Feed, "Zprávy [cz]", "http://a.example/rss", "\\Zprávy"},
                                {Kind::Feed, "A & B", "https://b.example/", ""},
                            }));
}

TEST(CatalogueAnswer, ABadAnswerGivesAnErrorAndNoEntries)
{
    const std::string_view answers[] = {
        "Service unavailable",
        "<cats><item><title>A</title></item>",
        // A good first item, then one whose title holds markup.
        "<r><cats><item><title>A</title><catid>1</catid></item><item><title><b>B</b></title></item></cats></r>",
        "<r><feeds><item><link>http://a/</link><count><x/></count></item></feeds><cats><item><count><x/></count></item></cats></r>",
        // An entity the parser must not load.
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r><feeds><item><title>&e;</title></item></feeds></r>",
    };
    for (std::string_view answer : answers) {
        const CatalogueAnswer read = ReadCatalogueAnswer(answer);
        // Entries read before the fault are dropped as well: in the third answer the good category
        // A must not remain.
        EXPECT_NE(read.Error, "") << answer;
        EXPECT_TRUE(read.Entries.empty()) << answer;
    }
    // The text is well formed and only its size is wrong: the two tags add 7 bytes to the allowed
    // maximum.
    const std::string huge = "<r>" + std::string(MaxCatalogueAnswerBytes, ' ') + "</r>";
    EXPECT_NE(ReadCatalogueAnswer(huge).Error, "");
}

TEST(CatalogueVisitDay, StoredDayNumbers)
{
    struct Case {
        std::string_view text;
        int32_t day;
    };
    // Zero stands for no usable day. The range runs from 1 to 3652059, which is 31 December 9999,
    // and text after the digits spoils the number.
    for (const Case& c : {Case{"738945", 738945}, Case{" 1 ", 1}, Case{"3652059", 3652059}, Case{"3652060", 0},
                          Case{"0", 0}, Case{"-5", 0}, Case{"", 0}, Case{"12x", 0}, Case{"20050504x", 0}})
        EXPECT_EQ(ReadVisitDay(c.text), c.day) << c.text;
    // Day 738945 is 29 February 2024.
    uint16_t year = 0, month = 0, day = 0;
    tw::DecodeDate(tw::DaysToDate(738945), year, month, day);
    // Packs the date into one number: 2024 × 10000 + 2 × 100 + 29 = 20240229.
    EXPECT_EQ(year * 10000 + month * 100 + day, 20240229);
    EXPECT_EQ(tw::DateToDays(tw::EncodeDate(9999, 12, 31)), 3652059);
}
