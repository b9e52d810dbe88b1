// The main window's actions as one table: name, caption key (the caption comes from the
// localisation table by that key), hint key, shortcut, picture, category and state at start.
// Menus and toolbars place these actions by name (MenuTable); an action of a later window exists
// here without a handler.
#pragma once

#include <array>
#include <string_view>

namespace tidewell {

struct ActionDef {
    std::string_view Name;
    std::string_view CaptionKey;  // "" for an action without caption
    std::string_view HintKey;     // "" for none
    std::string_view Shortcut;    // key sequences in the portable form, separated by ";"
    std::string_view Picture;     // a picture of the program's icon set (ui/ports/Icons.h), "" for none
    std::string_view Category;
    bool Checkable = false;
    bool Checked = false;
    bool Enabled = true;

    constexpr ActionDef Caption(std::string_view key) const { return With(&ActionDef::CaptionKey, key); }
    constexpr ActionDef NoCaption() const { return With(&ActionDef::CaptionKey, std::string_view()); }
    constexpr ActionDef Hint(std::string_view key) const { return With(&ActionDef::HintKey, key); }
    // A check mark, set at start or not.
    constexpr ActionDef Toggle(bool checked = false) const
    {
        ActionDef def = With(&ActionDef::Checkable, true);
        def.Checked = checked;
        return def;
    }
    constexpr ActionDef Disabled() const { return With(&ActionDef::Enabled, false); }

private:
    template <class T>
    constexpr ActionDef With(T ActionDef::*field, T value) const
    {
        ActionDef def = *this;
        def.*field = value;
        return def;
    }
};

// The common row: the caption's key is the action's name, no hint, enabled and without check mark.
// The modifiers above say where a row differs.
constexpr ActionDef Command(std::string_view name, std::string_view category, std::string_view shortcut = "",
                            std::string_view picture = "")
{
    return {name, name, "", shortcut, picture, category};
}

inline constexpr ActionDef ActionTable[] = {
    // Feed
    Command("a_new", "Feed", "Ctrl+N", "new-feed"),
    Command("a_refresh", "Feed", "F5;Ctrl+R", "refresh"),
    Command("a_refrone", "Feed", "Alt+F5", "refresh-one"),
    Command("a_automat", "Feed", "", "auto-refresh").Toggle(true),
    Command("a_automat2", "Feed", "", "auto-refresh").Toggle(true),
    Command("a_actdeact", "Feed", "Ctrl+E").Caption("deactivate").Disabled(),
    Command("a_open", "Feed", "Ctrl+O", "open-item"),
    Command("a_openweb", "Feed", "", "open-web"),
    Command("a_emailit", "Feed", "", "mail-send"),
    Command("Action1", "Feed", "Alt+O"),
    Command("a_stop", "Feed", "", "stop").Disabled(),
    Command("a_delete", "Feed", "Del", "delete"),
    Command("a_locatefeed", "Feed"),
    Command("a_locatefolder", "Feed"),
    Command("a_downloadprev", "Feed", "Ctrl+W"),
    Command("a_openprev", "Feed", "Ctrl+Space"),
    Command("a_delprev", "Feed", "Ctrl+Del"),
    Command("a_validate", "Feed"),
    // View
    Command("a_home", "View", "Ctrl+1;Alt+Home", "home"),
    Command("a_global", "View", "Ctrl+2", "all-items"),
    Command("a_active", "View", "Ctrl+4", "active-feeds"),
    Command("a_marked", "View", "Ctrl+6", "marked"),
    Command("a_fav", "View", "Ctrl+5", "favourites"),
    Command("a_folders", "View", "Ctrl+3", "folder"),
    Command("a_setinfo", "View", "Ctrl+I").Toggle(true),
    Command("a_log", "View", "Ctrl+L"),
    Command("a_getqshow", "View", "Ctrl+Alt+Q"),
    Command("a_reloadlist", "View"),
    Command("a_stat", "View", "Ctrl+Alt+S"),
    // Edit
    Command("a_props", "Edit", "F2", "properties"),
    Command("a_sellall", "Edit", "Ctrl+A", "select-all"),
    Command("a_createfolder", "Edit", "", "folder-new"),
    Command("a_search", "Edit", "Ctrl+F", "search"),
    Command("a_copy", "Edit", "Ctrl+C", "copy"),
    Command("a_deselectall", "Edit").NoCaption(),
    Command("a_gprops", "Edit"),
    Command("a_dosearch", "Edit"),
    Command("a_gcols", "Edit"),
    // Message
    Command("a_forward", "Message", "Alt+Right", "next").Disabled(),
    Command("a_back", "Message", "Alt+Left", "previous").Disabled(),
    Command("a_readunread", "Message", "", "mark-read"),
    Command("a_markunmark", "Message", "Ctrl+M", "marked"),
    Command("a_forwardun", "Message", "Ctrl+Alt+Right", "next-unread"),
    Command("a_backun", "Message", "Ctrl+Alt+Left", "previous-unread"),
    // Favourites
    Command("a_addfav", "Favourites", "Ctrl+D", "favourite-add").Disabled(),
    Command("a_removefav", "Favourites", "", "favourite-remove"),
    // File
    Command("a_print", "File", "Ctrl+P", "print"),
    Command("a_exit", "File", "Alt+F4", "exit"),
    Command("a_initconf", "File"),
    Command("a_impopml", "File"),
    Command("a_onlinecat", "File", "Ctrl+K", "catalog"),
    Command("a_imprssreader", "File"),
    Command("a_impfeedreader", "File"),
    Command("a_impblogportal", "File"),
    Command("a_exportopml", "File"),
    Command("a_expglobal", "File"),
    Command("a_mobprof", "File", "", "mobile").Hint("a_mobprofhint"),
    // Settings
    Command("a_setfilter", "Settings", "Ctrl+T", "filter"),
    Command("a_setup", "Settings", "", "settings"),
    Command("a_action", "Settings", "", "item-action"),
    Command("a_action2", "Settings", "Ctrl+X", "item-action").Caption("a_action").Hint("a_action2hint"),
    Command("a_switchpop", "Settings").Toggle(),
    Command("a_switchosd", "Settings").Toggle(),
    Command("a_prevscan", "Settings"),
    Command("a_setconn", "Settings"),
    // Help
    Command("a_help", "Help", "F1", "help").Disabled(),
    Command("a_help2", "Help", "", "help").NoCaption().Hint("a_help2").Disabled(),
    Command("a_about", "Help", "", "about"),
    Command("a_faq", "Help"),
    Command("a_liveupdate", "Help"),
    Command("a_internet", "Help", "", "website"),
    Command("a_support", "Help"),
    // List
    Command("a_setcol", "List"),
    Command("a_setcoldef", "List"),
    Command("a_stripes", "List").Toggle(),
    Command("a_grid", "List").Toggle(),
    // The tree's menu
    Command("a_readall", "_tree", "Ctrl+Shift+R", "mark-read"),
    Command("a_unreadall", "_tree", "", "mark-unread"),
    Command("a_checkfolder", "_tree", "", "refresh-folder"),
    // The toolbars' menu
    Command("a_tbdescr", "_tb").Toggle(true),
    Command("a_bigi", "_tb").Toggle(true),
    // The list's buttons beside the header
    Command("a_listup", "_list", "", "list-up").NoCaption().Hint("a_back").Disabled(),
    Command("a_listupun", "_list", "", "list-up-unread").NoCaption().Hint("a_backun").Disabled(),
    Command("a_listdn", "_list", "", "list-down").NoCaption().Hint("a_forward").Disabled(),
    // Beside the address box
    Command("a_gourl", "_minitoolbar"),
    Command("a_gocheck", "_minitoolbar").Hint("a_gocheckhint"),
    // In no menu
    Command("a_loaddb", "_system").NoCaption(),
    Command("a_savedb", "_system").NoCaption(),
    Command("a_thrlist", "_system", "Ctrl+Alt+T"),
    Command("a_dopop", "_system").NoCaption(),
    Command("a_showdetail", "_system").NoCaption(),
    Command("a_topform", "_system", "Ctrl+Alt+P").NoCaption(),
    Command("a_status", "_system"),
    Command("a_settbvis", "_system").NoCaption(),
    // The detail's pages: description, preview, live page (Enter of the keypad too).
    Command("a_sw1", "_system", "Ctrl+Alt+Return;Ctrl+Alt+Enter").NoCaption(),
    Command("a_sw2", "_system", "Alt+Return;Alt+Enter").NoCaption(),
    Command("a_sw3", "_system", "Ctrl+Return;Ctrl+Enter").NoCaption(),
    Command("a_delproc", "_system").NoCaption(),
};

// Where actions stand in the main menu and the pop-up menus: the menu's object name and an item,
// which is an action's name, "-" for a separator, "@" and a submenu's object name, or
// "item=action": an item of its own name (shown or hidden by itself) that runs the action, with
// the action's caption unless CaptionKey gives it one of its own. Menus and submenus themselves
// are in the window's form; a submenu named by several menus is one menu.
struct MenuItemDef {
    std::string_view Menu;
    std::string_view Item;
    std::string_view CaptionKey = "";
};

inline constexpr MenuItemDef MenuTable[] = {
    {"mnnew", "a_new"}, {"mnnew", "a_createfolder"},
    {"mnimport", "a_impopml"}, {"mnimport", "-"}, {"mnimport", "a_imprssreader"},
    {"mnimport", "a_impfeedreader"}, {"mnimport", "a_impblogportal"},
    {"mnexport", "a_exportopml"}, {"mnexport", "-"}, {"mnexport", "a_expglobal"},

    {"mnfile", "@mnnew"}, {"mnfile", "-"}, {"mnfile", "@mnimport"}, {"mnfile", "@mnexport"}, {"mnfile", "-"},
    {"mnfile", "a_initconf"}, {"mnfile", "-"}, {"mnfile", "a_onlinecat"}, {"mnfile", "a_mobprof"},
    {"mnfile", "-"}, {"mnfile", "a_print"}, {"mnfile", "-"}, {"mnfile", "a_exit"},

    {"mnedit", "a_copy"}, {"mnedit", "a_sellall"}, {"mnedit", "-"}, {"mnedit", "a_props"}, {"mnedit", "-"},
    {"mnedit", "a_search"},

    {"mnsettings", "a_automat2"}, {"mnsettings", "-"}, {"mnsettings", "a_switchpop"},
    {"mnsettings", "a_switchosd"}, {"mnsettings", "-"}, {"mnsettings", "a_setfilter"},
    {"mnsettings", "a_action"}, {"mnsettings", "-"}, {"mnsettings", "a_setup"}, {"mnsettings", "a_setconn"},
    {"mnsettings", "-"}, {"mnsettings", "@sel_lng"},

    {"mnview", "a_home"}, {"mnview", "-"}, {"mnview", "a_global"}, {"mnview", "a_active"},
    {"mnview", "a_marked"}, {"mnview", "a_fav"}, {"mnview", "-"}, {"mnview", "@TBXSubmenuItem8"},
    {"mnview", "a_setinfo"}, {"mnview", "-"}, {"mnview", "a_log"}, {"mnview", "a_getqshow"},
    {"mnview", "a_stat"}, {"mnview", "-"}, {"mnview", "a_prevscan"},

    {"mainfav", "a_addfav"}, {"mainfav", "-"},

    {"mnhelp", "a_help"}, {"mnhelp", "a_faq"}, {"mnhelp", "-"}, {"mnhelp", "a_internet"},
    {"mnhelp", "a_support"}, {"mnhelp", "-"}, {"mnhelp", "a_liveupdate"}, {"mnhelp", "-"},
    {"mnhelp", "a_about"},

    {"poptb", "a_tbdescr"}, {"poptb", "a_bigi"}, {"poptb", "-"},

    {"poptree", "refronecontainer=a_refrone"}, {"poptree", "a_checkfolderco=a_checkfolder"}, {"poptree", "-"}, {"poptree", "a_actdeact"},
    {"poptree", "-"}, {"poptree", "a_readall"}, {"poptree", "a_unreadall"}, {"poptree", "-"},
    {"poptree", "a_action2"}, {"poptree", "-"}, {"poptree", "addfavcontainer=a_addfav"}, {"poptree", "@mnnew"},
    {"poptree", "-"}, {"poptree", "remfavcontainer=a_removefav"}, {"poptree", "a_delete"}, {"poptree", "-"},
    {"poptree", "a_gcols"}, {"poptree", "a_gprops"}, {"poptree", "-"}, {"poptree", "a_props"},

    {"popheader", "@mnnew"}, {"popheader", "-"}, {"popheader", "a_actdeact"}, {"popheader", "-"},
    {"popheader", "addfavconth=a_addfav"}, {"popheader", "deffrfav=a_removefav"}, {"popheader", "-"}, {"popheader", "a_props"},
    {"popheader", "-"}, {"popheader", "a_automat2"}, {"popheader", "-"}, {"popheader", "a_switchpop"},
    {"popheader", "a_switchosd"}, {"popheader", "-"}, {"popheader", "a_setinfo"}, {"popheader", "-"},
    {"popheader", "a_exit"},

    {"poplistgo", "a_locatefeed"}, {"poplistgo", "a_locatefolder"},
    {"poplist", "a_open"}, {"poplist", "a_openprev"}, {"poplist", "-"}, {"poplist", "a_readunread"},
    {"poplist", "-"}, {"poplist", "a_markunmark"}, {"poplist", "-"}, {"poplist", "@poplistgo"},
    {"poplist", "a_action2"}, {"poplist", "a_copy"}, {"poplist", "-"}, {"poplist", "a_downloadprev"},
    {"poplist", "-"}, {"poplist", "a_delete"}, {"poplist", "-"}, {"poplist", "a_props"},

    {"poplistheader", "a_setcol"}, {"poplistheader", "-"}, {"poplistheader", "a_stripes"},
    {"poplistheader", "a_grid"}, {"poplistheader", "-"}, {"poplistheader", "a_setcoldef"},

    {"popinfo", "a_validate"},
    {"poptray", "trayabout=a_about", "trayabout"}, {"poptray", "-"}, {"poptray", "a_setup"}, {"poptray", "a_status"}, {"poptray", "-"},
    {"poptray", "a_automat2"}, {"poptray", "a_switchpop"}, {"poptray", "a_switchosd"}, {"poptray", "-"},
    {"poptray", "a_refresh"}, {"poptray", "-"}, {"poptray", "a_exit"},
};

// The bars of the top dock and their buttons: an action's name, "-" for a separator, or
// "name>item,item": a split button running the action, its menu holding the items. IconTextKey
// gives the button a caption of its own ("" keeps the action's).
struct ToolbarItemDef {
    std::string_view Bar;
    std::string_view Item;
    std::string_view IconTextKey = "";
};

inline constexpr std::string_view ToolbarNames[] = {"mainmenu", "toolbar1", "toolbar2", "toolbar3", "toolbar4", "toolbar5"};
// Their captions by localisation key, and their places at first: dock line and offset.
inline constexpr std::string_view ToolbarCaptionKeys[] = {"tbmainmenu", "tbtoolbar1", "tbtoolbar2",
                                                          "tbtoolbar3", "tbtoolbar4", "tbtoolbar5"};
inline constexpr int ToolbarLines[] = {0, 1, 1, 1, 1, 1};
inline constexpr int ToolbarOffsets[] = {0, -6, 206, 295, 487, 490};

inline constexpr ToolbarItemDef ToolbarTable[] = {
    {"toolbar1", "a_global"}, {"toolbar1", "a_active"}, {"toolbar1", "a_marked"}, {"toolbar1", "a_fav"},
    {"toolbar2", "a_new", "tb_a_new"}, {"toolbar2", "a_onlinecat", "tb_a_onlinecat"},
    {"toolbar2", "a_mobprof", "tb_a_mobprof"},
    {"toolbar3", "a_refresh>a_refresh,-,a_refrone,a_checkfolder"}, {"toolbar3", "a_automat"},
    {"toolbar3", "a_stop"}, {"toolbar3", "-"}, {"toolbar3", "a_back>a_back,a_backun", "tb_a_back"},
    {"toolbar3", "a_forward>a_forward,a_forwardun"},
    {"toolbar4", "a_setfilter"}, {"toolbar4", "a_action"},
    {"toolbar5", "a_help"}, {"toolbar5", "a_internet", "tb_a_internet"},
    {"tbdetail", "a_open"}, {"tbdetail", "a_openweb"}, {"tbdetail", "a_emailit"}, {"tbdetail", "a_action2"},
};

} // namespace tidewell
