// An update description as the update service's answer brings it: any bytes, any length. What
// reads keeps to its limits, offers only web pages, and written out again reads back the same.
#include "fuzz/FuzzSupport.h"
#include "reader/ProgramInfo.h"
#include "reader/TextView.h"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace tidewell;
using vellum::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<UpdateDescription> description = ReadUpdateDescription(text);
    const UpdateAnswer answer = ClassifyUpdateAnswer(0, 200, text);
    if (!description) {
        Check(answer.Outcome == UpdateOutcome::ConnectionLost);
        return 0;
    }
    Check(size <= MaxUpdateDescriptionBytes);
    Check(description->Version >= 0);
    Check(description->Message.find('\n') == std::string::npos);
    Check(description->Url.empty() || StartsWithNoCase(description->Url, "http://") ||
          StartsWithNoCase(description->Url, "https://"));
    Check((answer.Outcome == UpdateOutcome::Newer) == IsNewerThanThisBuild(*description));
    Check(answer.Description == *description);

    std::string again = "version=" + std::to_string(description->Version) + "\n";
    if (!description->Message.empty()) again += "message=" + description->Message + "\n";
    if (!description->Url.empty()) again += "url=" + description->Url + "\n";
    const std::optional<UpdateDescription> reread = ReadUpdateDescription(again);
    Check(reread && *reread == *description);
    return 0;
}
