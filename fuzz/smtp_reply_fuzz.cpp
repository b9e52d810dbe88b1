// A mail server's reply lines as they come off the connection: any bytes. A reply is read only
// when it is whole, and its text carries no line break.
#include "reader/Mailer.h"

#include <cstdlib>
#include <string_view>

using namespace tidewell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view lines(reinterpret_cast<const char*>(data), size);
    const auto reply = ParseSmtpReply(lines);
    if (!reply) return 0;
    if (reply->Code < 200 || reply->Code > 999) std::abort();
    if (reply->Text.find_first_of("\r\n") != std::string::npos) std::abort();
    if (lines.empty() || lines.back() != '\n') std::abort();
    return 0;
}
