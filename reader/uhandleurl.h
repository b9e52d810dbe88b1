// An address the user gives for a new feed: when it turns out to be a web page, the feed
// addresses the page links to; when it is a file: address, the feed file's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tidewell {

// The addresses in the page's head and body that look like feeds (their file name holds "rss",
// "rdf", "xml", "atom" or "rsd"; a query is not looked at), resolved against base, each once
// and followed by CR LF, in the order found; "" when there is none.
std::string FindFeedLinks(const std::string& base, std::string_view page);

// The feed file of a file: address, as the getter reads it: 0 read, 1 no such file, 2 not
// readable. Appends to content.
uint8_t ReadLocalFeedFile(const std::string& url, std::string& content);

} // namespace tidewell
