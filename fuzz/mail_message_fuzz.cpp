// An item's title, feed name, link and stored description as a feed brings them (fields split at
// NUL bytes), mailed: no header gains a line of its own, and no body line grows past 76 characters.
#include "fuzz/FuzzSupport.h"
#include "reader/Mailer.h"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace tidewell;
using vellum::fuzz::Check;

namespace {

std::string TakeField(std::string_view& text)
{
    const size_t end = text.find('\0');
    std::string field(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return field;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    MailItem item;
    item.Title = TakeField(input);
    item.Feed = TakeField(input);
    item.Url = TakeField(input);
    const std::string name = TakeField(input);
    const std::string recipients = TakeField(input);
    item.Description = MailDescription(input);

    const auto addresses = MailRecipients(recipients);
    for (const auto& a : addresses) Check(UsableAddress(a));
    const MailMessage m = BuildMailMessage("host", {name, "me@example.org"}, addresses, item, 0);

    const size_t headerEnd = m.Text.find("\r\n\r\n");
    Check(headerEnd != std::string::npos);
    // Every header line is one of the builder's, or a folded continuation.
    static constexpr std::string_view Names[] = {"From: ", "To: ", "Subject: ", "Date: ", "X-Mailer: ",
                                                 "MIME-Version: ", "Content-Type: ", "Content-Transfer-Encoding: "};
    size_t next = 0;
    for (size_t pos = 0; pos <= headerEnd; ) {
        size_t end = m.Text.find("\r\n", pos);
        const std::string_view line(m.Text.data() + pos, end - pos);
        Check(line.find_first_of("\r\n") == std::string_view::npos);
        if (!line.empty() && line[0] == ' ') {
            Check(next > 0);
        } else {
            Check(next < std::size(Names) && line.substr(0, Names[next].size()) == Names[next]);
            ++next;
        }
        pos = end + 2;
    }
    Check(next == std::size(Names));
    for (size_t pos = headerEnd + 4; pos < m.Text.size();) {
        const size_t end = m.Text.find("\r\n", pos);
        Check(end != std::string::npos && end - pos <= 76);
        for (size_t i = pos; i < end; ++i) Check(static_cast<unsigned char>(m.Text[i]) < 128);
        pos = end + 2;
    }
    return 0;
}
