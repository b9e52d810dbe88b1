// The charset of text that names none, told from its bytes past ASCII by uchardet, a detector made
// for this job. Its verdict is named as browsers name the encoding ("windows-1252", "KOI8-R",
// "Shift_JIS", "EUC-KR", "gb18030"), a name EncodingOfLabel knows. Where a text reads in one of a
// few near charsets (ISO-8859-1, ISO-8859-15 and windows-1252; windows-1251, KOI8-R and ISO-8859-5),
// the one whose reading makes words of the text is taken, and on a tie the one browsers read.
//
// Only a bounded sample decides: the bytes around the first few kilobytes of bytes past ASCII, so
// that a long feed costs far less than its parse.
#pragma once

#include <string>
#include <string_view>

namespace tidewell {

// The charset of the text: "UTF-8" when its bytes past ASCII are UTF-8, a legacy charset's name,
// or "" when the text is ASCII throughout or the detector cannot tell.
std::string DetectedCharset(std::string_view text);

} // namespace tidewell
