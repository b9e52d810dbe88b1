// The batch import's rules that need no window.
#include "reader/exchange/FeedImport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tidewell;

// Runs tables of inputs through the functions that decide whether an address may be imported,
// strip the count off a catalogue category and turn a chain of categories into folder names. They
// take and return plain values, so the tests share no state and can run in any order.
TEST(FeedImport, OnlyHttpAndHttpsAddressesThatFitTheUrlColumnAreImported)
{
    const std::string host = "https://example.org/";
    // The limit counts bytes, not characters: the 20 bytes of host, 234 x and the two bytes of ž
    // make 256, which is refused although it is only 255 characters. The case with \0 states its
    // length, 19, because a plain literal would end at the zero byte and lose the part under test.
    const struct {
        std::string url;
        bool importable;
    } cases[] = {
        {"http://example.org/rss", true},
        {"HTTPS://example.org/rss", true},
        {host + std::string(255 - host.size(), 'x'), true},
        {host + std::string(256 - host.size(), 'x'), false},
        {host + std::string(253 - host.size(), 'x') + "ž", true},  // 255 bytes
        {host + std::string(254 - host.size(), 'x') + "ž", false},
        {"file:///etc/passwd", false},
        {"|/usr/bin/feed-command", false},
        {"feed://example.org/rss", false},
        {"ftp://example.org/rss", false},
        {"/home/user/feed.xml", false},
        {"http://", false},
        {"", false},
        {" http://example.org/", false},
        // A line break would become a header of the request; blanks and controls anywhere.
        {"http://a.example/\r\nHost: b", false},
        {"http://a.example/\nx", false},
        {"http://a.example/a b", false},
        {"http://a.example/ ", false},
        {"http://a.example/\tx", false},
        {std::string("http://a.example/\0x", 19), false},
        {"http://a.example/\x7F", false},
        {"http://a.example/\xC2\x85", false},  // NEL, a control character in UTF-8
        {"http://příklad.example/zprávy?q=%20", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsImportableFeedUrl(c.url), c.importable) << c.url;
}

TEST(FeedImport, CatalogueCategoriesLoseTheirCounts)
{
    // Only a closing bracket at the very end marks a count, so "Sport (3) " with its blank is
    // merely trimmed. The cut goes back to the last "(": "A (b) (4)" keeps "(b)", and "no open)"
    // keeps nothing.
    const struct {
        std::string in, out;
    } cases[] = {
        {"Zprávy (12)", "Zprávy"}, {"Zprávy", "Zprávy"}, {"  Sport (3)  ", "Sport (3)"}, {"Sport (3) ", "Sport (3)"},
        {"A (b) (4)", "A (b)"},    {"(12)", ""},         {"no open)", ""},                {"x(", "x("},
    };
    for (const auto& c : cases) EXPECT_EQ(WithoutTrailingCount(c.in), c.out) << c.in;
}

TEST(FeedImport, ACatalogueFeedsFoldersAreItsAncestorsFromTheTop)
{
    using Names = std::vector<std::string>;
    // The input runs from the feed's nearest category up to the top one, the result the other way
    // round.
    EXPECT_EQ(CatalogueFolderNames({"Zprávy (12)", "Česko (40)"}), (Names{"Česko", "Zprávy"}));
    EXPECT_EQ(CatalogueFolderNames({"Zprávy"}), Names{"Zprávy"});
    // "(3)" is empty once its count is gone and adds no folder.
    EXPECT_EQ(CatalogueFolderNames({"Zprávy (12)", "(3)", "Česko"}), (Names{"Česko", "Zprávy"}));
    EXPECT_EQ(CatalogueFolderNames({"Film\\TV (3)", "Kultura"}), (Names{"Kultura", "Film\\TV"}));
    EXPECT_EQ(CatalogueFolderNames({}), Names{});
}
