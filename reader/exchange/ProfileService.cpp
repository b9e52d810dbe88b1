/*
 * Builds the addresses, credentials and bodies for requests about a remote feed-list profile, and
 * takes the replies apart. Most builders go through WithLogin, which joins address, script and
 * query and fills in the login; creation puts its request together directly. A reply goes through
 * SplitProfileAnswer first, and the Rest it yields can then be read by ReadProfileFields. No state
 * is kept between calls.
 */
#include "reader/exchange/ProfileService.h"

#include "reader/ProgramInfo.h"
#include "reader/TextView.h"
#include "reader/rssglobal.h"

#include <utility>

namespace tidewell {

namespace {

// The tail is appended straight after query, so query must be empty or end with "&". An empty one
// gives "checkmprof.do?v=...&t=...".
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

// Compares the whole text, case included: "stored", or "STORED" with a CR behind it, gives Other.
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
    // Encoding keeps a typed value inside its own parameter: "A & B" goes out as "A+%26+B", so its
    // "&" cannot start another one.
    request.Url = std::string(baseUrl) + "createmprof.do?pname=" + URLEncode(name) + "&owner=" + URLEncode(owner) +
                  "&pid=" + URLEncode(id) + "&ppass=" + URLEncode(password) + "&public=" + (isPublic ? "1" : "0") +
                  "&" + ProfileRequestTail(requestId);
    return request;
}

ProfileRequest UpdateProfileRequest(std::string_view baseUrl, std::string_view id, std::string_view password,
                                    std::string_view name, std::string_view owner, bool isPublic,
                                    std::string_view requestId)
{
    // The closing "&" parts the public flag from the "v=" that WithLogin adds.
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
    // A filled PostData is what turns this request from a GET into a POST.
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
        size_t len = 0;
        // The loop relies on len being at least 1 even when 0xFFFFFFFF reports a bad sequence;
        // with 0 it would never advance.
        if (DecodeUtf8(text, pos, len) == 0xFFFFFFFF)
            out += '?';
        else
            out.append(text.substr(pos, len));
        pos += len;
    }
    return out;
}

// "VERIFIED\rNews\rDesk\rY" gives StatusWord Verified, WholeWord Other and the Rest
// "News\rDesk\rY". Without a CR, substr takes the whole content as the status line and Rest stays
// empty.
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

// Each SplitFirst cuts a part and its CR off text, so the order of the calls is the order of the
// fields: "News\rDesk\rY" leaves "Y" for the flag. When a CR is missing, SplitFirst takes all that
// is left, so the later fields come out empty and Public false.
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
