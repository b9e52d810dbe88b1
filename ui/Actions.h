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
    std::string_view Picture;     // a picture of the program's icon set (ui/Icons.h), "" for none
    std::string_view Category;
    bool Checkable = false;
    bool Checked = false;
    bool Enabled = true;
};

inline constexpr ActionDef ActionTable[] = {
    // Feed
    {"a_new", "a_new", "", "Ctrl+N", "new-feed", "Feed"},
    {"a_refresh", "a_refresh", "", "F5;Ctrl+R", "refresh", "Feed"},
    {"a_refrone", "a_refrone", "", "Alt+F5", "refresh-one", "Feed"},
    {"a_automat", "a_automat", "", "", "auto-refresh", "Feed", true, true},
    {"a_automat2", "a_automat2", "", "", "auto-refresh", "Feed", true, true},
    {"a_actdeact", "deactivate", "", "Ctrl+E", "", "Feed", false, false, false},
    {"a_open", "a_open", "", "Ctrl+O", "open-item", "Feed"},
    {"a_openweb", "a_openweb", "", "", "open-web", "Feed"},
    {"a_emailit", "a_emailit", "", "", "mail-send", "Feed"},
    {"Action1", "Action1", "", "Alt+O", "", "Feed"},
    {"a_stop", "a_stop", "", "", "stop", "Feed", false, false, false},
    {"a_delete", "a_delete", "", "Del", "delete", "Feed"},
    {"a_locatefeed", "a_locatefeed", "", "", "", "Feed"},
    {"a_locatefolder", "a_locatefolder", "", "", "", "Feed"},
    {"a_downloadprev", "a_downloadprev", "", "Ctrl+W", "", "Feed"},
    {"a_openprev", "a_openprev", "", "Ctrl+Space", "", "Feed"},
    {"a_delprev", "a_delprev", "", "Ctrl+Del", "", "Feed"},
    {"a_validate", "a_validate", "", "", "", "Feed"},
    // View
    {"a_home", "a_home", "", "Ctrl+1;Alt+Home", "home", "View"},
    {"a_global", "a_global", "", "Ctrl+2", "all-items", "View"},
    {"a_active", "a_active", "", "Ctrl+4", "active-feeds", "View"},
    {"a_marked", "a_marked", "", "Ctrl+6", "marked", "View"},
    {"a_fav", "a_fav", "", "Ctrl+5", "favourites", "View"},
    {"a_folders", "a_folders", "", "Ctrl+3", "folder", "View"},
    {"a_setinfo", "a_setinfo", "", "Ctrl+I", "", "View", true, true},
    {"a_log", "a_log", "", "Ctrl+L", "", "View"},
    {"a_getqshow", "a_getqshow", "", "Ctrl+Alt+Q", "", "View"},
    {"a_reloadlist", "a_reloadlist", "", "", "", "View"},
    {"a_stat", "a_stat", "", "Ctrl+Alt+S", "", "View"},
    // Edit
    {"a_props", "a_props", "", "F2", "properties", "Edit"},
    {"a_sellall", "a_sellall", "", "Ctrl+A", "select-all", "Edit"},
    {"a_createfolder", "a_createfolder", "", "", "folder-new", "Edit"},
    {"a_search", "a_search", "", "Ctrl+F", "search", "Edit"},
    {"a_copy", "a_copy", "", "Ctrl+C", "copy", "Edit"},
    {"a_deselectall", "", "", "", "", "Edit"},
    {"a_gprops", "a_gprops", "", "", "", "Edit"},
    {"a_dosearch", "a_dosearch", "", "", "", "Edit"},
    {"a_gcols", "a_gcols", "", "", "", "Edit"},
    // Message
    {"a_forward", "a_forward", "", "Alt+Right", "next", "Message", false, false, false},
    {"a_back", "a_back", "", "Alt+Left", "previous", "Message", false, false, false},
    {"a_readunread", "a_readunread", "", "", "mark-read", "Message"},
    {"a_markunmark", "a_markunmark", "", "Ctrl+M", "marked", "Message"},
    {"a_forwardun", "a_forwardun", "", "Ctrl+Alt+Right", "next-unread", "Message"},
    {"a_backun", "a_backun", "", "Ctrl+Alt+Left", "previous-unread", "Message"},
    // Favourites
    {"a_addfav", "a_addfav", "", "Ctrl+D", "favourite-add", "Favourites", false, false, false},
    {"a_removefav", "a_removefav", "", "", "favourite-remove", "Favourites"},
    // File
    {"a_print", "a_print", "", "Ctrl+P", "print", "File"},
    {"a_exit", "a_exit", "", "Alt+F4", "exit", "File"},
    {"a_initconf", "a_initconf", "", "", "", "File"},
    {"a_impopml", "a_impopml", "", "", "", "File"},
    {"a_onlinecat", "a_onlinecat", "", "Ctrl+K", "catalog", "File"},
    {"a_imprssreader", "a_imprssreader", "", "", "", "File"},
    {"a_impfeedreader", "a_impfeedreader", "", "", "", "File"},
    {"a_impblogportal", "a_impblogportal", "", "", "", "File"},
    {"a_exportopml", "a_exportopml", "", "", "", "File"},
    {"a_expglobal", "a_expglobal", "", "", "", "File"},
    {"a_mobprof", "a_mobprof", "a_mobprofhint", "", "mobile", "File"},
    // Settings
    {"a_setfilter", "a_setfilter", "", "", "filter", "Settings"},
    {"a_setup", "a_setup", "", "", "settings", "Settings"},
    {"a_action", "a_action", "", "", "item-action", "Settings"},
    {"a_action2", "a_action", "", "", "item-action", "Settings"},
    {"a_switchpop", "a_switchpop", "", "", "", "Settings", true},
    {"a_switchosd", "a_switchosd", "", "", "", "Settings", true},
    {"a_prevscan", "a_prevscan", "", "", "", "Settings"},
    {"a_setconn", "a_setconn", "", "", "", "Settings"},
    // Help
    {"a_help", "a_help", "", "F1", "help", "Help", false, false, false},
    {"a_help2", "", "a_help2", "", "help", "Help", false, false, false},
    {"a_about", "a_about", "", "", "about", "Help"},
    {"a_faq", "a_faq", "", "", "", "Help"},
    {"a_liveupdate", "a_liveupdate", "", "", "", "Help"},
    {"a_internet", "a_internet", "", "", "website", "Help"},
    {"a_support", "a_support", "", "", "", "Help"},
    // List
    {"a_setcol", "a_setcol", "", "", "", "List"},
    {"a_setcoldef", "a_setcoldef", "", "", "", "List"},
    {"a_stripes", "a_stripes", "", "", "", "List", true},
    {"a_grid", "a_grid", "", "", "", "List", true},
    // The tree's menu
    {"a_readall", "a_readall", "", "", "mark-read", "_tree"},
    {"a_unreadall", "a_unreadall", "", "", "mark-unread", "_tree"},
    {"a_checkfolder", "a_checkfolder", "", "", "refresh-folder", "_tree"},
    // The toolbars' menu
    {"a_tbdescr", "a_tbdescr", "", "", "", "_tb", true, true},
    {"a_bigi", "a_bigi", "", "", "", "_tb", true, true},
    // The list's buttons beside the header
    {"a_listup", "", "a_back", "", "list-up", "_list", false, false, false},
    {"a_listupun", "", "a_backun", "", "list-up-unread", "_list", false, false, false},
    {"a_listdn", "", "a_forward", "", "list-down", "_list", false, false, false},
    // Beside the address box
    {"a_gourl", "a_gourl", "", "", "", "_minitoolbar"},
    {"a_gocheck", "a_gocheck", "a_gocheckhint", "", "", "_minitoolbar"},
    // In no menu
    {"a_loaddb", "", "", "", "", "_system"},
    {"a_savedb", "", "", "", "", "_system"},
    {"a_thrlist", "a_thrlist", "", "Ctrl+Alt+T", "", "_system"},
    {"a_dopop", "", "", "", "", "_system"},
    {"a_showdetail", "", "", "", "", "_system"},
    {"a_topform", "", "", "", "", "_system"},
    {"a_status", "a_status", "", "", "", "_system"},
    {"a_settbvis", "", "", "", "", "_system"},
    {"a_sw1", "", "", "", "", "_system"},
    {"a_sw2", "", "", "", "", "_system"},
    {"a_sw3", "", "", "", "", "_system"},
    {"a_delproc", "", "", "", "", "_system"},
};

// Where actions stand in the main menu and the pop-up menus: the menu's object name and an item,
// which is an action's name, "-" for a separator, "@" and a submenu's object name, or
// "item=action": an item of its own name (shown or hidden by itself) that runs the action. Menus and
// submenus themselves are in the window's form; a submenu named by several menus is one menu.
struct MenuItemDef {
    std::string_view Menu;
    std::string_view Item;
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
