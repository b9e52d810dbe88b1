#include "reader/exchange/ProfileService.h"

#include "reader/ProgramInfo.h"
#include "reader/rssglobal.h"

#include <utility>

namespace tidewell {

namespace {

ProfileRequest WithLogin(std::string_view baseUrl, std::string_view script, std::string_view query,
                         std::string_view id, std::string_view password, std::string_view requestId)
{
    ProfileRequest request;
    request.Url = std::string(baseUrl) + std::string(script) + "?" + std::string(query) + ProfileRequestTail(requestId);
    request.UseLogin = true;
    request.User = std::string(id);
    request.Password = std::string(password);
    return request;
}

ProfileWord WordOf(std::string_view text)
{
    static constexpr std::pair<std::string_view, ProfileWord> Words[] = {
        {"STORED", ProfileWord::Stored},         {"NOTVALID", ProfileWord::NotValid},
        {"EXISTS", ProfileWord::Exists},         {"NOTVERIFIED", ProfileWord::NotVerified},
        {"VERIFIED", ProfileWord::Verified},     {"ONLYPUBLIC", ProfileWord::OnlyPublic},
        {"VALIDDATA", ProfileWord::ValidData},   {"NODATA", ProfileWord::NoData},
        {"DATASTORED", ProfileWord::DataStored}, {"TOBIG", ProfileWord::TooBig},
        {"DELETED", ProfileWord::Deleted},
    };
    for (const auto& [word, value] : Words)
        if (text == word) return value;
    return ProfileWord::Other;
}

bool Continuation(std::string_view text, size_t pos)
{
    return pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80;
}

// Bytes of the valid UTF-8 sequence at pos; 0 when none starts there (overlong forms and
// surrogates included).
size_t ValidSequence(std::string_view text, size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return 1;
    size_t len = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (pos + 1 >= text.size()) return 0;
    const auto second = static_cast<unsigned char>(text[pos + 1]);
    if (second < low || second > high) return 0;
    for (size_t i = 2; i < len; ++i)
        if (!Continuation(text, pos + i)) return 0;
    return len;
}

} // namespace

std::string ProfileRequestTail(std::string_view requestId)
{
    return "v=" + std::string(AppVersionTag) + "&t=" + std::string(requestId);
}

ProfileRequest CreateProfileRequest(std::string_view baseUrl, std::string_view name, std::string_view owner,
                                    std::string_view id, std::string_view password, bool isPublic,
                                    std::string_view requestId)
{
    ProfileRequest request;
    request.Url = std::string(baseUrl) + "createmprof.do?pname=" + URLEncode(name) + "&owner=" + URLEncode(owner) +
                  "&pid=" + URLEncode(id) + "&ppass=" + URLEncode(password) + "&public=" + (isPublic ? "1" : "0") +
                  "&" + ProfileRequestTail(requestId);
    return request;
}

ProfileRequest UpdateProfileRequest(std::string_view baseUrl, std::string_view id, std::string_view password,
                                    std::string_view name, std::string_view owner, bool isPublic,
                                    std::string_view requestId)
{
    const std::string query =
        "pname=" + URLEncode(name) + "&owner=" + URLEncode(owner) + "&public=" + (isPublic ? "1" : "0") + "&";
    return WithLogin(baseUrl, "updatemprof.do", query, id, password, requestId);
}

ProfileRequest ConnectProfileRequest(std::string_view baseUrl, std::string_view id, std::string_view password,
                                     std::string_view requestId)
{
    return WithLogin(baseUrl, "checkmprof.do", "", id, password, requestId);
}

ProfileRequest DownloadProfileRequest(std::string_view baseUrl, std::string_view id, std::string_view password,
                                      std::string_view requestId)
{
    return WithLogin(baseUrl, "getmprofdata.do", "", id, password, requestId);
}

ProfileRequest PublishProfileRequest(std::string_view baseUrl, std::string_view id, std::string_view password,
                                     std::string document, std::string_view requestId)
{
    ProfileRequest request = WithLogin(baseUrl, "putmprofdata.do", "", id, password, requestId);
    request.PostData = std::move(document);
    return request;
}

ProfileRequest DeleteProfileRequest(std::string_view baseUrl, std::string_view id, std::string_view password,
                                    std::string_view requestId)
{
    return WithLogin(baseUrl, "delmprofdata.do", "", id, password, requestId);
}

std::string ValidUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t len = ValidSequence(text, pos);
        if (len == 0) {
            out += '?';
            ++pos;
        } else {
            out.append(text.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

ProfileAnswer SplitProfileAnswer(std::string_view content)
{
    ProfileAnswer answer;
    const size_t cr = content.find('\r');
    answer.StatusLine = ValidUtf8(content.substr(0, cr));
    if (cr != std::string_view::npos) answer.Rest = content.substr(cr + 1);
    answer.WholeWord = WordOf(content);
    answer.StatusWord = WordOf(answer.StatusLine);
    return answer;
}

ProfileFields ReadProfileFields(std::string_view rest)
{
    std::string text(rest);
    ProfileFields fields;
    fields.Name = ValidUtf8(SplitFirst(text, '\r'));
    fields.Owner = ValidUtf8(SplitFirst(text, '\r'));
    fields.Public = IsTrue(text);
    return fields;
}

} // namespace tidewell
