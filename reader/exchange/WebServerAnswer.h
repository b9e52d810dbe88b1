// What the local HTTP server answers, without the server: web pages hand the reader a feed
// ("/subscription/add?url=...") or a mobile profile ("/mobileprofile/add?pid=...") through it.
// Pure functions, safe on the server's connection threads.
#pragma once

#include "reader/LocalizedTexts.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

// The longest raw text a request may bring, counted from its fifth character and cut before
// decoding.
inline constexpr size_t MaxReceivedTextBytes = 512;
// The longest form body a POST may send.
inline constexpr size_t MaxWebFormBodyBytes = 4096;

// "Tidewell 2 beta 9 - WEBSERVER": the Server header of every answer.
std::string WebServerName();

// The text a request hands over: the raw query (or form body) from its fifth character, so that
// "url=" or "pid=" is skipped, cut to MaxReceivedTextBytes, URL-decoded once and trimmed.
// Nothing when it is empty or not validly encoded. The raw query keeps an unencoded address
// whole ("url=http://a/f?x=1&y=2") and a decoded "%41" is not decoded again.
std::optional<std::string> ReceivedText(std::string_view raw);

enum class HandOverKind { Subscription, Profile };

struct HandOver {
    HandOverKind Kind;
    std::string Text;
    bool operator==(const HandOver&) const = default;
};

struct WebServerAnswer {
    int Status = 404;
    bool NoCache = false;  // Cache-Control and Pragma forbid caching the page
    std::string Page;      // text/html, UTF-8, lines ended by CR LF
    std::vector<HandOver> HandOvers;
};

// The answer to one request. path is the request's path, raw its query (GET) or form body
// (POST). A subscription hands over only http and https addresses; the text is HTML-escaped
// wherever the page shows it. Unrecognised requests get the default 404 page.
WebServerAnswer AnswerWebRequest(std::string_view path, std::string_view raw, const LocalizedTexts& texts);

// The page of methods other than GET and POST, and of bodies over MaxWebFormBodyBytes.
std::string WebErrorPage(int status);

} // namespace tidewell
