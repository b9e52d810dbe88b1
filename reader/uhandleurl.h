// An address the user gives for a new feed: how it is compared with the feeds there are; when it
// turns out to be a web page, the feed addresses the page links to; when it is a file: address,
// the feed file's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tidewell {

// A feed's address as it is checked and stored: without the blanks around it, which a pasted
// address often brings.
std::string FeedAddress(std::string_view typed);

// What two addresses of one feed have in common: the address without its blanks, its scheme and
// host in lower case (they name the same place in any case), the rest as it stands.
std::string FeedAddressKey(std::string_view address);

// Whether two addresses name the same feed (their keys are equal).
bool SameFeedAddress(std::string_view a, std::string_view b);

// The addresses in the page's head and body that look like feeds (their file name holds "rss",
// "rdf", "xml", "atom" or "rsd"; a query is not looked at), resolved against base, each once
// and followed by CR LF, in the order found; "" when there is none.
std::string FindFeedLinks(const std::string& base, std::string_view page);

// The feed file of a file: address, as the getter reads it: 0 read, 1 no such file, 2 not
// readable. Appends to content.
uint8_t ReadLocalFeedFile(const std::string& url, std::string& content);

} // namespace tidewell
