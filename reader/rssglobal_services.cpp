// The reader's wrappers of the system: the localised message box, opening addresses in a
// browser, the loose registry values, the autostart entry, the browser query over DDE and a few
// checks and numbers about the program and its user.
#include "reader/rssglobal.h"

#include "platform/Files.h"
#include "reader/TextView.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <grp.h>
#include <random>
#include <unistd.h>

#ifndef TIDEWELL_FILE_VERSION
// Used when the build passes no version of its own; GetFileVersionText returns whichever text is
// in force.
#define TIDEWELL_FILE_VERSION "0.0.0.0"
#endif

namespace tidewell {

namespace {

// One button of the box: its kind, the key of its localised text and the code handed back when it
// is pressed.
struct ButtonText {
    MsgDlgBtn kind;
    std::string_view key;
    int32_t result;
};

// In the order the box shows them.
constexpr ButtonText ButtonTexts[] = {
    {MsgDlgBtn::Yes, "dlgbt0", mrYes},         {MsgDlgBtn::No, "dlgbt1", mrNo},
    {MsgDlgBtn::OK, "dlgbt2", mrOk},           {MsgDlgBtn::Cancel, "dlgbt3", mrCancel},
    {MsgDlgBtn::Abort, "dlgbt4", mrAbort},     {MsgDlgBtn::Retry, "dlgbt5", mrRetry},
    {MsgDlgBtn::Ignore, "dlgbt6", mrIgnore},   {MsgDlgBtn::All, "dlgbt7", mrAll},
    {MsgDlgBtn::YesToAll, "dlgbt8", mrYesToAll}, {MsgDlgBtn::NoToAll, "dlgbt9", mrNoToAll},
    {MsgDlgBtn::Help, "dlgbt10", mrNone},
};

// Custom has no key. ShowMessageDialog takes the empty result as a sign to leave the caption
// unset.
std::string_view CaptionKey(MsgDlgType kind)
{
    switch (kind) {
    case MsgDlgType::Warning: return "mtwarning";
    case MsgDlgType::Error: return "mterror";
    case MsgDlgType::Information: return "mtinformation";
    case MsgDlgType::Confirmation: return "mtconfirmation";
    case MsgDlgType::Custom: break;
    }
    return {};
}

// Replaces every "%URL%" in any case; the inserted address is not searched again.
std::string WithAddress(std::string_view text, std::string_view address)
{
    static constexpr std::string_view Marker = "%URL%";
    std::string out;
    // The index moves by hand, since a match skips the whole marker. With "a%url%b" and address X,
    // the match at 1 jumps to 6 and the result is "aXb".
    for (size_t i = 0; i < text.size();) {
        if (StartsWithNoCase(text.substr(i), Marker)) {
            out += address;
            i += Marker.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string Slashed(std::string_view address)
{
    std::string s(address);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// Resolves links and ".." through the file system, so a path that does not exist gives nothing.
// With a null buffer realpath allocates the result, which has to be freed here.
std::optional<std::string> RealPath(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string result(real);
    free(real);
    return result;
}

// Both sides are resolved before they are compared, so a ".." or a link in the path counts by
// where it really leads. A missing file or folder gives false, and so does the folder itself, as
// its path lacks the closing slash.
bool InsideFolder(const std::string& path, const std::string& folder)
{
    if (folder.empty()) return false;
    const auto realFolder = RealPath(folder);
    const auto realPath = RealPath(path);
    if (!realFolder || !realPath) return false;
    // The closing slash keeps siblings apart: with folder /data, the path /data2/x does not start
    // with "/data/". The root already ends in a slash and gets no second one.
    const std::string prefix = realFolder->back() == '/' ? *realFolder : *realFolder + "/";
    return realPath->compare(0, prefix.size(), prefix) == 0;
}

// Whether the path lies inside the program's folder. Its folders may be links to where their
// files are kept (a build tree links them to the sources): a path through such an entry must then
// lie inside the entry's real folder, so a link inside it still leads nowhere else.
bool InsideProgramFolder(const std::string& path, const std::string& appDir)
{
    if (InsideFolder(path, appDir)) return true;
    if (appDir.empty()) return false;
    const std::string prefix = appDir.back() == '/' ? appDir : appDir + "/";
    // This compares the text as written, because a linked entry can be recognised only before it
    // is resolved.
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    // Without a further slash the path names something directly in the program's folder, and the
    // first test has already judged that.
    const size_t end = path.find('/', prefix.size());
    if (end == std::string::npos) return false;
    const std::string entry = path.substr(prefix.size(), end - prefix.size());
    // An entry of ".." would make the parent of the program's folder the permitted base, so such
    // names are refused along with "." and an empty one.
    if (entry.empty() || entry == "." || entry == "..") return false;
    // If /app/res links to /src/res, then /app/res/a.htm resolves to /src/res/a.htm and passes.
    // /app/res/../../x resolves outside /src/res and fails.
    return InsideFolder(path, prefix + entry);
}

// "%XX" escapes of a file: address decoded ("+" stays); nothing for a broken escape.
std::optional<std::string> PercentDecoded(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist before they are read: "%4" at the end of the text is a broken
        // escape, and so is "%zz".
        if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) return std::nullopt;
        // "%20" gives 2 * 16 + 0 = 32, a space.
        out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
    }
    return out;
}

// The local files an address may name: a path (also without what follows a "#"), or a file:
// address (its fragment dropped, its escapes decoded); none for anything else.
std::vector<std::string> LocalPathsOf(const std::string& address)
{
    std::vector<std::string> paths;
    if (!address.empty() && address[0] == '/') {
        paths.push_back(address);
        // A "#" is also legal in a file name, so the full text stays a candidate beside the
        // shortened one.
        const size_t hash = address.find('#');
        if (hash != std::string::npos) paths.push_back(address.substr(0, hash));
    } else if (StartsWithNoCase(address, "file:")) {
        std::string_view rest = std::string_view(address).substr(5);
        if (rest.substr(0, 2) == "//") {
            rest.remove_prefix(2);
            if (StartsWithNoCase(rest, "localhost/")) rest.remove_prefix(9);
        }
        // The fragment is cut before decoding, so that an escaped "%23" remains part of the file's
        // name.
        rest = rest.substr(0, rest.find('#'));
        if (auto path = PercentDecoded(rest); path && !path->empty() && (*path)[0] == '/') paths.push_back(*path);
    }
    return paths;
}

// One argument of a desktop entry's Exec key, quoted when it needs it.
std::string DesktopExecArgument(std::string_view argument)
{
    std::string value;
    // An empty argument would vanish from the command line without its quotes.
    bool quote = argument.empty();
    for (char c : argument) {
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) quote = true;
        // These four characters keep a special meaning even inside double quotes, so they need a
        // backslash as well as the quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\') value += '\\';
        // A single "%" starts a field code in an Exec key; doubled, it stands for itself.
        if (c == '%') value += '%';
        value += c;
    }
    if (quote) value = "\"" + value + "\"";
    // The key's value is itself an escaped string: each backslash is written twice.
    std::string escaped;
    // This second pass must follow the quoting, since it also doubles the backslashes added there.
    // A "$" becomes \$ and then \\$; a backslash in the argument ends up as four.
    for (char c : value) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string RunningExecutable()
{
    std::array<char, PATH_MAX> path{};
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failure gives an empty path, which SetRunAtStartup refuses when it is to write the entry.
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : std::string();
}

std::string GroupName(gid_t gid)
{
    struct group entry {};
    struct group* found = nullptr;
    std::array<char, 16384> buffer{};
    // A return of 0 with a null result means that the group has no entry, hence both tests. The
    // name points into the local buffer and is copied into the returned string before that goes
    // away.
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->gr_name)
        return found->gr_name;
    return {};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Message box

std::string NoFilesText(const ReaderState& state)
{
    // The text depends on where loading stopped: a stop at SaveRecord has its own message, and the
    // other states share the general one. NoFeedsText follows the same rule.
    const bool record = state.LoadStoppedAt.load() == ReaderState::LoadStop::SaveRecord;
    return state.Texts.Text(record ? "errnofilesrec" : "errnofiles");
}

std::string NoFeedsText(const ReaderState& state)
{
    const bool record = state.LoadStoppedAt.load() == ReaderState::LoadStop::SaveRecord;
    return state.Texts.Text(record ? "errnofeedsrec" : "errnofeeds");
}

// Builds the request from localised texts and returns what the interface answers. The texts come
// from the state, so its language data must be loaded for them to be meaningful.
int32_t ShowMessageDialog(const ReaderState& state, IUi& ui, const std::string& text, MsgDlgType kind,
                          std::initializer_list<MsgDlgBtn> buttons, int32_t helpContext)
{
    MessageBoxRequest request;
    request.Text = text;
    request.Kind = kind;
    request.HelpContext = helpContext;
    const std::string_view captionKey = CaptionKey(kind);
    if (!captionKey.empty()) request.Caption = state.Texts.Text(captionKey);
    // The loop runs over the table and not over the caller's list, so the order of buttons is
    // fixed and a kind given twice appears once: {Cancel, Yes} shows Yes, then Cancel.
    for (const ButtonText& button : ButtonTexts)
        if (std::find(buttons.begin(), buttons.end(), button.kind) != buttons.end())
            request.Buttons.push_back({button.kind, state.Texts.Text(button.key), button.result});
    return ui.MessageBox(request);
}

// ---------------------------------------------------------------------------------------------
// Opening addresses

std::vector<std::string> SplitArguments(std::string_view parameters)
{
    // Splits on spaces and tabs outside double quotes and drops the quotes themselves: -a "b c" ""
    // gives three arguments, the last one empty. Quotes may also open within a word, so x"y z"
    // becomes "xy z".
    std::vector<std::string> arguments;
    std::string current;
    // The started flag is kept apart from the collected text so that a pair of empty quotes still
    // counts as an argument, while a run of spaces adds none.
    bool quoted = false, started = false;
    for (char c : parameters) {
        if (c == '"') {
            quoted = !quoted;
            started = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (started) arguments.push_back(std::move(current));
            current.clear();
            started = false;
        } else {
            current += c;
            started = true;
        }
    }
    // The last argument has no space after it to end it. An unclosed quote simply runs to the end
    // of the text.
    if (started) arguments.push_back(std::move(current));
    return arguments;
}

// An address passes by its scheme, or because one of the local paths it may name lies in the data
// folder or the program's folder. Those paths are resolved on disk, so a local file has to exist
// to pass.
bool MayOpenAddress(const ReaderState& state, std::string_view address)
{
    const std::string a = Slashed(address);
    if (IsOpenableScheme(a)) return true;
    for (const std::string& path : LocalPathsOf(a))
        if (InsideFolder(path, state.DataDir) || InsideProgramFolder(path, state.AppDir)) return true;
    return false;
}

std::vector<std::string> BrowserCommand(const ReaderSettings& settings, const std::string& address)
{
    // Used when no other browser is switched on, and also when one is switched on but its program
    // name is empty.
    const std::vector<std::string> defaultBrowser = {"xdg-open", address};
    if (!settings.altbruse) return defaultBrowser;
    std::string parameters = settings.altbr;
    // The setting has the form program|arguments, and the marker may stand in either part. With
    // "viewer|--tab %URL%" the command becomes viewer, --tab and the address.
    const std::string program = WithAddress(SplitFirst(parameters, '|'), address);
    if (program.empty()) return defaultBrowser;
    std::vector<std::string> argv = {program};
    // Splitting comes before the address is put in, so spaces or quotes inside the address cannot
    // break it into several arguments.
    for (const std::string& argument : SplitArguments(parameters)) argv.push_back(WithAddress(argument, address));
    // With no arguments given there is no place for the marker, so the address itself becomes the
    // single argument.
    if (argv.size() == 1) argv.push_back(address);
    return argv;
}

// A refused address and a browser that fails to start end in the same warning; only a successful
// start returns early.
void OpenURL(const ReaderState& state, ISpawner& spawner, IUi& ui, std::string_view address)
{
    const std::string url = Slashed(address);
    std::vector<std::string> argv;
    if (MayOpenAddress(state, url)) {
        argv = BrowserCommand(state.Settings(), url);
        if (spawner.Start(argv)) return;
    }
    // An empty command means that the address was refused, and the box then names the address.
    // Otherwise it names the program and its arguments, joined with spaces for display only.
    std::string program = argv.empty() ? url : argv[0], parameters;
    for (size_t i = 1; i < argv.size(); ++i) parameters += (i > 1 ? " " : "") + argv[i];
    ShowMessageDialog(state, ui, state.Texts.Text("erroropenning") + "!\r" + program + "\r" + parameters,
                      MsgDlgType::Warning, {MsgDlgBtn::OK});
}

// ---------------------------------------------------------------------------------------------
// Loose values and the autostart entry

std::string ReadOtherValue(IRegistry& registry, const std::string& name)
{
    // A missing value and a stored empty one look the same to the caller.
    return registry.ReadValue(std::string(OtherSection), name).value_or("");
}

bool WriteOtherValue(IRegistry& registry, const std::string& name, const std::string& value)
{
    return registry.WriteValue(std::string(OtherSection), name, value);
}

std::string AutostartFolder()
{
    const char* xdg = getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, and the home folder is used instead. The result ends
    // in a slash, or is empty when no home is known, which SetRunAtStartup reports as failure.
    if (xdg && xdg[0] == '/') return std::string(xdg) + (std::string_view(xdg).ends_with('/') ? "" : "/") + "autostart/";
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + (home.ends_with('/') ? "" : "/") + ".config/autostart/";
}

bool SetRunAtStartup(bool run, const std::string& autostartFolder, const std::string& exePath)
{
    if (autostartFolder.empty()) return false;
    const std::string folder = autostartFolder.ends_with('/') ? autostartFolder : autostartFolder + "/";
    const std::string entry = folder + std::string(AutostartEntryName);
    // Removing an entry that is not there counts as success. This comes before the check of the
    // executable's path, so switching off works even when that path is unknown.
    if (!run) return unlink(entry.c_str()) == 0 || errno == ENOENT;
    // The entry is made of lines: a line break in the path would end the Exec line and turn the
    // rest into a key of its own.
    if (exePath.empty() || exePath.find_first_of("\r\n") != std::string::npos) return false;
    // The folder may not exist yet for a new user, so it has to be made before the entry is
    // written.
    if (!MakePrivateFolder(folder)) return false;
    const std::string text = "[Desktop Entry]\nType=Application\nName=Tidewell 2\nExec=" + DesktopExecArgument(exePath) +
                             "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return tw::ReplaceFileContent(entry, text);
}

bool SetRunAtStartup(const ReaderState& state)
{
    return SetRunAtStartup(state.Settings().runa, AutostartFolder(), RunningExecutable());
}

// ---------------------------------------------------------------------------------------------
// Browsers over DDE

bool GetBrowserWindowInfo(IDdeClient& dde, const std::string& service, std::string& address, std::string& title)
{
    // Cleared before the request, so that no earlier address or title remains when the browser
    // gives no reply.
    address.clear();
    title.clear();
    const auto reply = dde.Request(service, "WWW_GetWindowInfo", "0xFFFFFFFF");
    return reply && ParseBrowserWindowInfo(*reply, address, title);
}

// Reads the first two quoted fields of the reply and ignores what follows them. On failure both
// results are left empty, even if the address had been read.
bool ParseBrowserWindowInfo(std::string_view reply, std::string& address, std::string& title)
{
    address.clear();
    title.clear();
    // Starts behind the opening quote, which is checked below before the first field is read. The
    // lambda shares this position and leaves it on the closing quote.
    size_t pos = 1;
    // A field up to its closing quote; \" stands for a quote inside it.
    auto field = [&](std::string& out) {
        while (pos < reply.size()) {
            if (reply[pos] == '\\' && pos + 1 < reply.size() && reply[pos + 1] == '"') {
                out += '"';
                pos += 2;
            } else if (reply[pos] == '"') {
                return true;
            } else {
                out += reply[pos++];
            }
        }
        // The text ended before a closing quote, so the field is incomplete.
        return false;
    };
    if (reply.empty() || reply[0] != '"' || !field(address)) {
        address.clear();
        return false;
    }
    // In "a","T" the address ends with its quote at 2, and 2 + 3 = 5 is the T. If the reply is too
    // short, the position lies past its end and the next read fails without touching the text.
    pos += 3;  // the closing quote, the comma and the title's opening quote
    if (!field(title)) {
        address.clear();
        title.clear();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The program and its user

bool IsWin9x()
{
    return false;
}

// Decides from the given facts alone, without asking the system. Group names must match exactly;
// the empty name GroupName gives for an unknown group matches none.
bool IsAdministratorOf(bool superuser, const std::vector<std::string>& groupNames)
{
    if (superuser) return true;
    for (const std::string& name : groupNames)
        if (name == "sudo" || name == "wheel" || name == "admin") return true;
    return false;
}

bool IsAdministrator()
{
    // The effective group is added by hand because getgroups need not include it.
    std::vector<std::string> names = {GroupName(getegid())};
    // The first call with size 0 only asks for the number of groups, and the second fills the
    // list. If the second fails it returns -1, and the loop below does not run.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<size_t>(count));
        const int got = getgroups(count, groups.data());
        for (int i = 0; i < got; ++i) names.push_back(GroupName(groups[static_cast<size_t>(i)]));
    }
    return IsAdministratorOf(geteuid() == 0, names);
}

std::string GetFileVersionText()
{
    return TIDEWELL_FILE_VERSION;
}

std::string RandomRequestId()
{
    // A generator for each thread, seeded once on first use there, so no lock is needed.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int32_t> number(0, 9999999);
    // Numbers are not padded, so 42 gives "42" and the length varies from one to seven digits. Ids
    // may repeat.
    return std::to_string(number(generator));
}

} // namespace tidewell
