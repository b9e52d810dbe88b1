// Item actions: the actions.dat file, the placeholders of a command template and running an
// action as an address to open or a program to start.
#include "reader/rssglobal.h"

#include "platform/Files.h"
#include "reader/TextView.h"
#include "reader/udm.h"

#include <cstring>

namespace tidewell {

namespace {

// The fields of actions.dat follow one another without gaps: the count in bytes 0 to 3, the
// titles, one kind byte per action, the commands, then a 4-byte action number per slot number.
// Each offset builds on the one before it, so changing a width moves everything behind it.
constexpr size_t TitlesOffset = 4;
// One length byte precedes the text, so ActionTitleBytes and ActionCommandBytes have to stay at
// 255 or below.
constexpr size_t TitleSlot = 1 + ActionTitleBytes;
constexpr size_t KindsOffset = TitlesOffset + MaxActions * TitleSlot;
constexpr size_t CommandsOffset = KindsOffset + MaxActions;
constexpr size_t CommandSlot = 1 + ActionCommandBytes;
// These two checks stop the build when a changed width or count would shift the fields and make
// files saved earlier read wrongly.
static_assert(CommandsOffset + MaxActions * CommandSlot == ActionAssignmentsOffset);
static_assert(ActionAssignmentsOffset + MaxSlotNumber * 4 == ActionsFileSize);

// Writes the lowest byte first whatever the machine's own byte order is: 258 becomes 02 01 00 00
// and -1 becomes FF FF FF FF. Going through uint32_t keeps the shifts free of the sign. The caller
// sees to it that four bytes exist at the offset.
void PutInt32(std::string& image, size_t offset, int32_t value)
{
    const auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

int32_t GetInt32(std::string_view image, size_t offset)
{
    uint32_t u = 0;
    // Without the step through unsigned char, a byte such as FF could widen to a negative number
    // and set the higher bytes too.
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<unsigned char>(image[offset + i])) << (8 * i);
    return static_cast<int32_t>(u);
}

// Stores the length byte, then the text cut to the slot's width. Bytes behind the text are left
// alone; they are zero only because ActionsImage starts from a zeroed image.
void PutSlot(std::string& image, size_t offset, size_t slotBytes, std::string_view text)
{
    const std::string_view cut = CutUtf8(text, slotBytes);
    image[offset] = static_cast<char>(cut.size());
    std::memcpy(image.data() + offset + 1, cut.data(), cut.size());
}

std::string GetSlot(std::string_view image, size_t offset, size_t slotBytes)
{
    // The length is read as unsigned, so 128 to 255 do not turn negative, and is limited to the
    // slot. In a slot of 100 bytes a damaged length of 200 yields 100 bytes instead of running
    // into the next field.
    const size_t length = std::min<size_t>(static_cast<unsigned char>(image[offset]), slotBytes);
    return std::string(image.substr(offset + 1, length));
}

// LoadActions falls back to this when the file exists but cannot be read, so no titles or commands
// from before stay behind.
void ClearActions(ReaderState& state)
{
    // Slot numbers start at 1, and -1 means that no action is assigned, because 0 is the first
    // action.
    for (int32_t id = 1; id <= MaxSlotNumber; ++id) state.FeedActions.Set(id, -1);
    state.ActionCount = 0;
    for (int32_t i = 0; i < MaxActions; ++i) {
        state.ActionTitles[i].clear();
        state.ActionCommands[i].clear();
        state.ActionKinds[i] = 0;
    }
}

// Joins the arguments with single blanks and without quoting, so the result suits a message but
// not starting a program. From index 1, {"prog", "a", "b"} gives "a b"; an index past the end
// gives an empty text.
std::string AllText(const std::vector<std::string>& argv, size_t from)
{
    std::string text;
    for (size_t i = from; i < argv.size(); ++i) text += (i > from ? " " : "") + argv[i];
    return text;
}

// The number after a folder key's "F"; 0 when there is none.
int32_t FolderNumber(std::string_view key)
{
    // Only digits may follow the "F": "F12" gives 12, while "F", "12" and "F1x" give 0.
    if (key.size() < 2 || key[0] != 'F' || key.find_first_not_of("0123456789", 1) != std::string_view::npos) return 0;
    return SettingInteger(key.substr(1)).value_or(0);
}

// The value of a parameter in a decoded link: after the name's first occurrence and the next
// "=" (when there is one), up to "&", "?" or the end.
std::string LinkParameter(std::string_view link, std::string_view name)
{
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // Searching for an empty name would succeed at position 0 and return the value of whichever
    // parameter comes first.
    if (name.empty()) return {};
    const size_t at = link.find(name);
    if (at == std::string_view::npos) return {};
    std::string_view rest = link.substr(at + name.size());
    // For the name "id" in "page?id=7&p=2" the rest is "=7&p=2", then "7&p=2", and the cut at "&"
    // leaves "7".
    if (const size_t equals = rest.find('='); equals != std::string_view::npos) rest.remove_prefix(equals + 1);
    return std::string(rest.substr(0, rest.find_first_of("&?")));
}

// The values of one expansion, read once: the placeholders that have a value, in the order of
// the groups; a group whose reading failed part-way keeps the ones before the failure.
struct ActionValues {
    // The names are views, so add only literals or text that outlives this object; the values are
    // owned.
    std::vector<std::pair<std::string_view, std::string>> Values;  // "{NAME}" and its value
    // While this is empty, Fill copies "{IPLINK,...}" through unchanged.
    std::optional<std::string> ItemLink;  // decoded, when {IPLINK,...} is filled
};

// The feed and the item are read independently of each other. An id of 0 or less, or a row that
// cannot be read, leaves that group out, and its placeholders then stay in the text as typed.
ActionValues ReadActionValues(const ReaderState& state, IRowReader& rows, int32_t feedId, int32_t itemId)
{
    ActionValues values;
    auto add = [&](std::string_view name, std::string value) { values.Values.emplace_back(name, std::move(value)); };
    FeedInfo feed;
    if (feedId > 0 && rows.ReadFeedInfo(feedId, feed)) {
        // The lambda is called at once so that its returns leave just the feed's group; the item
        // below is still read.
        [&] {
            add("{FID}", std::to_string(feedId));
            add("{FTITLE}", feed.Title);
            add("{FLNG}", feed.Language);
            auto url = DecodedLink(feed.Url);
            // With an address that does not decode, {FID}, {FTITLE} and {FLNG} are filled and the
            // later feed placeholders are not. The order of the add calls therefore decides what
            // survives a failure.
            if (!url) return;
            add("{FURL}", *url);
            auto link = DecodedLink(feed.Link);
            if (!link) return;
            add("{FLINK}", *link);
            add("{FCATID}", feed.FolderKey);
            // A folder key without a number looks up the title of folder 0.
            add("{FCATNAME}", state.FolderTitles.Get(FolderNumber(feed.FolderKey)));
            add("{FCATFNAME}", rows.GetFolderPath(feed.FolderKey));
            add("{FDESCR}", feed.Description);
            add("{FLASTGET}", feed.LastGet);
            add("{FENC}", feed.Encoding);
            add("{FCNT}", feed.Cnt);
            add("{FNEWCNT}", feed.Cntn);
            add("{FCOPYRIGHT}", feed.Copyright);
            add("{FREG}", feed.RegDate);
        }();
    }
    MsgInfo item;
    if (itemId > 0 && rows.GetMsgInfo(itemId, item)) {
        add("{IID}", std::to_string(itemId));
        add("{ITITLE}", item.Title);
        // A link that does not decode ends the item's group after {ITITLE}, just as in the feed's
        // group.
        if (auto link = DecodedLink(item.Link)) {
            add("{ILINK}", *link);
            add("{IGETDATE}", item.GetDate);
            add("{IDESCR}", item.Description);
            // An empty flag means not set, so the command receives "N" rather than nothing.
            add("{IMARKED}", item.Marked.empty() ? "N" : item.Marked);
            add("{IREADED}", item.Readed.empty() ? "N" : item.Readed);
            add("{IAUTH}", item.Author);
            add("{IPDATE}", item.PubDate);
            // The link is moved last, since {ILINK} above still needed to copy it.
            values.ItemLink = std::move(*link);
        }
    }
    return values;
}

// The placeholders of the text filled in one pass: what a value brings is never read again.
std::string Fill(std::string_view text, const ActionValues& values, bool raw)
{
    // This start is compared exactly, while the other names go through StartsWithNoCase.
    static constexpr std::string_view ParameterStart = "{IPLINK,";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '{') {
            out += text[i++];
            continue;
        }
        if (values.ItemLink && text.compare(i, ParameterStart.size(), ParameterStart) == 0) {
            const size_t nameStart = i + ParameterStart.size();
            const size_t close = text.find('}', nameStart);
            // With no closing brace the start is dropped and the rest goes on as ordinary text:
            // "a{IPLINK,id" becomes "aid".
            if (close == std::string_view::npos) {
                i = nameStart;
            } else {
                out += LinkParameter(*values.ItemLink, text.substr(nameStart, close - nameStart));
                i = close + 1;
            }
            continue;
        }
        bool filled = false;
        for (const auto& [name, value] : values.Values) {
            // The order of the values does not matter for the match: each name has its only "}" at
            // its end, so none is the beginning of another.
            if (StartsWithNoCase(text.substr(i), name)) {
                out += raw ? value : URLEncode(value);
                i += name.size();
                filled = true;
                break;
            }
        }
        // A brace that starts no known placeholder is copied alone and reading goes on behind it,
        // so "{X}" comes out unchanged.
        if (!filled) out += text[i++];
    }
    return out;
}

// A local command's program (before the first blank) and its parameters' text.
std::pair<std::string, std::string> ProgramAndParameters(std::string_view command)
{
    // "prog -a b" gives "prog" and "-a b". A program path cannot contain a blank, since quotes are
    // not looked at here.
    const size_t blank = command.find(' ');
    if (blank == std::string_view::npos) return {std::string(command), {}};
    return {std::string(command.substr(0, blank)), std::string(command.substr(blank + 1))};
}

// argv must hold at least the program, because the message reads argv[0]; both callers put it
// there first.
void StartLocal(const ReaderState& state, ISpawner& spawner, IUi& ui, const std::vector<std::string>& argv)
{
    if (spawner.Start(argv)) return;
    ShowMessageDialog(state, ui, state.Texts.Text("actionnotrun") + "!\r" + argv[0] + " " + AllText(argv, 1),
                      MsgDlgType::Warning, {MsgDlgBtn::OK});
}

} // namespace

// ---------------------------------------------------------------------------------------------
// actions.dat

std::string ActionsImage(const ReaderState& state)
{
    // The zeroed start makes equal states give equal bytes, whatever the lengths of the texts.
    std::string image(ActionsFileSize, '\0');
    PutInt32(image, 0, state.ActionCount);
    // Slots past ActionCount are written too, which keeps the file at its fixed size.
    for (int32_t i = 0; i < MaxActions; ++i) {
        PutSlot(image, TitlesOffset + i * TitleSlot, ActionTitleBytes, state.ActionTitles[i]);
        image[KindsOffset + i] = static_cast<char>(state.ActionKinds[i]);
        PutSlot(image, CommandsOffset + i * CommandSlot, ActionCommandBytes, state.ActionCommands[i]);
    }
    for (int32_t id = 1; id <= MaxSlotNumber; ++id)
        PutInt32(image, ActionAssignmentsOffset + (id - 1) * 4, state.FeedActions.Get(id));
    return image;
}

// Accepts input of any length: bytes past ActionsFileSize are ignored, and fields a short input
// does not reach keep the state's present values.
void ReadActionsImage(std::string_view bytes, ReaderState& state)
{
    // The present state serves as the base under the input; a file of only 4 bytes thus replaces
    // the count and nothing else.
    std::string image = ActionsImage(state);
    image.replace(0, std::min(bytes.size(), ActionsFileSize), bytes.substr(0, ActionsFileSize));
    // The count is limited first, because the assignments below are checked against it.
    state.ActionCount = std::clamp(GetInt32(image, 0), 0, MaxActions);
    for (int32_t i = 0; i < MaxActions; ++i) {
        state.ActionTitles[i] = GetSlot(image, TitlesOffset + i * TitleSlot, ActionTitleBytes);
        state.ActionKinds[i] = static_cast<uint8_t>(image[KindsOffset + i]);
        state.ActionCommands[i] = GetSlot(image, CommandsOffset + i * CommandSlot, ActionCommandBytes);
    }
    for (int32_t id = 1; id <= MaxSlotNumber; ++id) {
        const int32_t action = GetInt32(image, ActionAssignmentsOffset + (id - 1) * 4);
        // With three actions, 2 is kept while 3 or -2 becomes -1, so an assignment cannot point
        // past the actions in use.
        state.FeedActions.Set(id, action >= -1 && action < state.ActionCount ? action : -1);
    }
}

void LoadActions(ReaderState& state, IUi& ui)
{
    // This comes before the test for the file: without a file there are no assignments, and with a
    // short one ReadActionsImage takes these -1 values for the ids it lacks.
    for (int32_t id = 1; id <= MaxSlotNumber; ++id) state.FeedActions.Set(id, -1);
    const std::string fileName = state.DataDir + std::string(ActionsFileName);
    if (!tw::FileExists(fileName)) return;
    std::string bytes(ActionsFileSize, '\0');
    const int handle = tw::FileOpen(fileName, tw::fmOpenRead);
    // A failed open is turned into -1, so it takes the same path as a failed read.
    const int32_t got =
        handle == tw::InvalidFileHandle ? -1 : tw::FileRead(handle, bytes.data(), static_cast<int32_t>(bytes.size()));
    tw::FileClose(handle);
    if (got < 0) {
        ShowMessageDialog(state, ui, state.Texts.Text("actionerrloading") + "!", MsgDlgType::Error, {MsgDlgBtn::OK});
        ClearActions(state);
        return;
    }
    // Cutting to the bytes read matters for short files: the buffer's leftover zeros would
    // otherwise read as assignments to action 0.
    bytes.resize(static_cast<size_t>(got));
    ReadActionsImage(bytes, state);
}

// True also when the state keeps nothing and no file is written; false comes only after the user
// has seen the message.
bool SaveActions(const ReaderState& state, IUi& ui)
{
    // The session's actions last as long as it does.
    if (state.KeepsNothing) return true;
    const std::string fileName = state.DataDir + std::string(ActionsFileName);
    if (tw::ReplaceFileContent(fileName, ActionsImage(state))) return true;
    ShowMessageDialog(state, ui, state.Texts.Text("actionerrwriteng") + "!", MsgDlgType::Error, {MsgDlgBtn::OK});
    return false;
}

// ---------------------------------------------------------------------------------------------
// Expanding and running

std::string ExpandActionTemplate(const ReaderState& state, IRowReader& rows, bool raw, std::string_view actionTemplate,
                                 int32_t feedId, int32_t itemId)
{
    // With raw false the placeholder values pass through URLEncode; with raw true they go in as
    // read.
    return Fill(actionTemplate, ReadActionValues(state, rows, feedId, itemId), raw);
}

std::vector<std::string> LocalActionCommand(const ReaderState& state, IRowReader& rows, std::string_view actionTemplate,
                                            int32_t feedId, int32_t itemId)
{
    // Only the parameters are filled; a placeholder in the program part stays as typed.
    const auto [program, parameters] = ProgramAndParameters(actionTemplate);
    const ActionValues values = ReadActionValues(state, rows, feedId, itemId);
    std::vector<std::string> argv = {program};
    // Splitting comes before filling, so a value cannot add arguments: the title "Big news" for
    // {ITITLE} stays one argument despite its blank.
    for (const std::string& argument : SplitArguments(parameters)) argv.push_back(Fill(argument, values, true));
    return argv;
}

// Takes a finished command and fills no placeholders; RunItemAction is the way in for a template.
// A kind other than web or local does nothing.
void RunAction(const ReaderState& state, ISpawner& spawner, IUi& ui, uint8_t kind, const std::string& command)
{
    if (command.empty()) return;
    if (kind == ActionKindWeb) {
        OpenURL(state, spawner, ui, command);
    } else if (kind == ActionKindLocal) {
        const auto [program, parameters] = ProgramAndParameters(command);
        std::vector<std::string> argv = {program};
        for (std::string& argument : SplitArguments(parameters)) argv.push_back(std::move(argument));
        StartLocal(state, spawner, ui, argv);
    }
}

void RunItemAction(const ReaderState& state, IRowReader& rows, ISpawner& spawner, IUi& ui, uint8_t kind,
                   std::string_view actionTemplate, int32_t feedId, int32_t itemId)
{
    // Returning here spares the row reads for an item without a command.
    if (actionTemplate.empty()) return;
    // A web action needs its values encoded as parts of an address; a local one passes them
    // unencoded in its argument list.
    if (kind == ActionKindWeb)
        OpenURL(state, spawner, ui, ExpandActionTemplate(state, rows, false, actionTemplate, feedId, itemId));
    else if (kind == ActionKindLocal)
        StartLocal(state, spawner, ui, LocalActionCommand(state, rows, actionTemplate, feedId, itemId));
}

} // namespace tidewell
