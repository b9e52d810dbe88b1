// The charset detector on the bytes of feeds that name no charset. It may not crash, and its
// verdict is one the reader can read by: "" for text of ASCII alone, otherwise "", "UTF-8" or a
// charset that the label table or iconv knows.
#include "fuzz/FuzzSupport.h"
#include "reader/CharsetDetect.h"
#include "reader/FeedCharset.h"

#include <iconv.h>
#include <string>
#include <string_view>

using namespace tidewell;
using vellum::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string charset = DetectedCharset(CharsetSample(text));
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) Check(charset.empty());
    if (charset.empty() || charset == "UTF-8") return 0;
    const auto encoding = EncodingOfLabel(charset);
    const iconv_t cd = iconv_open("UTF-8", encoding ? std::string(encoding->Iconv).c_str() : charset.c_str());
    Check(cd != reinterpret_cast<iconv_t>(-1));
    iconv_close(cd);
    return 0;
}
