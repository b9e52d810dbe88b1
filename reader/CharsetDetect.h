// What tells the charset of text that names none: a bounded sample of its bytes past ASCII, whose
// readings are weighed (reader/ReadingWeight.h).
#pragma once

#include <string>
#include <string_view>

namespace tidewell {

// The bytes past ASCII of a feed's text with some ASCII around them, from the first few kilobytes
// of such bytes on: a long feed costs far less than its parse. Only text that tells a language is
// sampled: element text and CDATA, without markup, attributes, comments, declarations, the text of
// elements that hold addresses (link, guid, id, url, ...), markup escaped in text, references and
// words that are addresses.
std::string CharsetSample(std::string_view text);

} // namespace tidewell
