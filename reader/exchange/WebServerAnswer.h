// What the local HTTP server answers, without the server: web pages hand the reader a feed
// ("/subscription/add?url=...") or a mobile profile ("/mobileprofile/add?pid=...") through it.
// Pure functions, safe on the server's thread.
#pragma once

#include "reader/LocalizedTexts.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

// The longest raw value a request may bring, before decoding; a longer one is refused, not cut.
inline constexpr size_t MaxReceivedTextBytes = 512;
// The longest form body a POST may send.
inline constexpr size_t MaxWebFormBodyBytes = 4096;

// "Tidewell 2 beta 9 - WEBSERVER": the Server header of every answer.
std::string WebServerName();

// The value of the parameter name (any case) when it is the first one of raw: everything after
// "name=", URL-decoded once and trimmed. The rest of raw belongs to the value, so an unencoded
// address keeps its own "&" ("url=http://a/f?x=1&y=2"), and a decoded "%41" is not decoded again.
// Nothing when the first parameter has another name, when the raw value is longer than
// MaxReceivedTextBytes, not validly encoded or empty, or when it decodes to anything but UTF-8
// without control characters (NUL, CR, overlong forms), wherever they stand.
std::optional<std::string> ReceivedText(std::string_view raw, std::string_view name);

// Whether a Content-Type names a form body (application/x-www-form-urlencoded, any parameters).
bool IsFormContentType(std::string_view contentType);

// One request as the server received it.
struct WebRequest {
    std::string_view Method;       // "GET", "POST", ...
    std::string_view Version;      // "HTTP/1.1"
    bool HasHost = false;          // a Host header came
    std::string_view ContentType;  // empty when none came
    std::string_view Path;
    std::string_view Query;        // raw, as it stood after "?"
    std::string_view Body;         // a POST's body; empty when it was too large
    bool BodyTooLarge = false;     // over MaxWebFormBodyBytes
};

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

// The answer to one request. A subscription reads the parameter "url", a profile "pid", from the
// query, or from the body of a POST sent as a form. HTTP/1.1 without Host gets 400, methods other
// than GET and POST 405, a too large body 413. A subscription hands over only http and https
// addresses that fit the feed's url column; the text is HTML-escaped wherever the page shows it.
// Anything else gets the default 404 page.
WebServerAnswer AnswerWebRequest(const WebRequest& request, const LocalizedTexts& texts);

// The page of an answer other than 200.
std::string WebErrorPage(int status);

} // namespace tidewell
