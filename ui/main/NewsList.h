// The news list and the content view as plain functions of plain values, so that tables of cases
// test them without a window: the column kinds, the stored text of a node's list layout, the
// filter a node's list shows, where a node keeps its layout and its list position, the texts of
// the date cells and markers, the conditions of the read-all commands, the home page's
// "tidewell:" commands, the info panel's text and the URL box's history.
#pragma once

#include "reader/udm.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

class LocalizedTexts;

// ---------------------------------------------------------------------------------------------
// Columns

// The four marker columns stand before the layout's columns and never move.
inline constexpr int32_t MarkerColumns = 4;

struct ColumnKindDef {
    int32_t Kind;
    std::string_view Field;
    std::string_view CaptionKey;
    bool Sortable;
    bool RightAligned;
};

// Kinds 1 to 9: title, getdate, author, feedid, treeid, pubdate, link, datalen, dcsubject.
const ColumnKindDef* ColumnKindOf(int32_t kind);
// 0 for a field no kind shows.
int32_t ColumnKindOfField(std::string_view field);

struct ListColumn {
    int32_t Kind = 0;
    int32_t Width = 0;
    bool operator==(const ListColumn&) const = default;
};

// A node's list layout: "getdate]DESC]N]N]1|220;2|100;4|100;3|100;".
struct ListLayout {
    std::string SortField = "getdate";
    std::string SortOrder = "DESC";
    bool Stripes = false;
    bool Grid = false;
    std::vector<ListColumn> Columns;
};

// Title 220, getdate 100, feedid 100, author 100.
std::vector<ListColumn> DefaultListColumns();
// The stored text read: empty fields keep the defaults; no columns give the default ones; a
// column entry whose kind or width does not convert, or whose kind is outside 1 to 9, is
// skipped; a sort field no sortable column kind shows falls back to getdate.
ListLayout ParseListLayout(std::string_view text);
std::string ListLayoutText(const ListLayout& layout);
// The fdata index that sorts the list: the field, with "_r" for a descending order.
std::string ListIndexName(const ListLayout& layout);

// Where a node's layout is kept.
struct LayoutPlace {
    enum class Kind : uint8_t { None, Feed, Folder, SysKey };
    Kind Of = Kind::None;
    int32_t FeedId = 0;     // Feed
    std::string Key;        // Folder: the folder key; SysKey: the sysreg key
};
LayoutPlace LayoutPlaceOf(std::string_view nodeKey);

// ---------------------------------------------------------------------------------------------
// The filter step

// An SQL text literal: the text between single quotes, its quotes doubled.
std::string SqlQuoted(std::string_view text);

// The filter of a node's list ("" for none), with the search text (empty: no search) as a
// condition on titles and descriptions that hold it, case aside: one LIKE, whatever the text holds,
// so that every text is compared the same way. "%" and "_" in it are the characters typed (LIKE
// gets their full-width forms, equal to them when case is ignored); NULs, which no stored text can
// hold, are left out. The feed id and the folder key go in as an integer and a quoted literal; the
// search text as a quoted literal.
std::string ListFilterText(std::string_view nodeKey, std::string_view searchText);

// The node key under which the filter step keeps the list position: a feed key or a numbered
// folder key; empty for every other node.
std::string FilterStepPositionKey(std::string_view nodeKey);

// The id after "R" of a feed key; 0 for anything else.
int32_t FeedIdOfKey(std::string_view nodeKey);
// The number after "F" of a folder key; 0 when it does not convert.
int32_t FolderNumberOfKey(std::string_view folderKey);
// What an item's folder shows: the root folder's name for "F", a numbered folder's title; nothing
// for any other key.
std::optional<std::string> ItemFolderCaption(const Tdm& dm, const LocalizedTexts& texts, std::string_view folderKey);

// ---------------------------------------------------------------------------------------------
// Cells

// A getdate or pubdate stamp: "dnes 14:05", "včera 09:30", else "<weekday> d.m. hh:nn"; "" for
// a stamp that does not read as a date.
std::string StampCellText(const ReaderState& state, std::string_view stamp);
// What a date cell's text is made of: a front and a time ("dnes 14:05"), or a weekday, a day and
// a time ("Po 1.1. 09:30"). Each list holds every text its part can take, with the blank after
// it, so that the widest cell can be measured part by part: in some fonts digits differ in
// width, or do once hinted, and a few sample dates miss the widest.
struct StampCellParts {
    std::vector<std::string> Fronts;    // today's and yesterday's
    std::vector<std::string> Weekdays;  // each weekday's name
    std::vector<std::string> Days;      // each day of a leap year, "d.m. "
    std::vector<std::string> Times;     // each minute of a day, "hh:nn"
    bool operator==(const StampCellParts&) const = default;
};
StampCellParts StampCellPartsOf(const ReaderState& state);
// The parts that come from the language alone (Fronts and Weekdays): the rest never changes.
StampCellParts StampCellWordsOf(const ReaderState& state);
// The image of marker column 0: 3 for an item stored in this refresh round, else 4 for one
// stored today, else -1.
int32_t NewMarkerImage(const ReaderState& state, int32_t itemId, std::string_view getDate);
// The category after "<@SUBJECT@>" in a description; "" without one.
std::string SubjectOf(std::string_view description);
// The description without its category part (everything before the CR that precedes
// "<@SUBJECT@>").
std::string DescriptionText(std::string_view description);

// ---------------------------------------------------------------------------------------------
// Read all and unread all

struct NodeConditionResult {
    std::string Keyword;  // "all", "active", "marked", "fav" or ""
    std::string Sql;      // the query of the affected items' ids and feed ids; "" for none
};
// The keyword and query for the node with key K and mode "RY" or "RN"; folderKeys are the keys of
// the folder and every folder below it (for a folder key or the folders root).
NodeConditionResult NodeConditionQuery(std::string_view nodeKey, std::string_view mode,
                                       const std::vector<std::string>& folderKeys);

// ---------------------------------------------------------------------------------------------
// Content view

// What the content view needs of a tree node: its kind (1 overview "O", 2 all items "L", 3
// active "A", 4 marked "M", 5 favourites "V", 6 folders root "F", 7 feed, 8 folder; 0 none), key,
// caption, counts and selected image.
struct NodeView {
    int32_t Kind = 0;
    std::string Key;
    std::string Caption;
    int32_t Total = 0;
    int32_t Unread = 0;
    int32_t Image = -1;
};
// The node kind of a key.
int32_t NodeKindOfKey(std::string_view key);

// A "tidewell:" address taken apart: the command lower-cased and its parameters; nothing for
// another address.
struct TidewellCommand {
    std::string Command;
    std::vector<std::string> Params;
};
std::optional<TidewellCommand> ParseTidewellCommand(std::string_view url);

// What the info panel's placeholders are filled with, besides the feed's own values.
struct InfoValues {
    std::string FolderTitle;  // "" when the folder number does not convert
    std::string LastGet;      // formatted, "" when never fetched
    std::string LastResult;   // the last-result text
};
// The feed's URL for #SU#: without a leading "http://" (any case), cut to 20 characters and
// "..." when longer.
std::string ShortFeedUrl(std::string_view url);
// The template with its placeholders replaced; every value HTML-escaped, the shown ones bounded
// for display (the links' addresses stay whole).
std::string FillInfoTemplate(std::string_view infoTemplate, const FeedInfo& feed, const InfoValues& values);
// The info panel's template for Qt's rich text: <font> tags become spans, their size in points;
// pictures other than the program's own (":/", "qrc:"), style sheets and backgrounds are left
// out, as the label would load them.
std::string InfoRichText(std::string_view html);
// A node's info text when it has no items: its caption in bold, a rule and the no-items text.
std::string EmptyNodeInfo(const LocalizedTexts& texts, std::string_view caption);

// The URL box's history with the text added: a text not yet listed goes to the top, the list
// keeps 20 entries at most; a listed text keeps its place.
void AddUrlHistory(std::vector<std::string>& history, const std::string& text);
// The address the URL box opens: "http://" in front of a text without a scheme.
std::string UrlBoxAddress(std::string_view text);

} // namespace tidewell
