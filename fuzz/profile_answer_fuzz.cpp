// An answer of the profile service: any bytes. Taken apart, its status line is the valid UTF-8
// form of what stands before the first CR, the rest is kept byte for byte, and the name and owner
// of a connect answer are valid UTF-8 without a CR.
#include "fuzz/FuzzSupport.h"
#include "reader/exchange/ProfileService.h"

#include <string>
#include <string_view>

using namespace tidewell;
using vellum::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const std::string text = ValidUtf8(content);
    Check(text.size() >= size);
    Check(ValidUtf8(text) == text);

    const ProfileAnswer answer = SplitProfileAnswer(content);
    Check(answer.StatusLine.find('\r') == std::string::npos);
    Check(ValidUtf8(answer.StatusLine) == answer.StatusLine);
    const size_t cr = content.find('\r');
    Check(answer.StatusLine == ValidUtf8(content.substr(0, cr)));
    Check(answer.Rest == (cr == std::string_view::npos ? std::string_view() : content.substr(cr + 1)));
    if (answer.WholeWord != ProfileWord::Other) Check(answer.StatusLine == content && answer.WholeWord == answer.StatusWord);

    const ProfileFields fields = ReadProfileFields(answer.Rest);
    for (const std::string* part : {&fields.Name, &fields.Owner})
        Check(part->find('\r') == std::string::npos && ValidUtf8(*part) == *part);
    return 0;
}
