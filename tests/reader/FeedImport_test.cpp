// The batch import's rules that need no window.
#include "reader/exchange/FeedImport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tidewell;

TEST(FeedImport, OnlyHttpAndHttpsAddressesThatFitTheUrlColumnAreImported)
{
    const std::string host = "https://example.org/";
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
    };
    for (const auto& c : cases) EXPECT_EQ(IsImportableFeedUrl(c.url), c.importable) << c.url;
}

TEST(FeedImport, CatalogueCategoriesLoseTheirCounts)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"Zprávy (12)", "Zprávy"}, {"Zprávy", "Zprávy"}, {"  Sport (3)  ", "Sport (3)"}, {"Sport (3) ", "Sport (3)"},
        {"A (b) (4)", "A (b)"},    {"(12)", ""},         {"no open)", ""},                {"x(", "x("},
    };
    for (const auto& c : cases) EXPECT_EQ(WithoutTrailingCount(c.in), c.out) << c.in;
}

TEST(FeedImport, ACatalogueFeedsPathIsItsAncestorsFromTheTop)
{
    EXPECT_EQ(CatalogueFolderPath({"Zprávy (12)", "Česko (40)"}), "Česko\\Zprávy");
    EXPECT_EQ(CatalogueFolderPath({"Zprávy"}), "Zprávy");
    EXPECT_EQ(CatalogueFolderPath({"Zprávy (12)", "(3)", "Česko"}), "Česko\\Zprávy");
    EXPECT_EQ(CatalogueFolderPath({}), "");
}
