#include "reader/rssglobal.h"

#include "reader/uhttplib.h"
#include "tests/support/ReaderPorts.h"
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

using namespace tidewell;
using vellum::test_support::ScratchFolder;
using vellum::test_support::FileText;
using vellum::test_support::FileSizeLimit;
using vellum::test_support::RecordingUi;

namespace {

} // namespace

// ---------------------------------------------------------------------------------------------
// The table

TEST(SettingTable, HoldsTheSixtyFiveSettingsInTheirStoredOrder)
{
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
    ASSERT_EQ(SettingTable.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(SettingTable[i].Name, names[i]) << i;
        EXPECT_EQ(FindSetting(names[i]), &SettingTable[i]);
    }
    EXPECT_EQ(FindSetting("PopTime"), nullptr);  // names are case-sensitive
}

TEST(SettingTable, AFreshObjectHoldsEveryDefaultInItsStoredForm)
{
    const ReaderSettings settings;
    for (const SettingDef& setting : SettingTable)
        EXPECT_EQ(StoredSettingValue(setting, settings), setting.Default) << setting.Name;
    EXPECT_FALSE(settings.startm);
    EXPECT_TRUE(settings.debugmode);
    EXPECT_EQ(settings.poptime, 10);
    EXPECT_EQ(settings.osdcolor, 0x00FF00);
    EXPECT_EQ(settings.stripescolor, 0xF0F0F0);
    EXPECT_EQ(settings.popsound, "bublina.wav");
    EXPECT_EQ(settings.httpuseragent2, "Tidewell/2 (2b9;#OS#)");
    EXPECT_TRUE(settings.rsstestpage.ends_with("rssdata.php?url="));
    EXPECT_EQ(settings.PreviewStyleSheet, DefaultPreviewStyleSheet);
    EXPECT_EQ(FindSetting("maxused_slots")->Kind(), SettingKind::Integer);
    EXPECT_EQ(FindSetting("altbruse")->Kind(), SettingKind::Boolean);
    EXPECT_EQ(FindSetting("altbr")->Kind(), SettingKind::Text);
}

TEST(SettingTable, TheStyleSheetDefaultIsFourLinesJoinedByCrLf)
{
    const std::string sheet(DefaultPreviewStyleSheet);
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
        bool taken;
        std::function<bool(const ReaderSettings&)> holds;
    };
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
        settings.altbr = "firefox|%URL%";
        EXPECT_EQ(LoadSettingRow(c.key, c.value, settings), c.taken) << c.key << "=" << c.value;
        EXPECT_TRUE(c.holds(settings)) << c.key << "=" << c.value;
    }
}

TEST(SettingValues, OfTwoRowsWithOneNameTheLaterWins)
{
    ReaderSettings settings;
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
    for (const SettingDef& setting : SettingTable)
        ASSERT_TRUE(LoadSettingRow(SettingKey(setting), StoredSettingValue(setting, saved), loaded));
    for (const SettingDef& setting : SettingTable)
        EXPECT_EQ(StoredSettingValue(setting, loaded), StoredSettingValue(setting, saved)) << setting.Name;
    EXPECT_EQ(loaded.profpass, "tajné heslo");
    // The password is never stored as it is.
    const std::string stored = StoredSettingValue(*FindSetting("profpass"), saved);
    EXPECT_EQ(stored.size(), 3 * saved.profpass.size());
    EXPECT_EQ(stored.find_first_not_of("0123456789"), std::string::npos);
}

TEST(SettingValues, TheTreePositionIsTheFocusedKeyAndItsParentUnderTheRoot)
{
    RecordingUi ui;
    EXPECT_EQ(TreePositionText(ui), "");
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
    state.ChangeSettings([](ReaderSettings& s) { s.httpproxyport = 0; });  // whole from the start
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread worker([&] {
        while (!stop) {
            const ReaderSettings s = state.SettingsSnapshot();
            if (s.httpproxyuser != s.httpproxypass || s.httpproxyport != static_cast<int32_t>(s.httpproxyuser.size()))
                ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        state.ChangeSettings([i](ReaderSettings& s) {
            s.httpproxyuser = std::string(static_cast<size_t>(i % 50), 'u');
            s.httpproxypass = s.httpproxyuser;
            s.httpproxyport = static_cast<int32_t>(s.httpproxyuser.size());
        });
    }
    stop = true;
    worker.join();
    EXPECT_EQ(torn, 0);
}

TEST(ReaderSettingsState, RequestsTakeTheConnectionSettingsOfASnapshot)
{
    ReaderSettings settings;
    settings.httpuseragent2 = "UA";
    settings.httptimeout = 12;
    settings.httpuseproxy = true;
    settings.httpproxyaddr = "10.0.0.8";
    settings.httpproxyport = 8080;
    settings.httpproxyauth = true;
    settings.httpproxyuser = "u";
    settings.httpproxypass = "p";
    const HttpSettings http = HttpSettingsOf(settings);
    EXPECT_EQ(std::tie(http.httpuseragent2, http.httptimeout, http.httpuseproxy, http.httpproxyaddr, http.httpproxyport,
                       http.httpproxyauth, http.httpproxyuser, http.httpproxypass),
              std::make_tuple("UA", 12, true, "10.0.0.8", 8080, true, "u", "p"));
}

TEST(ReaderSettingsState, TheSystemVersionFillsTheUserAgent)
{
    const std::string os = OsVersionText();
    EXPECT_FALSE(os.empty());
    EXPECT_EQ(DefaultUserAgent(os), "Tidewell/2 (2b9;" + os + ")");
}

// ---------------------------------------------------------------------------------------------
// preview.css

TEST(PreviewStyleSheetFile, IsReadWhenPresentAndKeptOtherwise)
{
    ScratchFolder data("settings");
    std::string sheet = "kept";
    EXPECT_FALSE(LoadPreviewStyleSheet(data.path, sheet));
    EXPECT_EQ(sheet, "kept");
    ASSERT_TRUE(SavePreviewStyleSheet(data.path, "body {color:red}\r\np {}"));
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
        FileSizeLimit limit(64);
        EXPECT_FALSE(SavePreviewStyleSheet(data.path, std::string(4096, 'x')));
    }
    EXPECT_EQ(FileText(data.path + "preview.css"), "old sheet");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.path), std::filesystem::directory_iterator()), 1);
}
