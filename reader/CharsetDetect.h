// What tells the charset of text that names none: a bounded sample of its bytes past ASCII, and
// the verdict of uchardet, a detector made for this job, on it. Its verdict is named as browsers
// name the encoding ("windows-1252", "KOI8-R", "Shift_JIS", "EUC-KR", "gb18030"), a name
// EncodingOfLabel knows. The verdict is evidence, weighed beside the other readings of the text
// (reader/FeedCharset.h): among near charsets, a short text, a title of one word, it may name the
// wrong one.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tidewell {

// The bytes past ASCII of a feed's text with some ASCII around them, from the first few kilobytes
// of such bytes on: a long feed costs far less than its parse. Only text that tells a language is
// sampled: element text and CDATA, without markup, attributes, comments, declarations, the text of
// elements that hold addresses (link, guid, id, url, ...), markup escaped in text, references and
// words that are addresses.
std::string CharsetSample(std::string_view text);

// The charset of a sample: "UTF-8" when its bytes past ASCII are UTF-8, a legacy charset's name by
// uchardet, or "" when the sample is empty or uchardet cannot tell.
std::string DetectedCharset(std::string_view sample);

// The charsets near one uchardet names (its family, the one browsers read first first): a text in
// one mostly reads in the others too. Empty for a charset without near ones.
std::span<const std::string_view> NearCharsets(std::string_view name);

// The single-byte charsets, those browsers meet most first.
std::span<const std::string_view> SingleByteCharsets();
// The multi-byte charsets of Chinese, Japanese and Korean text that keep ASCII.
std::span<const std::string_view> MultiByteCharsets();

} // namespace tidewell
