// A request to the local HTTP server as a web page may make it: the path on the first line, the
// raw query or form body after it. Only web addresses are handed over as subscriptions, the page
// never shows the text unescaped, and nothing is handed over without a 200 answer.
#include "fuzz/FuzzSupport.h"
#include "reader/TextView.h"
#include "reader/rssglobal.h"
#include "reader/exchange/WebServerAnswer.h"

#include <cstdlib>
#include <string_view>

using namespace tidewell;
using vellum::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const LocalizedTexts texts;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string_view path = input.substr(0, newline);
    const std::string_view raw = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    const WebServerAnswer answer = AnswerWebRequest(path, raw, texts);
    Check(answer.HandOvers.empty() == (answer.Status == 404));
    Check(answer.NoCache == (answer.Status == 200));
    for (const HandOver& handOver : answer.HandOvers) {
        Check(!handOver.Text.empty() && handOver.Text.size() <= MaxReceivedTextBytes);
        Check(handOver.Text == TrimmedView(handOver.Text));
        if (handOver.Kind == HandOverKind::Subscription)
            Check(StartsWithNoCase(handOver.Text, "http://") || StartsWithNoCase(handOver.Text, "https://"));
        // The text shows only escaped: no tag or attribute of its own reaches the page.
        const std::string shown = HtmlEncode(handOver.Text);
        Check(shown.find_first_of("<>\"") == std::string::npos);
        Check(answer.Page.find(shown) != std::string::npos);
    }
    return 0;
}
