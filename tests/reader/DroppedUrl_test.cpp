#include "reader/exchange/DroppedUrl.h"

#include <gtest/gtest.h>

using namespace tidewell;

namespace {

std::string Utf16(std::u16string_view text)
{
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

TEST(DroppedUrl, TakesTheFirstWebAddressOfTheKnownFormats)
{
    struct Case {
        std::vector<DragFormat> formats;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {{{"text/uri-list", "# dragged\r\nhttp://a.example/feed.xml\r\nhttp://b.example/\r\n"}}, "http://a.example/feed.xml"},
        {{{"text/x-moz-url", Utf16(u"https://a.example/čtení\nA title")}}, "https://a.example/čtení"},
        {{{"_NETSCAPE_URL", "http://n.example/\nTitle"}}, "http://n.example/"},
        // Lines may end in a lone CR; no control character stays inside an address.
        {{{"text/uri-list", "http://a.example/x\rhttp://b.example/\r\n"}}, "http://a.example/x"},
        {{{"text/plain", "http://a.example/\x01x"}}, std::nullopt},
        {{{"text/plain", "  http://t.example/rss  "}}, "http://t.example/rss"},
        // Text with "://" at its very start, or none at all, is no address.
        {{{"text/plain", "://x"}}, std::nullopt},
        {{{"text/plain", "just some words"}}, std::nullopt},
        // Only web addresses: the add-feed dialog loads what it gets.
        {{{"text/uri-list", "file:///etc/passwd\r\n"}}, std::nullopt},
        {{{"text/plain", "ftp://f.example/"}}, std::nullopt},
        {{{"text/plain", "javascript://x"}}, std::nullopt},
        // A local file first, a web address in another format.
        {{{"text/uri-list", "file:///tmp/x.html\r\n"}, {"text/plain", "http://p.example/"}}, "http://p.example/"},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(DroppedUrl(c.formats), c.url);
}

TEST(DroppedUrl, InternetShortcutsAndTypedAddresses)
{
    EXPECT_EQ(InternetShortcutUrl("[InternetShortcut]\r\nIDList=\r\nURL=http://s.example/feed\r\n"), "http://s.example/feed");
    EXPECT_EQ(InternetShortcutUrl("[InternetShortcut]\r\nurl = x\r\n"), std::nullopt);
    EXPECT_EQ(InternetShortcutUrl(std::string(MaxShortcutFileBytes, ' ') + "\nURL=http://late.example/"), std::nullopt);

    EXPECT_EQ(WebAddress(" example.org/news "), "http://example.org/news");
    EXPECT_EQ(WebAddress("HTTPS://example.org/"), "HTTPS://example.org/");
    EXPECT_EQ(WebAddress("file:///etc/passwd"), std::nullopt);
    EXPECT_EQ(WebAddress("  "), std::nullopt);
}

} // namespace
