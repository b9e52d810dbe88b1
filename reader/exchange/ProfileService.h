// The profile service's protocol without the network: the six requests (their addresses,
// credentials and bodies) and the reading of its answers. A profile is a feed list kept on the
// service under an id and a password.
//
// Every request's query ends with "v=2b9&t=" and a fresh random number, against caches on the
// way. Creating sends name, owner, id, password and the public flag in the query and no
// credentials; every other request sends the id and password as basic credentials and neither in
// its query. The service's base address (ServiceAddresses.h) ends with "/"; the six scripts lie
// directly under it. Answers are status words; lines are separated by a single CR. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tidewell {

// One request as the getter sends it. Address and credentials never go into a log line.
struct ProfileRequest {
    std::string Url;
    std::string PostData;  // empty: GET
    bool UseLogin = false;
    std::string User;
    std::string Password;
};

// "v=2b9&t=" + requestId.
std::string ProfileRequestTail(std::string_view requestId);

// The values are sent as typed (URL-encoded, not trimmed).
ProfileRequest CreateProfileRequest(std::string_view baseUrl, std::string_view name, std::string_view owner,
                                    std::string_view id, std::string_view password, bool isPublic,
                                    std::string_view requestId);
ProfileRequest UpdateProfileRequest(std::string_view baseUrl, std::string_view id, std::string_view password,
                                    std::string_view name, std::string_view owner, bool isPublic,
                                    std::string_view requestId);
ProfileRequest ConnectProfileRequest(std::string_view baseUrl, std::string_view id, std::string_view password,
                                     std::string_view requestId);
ProfileRequest DownloadProfileRequest(std::string_view baseUrl, std::string_view id, std::string_view password,
                                      std::string_view requestId);
ProfileRequest PublishProfileRequest(std::string_view baseUrl, std::string_view id, std::string_view password,
                                     std::string document, std::string_view requestId);
ProfileRequest DeleteProfileRequest(std::string_view baseUrl, std::string_view id, std::string_view password,
                                    std::string_view requestId);

// The words the service answers with; Other for anything else, an empty answer included.
enum class ProfileWord : uint8_t {
    Other,
    Stored,
    NotValid,
    Exists,
    NotVerified,
    Verified,
    OnlyPublic,
    ValidData,
    NoData,
    DataStored,
    TooBig,
    Deleted,
};

// An answer taken apart: the status line is the text before the first CR, read as UTF-8 with
// each bad byte as "?"; Rest is what follows that CR (empty without one), bytes as they came,
// since a feed list there declares its own charset.
struct ProfileAnswer {
    std::string StatusLine;
    std::string Rest;
    // The word of the whole answer (create, update and delete answer one word and nothing else).
    ProfileWord WholeWord = ProfileWord::Other;
    // The word of the status line (connect, download and publish).
    ProfileWord StatusWord = ProfileWord::Other;
};
ProfileAnswer SplitProfileAnswer(std::string_view content);

// A connect answer's parts after the status line: the name and the owner up to the next CR
// each (read as UTF-8, bad bytes as "?"), the rest of the text the public flag (true for "Y",
// "yes", "T" or "true" in any case).
struct ProfileFields {
    std::string Name;
    std::string Owner;
    bool Public = false;
};
ProfileFields ReadProfileFields(std::string_view rest);

// The text as UTF-8: each byte that starts no valid sequence becomes "?".
std::string ValidUtf8(std::string_view text);

} // namespace tidewell
