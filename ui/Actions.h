// The main window's actions as one table: name, caption key (the caption and hint come from the
// localisation table by that key), shortcut, picture, category and state at start. The category
// names the menu an action stands in ("_system": none).
#pragma once

#include <array>
#include <string_view>

namespace tidewell {

struct ActionDef {
    std::string_view Name;
    std::string_view CaptionKey;  // "" for an action without caption
    std::string_view HintKey;     // "" for none
    std::string_view Shortcut;    // key sequences in the portable form, separated by ";"
    std::string_view Picture;     // a theme icon name, "" for none
    std::string_view Category;
    bool Checkable = false;
    bool Checked = false;
    bool Enabled = true;
};

inline constexpr std::array<ActionDef, 12> ActionTable = {{
    {"a_loaddb", "", "", "", "", "_system"},
    {"a_savedb", "", "", "", "", "_system"},
    {"a_exit", "a_exit", "", "Alt+F4", "application-exit", "mnfile"},
    {"a_refresh", "a_refresh", "", "F5;Ctrl+R", "view-refresh", "mnnews"},
    {"a_refrone", "a_refrone", "", "Alt+F5", "", "mnnews"},
    {"a_checkfolder", "a_checkfolder", "", "", "", "mnnews"},
    {"a_stop", "a_stop", "", "", "process-stop", "mnnews"},
    {"a_automat", "a_automat", "", "", "", "mnnews", true, true},
    {"a_automat2", "a_automat2", "", "", "", "_system", true, true},
    {"a_log", "a_log", "", "Ctrl+L", "", "mntools"},
    {"a_help", "a_help", "", "F1", "help-contents", "mnhelp", false, false, false},
    {"a_help2", "", "a_help2", "", "help-contents", "_system", false, false, false},
}};

} // namespace tidewell
