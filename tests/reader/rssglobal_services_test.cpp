/*
 * Tests the reader's services that reach outside the program: message boxes, opening addresses,
 * loose registry values, the autostart entry, DDE queries to browsers and a few system checks. The
 * user interface, process starter, registry and DDE client are fakes, so a test sets the fake's
 * answer, calls the function and then compares what the fake recorded. Code that works on real
 * files gets a ScratchFolder, and OpenURLTest builds its program and data folders in one before
 * each test. MayOpenAddress, SplitArguments and BrowserCommand are checked on their own first,
 * then OpenURL is checked as a whole through the recorded commands and boxes.
 */
#include "reader/rssglobal.h"

#include "tests/support/ReaderPorts.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <unistd.h>

using namespace tidewell;
using vellum::test_support::ScratchFolder;
using vellum::test_support::FileText;
using vellum::test_support::FakeDdeClient;
using vellum::test_support::MapRegistry;
using vellum::test_support::RecordingSpawner;
using vellum::test_support::RecordingUi;

namespace {

// The stream creates no folders and its failure is not reported here, so the parent folder must
// already exist.
void Touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

// Sets an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        // Copied before setenv runs, because the pointer getenv returned may no longer be valid
        // once the variable changes.
        if (const char* old = getenv(name)) saved_ = old;
        setenv(name, value.c_str(), 1);
    }
    // Puts the old value back, or removes the variable if it was unset, so later tests in the same
    // process see the original environment.
    ~ScopedEnv()
    {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Kept as a pointer and not copied, so the name must outlive the object; a string literal
    // does.
    const char* name_;
    // Empty means the variable did not exist, which is different from a variable set to an empty
    // text.
    std::optional<std::string> saved_;
};

// A state whose program and data folders exist, with a file in each and one outside both.
class OpenURLTest : public ::testing::Test {
protected:
    OpenURLTest()
    {
        // Only the program folder is made here. Touch makes no folders, so writing the page below
        // depends on SetFolders leaving the data folder in place.
        std::filesystem::create_directory(root.path + "app");
        state.SetFolders(root.path + "app", root.path + "user");
        // DataDir and AppDir end in a slash, so file names are appended to them directly.
        Touch(state.DataDir + "page 1.html");
        Touch(state.AppDir + "help.html");
        Touch(root.path + "outside.html");
    }

    // Switches the alternative browser on with a command of the form "program|arguments". An empty
    // command leaves the switch on, which is how the fall back to xdg-open is reached.
    void UseBrowser(const std::string& command)
    {
        state.ChangeSettings([&](ReaderSettings& s) {
            s.altbruse = true;
            s.altbr = command;
        });
    }

    // Declared first so that it is built before the state that points into it and destroyed after
    // it.
    ScratchFolder root{"services"};
    ReaderState state;
    RecordingSpawner spawner;
    RecordingUi ui;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Message box

TEST(ShowMessageDialog, AYesNoBoxHasTheLocalisedButtonsAndAnswersSixOrSeven)
{
    ReaderState state;
    RecordingUi ui;
    ui.Answer = mrYes;
    // The buttons are given as No, Yes here and as Yes, No in the next call, yet both boxes must
    // list Yes first: the order on screen does not follow the caller.
    EXPECT_EQ(ShowMessageDialog(state, ui, "Smazat?", MsgDlgType::Confirmation, {MsgDlgBtn::No, MsgDlgBtn::Yes}), 6);
    ui.Answer = mrNo;
    EXPECT_EQ(ShowMessageDialog(state, ui, "Smazat?", MsgDlgType::Confirmation, {MsgDlgBtn::Yes, MsgDlgBtn::No}, 11), 7);
    ASSERT_EQ(ui.Boxes.size(), 2u);
    for (const MessageBoxRequest& box : ui.Boxes) {
        EXPECT_EQ(box.Text, "Smazat?");
        EXPECT_EQ(box.Caption, "Potvrzení");
        EXPECT_EQ(box.Buttons, (std::vector<MessageBoxButton>{{MsgDlgBtn::Yes, "&Ano", 6}, {MsgDlgBtn::No, "&Ne", 7}}));
    }
    // The help context is the optional last argument, which the second call alone passes.
    EXPECT_EQ(ui.Boxes[1].HelpContext, 11);
}

TEST(ShowMessageDialog, EveryKindAndButtonHasItsCaption)
{
    ReaderState state;
    RecordingUi ui;
    // A Custom box has no caption of its own, so its title is empty.
    const std::pair<MsgDlgType, const char*> kinds[] = {{MsgDlgType::Warning, "Pozor!"},
                                                        {MsgDlgType::Error, "Chyba!"},
                                                        {MsgDlgType::Information, "Info"},
                                                        {MsgDlgType::Confirmation, "Potvrzení"},
                                                        {MsgDlgType::Custom, ""}};
    for (const auto& [kind, caption] : kinds) {
        ShowMessageDialog(state, ui, "t", kind, {MsgDlgBtn::OK});
        EXPECT_EQ(ui.Boxes.back().Caption, caption);
    }
    // The buttons are passed in exactly the reverse of the expected order, so a function that
    // merely kept the caller's order would fail. Help is the one button whose result is mrNone.
    ShowMessageDialog(state, ui, "t", MsgDlgType::Custom,
                      {MsgDlgBtn::Help, MsgDlgBtn::NoToAll, MsgDlgBtn::YesToAll, MsgDlgBtn::All, MsgDlgBtn::Ignore,
                       MsgDlgBtn::Retry, MsgDlgBtn::Abort, MsgDlgBtn::Cancel, MsgDlgBtn::OK, MsgDlgBtn::No,
                       MsgDlgBtn::Yes});
    EXPECT_EQ(ui.Boxes.back().Buttons,
              (std::vector<MessageBoxButton>{{MsgDlgBtn::Yes, "&Ano", mrYes},
                                             {MsgDlgBtn::No, "&Ne", mrNo},
                                             {MsgDlgBtn::OK, "&OK", mrOk},
                                             {MsgDlgBtn::Cancel, "&Storno", mrCancel},
                                             {MsgDlgBtn::Abort, "A&bort", mrAbort},
                                             {MsgDlgBtn::Retry, "&Opakovat", mrRetry},
                                             {MsgDlgBtn::Ignore, "&Ignorovat", mrIgnore},
                                             {MsgDlgBtn::All, "&Vše", mrAll},
                                             {MsgDlgBtn::YesToAll, "&Ano pro vše", mrYesToAll},
                                             {MsgDlgBtn::NoToAll, "&Ne pro vše", mrNoToAll},
                                             {MsgDlgBtn::Help, "&Nápověda", mrNone}}));
}

// ---------------------------------------------------------------------------------------------
// Opening addresses

TEST(SplitArguments, BlanksSeparateAndDoubleQuotesGroup)
{
    // Quotes may open in the middle of a word and are dropped, so a"b c"d becomes the single
    // argument "ab cd". An empty pair of quotes still yields an empty argument, while blanks alone
    // yield none, and a quote left open runs to the end of the text.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {"   ", {}},
        {"--new %URL%", {"--new", "%URL%"}},
        {"  a   b ", {"a", "b"}},
        {"-p \"my profile\" x", {"-p", "my profile", "x"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\" x", {"", "x"}},
        {"\"open", {"open"}},
    };
    for (const auto& [text, arguments] : cases) EXPECT_EQ(SplitArguments(text), arguments) << text;
}

TEST(BrowserCommand, TheAlternativeBrowserGetsTheAddressInsideItsArguments)
{
    // The blank and the quote in the address would break it apart if it were put in before the
    // arguments were split. It has to arrive as one argument, unchanged.
    const std::string url = "http://h/a b\"c?x=1&y=2";
    struct Case {
        bool use;
        const char* altbr;
        std::vector<std::string> argv;
    };
    // The text before the bar is the program, taken whole, so blanks in its path need no quotes.
    // The text after it is split into arguments, and %URL% is replaced in any letter case and at
    // each place it occurs. With no arguments the address is appended, and with no program
    // xdg-open is used even if arguments are given.
    const Case cases[] = {
        {false, "b|--new %url%", {"xdg-open", url}},
        {true, "b|--new %url%", {"b", "--new", url}},
        {true, "b", {"b", url}},
        {true, "b|", {"b", url}},
        {true, "", {"xdg-open", url}},
        {true, "|--new %URL%", {"xdg-open", url}},
        {true, "/opt/my browser/b|-p \"my profile\" --url=%Url%", {"/opt/my browser/b", "-p", "my profile", "--url=" + url}},
        {true, "b|%URL% %URL%", {"b", url, url}},
    };
    for (const Case& c : cases) {
        ReaderSettings settings;
        settings.altbruse = c.use;
        settings.altbr = c.altbr;
        EXPECT_EQ(BrowserCommand(settings, url), c.argv) << c.altbr;
    }
}

TEST_F(OpenURLTest, OpensWebAddressesAndFilesOfTheProgramOnly)
{
    // The scheme is compared without regard to case. A file address is decoded and its fragment
    // cut before the file is looked up: "page%201.html#focus" leads to "page 1.html".
    const std::string allowed[] = {"http://example.com/",
                                   "HTTPS://example.com/a",
                                   "ftp://example.com/f",
                                   "mailto:someone@example.com",
                                   state.DataDir + "page 1.html",
                                   "file://" + state.DataDir + "page%201.html#focus",
                                   state.AppDir + "help.html"};
    for (const std::string& address : allowed) EXPECT_TRUE(MayOpenAddress(state, address)) << address;
    // Some of these fail by their scheme and others by their form, such as a relative name, a bare
    // host or a leading blank. A local path must name an existing file inside one of the two
    // folders.
    const std::string refused[] = {"javascript:alert(1)",
                                   "data:text/html,<script>x</script>",
                                   "vbscript:x",
                                   "file:///etc/passwd",
                                   "/etc/passwd",
                                   root.path + "outside.html",
                                   state.DataDir + "../../outside.html",
                                   state.DataDir + "missing.html",
                                   "page 1.html",
                                   "www.example.com",
                                   " http://example.com/",
                                   ""};
    for (const std::string& address : refused) EXPECT_FALSE(MayOpenAddress(state, address)) << address;

    // The link itself lies in the data folder, but the file it leads to decides, and that one is
    // outside.
    std::filesystem::create_symlink(root.path + "outside.html", state.DataDir + "link.html");
    EXPECT_FALSE(MayOpenAddress(state, state.DataDir + "link.html"));
}

// A build tree links the program's folders (help among them) to the sources.
TEST_F(OpenURLTest, OpensFilesThroughALinkedFolderOfTheProgramOnlyInsideIt)
{
    std::filesystem::create_directories(root.path + "sources/hlp/en");
    Touch(root.path + "sources/hlp/en/index.html");
    // This file exists, so the refusals below come from where it lies and not from its absence.
    Touch(root.path + "sources/secret.html");
    std::filesystem::create_directory_symlink(root.path + "sources/hlp", state.AppDir + "hlp");
    // A link inside the linked folder that leads out of it again; being reached through hlp must
    // not make its target acceptable.
    std::filesystem::create_symlink(root.path + "outside.html", root.path + "sources/hlp/en/link.html");
    std::filesystem::create_symlink(root.path + "outside.html", state.AppDir + "file.html");

    EXPECT_TRUE(MayOpenAddress(state, state.AppDir + "hlp/en/index.html"));
    EXPECT_TRUE(MayOpenAddress(state, "file://" + state.AppDir + "hlp/en/index.html#top"));
    // Since hlp is a link to sources/hlp, the system resolves "hlp/../secret.html" to
    // sources/secret.html, a real file outside the linked folder. A link to a single file placed
    // directly in the program folder, file.html, is refused although the linked folder beside it
    // is accepted.
    const std::string refused[] = {state.AppDir + "hlp/en/link.html", state.AppDir + "hlp/../secret.html",
                                   state.AppDir + "hlp/en/../../secret.html", state.AppDir + "file.html",
                                   state.AppDir + "hlp/en/missing.html", state.AppDir + "./hlp/../outside.html",
                                   state.AppDir + "../outside.html"};
    for (const std::string& address : refused) EXPECT_FALSE(MayOpenAddress(state, address)) << address;
}

TEST_F(OpenURLTest, ARefusedAddressStartsNothingAndShowsTheBox)
{
    OpenURL(state, spawner, ui, "javascript:x");
    EXPECT_TRUE(spawner.Started.empty());
    ASSERT_EQ(ui.Boxes.size(), 1u);
    EXPECT_EQ(ui.Boxes[0].Kind, MsgDlgType::Warning);
    // The box shows the address, a carriage return and then the arguments, which are empty for a
    // refused address; hence the return at the end.
    EXPECT_EQ(ui.Boxes[0].Text, "Požadované URLl nelze otevřít!\rjavascript:x\r");
}

TEST_F(OpenURLTest, OpensWithXdgOpenOrTheAlternativeBrowser)
{
    OpenURL(state, spawner, ui, "http://example.com/");
    UseBrowser("b|--new %url%");
    OpenURL(state, spawner, ui, "http://example.com/");
    UseBrowser("b");
    OpenURL(state, spawner, ui, "http://example.com/");
    // The switch stays on from the calls before, so this shows that an empty command alone brings
    // xdg-open back.
    UseBrowser("");
    OpenURL(state, spawner, ui, "http://example.com/");
    EXPECT_EQ(spawner.Started, (std::vector<std::vector<std::string>>{{"xdg-open", "http://example.com/"},
                                                                      {"b", "--new", "http://example.com/"},
                                                                      {"b", "http://example.com/"},
                                                                      {"xdg-open", "http://example.com/"}}));
    EXPECT_TRUE(ui.Boxes.empty());
}

TEST_F(OpenURLTest, BackslashesOfALocalPathBecomeSlashes)
{
    std::string address = state.DataDir + "page 1.html";
    // Replaces all separators, so no file has this name as written. OpenURL must turn them back
    // before it checks that the file exists.
    for (char& c : address)
        if (c == '/') c = '\\';
    OpenURL(state, spawner, ui, address);
    EXPECT_EQ(spawner.Started, (std::vector<std::vector<std::string>>{{"xdg-open", state.DataDir + "page 1.html"}}));
}

TEST_F(OpenURLTest, AProgramThatDoesNotStartShowsTheBoxWithItsCommand)
{
    // Makes the fake report a failed start, as for a program that is not installed.
    spawner.Starts = false;
    UseBrowser("b|--new %url%");
    OpenURL(state, spawner, ui, "http://x/");
    ASSERT_EQ(ui.Boxes.size(), 1u);
    // Here the program and its arguments stand on lines of their own, with the address already
    // filled in, so the user sees the command that was tried.
    EXPECT_EQ(ui.Boxes[0].Text, "Požadované URLl nelze otevřít!\rb\r--new http://x/");
}

// ---------------------------------------------------------------------------------------------
// Loose values and the autostart entry

TEST(OtherValues, AWrittenValueReadsBackFromSectionOther)
{
    MapRegistry registry;
    // A value that was not written yet reads as an empty text, not as an error.
    EXPECT_EQ(ReadOtherValue(registry, "LastCatGet"), "");
    EXPECT_TRUE(WriteOtherValue(registry, "LastCatGet", "20050504"));
    EXPECT_EQ(ReadOtherValue(registry, "LastCatGet"), "20050504");
    EXPECT_EQ(registry.Values.count({"Other", "LastCatGet"}), 1u);
    // A registry that refuses the write makes the function return false.
    registry.Writable = false;
    EXPECT_FALSE(WriteOtherValue(registry, "LastCatGet", "x"));
}

TEST(RunAtStartup, TheAutostartEntryFollowsTheSetting)
{
    ScratchFolder config("services");
    // Points the configuration folder at the scratch folder, so the test does not touch the
    // autostart entries of whoever runs it. It must be in place before the first call that works
    // out the folder.
    ScopedEnv env("XDG_CONFIG_HOME", config.path + "cfg");
    ReaderState state;
    const std::string entry = config.path + "cfg/autostart/tidewell.desktop";
    EXPECT_EQ(AutostartFolder(), config.path + "cfg/autostart/");

    EXPECT_TRUE(SetRunAtStartup(state));  // off, and there is nothing to remove
    EXPECT_FALSE(std::filesystem::exists(entry));

    // Neither cfg nor autostart exists yet, so the folders have to be created on the way.
    state.ChangeSettings([](ReaderSettings& s) { s.runa = true; });
    ASSERT_TRUE(SetRunAtStartup(state));
    const std::string text = FileText(entry);
    // The header may be the first line, so it is searched for without a line break before it; the
    // keys below have one on both sides, which makes them match whole lines.
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nName=Tidewell 2\n"), std::string::npos);
    // The entry must start the running program, here the test binary. The path is expected
    // unquoted, so the binary has to lie under a path without blanks or other special characters.
    EXPECT_NE(text.find("\nExec=" + std::filesystem::read_symlink("/proc/self/exe").string() + "\n"), std::string::npos)
        << text;

    state.ChangeSettings([](ReaderSettings& s) { s.runa = false; });
    EXPECT_TRUE(SetRunAtStartup(state));
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(RunAtStartup, AnExecutablePathWithSpecialCharactersIsQuoted)
{
    ScratchFolder config("services");
    // The path is escaped twice, once for the quoted argument and once for the text value of the
    // entry. So $ becomes \$ and then \\$, one backslash becomes two and then four, and the
    // percent sign is doubled because a single one starts a field code.
    ASSERT_TRUE(SetRunAtStartup(true, config.path, "/opt/Tide well/$x\\100%/tidewell"));
    EXPECT_NE(FileText(config.path + "tidewell.desktop").find("\nExec=\"/opt/Tide well/\\\\$x\\\\\\\\100%%/tidewell\"\n"),
              std::string::npos)
        << FileText(config.path + "tidewell.desktop");
    // A line break would end the Exec line early, so such a path is refused, as is an empty folder
    // below.
    EXPECT_FALSE(SetRunAtStartup(true, config.path, "/opt/a\nb"));
    EXPECT_FALSE(SetRunAtStartup(true, "", "/opt/tidewell"));
}

// ---------------------------------------------------------------------------------------------
// Browsers over DDE

TEST(BrowserWindowInfo, ReadsTheAddressAndTheTitleOfTheReply)
{
    FakeDdeClient dde;
    // The reply is a list of quoted fields parted by commas, with inner quotes escaped by a
    // backslash. The first two fields are the address and the title, and whatever follows them is
    // ignored.
    dde.Reply = "\"http://example.com/a\",\"A \\\"quoted\\\" title\",\"Firefox\",\"more\"";
    std::string address = "old", title = "old";
    ASSERT_TRUE(GetBrowserWindowInfo(dde, "FIREFOX", address, title));
    EXPECT_EQ(address, "http://example.com/a");
    EXPECT_EQ(title, "A \"quoted\" title");
    EXPECT_EQ(dde.Requests, (std::vector<FakeDdeClient::Asked>{{"FIREFOX", "WWW_GetWindowInfo", "0xFFFFFFFF"}}));

    // Without a reply both texts are cleared, so a caller cannot mistake the previous window's
    // address for a new one.
    dde.Reply.reset();
    EXPECT_FALSE(GetBrowserWindowInfo(dde, "FIREFOX", address, title));
    EXPECT_EQ(address + title, "");
    NoDdeClient none;
    EXPECT_FALSE(GetBrowserWindowInfo(none, "IEXPLORE", address, title));
}

TEST(BrowserWindowInfo, AReplyWithoutItsQuotesIsNoAnswer)
{
    // In the last reply the backslash escapes the quote, so the address runs on to the quote
    // before t. What follows is then no comma, and the reply is refused.
    for (const char* reply : {"", "http://a/\",\"t\"", "\"http://a/", "\"http://a/\"", "\"http://a/\",\"t",
                              "\"http://a/\\\",\"t\""}) {
        std::string address = "old", title = "old";
        EXPECT_FALSE(ParseBrowserWindowInfo(reply, address, title)) << reply;
        EXPECT_EQ(address + title, "") << reply;
    }
    std::string address, title;
    // Empty fields in proper quotes are a valid answer; it is the missing quotes that make a reply
    // fail.
    EXPECT_TRUE(ParseBrowserWindowInfo("\"\",\"\"", address, title));
}

// ---------------------------------------------------------------------------------------------
// The program and its user

TEST(SystemChecks, AnAdministratorIsTheSuperuserOrInAnAdministratorsGroup)
{
    // The decision takes the superuser flag and the group names as arguments, so it can be tested
    // without depending on the account that runs the tests.
    EXPECT_TRUE(IsAdministratorOf(true, {}));
    EXPECT_TRUE(IsAdministratorOf(false, {"users", "sudo"}));
    EXPECT_TRUE(IsAdministratorOf(false, {"wheel"}));
    EXPECT_TRUE(IsAdministratorOf(false, {"admin"}));
    // Group names must match whole and in the same case, so "sudoers" and "Admin" do not count.
    EXPECT_FALSE(IsAdministratorOf(false, {"users", "sudoers", "Admin", ""}));
    // For other accounts the right answer depends on their groups, so only the superuser's case is
    // checked.
    if (geteuid() == 0) {
        EXPECT_TRUE(IsAdministrator());
    }
    EXPECT_FALSE(IsWin9x());
}

TEST(SystemChecks, VersionAndRequestNumbers)
{
    EXPECT_TRUE(std::regex_match(GetFileVersionText(), std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << GetFileVersionText();
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        const std::string id = RandomRequestId();
        ASSERT_TRUE(std::regex_match(id, std::regex(R"(\d{1,7})"))) << id;
        ids.insert(id);
    }
    // Random numbers may repeat; of the 200 drawn, up to 49 may be duplicates before this fails.
    EXPECT_GT(ids.size(), 150u);
}
