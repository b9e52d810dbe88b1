// The settings: their table of names, kinds and defaults, the stored form of each value, their
// rows in sysreg, the preview style sheet's file and the system's version text for the user
// agent.
#include "reader/rssglobal.h"

#include "platform/Files.h"
#include "reader/udm.h"
#include "reader/uhttplib.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <sys/utsname.h>
#include <utility>
#include <vector>

namespace tidewell {

namespace {

using RS = ReaderSettings;

// Fixed text: nothing from outside goes into it.
constexpr const char* DeleteSettingRows = "DELETE FROM sysreg WHERE syskey LIKE '&%'";
// Both statements touch only keys that start with "&", so other rows of sysreg stay as they are.
// The pattern must agree with SettingKeyPrefix, or saved rows would not be found again.
constexpr const char* SelectSettingRows = "SELECT * FROM sysreg WHERE syskey LIKE '&%'";

// A query of its own in the database and session of the data module's tables.
std::unique_ptr<vellum::TVellumQuery> SysregQuery(Tdm& dm, const char* text)
{
    auto query = std::make_unique<vellum::TVellumQuery>();
    // Session and database are taken from the sysreg table, so the query works on the same data as
    // the appends in SaveSettings.
    query->SetSessionName(dm.sysreg.SessionName());
    query->SetDatabaseName(dm.sysreg.DatabaseName());
    query->SQL().SetText(text);
    return query;
}

// Adds one row and keeps a failure to itself, so that one bad value does not stop SaveSettings
// from storing the settings after it.
void AppendSettingRow(vellum::TVellumTable& sysreg, const std::string& key, const std::string& value)
{
    try {
        sysreg.Append();
        sysreg.FieldByName("syskey")->SetAsString(key);
        sysreg.FieldByName("sysval")->SetAsString(value);
        sysreg.Post();
    } catch (const std::exception&) {
        // Left in insert, the record would be posted again, and fail again, by the next append.
        tw::CancelQuietly(sysreg);
    }
}

} // namespace

// The order is the stored order. Constant-initialised, so objects made before main see it.
constinit const std::array<SettingDef, SettingCount> SettingTable = {{
    {"startm", "N", &RS::startm},
    {"runa", "N", &RS::runa},
    {"allowd", "N", &RS::allowd},
    {"acfeed", "Y", &RS::acfeed},
    {"showintbmini", "N", &RS::showintbmini},
    {"defgetperiod", "4", &RS::defgetperiod},
    // The maker's feed test page, a service this build may not have ("" then).
    {"rsstestpage", BuildServices::FeedTest, &RS::rsstestpage},
    {"autoclean", "Y", &RS::autoclean},
    {"autocleancnt", "100", &RS::autocleancnt},
    {"altbruse", "N", &RS::altbruse},
    {"altbr", "", &RS::altbr},
    {"globalhks", "0", &RS::globalhks},
    {"popglobalallow", "Y", &RS::popglobalallow},
    {"popefect", "Y", &RS::popefect},
    {"popalpha", "220", &RS::popalpha},
    {"poptime", "10", &RS::poptime},
    {"popsoundallow", "Y", &RS::popsoundallow},
    {"popsound", "bublina.wav", &RS::popsound},
    {"popplaymore", "Y", &RS::popplaymore},
    {"whattopop", "0", &RS::whattopop},
    {"osdglobalallow", "N", &RS::osdglobalallow},
    {"osdonlymini", "Y", &RS::osdonlymini},
    {"osdalpha", "220", &RS::osdalpha},
    {"osdtime", "5", &RS::osdtime},
    {"osdcolor", "65280", &RS::osdcolor},
    {"osdfont", "Tahoma", &RS::osdfont},
    {"osdfontsize", "22", &RS::osdfontsize},
    {"osdcounter", "Y", &RS::osdcounter},
    {"httpuseragent2", "Tidewell/2 (2b9;#OS#)", &RS::httpuseragent2},
    {"httptimeout", "30", &RS::httptimeout},
    {"maxused_slots", "5", &RS::maxused_slots},
    {"httpuseproxy", "N", &RS::httpuseproxy},
    {"httpproxyaddr", "192.168.0.1", &RS::httpproxyaddr},
    {"httpproxyport", "3128", &RS::httpproxyport},
    {"httpproxyauth", "N", &RS::httpproxyauth},
    {"httpproxyuser", "", &RS::httpproxyuser},
    {"httpproxypass", "", &RS::httpproxypass},
    {"pofont", "Times New Roman", &RS::pofont},
    {"pofontsize", "11", &RS::pofontsize},
    {"pofontcolor", "0", &RS::pofontcolor},
    {"lifont", "Tahoma", &RS::lifont},
    {"lifontsize", "8", &RS::lifontsize},
    {"lifontcolor", "0", &RS::lifontcolor},
    {"tifont", "MS Sans Serif", &RS::tifont},
    {"tifontsize", "8", &RS::tifontsize},
    {"maxlinesinlist", "500", &RS::maxlinesinlist},
    {"stripescolor", "15790320", &RS::stripescolor},
    {"gridcolor", "14737632", &RS::gridcolor},
    {"treehints", "Y", &RS::treehints},
    {"allowlupdate", "Y", &RS::allowlupdate},
    {"smtpserver", "", &RS::smtpserver},
    {"smtpservern", "", &RS::smtpservern},
    {"smtpservera", "", &RS::smtpservera},
    {"tcpserver", "Y", &RS::tcpserver},
    {"tcpserverport", "5335", &RS::tcpserverport},
    {"debugmode", "Y", &RS::debugmode},
    {"closeaction", "0", &RS::closeaction},
    {"useprofile", "0", &RS::useprofile},
    {"profallowc", "N", &RS::profallowc},
    {"profcask", "Y", &RS::profcask},
    {"profusedial", "", &RS::profusedial},
    {"profhangup", "Y", &RS::profhangup},
    {"profuser", "", &RS::profuser},
    {"profpass", "", &RS::profpass, true},
    {"lasttvpos", "", &RS::lasttvpos},
}};

// Fills the fields from the default texts in SettingTable, so a default is changed there and not
// here. The style sheet has no row in the table and is set separately.
ReaderSettings::ReaderSettings() : PreviewStyleSheet(DefaultPreviewStyleSheet)
{
    for (const SettingDef& setting : SettingTable) {
        // The visit picks the branch by the type of the member pointer: bool, 32-bit integer or,
        // for the rest, string. A new kind of field would need a branch here and in the functions
        // that store and load values.
        std::visit(
            [&](auto field) {
                using T = std::remove_reference_t<decltype(this->*field)>;
                // A bool default is true for exactly "Y"; an integer default that does not parse
                // becomes 0.
                if constexpr (std::is_same_v<T, bool>)
                    this->*field = setting.Default == "Y";
                else if constexpr (std::is_same_v<T, int32_t>)
                    this->*field = SettingInteger(setting.Default).value_or(0);
                else
                    this->*field = std::string(setting.Default);
            },
            setting.Field);
    }
}

// The whole structure is copied while the lock is held, so the caller gets values that belong
// together and can read them afterwards without the lock.
ReaderSettings ReaderState::SettingsSnapshot() const
{
    std::lock_guard lock(settingsMutex_);
    return settings_;
}

std::string SettingKey(const SettingDef& setting)
{
    return SettingKeyPrefix + std::string(setting.Name);
}

// Compares names exactly, including case. The pointer leads into the constant table and stays
// valid for the whole run; an unknown name gives null.
const SettingDef* FindSetting(std::string_view name)
{
    for (const SettingDef& setting : SettingTable)
        if (setting.Name == name) return &setting;
    return nullptr;
}

// The reverse of LoadSettingValue: what is written here must be readable there. Scrambling applies
// to string settings alone, and the flag has no effect on the other kinds.
std::string StoredSettingValue(const SettingDef& setting, const ReaderSettings& settings)
{
    return std::visit(
        [&](auto field) -> std::string {
            const auto& value = settings.*field;
            using T = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>)
                return BoolToYN(value);
            else if constexpr (std::is_same_v<T, int32_t>)
                return std::to_string(value);
            else
                return setting.Scrambled ? ScramblePassword(value) : value;
        },
        setting.Field);
}

// Takes over a stored text if it suits the setting's kind; otherwise the value already in the
// settings, such as the default, remains.
void LoadSettingValue(const SettingDef& setting, std::string_view stored, ReaderSettings& settings)
{
    std::visit(
        [&](auto field) {
            auto& value = settings.*field;
            using T = std::remove_reference_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>) {
                // An empty text says neither yes nor no, so the present value is kept.
                if (!stored.empty()) value = IsTrue(stored);
            } else if constexpr (std::is_same_v<T, int32_t>) {
                // A text that is no valid number, or is out of range, leaves the present value
                // alone.
                if (auto number = SettingInteger(stored)) value = *number;
            } else {
                // Strings are taken as they come, so a stored empty text does replace a default.
                value = setting.Scrambled ? UnscramblePassword(stored) : std::string(stored);
            }
        },
        setting.Field);
}

// Returns false for a key without the prefix or with an unknown name, and leaves the settings
// unchanged then. LoadSettings ignores the result, so rows of unknown settings are passed over;
// the next save removes them, as it deletes by prefix.
bool LoadSettingRow(std::string_view syskey, std::string_view sysval, ReaderSettings& settings)
{
    if (syskey.empty() || syskey[0] != SettingKeyPrefix) return false;
    // The name starts behind the one-character prefix and is read to at most 100 characters.
    const SettingDef* setting = FindSetting(syskey.substr(1, 100));
    if (!setting) return false;
    LoadSettingValue(*setting, sysval, settings);
    return true;
}

// Accepts an optional sign followed by digits and nothing else: "+5" is 5, while "", "-", "5 " and
// "+-5" give nothing.
std::optional<int32_t> SettingInteger(std::string_view text)
{
    const bool negative = !text.empty() && text[0] == '-';
    const std::string_view digits = !text.empty() && (text[0] == '+' || negative) ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // The sign is applied after parsing, so a wider type is needed: for "-2147483648" the digits
    // alone exceed the 32-bit maximum, but the negated value fits. "2147483648" without the sign
    // is refused by the range check below.
    int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Reached by digits too many even for 64 bits.
    if (ec != std::errc()) return std::nullopt;
    if (negative) value = -value;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(value);
}

// Gives the focused node as "key;parent key", or just its key when it has no parent; a node 7
// under 3 is "7;3". Without a focused node the text is empty.
std::string TreePositionText(const IUi& ui)
{
    const auto node = ui.FocusedNode();
    if (!node) return {};
    return node->ParentKey.empty() ? node->Key : node->Key + ";" + node->ParentKey;
}

// Replaces the stored settings as a whole: the old rows go first, then the table's settings are
// appended in order. True means that the old rows were deleted; it does not report on single
// appends or on the style sheet's file.
bool SaveSettings(Tdm& dm, const ReaderState& state, const IUi& ui, ILog& log)
{
    try {
        SysregQuery(dm, DeleteSettingRows)->ExecSQL();
    } catch (const std::exception& e) {
        log.AddLog(2, e.what());
        // Nothing is appended when the old rows could not be deleted, as new ones beside them
        // would give the same key twice.
        return false;
    }
    const ReaderSettings& settings = state.Settings();
    for (const SettingDef& setting : SettingTable) {
        // The tree position is asked from the interface at the moment of saving, and the value
        // held in the settings is not used for it.
        const bool treePosition = setting.Name == "lasttvpos";
        AppendSettingRow(dm.sysreg, SettingKey(setting),
                         treePosition ? TreePositionText(ui) : StoredSettingValue(setting, settings));
    }
    // The style sheet is kept in a file of its own in the data folder, not among the rows.
    SavePreviewStyleSheet(state.DataDir, settings.PreviewStyleSheet);
    return true;
}

// Reads the rows first and applies them afterwards in one change, so no database work happens
// inside ChangeSettings. Settings without a row keep the value they had.
bool LoadSettings(Tdm& dm, ReaderState& state, ILog& log)
{
    std::vector<std::pair<std::string, std::string>> rows;
    bool read = true;
    try {
        auto query = SysregQuery(dm, SelectSettingRows);
        query->Open();
        tw::TField* key = query->FieldByName("syskey");
        tw::TField* value = query->FieldByName("sysval");
        // Rows read before an error stay in the list and are still applied below, although the
        // function then returns false.
        for (; !query->Eof(); query->Next()) rows.emplace_back(key->AsString(), value->AsString());
        query->Close();
    } catch (const std::exception& e) {
        log.AddLog(2, e.what());
        read = false;
    }
    std::string sheet;
    // The sheet is not read after a failed query, and the present one then stays in force, as it
    // does when the file cannot be read.
    const bool haveSheet = read && LoadPreviewStyleSheet(state.DataDir, sheet);
    state.ChangeSettings([&](ReaderSettings& settings) {
        // Rows are applied in the order read, so for a repeated key the later usable value wins.
        for (const auto& [key, value] : rows) LoadSettingRow(key, value, settings);
        if (haveSheet) settings.PreviewStyleSheet = std::move(sheet);
    });
    return read;
}

// Fills the sheet only on success. The file's name is joined to the folder as it stands, with no
// slash added, here and in SavePreviewStyleSheet, so both must be given the folder in the same
// form.
bool LoadPreviewStyleSheet(const std::string& dataDir, std::string& sheet)
{
    std::ifstream in(dataDir + std::string(PreviewStyleSheetFile), std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    // The test is on the file and not on the text stream: copying an empty file marks the text
    // stream as failed, yet an empty sheet is a valid result.
    if (in.bad()) return false;
    sheet = text.str();
    return true;
}

bool SavePreviewStyleSheet(const std::string& dataDir, const std::string& sheet)
{
    return tw::ReplaceFileContent(dataDir + std::string(PreviewStyleSheetFile), sheet);
}

// Copies the HTTP part of the settings into the HTTP code's own structure, which then no longer
// depends on the reader's settings. A new HTTP setting has to be added here as well, or it does
// not reach that code.
HttpSettings HttpSettingsOf(const ReaderSettings& settings)
{
    HttpSettings http;
    http.httpuseragent2 = settings.httpuseragent2;
    http.httptimeout = settings.httptimeout;
    http.httpuseproxy = settings.httpuseproxy;
    http.httpproxyaddr = settings.httpproxyaddr;
    http.httpproxyport = settings.httpproxyport;
    http.httpproxyauth = settings.httpproxyauth;
    http.httpproxyuser = settings.httpproxyuser;
    http.httpproxypass = settings.httpproxypass;
    return http;
}

// Gives the system's name and release with a space between them, or plain "Linux" when the system
// call fails.
std::string OsVersionText()
{
    struct utsname name {};
    if (uname(&name) != 0) return "Linux";
    return std::string(name.sysname) + " " + name.release;
}

std::string DefaultUserAgent(std::string_view osVersion)
{
    // Starts from the table's default and not from the user's own setting. The lookup is used
    // without a null check, so the httpuseragent2 row must stay in the table under this name.
    std::string agent(FindSetting("httpuseragent2")->Default);
    // Fills the system's version into the default, so that "(2b9;#OS#)" ends as "(2b9;" plus the
    // given text and ")".
    ReplaceFirst("#OS#", osVersion, agent);
    return agent;
}

} // namespace tidewell
