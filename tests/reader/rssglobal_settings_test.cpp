/*
 * Tests the reader's settings from their description in SettingTable through their stored text to
 * the rows of sysreg and the file preview.css. The plain tests convert single values with
 * StoredSettingValue and LoadSettingRow, or check that ReaderState hands out consistent copies to
 * other threads. The SettingsStore tests work on a data module's table: they add rows or change
 * the state, run SaveSettings or LoadSettings, and compare the stored forms setting by setting. A
 * round trip loads into a second ReaderState, whose DataDir must be set by hand first because the
 * style sheet is read from that folder and not from the table.
 */
#include "reader/rssglobal.h"

#include "reader/udm.h"
#include "reader/uhttplib.h"
#include "tests/support/ReaderPorts.h"
#include "tests/support/ReaderTables.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace tidewell;
using vellum::test_support::ScratchFolder;
using vellum::test_support::FileText;
using vellum::test_support::FileSizeLimit;
using vellum::test_support::RecordingUi;
using vellum::test_support::WriteFileText;

namespace {

// Registered while the program's globals are initialised, so it is in place before the tests run.
// GoogleTest takes ownership and deletes the object, so nothing here may delete it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new vellum::test_support::ReaderEngineEnvironment);

using Row = std::pair<std::string, std::string>;

// The data module's sysreg over a data folder of the test's own.
class SettingsStore : public vellum::test_support::FreshTdm {
protected:
    // DataDir is set after the base class has finished, so the scratch folder is the value that
    // stays; preview.css is read and written there.
    void SetUp() override
    {
        FreshTdm::SetUp();
        state.DataDir = data.path;
    }

    // Writes the row directly, past SaveSettings, so that a test can store what saving would not:
    // unknown names, bad values and two rows with one key.
    void AddRow(const std::string& key, const std::string& value)
    {
        dm->sysreg.Append();
        dm->sysreg.FieldByName("syskey")->SetAsString(key);
        dm->sysreg.FieldByName("sysval")->SetAsString(value);
        dm->sysreg.Post();
    }
    // Every row of sysreg in the order the rows were added.
    std::vector<Row> StoredRows()
    {
        // An active index would give the rows in its own order, so it is switched off for the walk
        // and put back afterwards for code that relies on it.
        const std::string index = dm->sysreg.IndexName();
        dm->sysreg.SetIndexName("");
        std::vector<Row> rows;
        for (dm->sysreg.First(); !dm->sysreg.Eof(); dm->sysreg.Next())
            rows.emplace_back(dm->sysreg.FieldByName("syskey")->AsString(),
                              dm->sysreg.FieldByName("sysval")->AsString());
        dm->sysreg.SetIndexName(index);
        return rows;
    }
    // Setting rows are told from the other keys in the same table, such as firststart, by their
    // leading ampersand. The order of StoredRows is kept.
    std::vector<Row> SettingRows()
    {
        std::vector<Row> rows;
        for (Row& row : StoredRows())
            if (row.first.starts_with('&')) rows.push_back(std::move(row));
        return rows;
    }

    ScratchFolder data{"settings"};
};

// Each setting away from its default: booleans flipped, integers moved, texts with quotes, a
// line break and non-ASCII letters.
void ChangeEverySetting(ReaderSettings& settings)
{
    // Each integer gets a number of its own, -1001 for the first, -1002 for the next and so on, so
    // two settings swapped in storage would be noticed. The minus sign is tested along the way.
    int32_t number = 1000;
    for (const SettingDef& setting : SettingTable) {
        // Field is a variant of pointers to members, one alternative for each type of setting. The
        // generic lambda is compiled for each of them, and if constexpr picks the branch that fits
        // the member's type.
        std::visit(
            [&](auto field) {
                auto& value = settings.*field;
                using T = std::remove_reference_t<decltype(value)>;
                if constexpr (std::is_same_v<T, bool>)
                    value = !value;
                else if constexpr (std::is_same_v<T, int32_t>)
                    value = -(++number);
                else
                    value = "it's \"" + std::string(setting.Name) + "\"\r\nřádek 100%";
            },
            setting.Field);
    }
    // The style sheet has no entry in SettingTable, as it is kept in a file, so the loop above
    // does not reach it.
    settings.PreviewStyleSheet = "body {font-family: \"Tahoma\"}\r\np {}";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The table

TEST(SettingTable, HoldsTheSixtyFiveSettingsInTheirStoredOrder)
{
    // The same order is used for the rows that SaveSettings writes. A setting that is added,
    // renamed or moved in the table has to be changed here too.
    const std::vector<std::string_view> names = {
        "startm", "runa", "allowd", "acfeed", "showintbmini", "defgetperiod", "rsstestpage", "autoclean",
        "autocleancnt", "altbruse", "altbr", "globalhks", "popglobalallow", "popefect", "popalpha", "poptime",
        "popsoundallow", "popsound", "popplaymore", "whattopop", "osdglobalallow", "osdonlymini", "osdalpha",
        "osdtime", "osdcolor", "osdfont", "osdfontsize", "osdcounter", "httpuseragent2", "httptimeout",
        "maxused_slots", "httpuseproxy", "httpproxyaddr", "httpproxyport", "httpproxyauth", "httpproxyuser",
        "httpproxypass", "pofont", "pofontsize", "pofontcolor", "lifont", "lifontsize", "lifontcolor", "tifont",
        "tifontsize", "maxlinesinlist", "stripescolor", "gridcolor", "treehints", "allowlupdate", "smtpserver",
        "smtpservern", "smtpservera", "tcpserver", "tcpserverport", "debugmode", "closeaction", "useprofile",
        "profallowc", "profcask", "profusedial", "profhangup", "profuser", "profpass", "lasttvpos"};
    // Stops the test on a different size, since the loop below indexes the table by the length of
    // this list.
    ASSERT_EQ(SettingTable.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(SettingTable[i].Name, names[i]) << i;
        // The result must be the table's own entry and not a copy, so the addresses are compared.
        EXPECT_EQ(FindSetting(names[i]), &SettingTable[i]);
    }
    EXPECT_EQ(FindSetting("PopTime"), nullptr);  // names are case-sensitive
}

TEST(SettingTable, AFreshObjectHoldsEveryDefaultInItsStoredForm)
{
    const ReaderSettings settings;
    // The defaults exist twice, as initial values of the members of ReaderSettings and as texts in
    // the table. This loop fails as soon as the two disagree.
    for (const SettingDef& setting : SettingTable)
        EXPECT_EQ(StoredSettingValue(setting, settings), setting.Default) << setting.Name;
    EXPECT_FALSE(settings.startm);
    EXPECT_TRUE(settings.debugmode);
    EXPECT_EQ(settings.poptime, 10);
    EXPECT_EQ(settings.osdcolor, 0x00FF00);
    EXPECT_EQ(settings.stripescolor, 0xF0F0F0);
    EXPECT_EQ(settings.popsound, "bublina.wav");
    // The marker #OS# is still in place here; DefaultUserAgent is what gives the text with a
    // system version in it.
    EXPECT_EQ(settings.httpuseragent2, "Tidewell/2 (2b9;#OS#)");
    // The feed test page is a service: the build's address, "" without one.
    EXPECT_EQ(settings.rsstestpage, BuildServices::FeedTest);
    EXPECT_EQ(settings.PreviewStyleSheet, DefaultPreviewStyleSheet);
    EXPECT_EQ(FindSetting("maxused_slots")->Kind(), SettingKind::Integer);
    EXPECT_EQ(FindSetting("altbruse")->Kind(), SettingKind::Boolean);
    EXPECT_EQ(FindSetting("altbr")->Kind(), SettingKind::Text);
}

TEST(SettingTable, TheStyleSheetDefaultIsFourLinesJoinedByCrLf)
{
    const std::string sheet(DefaultPreviewStyleSheet);
    // A find result of 0 means that the sheet starts with these two lines. The line breaks are
    // part of the comparison.
    EXPECT_EQ(sheet.find("A:link,A:visited,A:active {color:#00f} A:hover {color:#c00} body {margin:5px}\r\n"
                         "body,td,td td {font-family: Arial, Helvetica, sans-serif; font-size: 13px;}\r\n"),
              0u);
    EXPECT_TRUE(sheet.ends_with(".msgheader {background-color:#eee;padding:5px;margin-bottom:5px}\r\n"
                                ".msgbody{padding:5px} .spot{background-color:#FFFF99;font-weight:bold}"));
}

// ---------------------------------------------------------------------------------------------
// Stored values

TEST(SettingValues, StoredRowsConvertByKind)
{
    struct Case {
        const char* key;
        const char* value;
        // Tells whether the key named a known setting, not whether the value was usable: "abc" for
        // poptime is taken and still leaves the number as it was.
        bool taken;
        std::function<bool(const ReaderSettings&)> holds;
    };
    // An integer must fill the whole text, with at most one sign and no blanks, and must fit 32
    // bits; 2147483648 is one too many and leaves 10 instead of wrapping round. For a boolean
    // "yes" in any letter case is true and "1" is false, while an empty text leaves the value
    // alone. A text setting takes its value as it is, blanks and emptiness included.
    const Case cases[] = {
        {"&poptime", "abc", true, [](auto& s) { return s.poptime == 10; }},
        {"&poptime", "", true, [](auto& s) { return s.poptime == 10; }},
        {"&poptime", "25", true, [](auto& s) { return s.poptime == 25; }},
        {"&poptime", "+7", true, [](auto& s) { return s.poptime == 7; }},
        {"&poptime", "-3", true, [](auto& s) { return s.poptime == -3; }},
        {"&poptime", " 5", true, [](auto& s) { return s.poptime == 10; }},
        {"&poptime", "5 ", true, [](auto& s) { return s.poptime == 10; }},
        {"&poptime", "0x10", true, [](auto& s) { return s.poptime == 10; }},
        {"&poptime", "2147483648", true, [](auto& s) { return s.poptime == 10; }},
        {"&poptime", "-2147483648", true, [](auto& s) { return s.poptime == INT32_MIN; }},
        {"&poptime", "+-1", true, [](auto& s) { return s.poptime == 10; }},
        {"&startm", "yEs", true, [](auto& s) { return s.startm; }},
        {"&debugmode", "1", true, [](auto& s) { return !s.debugmode; }},
        {"&debugmode", "", true, [](auto& s) { return s.debugmode; }},
        {"&altbr", "", true, [](auto& s) { return s.altbr.empty(); }},
        {"&popsound", " a b ", true, [](auto& s) { return s.popsound == " a b "; }},
        {"&nosuch", "x", false, [](auto& s) { return StoredSettingValue(SettingTable[0], s) == "N"; }},
        {"&POPTIME", "3", false, [](auto& s) { return s.poptime == 10; }},
        {"poptime", "3", false, [](auto& s) { return s.poptime == 10; }},
        {"&", "3", false, [](auto& s) { return s.poptime == 10; }},
    };
    for (const Case& c : cases) {
        ReaderSettings settings;
        // Given a value first, so that the case with an empty altbr row shows that the text is
        // really cleared.
        settings.altbr = "firefox|%URL%";
        EXPECT_EQ(LoadSettingRow(c.key, c.value, settings), c.taken) << c.key << "=" << c.value;
        EXPECT_TRUE(c.holds(settings)) << c.key << "=" << c.value;
    }
}

TEST(SettingValues, OfTwoRowsWithOneNameTheLaterWins)
{
    ReaderSettings settings;
    // A later row simply overwrites the value of an earlier one, so the order in which rows are
    // read decides the result.
    LoadSettingRow("&osdfont", "Arial", settings);
    LoadSettingRow("&osdfont", "Verdana", settings);
    EXPECT_EQ(settings.osdfont, "Verdana");
}

TEST(SettingValues, EveryValueSurvivesItsStoredForm)
{
    ReaderSettings saved;
    saved.startm = true;
    saved.debugmode = false;
    saved.poptime = -17;
    saved.altbr = "/usr/bin/b|--new \"%URL%\"";
    saved.profpass = "tajné heslo";
    saved.lasttvpos = "F2;F1";
    ReaderSettings loaded;
    // The values travel as text only, which makes this the same trip as through the table but
    // without a database.
    for (const SettingDef& setting : SettingTable)
        ASSERT_TRUE(LoadSettingRow(SettingKey(setting), StoredSettingValue(setting, saved), loaded));
    // Compared in a second loop, after all rows are loaded, so that a row which wrongly changed
    // another setting is noticed as well.
    for (const SettingDef& setting : SettingTable)
        EXPECT_EQ(StoredSettingValue(setting, loaded), StoredSettingValue(setting, saved)) << setting.Name;
    EXPECT_EQ(loaded.profpass, "tajné heslo");
    // The password is never stored as it is.
    const std::string stored = StoredSettingValue(*FindSetting("profpass"), saved);
    // Three digits stand for each byte, not each letter: "tajné heslo" has 11 characters but 12
    // bytes in UTF-8, which gives 36 digits.
    EXPECT_EQ(stored.size(), 3 * saved.profpass.size());
    EXPECT_EQ(stored.find_first_not_of("0123456789"), std::string::npos);
}

TEST(SettingValues, TheTreePositionIsTheFocusedKeyAndItsParentUnderTheRoot)
{
    RecordingUi ui;
    EXPECT_EQ(TreePositionText(ui), "");
    // The first key is the focused node and the second its parent. They are joined by a semicolon,
    // and an empty parent, meaning the root, leaves out the semicolon too.
    ui.Focused = TreeNodeKeys{"F2", "F1"};
    EXPECT_EQ(TreePositionText(ui), "F2;F1");
    ui.Focused = TreeNodeKeys{"R7", ""};
    EXPECT_EQ(TreePositionText(ui), "R7");
}

// ---------------------------------------------------------------------------------------------
// Held by the state

TEST(ReaderSettingsState, ASnapshotKeepsTheValuesOfItsMoment)
{
    ReaderState state;
    // The snapshot is a copy, so the change below must not reach it, neither its numbers nor its
    // texts.
    const ReaderSettings before = state.SettingsSnapshot();
    state.ChangeSettings([](ReaderSettings& s) {
        s.httptimeout = 45;
        s.httpuseragent2 = DefaultUserAgent("Linux 6.1");
    });
    EXPECT_EQ(before.httptimeout, 30);
    EXPECT_EQ(before.httpuseragent2, "Tidewell/2 (2b9;#OS#)");
    EXPECT_EQ(state.Settings().httptimeout, 45);
    EXPECT_EQ(state.SettingsSnapshot().httpuseragent2, "Tidewell/2 (2b9;Linux 6.1)");
}

TEST(ReaderSettingsState, WorkersSeeWholeChangesOnly)
{
    ReaderState state;
    // The worker expects the port to equal the length of the user name. The name is empty at
    // first, so the port has to start at 0 or the first snapshots would count as torn.
    state.ChangeSettings([](ReaderSettings& s) { s.httpproxyport = 0; });  // whole from the start
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread worker([&] {
        while (!stop) {
            // All the fields compared below must come from this one copy. Taking a new snapshot
            // for each field could mix two changes that were each whole.
            const ReaderSettings s = state.SettingsSnapshot();
            // Each change keeps two rules: the password equals the user name, and the port is its
            // length. A snapshot that breaks either of them was taken in the middle of a change.
            if (s.httpproxyuser != s.httpproxypass || s.httpproxyport != static_cast<int32_t>(s.httpproxyuser.size()))
                ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        state.ChangeSettings([i](ReaderSettings& s) {
            // The length runs from 0 to 49 and starts again, so for i = 51 the name is "u" and the
            // port 1. Texts of changing length make a half-finished change easy to see.
            s.httpproxyuser = std::string(static_cast<size_t>(i % 50), 'u');
            s.httpproxypass = s.httpproxyuser;
            s.httpproxyport = static_cast<int32_t>(s.httpproxyuser.size());
        });
    }
    // The worker loops until it sees this flag, so it must be set before the join; the count is
    // read once the thread has ended.
    stop = true;
    worker.join();
    EXPECT_EQ(torn, 0);
}

TEST(ReaderSettingsState, RequestsTakeTheConnectionSettingsOfASnapshot)
{
    ReaderSettings settings;
    // The texts and numbers all differ from each other, so a value copied into the wrong field of
    // HttpSettings would show.
    settings.httpuseragent2 = "UA";
    settings.httptimeout = 12;
    settings.httpuseproxy = true;
    settings.httpproxyaddr = "10.0.0.8";
    settings.httpproxyport = 8080;
    settings.httpproxyauth = true;
    settings.httpproxyuser = "u";
    settings.httpproxypass = "p";
    const HttpSettings http = HttpSettingsOf(settings);
    // std::tie makes a tuple of references, so the eight fields are compared in one step without
    // being copied.
    EXPECT_EQ(std::tie(http.httpuseragent2, http.httptimeout, http.httpuseproxy, http.httpproxyaddr, http.httpproxyport,
                       http.httpproxyauth, http.httpproxyuser, http.httpproxypass),
              std::make_tuple("UA", 12, true, "10.0.0.8", 8080, true, "u", "p"));
}

TEST(ReaderSettingsState, TheSystemVersionFillsTheUserAgent)
{
    const std::string os = OsVersionText();
    // The text depends on the machine that runs the test, so it is checked for being there and
    // then used to build the expected user agent.
    EXPECT_FALSE(os.empty());
    EXPECT_EQ(DefaultUserAgent(os), "Tidewell/2 (2b9;" + os + ")");
}

// ---------------------------------------------------------------------------------------------
// preview.css

TEST(PreviewStyleSheetFile, IsReadWhenPresentAndKeptOtherwise)
{
    ScratchFolder data("settings");
    std::string sheet = "kept";
    // A missing file is reported as false and leaves the caller's text alone, so a default set
    // beforehand survives.
    EXPECT_FALSE(LoadPreviewStyleSheet(data.path, sheet));
    EXPECT_EQ(sheet, "kept");
    ASSERT_TRUE(SavePreviewStyleSheet(data.path, "body {color:red}\r\np {}"));
    // The file may be read and written by its owner alone, 0600 in octal. The mask drops the bits
    // that are not plain permissions.
    EXPECT_EQ((std::filesystem::status(data.path + "preview.css").permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(LoadPreviewStyleSheet(data.path, sheet));
    EXPECT_EQ(sheet, "body {color:red}\r\np {}");
}

TEST(PreviewStyleSheetFile, AFailedSaveLeavesThePreviousFile)
{
    ScratchFolder data("settings");
    ASSERT_TRUE(SavePreviewStyleSheet(data.path, "old sheet"));
    {
        // Makes the large write fail partway, as a full disk would. The inner block ends the limit
        // before the checks that follow.
        FileSizeLimit limit(64);
        EXPECT_FALSE(SavePreviewStyleSheet(data.path, std::string(4096, 'x')));
    }
    EXPECT_EQ(FileText(data.path + "preview.css"), "old sheet");
    // One entry in the folder means that the failed save left no partial file beside the old one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.path), std::filesystem::directory_iterator()), 1);
}

// ---------------------------------------------------------------------------------------------
// Stored in sysreg

TEST_F(SettingsStore, AnEmptyStoreKeepsEveryDefaultAndTakesTheStyleSheetFile)
{
    EXPECT_TRUE(LoadSettings(*dm, state, log));
    // Loading from a table without setting rows succeeds, and each setting keeps the value it had.
    for (const SettingDef& setting : SettingTable)
        EXPECT_EQ(StoredSettingValue(setting, state.Settings()), setting.Default) << setting.Name;
    EXPECT_EQ(state.Settings().PreviewStyleSheet, DefaultPreviewStyleSheet);

    // The sheet comes from the file even though the table is still empty, so the two sources are
    // independent of each other.
    WriteFileText(data.path + "preview.css", "body {color:red}\r\n");
    EXPECT_TRUE(LoadSettings(*dm, state, log));
    EXPECT_EQ(state.Settings().PreviewStyleSheet, "body {color:red}\r\n");
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(SettingsStore, StoredRowsSetTheirSettingsByKind)
{
    // Filled in first so that the empty altbr row can be seen to clear it.
    state.ChangeSettings([](ReaderSettings& s) { s.altbr = "firefox|%URL%"; });
    AddRow("&poptime", "abc");
    AddRow("&startm", "yEs");
    AddRow("&altbr", "");
    AddRow("&nosuch", "1");
    AddRow("&Osdtime", "7");  // names are case-sensitive
    AddRow("&httptimeout", "45");
    // Without the leading ampersand this is not a setting, and loading must pass over it without
    // an error.
    AddRow("firststart", "no");
    EXPECT_TRUE(LoadSettings(*dm, state, log));
    const ReaderSettings& s = state.Settings();
    EXPECT_EQ(s.poptime, 10);
    EXPECT_TRUE(s.startm);
    EXPECT_EQ(s.altbr, "");
    EXPECT_EQ(s.osdtime, 5);
    EXPECT_EQ(s.httptimeout, 45);
    for (const SettingDef& setting : SettingTable) {
        // These three are the settings the rows really changed. All others must equal their
        // defaults, poptime and osdtime among them, because their rows had a bad value and a
        // misspelt name.
        if (setting.Name == "startm" || setting.Name == "altbr" || setting.Name == "httptimeout") continue;
        EXPECT_EQ(StoredSettingValue(setting, s), setting.Default) << setting.Name;
    }
}

TEST_F(SettingsStore, OfTwoRowsWithOneNameTheLaterWins)
{
    // Zeta is stored before Alpha, so the winner is the row added last and not the last one by
    // alphabet.
    AddRow("&osdfont", "Zeta");
    AddRow("&osdfont", "Alpha");
    AddRow("&poptime", "3");
    AddRow("&poptime", "30");
    EXPECT_TRUE(LoadSettings(*dm, state, log));
    EXPECT_EQ(state.Settings().osdfont, "Alpha");
    EXPECT_EQ(state.Settings().poptime, 30);
}

TEST_F(SettingsStore, TheTreePositionIsStoredFromTheFocusedNode)
{
    const std::pair<std::optional<TreeNodeKeys>, const char*> cases[] = {
        {TreeNodeKeys{"F2", "F1"}, "F2;F1"},  // a folder inside a folder
        {TreeNodeKeys{"F3", ""}, "F3"},       // right under the root
        {std::nullopt, ""},
    };
    for (const auto& [focused, stored] : cases) {
        // SaveSettings takes the position from the user interface at the moment of saving, so the
        // focus has to be set before the call.
        ui.Focused = focused;
        ASSERT_TRUE(SaveSettings(*dm, state, ui, log));
        EXPECT_EQ(dm->ReadSysValue("&lasttvpos"), stored);
        // A new state has no position of its own to keep, so what it holds after loading came from
        // the table. The last case also shows that saving with no focus replaces the position
        // stored before.
        ReaderState loaded;
        loaded.DataDir = data.path;
        ASSERT_TRUE(LoadSettings(*dm, loaded, log));
        EXPECT_EQ(loaded.Settings().lasttvpos, stored);
    }
}

TEST_F(SettingsStore, ASnapshotTakenBeforeALoadKeepsTheOldValues)
{
    AddRow("&poptime", "25");
    AddRow("&popsound", "zvon.wav");
    // Taken before the load; the number and the text must both stay as they were although the load
    // changes the state they were copied from.
    const ReaderSettings before = state.SettingsSnapshot();
    EXPECT_TRUE(LoadSettings(*dm, state, log));
    EXPECT_EQ(before.poptime, 10);
    EXPECT_EQ(before.popsound, "bublina.wav");
    EXPECT_EQ(state.SettingsSnapshot().poptime, 25);
    EXPECT_EQ(state.SettingsSnapshot().popsound, "zvon.wav");
}

TEST_F(SettingsStore, SaveThenLoadGivesBackEverySetting)
{
    state.ChangeSettings(ChangeEverySetting);
    // Saving stores the focused node and not the lasttvpos text that ChangeEverySetting put in the
    // state. That is why the loop below skips this setting and it is checked by itself.
    ui.Focused = TreeNodeKeys{"R12", "F4"};
    ASSERT_TRUE(SaveSettings(*dm, state, ui, log));

    ReaderState loaded;
    loaded.DataDir = data.path;
    ASSERT_TRUE(LoadSettings(*dm, loaded, log));
    for (const SettingDef& setting : SettingTable) {
        if (setting.Name == "lasttvpos") continue;
        EXPECT_EQ(StoredSettingValue(setting, loaded.Settings()), StoredSettingValue(setting, state.Settings()))
            << setting.Name;
        // Guards the test itself: a setting that still had its default would pass the comparison
        // above even if it was never stored.
        EXPECT_NE(StoredSettingValue(setting, loaded.Settings()), setting.Default) << setting.Name;
    }
    EXPECT_EQ(loaded.Settings().lasttvpos, "R12;F4");
    EXPECT_EQ(loaded.Settings().PreviewStyleSheet, state.Settings().PreviewStyleSheet);
    // The password is never stored as it is.
    EXPECT_EQ(dm->ReadSysValue("&profpass"), ScramblePassword(state.Settings().profpass));
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(SettingsStore, SavingReplacesTheSettingRowsInTheirOrderAndLeavesStateKeysAlone)
{
    // One state key is written before the setting rows and one after them, so a save that cleared
    // the whole table or a stretch of it would be caught.
    dm->WriteSysValue("firststart", "no");
    AddRow("&poptime", "99");
    // A row with the ampersand but no known name counts as a setting row, so the save has to
    // remove it.
    AddRow("&nosuch", "x");
    dm->WriteSysValue("columns1", "title;100");
    // The second round finds a full set of rows from the first. It must replace them, or the count
    // would double.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(SaveSettings(*dm, state, ui, log));
        const std::vector<Row> rows = SettingRows();
        ASSERT_EQ(rows.size(), SettingTable.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].first, SettingKey(SettingTable[i]));
            EXPECT_EQ(rows[i].second, StoredSettingValue(SettingTable[i], state.Settings()));
        }
    }
    EXPECT_EQ(dm->ReadSysValue("firststart"), "no");
    EXPECT_EQ(dm->ReadSysValue("columns1"), "title;100");
    // The 65 settings and the two state keys make 67 rows, so neither the old poptime row nor the
    // unknown one is left.
    EXPECT_EQ(StoredRows().size(), SettingTable.size() + 2);
    EXPECT_EQ(FileText(data.path + "preview.css"), DefaultPreviewStyleSheet);
}

TEST_F(SettingsStore, ARowThatFailsIsLeftOutAndTheNextOnesFollow)
{
    // Refuses just one row, as a database error in the middle of a save would; the exception must
    // not end the whole save.
    dm->sysreg.BeforePost = [](tw::TDataSet& table) {
        if (table.FieldByName("syskey")->AsString() == "&poptime") throw tw::EDatabaseError("refused");
    };
    ASSERT_TRUE(SaveSettings(*dm, state, ui, log));
    // The hook is removed before the table is used for anything else.
    dm->sysreg.BeforePost = nullptr;
    // The refused row must have been cancelled. A table left in insert state would get in the way
    // of whatever uses it next.
    EXPECT_EQ(dm->sysreg.State(), tw::dsBrowse);
    const std::vector<Row> rows = SettingRows();
    ASSERT_EQ(rows.size(), SettingTable.size() - 1);
    // The position is the last setting in the table and poptime comes much earlier, so this shows
    // that saving went on after the failure.
    EXPECT_EQ(rows.back().first, "&lasttvpos");
    for (const Row& row : rows) EXPECT_NE(row.first, "&poptime");
}

TEST_F(SettingsStore, AMissingTableIsLoggedAndChangesNothing)
{
    // The stored 25 and the sheet in the file both differ from the defaults, so the checks below
    // would notice a load that took either of them.
    AddRow("&poptime", "25");
    WriteFileText(data.path + "preview.css", "body {}");
    // Closed first, because the table is deleted next through a second table object, which goes
    // away at the end of the block.
    dm->sysreg.Close();
    {
        vellum::TVellumTable probe;
        probe.SetTableName("sysreg");
        probe.DeleteTable();
    }
    EXPECT_FALSE(LoadSettings(*dm, state, log));
    EXPECT_EQ(state.Settings().poptime, 10);
    // When the rows cannot be read the sheet is not taken from the file either, so a failed load
    // leaves the state as a whole unchanged.
    EXPECT_EQ(state.Settings().PreviewStyleSheet, DefaultPreviewStyleSheet);
    EXPECT_FALSE(SaveSettings(*dm, state, ui, log));
    // A save that cannot reach the table must leave the file alone too, so rows and sheet do not
    // drift apart.
    EXPECT_EQ(FileText(data.path + "preview.css"), "body {}");
    const auto lines = log.Lines();
    // One line for the failed load and one for the failed save; the size is asserted before the
    // lines are looked at.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, 2);
        EXPECT_FALSE(line.text.empty());
    }
}

// The dial window refuses passwords that do not fit: three digits a byte in a 200-byte value.
TEST_F(SettingsStore, TheLongestProfilePasswordThatFitsComesBackWhole)
{
    std::string longest;
    // The letter takes two bytes in UTF-8, so 33 of them make 66 bytes and 198 digits, which fits
    // into 200. One more byte would need 201, so the longer password is refused.
    for (int i = 0; i < 33; ++i) longest += "ž";  // 66 bytes
    ASSERT_TRUE(ProfilePasswordFits(longest));
    EXPECT_FALSE(ProfilePasswordFits(longest + "a"));

    state.ChangeSettings([&](ReaderSettings& s) { s.profpass = longest; });
    ASSERT_TRUE(SaveSettings(*dm, state, ui, log));
    ReaderState loaded;
    loaded.DataDir = data.path;
    ASSERT_TRUE(LoadSettings(*dm, loaded, log));
    // Compared in full, since a value cut off in storage would lose its last letters without any
    // error.
    EXPECT_EQ(loaded.Settings().profpass, longest);
}
