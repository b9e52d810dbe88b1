/*
 * Checks how profile requests are put together and how the service's answers are taken apart,
 * using fixed strings and no network. Requests are compared by their full URL, body and login
 * fields, so the order and the encoding of the parameters count as well. An answer passes through
 * SplitProfileAnswer first, which gives the status and the raw remainder. For a connect answer
 * that remainder then goes to ReadProfileFields, which cuts it into fields and makes them valid
 * UTF-8.
 */
#include "reader/exchange/ProfileService.h"
#include "reader/ServiceAddresses.h"

#include <gtest/gtest.h>

using namespace tidewell;

namespace {

// The trailing slash matters: the expected URLs are this text with the script name put directly
// behind it.
constexpr std::string_view Base = "https://profiles.example/mp/";

// The build's own address, when it sets one: the service gets passwords.
TEST(ProfileService, TheServiceIsReachedOverHttps)
{
    const std::string base = BuiltInServiceAddresses().Profiles;
    // A build that sets no address has nothing to check, so the test passes at once.
    if (base.empty()) return;
    EXPECT_TRUE(base.starts_with("https://"));
    EXPECT_TRUE(base.ends_with("/"));
}

TEST(ProfileService, CreatingSendsEverythingInTheQueryAndNoCredentials)
{
    // The arguments are picked for their encoding: the space at the end of the name must survive
    // as "+", "&" and "=" must not split the query, and "á" and "ö" become two escaped UTF-8 bytes
    // each. "@" stays as it is.
    const ProfileRequest request = CreateProfileRequest(Base, "abcde ", "Jan Novák", "a&b=c", "p@ss wörd", true, "42");
    EXPECT_EQ(request.Url, "https://profiles.example/mp/createmprof.do?pname=abcde+&owner=Jan+Nov%C3%A1k"
                           "&pid=a%26b%3Dc&ppass=p@ss+w%C3%B6rd&public=1&v=2b9&t=42");
    // There is no profile id to log in with yet, so the chosen id and password travel as the pid
    // and ppass parameters and the login stays off.
    EXPECT_FALSE(request.UseLogin);
    EXPECT_TRUE(request.PostData.empty());
}

TEST(ProfileService, OtherRequestsCarryIdAndPasswordOnlyAsCredentials)
{
    struct Case {
        ProfileRequest request;
        std::string url;
        std::string body;
    };
    // The id holds a quote and a dash so that a change to it on the way to the credentials would
    // show. Only publishing has a body; the other four expect an empty one.
    const Case cases[] = {
        {UpdateProfileRequest(Base, "id-1'x", "pw", "Name", "Owner", false, "7"),
         "https://profiles.example/mp/updatemprof.do?pname=Name&owner=Owner&public=0&v=2b9&t=7", ""},
        {ConnectProfileRequest(Base, "id-1'x", "pw", "7"), "https://profiles.example/mp/checkmprof.do?v=2b9&t=7", ""},
        {DownloadProfileRequest(Base, "id-1'x", "pw", "7"), "https://profiles.example/mp/getmprofdata.do?v=2b9&t=7",
         ""},
        {PublishProfileRequest(Base, "id-1'x", "pw", "<opml/>", "7"),
         "https://profiles.example/mp/putmprofdata.do?v=2b9&t=7", "<opml/>"},
        {DeleteProfileRequest(Base, "id-1'x", "pw", "7"), "https://profiles.example/mp/delmprofdata.do?v=2b9&t=7",
         ""},
    };
    for (const Case& c : cases) {
        // The whole URL is compared, so an id or password that slipped into the query would fail
        // here.
        EXPECT_EQ(c.request.Url, c.url);
        EXPECT_EQ(c.request.PostData, c.body) << c.url;
        EXPECT_TRUE(c.request.UseLogin) << c.url;
        EXPECT_EQ(c.request.User, "id-1'x") << c.url;
        EXPECT_EQ(c.request.Password, "pw") << c.url;
    }
}

TEST(ProfileService, AnswersSplitOnTheFirstSingleCr)
{
    // whole is the word for the complete content and statusWord the word for the part before the
    // first CR. They differ as soon as the answer holds a CR.
    struct Case {
        std::string content;
        std::string status;
        std::string rest;
        ProfileWord whole;
        ProfileWord statusWord;
    };
    // "STORED\r\n" shows the rule: the cut is at the CR, the status is "STORED" and the LF stays
    // in the rest. The whole content is then no known word, so WholeWord is Other while StatusWord
    // is Stored. Words are matched with their case, and later CRs are left in the rest for the
    // next reader.
    const Case cases[] = {
        {"STORED", "STORED", "", ProfileWord::Stored, ProfileWord::Stored},
        {"STORED\r", "STORED", "", ProfileWord::Other, ProfileWord::Stored},
        {"STORED\r\n", "STORED", "\n", ProfileWord::Other, ProfileWord::Stored},
        {"stored", "stored", "", ProfileWord::Other, ProfileWord::Other},
        {"", "", "", ProfileWord::Other, ProfileWord::Other},
        {"VERIFIED\rPráce\rJan\rY", "VERIFIED", "Práce\rJan\rY", ProfileWord::Other, ProfileWord::Verified},
        {"VALIDDATA\r<?xml?>\r\n<opml/>", "VALIDDATA", "<?xml?>\r\n<opml/>", ProfileWord::Other,
         ProfileWord::ValidData},
        {"NODATA", "NODATA", "", ProfileWord::NoData, ProfileWord::NoData},
        {"TOBIG", "TOBIG", "", ProfileWord::TooBig, ProfileWord::TooBig},
        {"NOTVERIFIED", "NOTVERIFIED", "", ProfileWord::NotVerified, ProfileWord::NotVerified},
        {"DELETED", "DELETED", "", ProfileWord::Deleted, ProfileWord::Deleted},
        {"ONLYPUBLIC\ra\rb\rn", "ONLYPUBLIC", "a\rb\rn", ProfileWord::Other, ProfileWord::OnlyPublic},
        {"<html>502</html>", "<html>502</html>", "", ProfileWord::Other, ProfileWord::Other},
    };
    for (const Case& c : cases) {
        const ProfileAnswer answer = SplitProfileAnswer(c.content);
        EXPECT_EQ(answer.StatusLine, c.status) << c.content;
        EXPECT_EQ(answer.Rest, c.rest) << c.content;
        EXPECT_EQ(answer.WholeWord, c.whole) << c.content;
        EXPECT_EQ(answer.StatusWord, c.statusWord) << c.content;
    }
}

TEST(ProfileService, ConnectAnswersGiveNameOwnerAndFlag)
{
    struct Case {
        std::string rest;
        ProfileFields fields;
    };
    // The name ends at the first CR and the owner at the second. What follows is compared as one
    // piece, so "Y" and "true" mean public while "Y" with a CR behind it does not. Missing fields
    // come out empty and not public.
    const Case cases[] = {
        {"Práce\rJan\rY", {"Práce", "Jan", true}},
        {"Práce\rJan\rtrue", {"Práce", "Jan", true}},
        {"Práce\rJan\rN", {"Práce", "Jan", false}},
        {"Práce\rJan\rY\r", {"Práce", "Jan", false}},  // the flag is all the rest
        {"Práce", {"Práce", "", false}},
        {"", {"", "", false}},
    };
    for (const Case& c : cases) {
        const ProfileFields fields = ReadProfileFields(c.rest);
        EXPECT_EQ(fields.Name, c.fields.Name) << c.rest;
        EXPECT_EQ(fields.Owner, c.fields.Owner) << c.rest;
        EXPECT_EQ(fields.Public, c.fields.Public) << c.rest;
    }
}

TEST(ProfileService, AnswersAreReadAsUtf8WithBadBytesAsQuestionMarks)
{
    // The literal is split because "c" and "e" are hex digits and would otherwise be read as part
    // of the \xA1 escape.
    EXPECT_EQ(ValidUtf8("Pr\xC3\xA1" "ce"), "Práce");
    EXPECT_EQ(ValidUtf8("Pr\xE1" "ce"), "Pr?ce");
    EXPECT_EQ(ValidUtf8("\xC0\xAF"), "??") << "an overlong slash";
    EXPECT_EQ(ValidUtf8("\xED\xA0\x80"), "???") << "a surrogate";
    // The complete four-byte character passes unchanged, while the two bytes of the cut one give a
    // question mark each.
    EXPECT_EQ(ValidUtf8("\xF0\x9F\x98\x80 \xF0\x9F"), "\xF0\x9F\x98\x80 ??");
    EXPECT_EQ(SplitProfileAnswer("VERIFI\xC9" "D\rx").StatusLine, "VERIFI?D");
    // The bad bytes are replaced when the fields are read, not when the answer is split, since the
    // rest has to stay raw for the feed list below.
    EXPECT_EQ(ReadProfileFields(SplitProfileAnswer("VERIFIED\rPr\xE1" "ce\rJ\xE1n\rY").Rest).Name, "Pr?ce");
    EXPECT_EQ(ReadProfileFields("Pr\xE1" "ce\rJ\xE1n\rY").Owner, "J?n");
    EXPECT_EQ(SplitProfileAnswer("VALIDDATA\r<t>Zpr\xE1vy</t>").Rest, "<t>Zpr\xE1vy</t>")
        << "a feed list declares its own charset";
}

} // namespace
