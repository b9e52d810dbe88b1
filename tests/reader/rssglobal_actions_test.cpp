/*
 * Checks the user's actions: how they are kept in actions.dat, how their templates are filled in,
 * and how they are started. The ActionsFile tests take a ReaderState through SaveActions and
 * LoadActions, or through the byte image alone, with damaged, short and missing files among them.
 * The ActionTemplates tests put values of one feed and one item into a template and then run it,
 * mostly against a spawner that only records. Errors meant for the user are collected as boxes in
 * RecordingUi.
 */
#include "reader/rssglobal.h"

#include "reader/udm.h"
#include "tests/support/FakeRowReader.h"
#include "tests/support/ReaderPorts.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using namespace tidewell;
using vellum::test_support::ScratchFolder;
using vellum::test_support::FileText;
using vellum::test_support::WriteFileText;
using vellum::test_support::FileSizeLimit;
using vellum::test_support::RecordingSpawner;
using vellum::test_support::RecordingUi;
using FakeRows = vellum::test_support::FakeRowReader;

namespace {

// Puts the number together from its lowest byte up, whatever the byte order of the machine. The
// cast to unsigned char matters: a byte such as FF would otherwise be widened to a negative number
// and set all higher bits. Four bytes must exist from the offset on.
int32_t Int32At(std::string_view bytes, size_t offset)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return static_cast<int32_t>(u);
}

// The counterpart of Int32At, writing in place, so the string must already be long enough.
// Negative values go through uint32_t: -7 is stored as F9 FF FF FF.
void PutInt32(std::string& bytes, size_t offset, int32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
}

// Gives each test its own scratch folder, so a file saved by one is not found by another. A second
// state set to the same two folders reads the same file.
class ActionsFile : public ::testing::Test {
protected:
    ActionsFile() { state.SetFolders(root.path + "app", root.path + "user"); }

    std::string FileName() const { return state.DataDir + "actions.dat"; }

    ScratchFolder root{"actions"};
    ReaderState state;
    RecordingUi ui;
};

// Sets up feed 7 in folder F3 and item 99. Some values are stored encoded on purpose, "&amp;" in
// the addresses and "%7E" in the feed's link, so that the tests can see them decoded when they are
// inserted.
class ActionTemplates : public ::testing::Test {
protected:
    ActionTemplates()
    {
        FeedInfo feed;
        feed.Url = "http://a/?b=1&amp;c=2";
        feed.Title = "Zprávy & co";
        feed.Language = "cs";
        feed.FolderKey = "F3";
        feed.Link = "http://a/%7Ehome";
        feed.Description = "popis";
        feed.LastGet = "20050507120000";
        feed.Encoding = "utf-8";
        feed.Cnt = "12";
        feed.Cntn = "5";
        feed.Copyright = "(c) a";
        feed.RegDate = "20050101000000";
        rows.Feeds[7] = feed;
        rows.Paths["F3"] = "\\Top\\News";
        // The name of the folder comes from here by its number, its full path from the rows by its
        // key "F3"; {FCATNAME} and {FCATFNAME} show the two.
        state.FolderTitles.Set(3, "News");

        MsgInfo item;
        item.Title = "Titulek";
        item.Link = "http://h/p?id=42&amp;x=1";
        item.GetDate = "20050507130000";
        item.Description = "text";
        item.Author = "autor";
        item.PubDate = "20050506000000";
        item.Readed = "Y";
        rows.Items[99] = item;
    }

    // Expands with the flag that leaves values unencoded, the way a local action needs them. The
    // default ids are those of the rows set up above.
    std::string Raw(std::string_view actionTemplate, int32_t feedId = 7, int32_t itemId = 99)
    {
        return ExpandActionTemplate(state, rows, true, actionTemplate, feedId, itemId);
    }

    ReaderState state;
    FakeRows rows;
    RecordingSpawner spawner;
    RecordingUi ui;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// actions.dat

TEST_F(ActionsFile, SavedActionsLoadBackTheSame)
{
    // Slot 1 is left empty between two used ones, so the count covers slots up to the last one
    // used, not the number of filled ones.
    state.ActionCount = 3;
    state.ActionTitles[0] = "Hledat";
    state.ActionCommands[0] = "https://www.google.com/search?q={ITITLE}";
    state.ActionTitles[2] = "Uložit";
    state.ActionKinds[2] = ActionKindLocal;
    state.ActionCommands[2] = "wget -P /tmp {ILINK}";
    state.FeedActions.Set(1, 2);
    state.FeedActions.Set(500, 0);
    ASSERT_TRUE(SaveActions(state, ui));

    const std::string bytes = FileText(FileName());
    // 4 bytes of count, 256 titles of 31 bytes, 256 single bytes and 256 commands of 256 bytes
    // make 73732; the assignments of 500 feeds at 4 bytes each add 2000.
    ASSERT_EQ(bytes.size(), 75732u);
    EXPECT_EQ(Int32At(bytes, 0), 3);
    EXPECT_EQ(Int32At(bytes, 73732), 2);  // feed 1
    // Feeds count from 1, so feed 500 is the entry at index 499, the last four bytes of the file.
    // Feed 2, at index 1, was given no action and holds -1.
    EXPECT_EQ(Int32At(bytes, 73732 + 499 * 4), 0);
    EXPECT_EQ(Int32At(bytes, 73732 + 4), -1);
    EXPECT_EQ((std::filesystem::status(FileName()).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    ReaderState loaded;
    loaded.SetFolders(root.path + "app", root.path + "user");
    // An assignment the file does not have; loading must replace it with -1 and not merge the two.
    loaded.FeedActions.Set(2, 1);
    LoadActions(loaded, ui);
    EXPECT_EQ(ActionsImage(loaded), bytes);
    EXPECT_EQ(loaded.ActionTitles[2], "Uložit");
    EXPECT_EQ(loaded.ActionCommands[2], "wget -P /tmp {ILINK}");
    EXPECT_EQ(loaded.ActionKinds[2], ActionKindLocal);
    EXPECT_EQ(loaded.FeedActions.Get(1), 2);
    EXPECT_EQ(loaded.FeedActions.Get(2), -1);
    EXPECT_TRUE(ui.Boxes.empty());
}

TEST_F(ActionsFile, WithoutTheFileThereAreNoActions)
{
    // Set beforehand so that the loop below proves that a missing file clears old assignments.
    state.FeedActions.Set(5, 0);
    LoadActions(state, ui);
    EXPECT_EQ(state.ActionCount, 0);
    for (int32_t id = 1; id <= MaxSlotNumber; ++id) ASSERT_EQ(state.FeedActions.Get(id), -1) << id;
    EXPECT_TRUE(ui.Boxes.empty());
}

TEST_F(ActionsFile, SlotsAreCutAtACharacterBoundary)
{
    // A title slot holds 30 bytes of text. Cutting there would keep the first half of "č", so the
    // whole letter is dropped and 29 bytes remain.
    state.ActionTitles[0] = std::string(29, 'a') + "č";      // 31 bytes
    state.ActionCommands[0] = std::string(254, 'b') + "ž";   // 256 bytes
    const std::string image = ActionsImage(state);
    EXPECT_EQ(image[4], 29);
    // 254 does not fit a signed char and would compare as -2 without the cast.
    EXPECT_EQ(static_cast<unsigned char>(image[8196]), 254);
    ReaderState loaded;
    ReadActionsImage(image, loaded);
    EXPECT_EQ(loaded.ActionTitles[0], std::string(29, 'a'));
    EXPECT_EQ(loaded.ActionCommands[0], std::string(254, 'b'));
}

TEST_F(ActionsFile, CorruptCountsAndIndexesAreBounded)
{
    struct Case {
        int32_t count;
        int32_t assignment;
        int32_t countRead;
        int32_t assignmentRead;
    };
    // An assignment holds only if it is below the count after that has been bounded to 0..256.
    // With 1000 stored, the count becomes 256, so 255 is kept and 256 turns into -1; with -5 it
    // becomes 0, so even index 0 is dropped.
    const Case cases[] = {{3, 2, 3, 2},  {3, 3, 3, -1},   {3, -1, 3, -1},    {3, -7, 3, -1},
                          {1000, 255, 256, 255}, {1000, 256, 256, -1}, {-5, 0, 0, -1}, {INT32_MIN, INT32_MAX, 0, -1}};
    for (const Case& c : cases) {
        std::string image(ActionsFileSize, '\0');
        PutInt32(image, 0, c.count);
        PutInt32(image, ActionAssignmentsOffset, c.assignment);
        image[4] = static_cast<char>(200);  // a title length beyond its 30 bytes
        // Fills the first title and the whole slot behind it, so a read that trusted the length of
        // 200 would return more than 30 letters.
        for (size_t i = 5; i < 4 + 31 * 2; ++i) image[i] = 'x';
        ReaderState loaded;
        ReadActionsImage(image, loaded);
        EXPECT_EQ(loaded.ActionCount, c.countRead) << c.count;
        EXPECT_EQ(loaded.FeedActions.Get(1), c.assignmentRead) << c.count << " " << c.assignment;
        EXPECT_EQ(loaded.ActionTitles[0], std::string(30, 'x'));
    }
}

TEST_F(ActionsFile, AShortFileFillsOnlyWhatItHolds)
{
    std::string bytes(4 + 31, '\0');
    PutInt32(bytes, 0, 2);
    bytes[4] = 3;
    bytes.replace(5, 3, "Web");
    // Lies beyond the 35 bytes of the file and must survive the load. The assignment set next lies
    // beyond them too, but is reset to -1.
    state.ActionCommands[1] = "before";
    state.FeedActions.Set(3, 1);
    WriteFileText(FileName(), bytes);
    LoadActions(state, ui);
    EXPECT_EQ(state.ActionCount, 2);
    EXPECT_EQ(state.ActionTitles[0], "Web");
    EXPECT_EQ(state.ActionCommands[1], "before");
    EXPECT_EQ(state.FeedActions.Get(3), -1);
    EXPECT_TRUE(ui.Boxes.empty());
}

TEST_F(ActionsFile, AnUnreadableFileShowsItsBoxAndLeavesNoActions)
{
    state.ActionCount = 2;
    state.ActionTitles[0] = "x";
    state.FeedActions.Set(4, 1);
    // A file whose every read fails, for root too.
    std::filesystem::create_symlink("/proc/self/mem", FileName());
    LoadActions(state, ui);
    ASSERT_EQ(ui.Boxes.size(), 1u);
    EXPECT_EQ(ui.Boxes[0].Text, "Chyba při načítání akcí!");
    EXPECT_EQ(ui.Boxes[0].Kind, MsgDlgType::Error);
    // Unlike a short file, a failed read also empties the count and titles that were there before.
    EXPECT_EQ(state.ActionCount, 0);
    EXPECT_EQ(state.ActionTitles[0], "");
    EXPECT_EQ(state.FeedActions.Get(4), -1);
}

TEST_F(ActionsFile, AFailedSaveLeavesThePreviousFile)
{
    state.ActionCount = 1;
    state.ActionTitles[0] = "old";
    ASSERT_TRUE(SaveActions(state, ui));
    const std::string before = FileText(FileName());
    state.ActionTitles[0] = "new";
    {
        // The image of 75732 bytes cannot be written under this limit. The block ends the limit
        // before the checks.
        FileSizeLimit limit(4096);
        EXPECT_FALSE(SaveActions(state, ui));
    }
    EXPECT_EQ(FileText(FileName()), before);
    ASSERT_EQ(ui.Boxes.size(), 1u);
    EXPECT_EQ(ui.Boxes[0].Text, "Chyba při ukládání akcí!");
    // One entry, actions.dat itself: a failed save leaves no partly written file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state.DataDir), std::filesystem::directory_iterator()), 1);
}

// A session whose load stopped keeps nothing: its actions last as long as it does, and the file
// stays as it was, missing or not.
TEST_F(ActionsFile, ASessionThatKeepsNothingLeavesTheFileAsItIs)
{
    state.KeepsNothing = true;
    state.ActionCount = 1;
    state.ActionTitles[0] = "session";
    // Success is reported although nothing is written, so no error box appears for a session that
    // is meant to keep nothing.
    EXPECT_TRUE(SaveActions(state, ui));
    EXPECT_FALSE(std::filesystem::exists(FileName()));
    WriteFileText(FileName(), "previous");
    EXPECT_TRUE(SaveActions(state, ui));
    EXPECT_EQ(FileText(FileName()), "previous");
    EXPECT_TRUE(ui.Boxes.empty());
}

// ---------------------------------------------------------------------------------------------
// Placeholders

TEST_F(ActionTemplates, EveryPlaceholderTakesItsValue)
{
    EXPECT_EQ(Raw("{FID}|{FTITLE}|{FLNG}|{FURL}|{FLINK}|{FCATID}|{FCATNAME}|{FCATFNAME}|{FDESCR}|{FLASTGET}|{FENC}|"
                  "{FCNT}|{FNEWCNT}|{FCOPYRIGHT}|{FREG}"),
              "7|Zprávy & co|cs|http://a/?b=1&c=2|http://a/~home|F3|News|\\Top\\News|popis|20050507120000|utf-8|12|5|"
              "(c) a|20050101000000");
    EXPECT_EQ(Raw("{IID}|{ITITLE}|{ILINK}|{IGETDATE}|{IDESCR}|{IMARKED}|{IREADED}|{IAUTH}|{IPDATE}"),
              "99|Titulek|http://h/p?id=42&x=1|20050507130000|text|N|Y|autor|20050506000000");
    // The case of these names does not matter; for {IPLINK,...} it does, as the test of link
    // parameters shows.
    EXPECT_EQ(Raw("{fid}{Ftitle}"), "7Zprávy & co");
}

TEST_F(ActionTemplates, AWebActionGetsEncodedValues)
{
    // The stored "&amp;" is decoded first and the resulting "&" then becomes %26; encoding the
    // stored text directly would leave "amp;" in the address.
    EXPECT_EQ(ExpandActionTemplate(state, rows, false, "http://x/?u={FURL}", 7, 0),
              "http://x/?u=http%3A%2F%2Fa%2F%3Fb%3D1%26c%3D2");
    EXPECT_EQ(ExpandActionTemplate(state, rows, false, "http://x/?t={FTITLE}&id={IPLINK,id}", 7, 99),
              "http://x/?t=Zpr%C3%A1vy+%26+co&id=42");
}

TEST_F(ActionTemplates, LinkParametersAreTakenFromTheDecodedItemLink)
{
    EXPECT_EQ(Raw("{IPLINK,id}"), "42");
    EXPECT_EQ(Raw("{IPLINK, x }"), "1");
    EXPECT_EQ(Raw("[{IPLINK,nosuch}]"), "[]");
    EXPECT_EQ(Raw("[{IPLINK,}]"), "[]");
    // Without a closing brace only "{IPLINK," disappears and the rest stays as text.
    EXPECT_EQ(Raw("a{IPLINK,id b"), "aid b");
    EXPECT_EQ(Raw("{iplink,id}"), "{iplink,id}");
    // The name is found in the path as well, and needs no "=" after it: "id42&x" gives the text up
    // to the "&".
    rows.Items[99].Link = "http://h/p/id42&x";
    EXPECT_EQ(Raw("{IPLINK,id}"), "42");
}

TEST_F(ActionTemplates, AFeedInTheFoldersRootHasNoFolderName)
{
    // A key without a number belongs to no folder: the name is empty and the path is just the
    // root's backslash, while the placeholders after them are still filled in.
    rows.Feeds[7].FolderKey = "F";
    EXPECT_EQ(Raw("[{FCATID}][{FCATNAME}][{FCATFNAME}][{FDESCR}][{FREG}]"), "[F][][\\][popis][20050101000000]");
}

TEST_F(ActionTemplates, AnIdOfZeroOrAFailedReadLeavesItsGroup)
{
    // Feed and item placeholders form two separate groups. A group whose row is not available
    // keeps its placeholders as written, and the other one is still expanded.
    EXPECT_EQ(Raw("{FID} {IID}", 0, 99), "{FID} 99");
    EXPECT_EQ(Raw("{FID} {IID} {IPLINK,id}", 7, 0), "7 {IID} {IPLINK,id}");
    rows.ItemsFail = true;
    EXPECT_EQ(Raw("{FID} {IID}"), "7 {IID}");
    rows.FeedsFail = true;
    EXPECT_EQ(Raw("{FID} {FTITLE}"), "{FID} {FTITLE}");
}

TEST_F(ActionTemplates, ABrokenEscapeEndsItsGroupThere)
{
    rows.Feeds[7].Url = "http://a/%zz";
    // The values ahead of the broken address are in place by then. {FLINK} and {FREG} stay
    // unfilled although their own values are fine.
    EXPECT_EQ(Raw("{FID}{FTITLE}{FLNG}{FURL}{FLINK}{FREG}"), "7Zprávy & cocs{FURL}{FLINK}{FREG}");
    rows.Items[99].Link = "http://h/%";
    EXPECT_EQ(Raw("{IID}{ITITLE}{ILINK}{IPDATE}{IPLINK,id}"), "99Titulek{ILINK}{IPDATE}{IPLINK,id}");
}

TEST_F(ActionTemplates, InsertedValuesAreNeverReadAsPlaceholders)
{
    rows.Items[99].Title = "{FID}{IPLINK,id}";
    rows.Items[99].Link = "http://h/?id={IPLINK,id}";
    EXPECT_EQ(Raw("{ITITLE}|{IPLINK,id}|{IPLINK,id}"), "{FID}{IPLINK,id}|{IPLINK,id}|{IPLINK,id}");
    // The inserted "{FL" and the template's "NG}" join to a placeholder only in the result, which
    // must not be scanned again.
    rows.Feeds[7].Title = "{FL";
    EXPECT_EQ(Raw("{FTITLE}NG}"), "{FLNG}");
}

// ---------------------------------------------------------------------------------------------
// Running

TEST_F(ActionTemplates, FeedTextStaysInsideTheArgumentsOfALocalAction)
{
    rows.Items[99].Title = "a \"b\"; rm -rf ~ `x` $(y)";
    // Arguments are bounded by the template's own blanks and quotes, not by those in the values.
    // The title with its quotes, blanks and semicolon therefore remains a single argument.
    EXPECT_EQ(LocalActionCommand(state, rows, "notify-send --app \"{FTITLE} nové\" {ITITLE}", 7, 99),
              (std::vector<std::string>{"notify-send", "--app", "Zprávy & co nové", "a \"b\"; rm -rf ~ `x` $(y)"}));
    // The program is taken from the template as it stands.
    EXPECT_EQ(LocalActionCommand(state, rows, "{FTITLE} {FID}", 7, 99), (std::vector<std::string>{"{FTITLE}", "7"}));
    RunItemAction(state, rows, spawner, ui, ActionKindLocal, "prog {ITITLE}", 7, 99);
    EXPECT_EQ(spawner.Started, (std::vector<std::vector<std::string>>{{"prog", "a \"b\"; rm -rf ~ `x` $(y)"}}));
}

TEST_F(ActionTemplates, AWebActionOpensItsEncodedAddress)
{
    RunItemAction(state, rows, spawner, ui, ActionKindWeb, "https://s/?q={ITITLE}", 7, 99);
    // Not a web address, so it is not opened; the box shows it with {FID} already filled in. The
    // empty template after it does nothing at all, not even a box.
    RunItemAction(state, rows, spawner, ui, ActionKindWeb, "javascript:alert({FID})", 7, 99);
    RunItemAction(state, rows, spawner, ui, ActionKindWeb, "", 7, 99);
    EXPECT_EQ(spawner.Started, (std::vector<std::vector<std::string>>{{"xdg-open", "https://s/?q=Titulek"}}));
    ASSERT_EQ(ui.Boxes.size(), 1u);
    EXPECT_EQ(ui.Boxes[0].Text, "Požadované URLl nelze otevřít!\rjavascript:alert(7)\r");
}

TEST_F(ActionTemplates, ALocalActionThatDoesNotStartShowsItsBox)
{
    spawner.Starts = false;
    RunItemAction(state, rows, spawner, ui, ActionKindLocal, "prog --t {ITITLE} x", 7, 99);
    ASSERT_EQ(ui.Boxes.size(), 1u);
    EXPECT_EQ(ui.Boxes[0].Kind, MsgDlgType::Warning);
    EXPECT_EQ(ui.Boxes[0].Text, "Akci se nepodařilo spustit!\rprog --t Titulek x");
}

TEST_F(ActionTemplates, RunActionSplitsAnExpandedCommand)
{
    // The command is already expanded here, so its quotes do group words. An empty command and the
    // unknown kind 7 start nothing, which leaves three starts from five calls.
    RunAction(state, spawner, ui, ActionKindLocal, "prog a \"b c\"");
    RunAction(state, spawner, ui, ActionKindLocal, "prog");
    RunAction(state, spawner, ui, ActionKindLocal, "");
    RunAction(state, spawner, ui, 7, "prog");
    RunAction(state, spawner, ui, ActionKindWeb, "http://x/");
    EXPECT_EQ(spawner.Started,
              (std::vector<std::vector<std::string>>{{"prog", "a", "b c"}, {"prog"}, {"xdg-open", "http://x/"}}));
}

TEST_F(ActionTemplates, ALocalActionReallyStartsItsProgram)
{
    ScratchFolder folder("actions");
    const std::string script = folder.path + "action.sh";
    // The script writes each argument in brackets to a temporary name and renames it when done, so
    // the waiting loop below can never read a half-written result.
    std::ofstream(script) << "#!/bin/sh\nout=\"$1\"; shift\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$out.tmp\"\n"
                             "mv \"$out.tmp\" \"$out\"\n";
    chmod(script.c_str(), 0700);
    // If a shell ever read the title, its "touch" would create the file "pwned", whose absence is
    // checked at the end.
    rows.Items[99].Title = "a \"b\"; touch " + folder.path + "pwned";
    SystemSpawner system;
    RunItemAction(state, rows, system, ui, ActionKindLocal, script + " " + folder.path + "out {ITITLE} \"{FTITLE}\"", 7, 99);
    std::string text;
    // The program runs in a process of its own, so its result is polled for, up to 1000 times 10
    // ms, about ten seconds.
    for (int i = 0; i < 1000 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        text = FileText(folder.path + "out");
    }
    EXPECT_EQ(text, "[a \"b\"; touch " + folder.path + "pwned]\n[Zprávy & co]\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path + "pwned"));
    EXPECT_TRUE(ui.Boxes.empty());
}
