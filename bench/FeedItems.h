// The rows of the reader's feed-item benchmarks: 100,000 items over 200 feeds, made once from a
// fixed seed (feed id, 60-character title, 80-character link, 500-character description,
// 14-character stamp, read flag), and the definitions of the table that holds them.
#pragma once

#include "engine/storage/VellumDefs.h"
#include "engine/storage/VellumTypes.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace feed_bench {

inline constexpr int kRows = 100000;
inline constexpr int kFeeds = 200;

struct Item {
    int32_t FeedId;
    std::string Title;
    std::string Link;
    std::string Description;
    std::string Stamp;
    char Read;
};

inline std::string Words(std::mt19937& rng, size_t length)
{
    static const char* const kWords[] = {"feed", "news", "update", "reader", "release", "world", "today", "about",
                                         "the", "and", "new", "story", "linux", "open", "source", "notes"};
    std::string text;
    while (text.size() < length) {
        if (!text.empty()) text += ' ';
        text += kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    }
    text.resize(length);
    return text;
}

// One RSS 2.0 item of the feed benchmarks: a 60-character title, an 80-character link that
// begins with linkPrefix, a 500-character description, a pubDate from the index and the link as
// guid.
inline std::string RssItem(std::mt19937& rng, const std::string& linkPrefix, int index)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::string link = linkPrefix + Words(rng, 80);
    link.resize(80);
    for (char& c : link)
        if (c == ' ') c = '-';
    char date[64];
    std::snprintf(date, sizeof date, "%s, %02d Mar 2024 %02d:%02d:%02d GMT", kDays[index % 7], 1 + index % 28,
                  index % 24, index % 60, (index * 7) % 60);
    return "<item><title>" + Words(rng, 60) + "</title><link>" + link + "</link><description>" + Words(rng, 500) +
           "</description><pubDate>" + date + "</pubDate><guid>" + link + "</guid></item>\n";
}

inline const std::vector<Item>& Items()
{
    static const std::vector<Item> items = [] {
        std::mt19937 rng(2024);
        std::vector<Item> out;
        out.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            Item item;
            item.FeedId = static_cast<int32_t>(rng() % kFeeds) + 1;
            item.Title = Words(rng, 60);
            item.Link = "https://example.org/" + std::to_string(item.FeedId) + "/" + Words(rng, 80);
            item.Link.resize(80);
            item.Description = Words(rng, 500);
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "2024%02u%02u%02u%02u%02u", static_cast<unsigned>(1 + rng() % 12),
                          static_cast<unsigned>(1 + rng() % 28), static_cast<unsigned>(rng() % 24),
                          static_cast<unsigned>(rng() % 60), static_cast<unsigned>(rng() % 60));
            item.Stamp = stamp;
            item.Read = rng() % 3 == 0 ? 'N' : 'Y';
            out.push_back(std::move(item));
        }
        return out;
    }();
    return items;
}

// FeedId INTEGER, Title VARCHAR(60), Link VARCHAR(80), Description MEMO, Stamp VARCHAR(14),
// Read CHAR(1), and the index "ByFeedStamp" on (FeedId, Stamp).
inline void AddItemTableDefs(vellum::TVellumFieldDefs& fields, vellum::TVellumIndexDefs& indexes)
{
    using vellum::FieldTypes::Char;
    using vellum::FieldTypes::Integer;
    using vellum::FieldTypes::Memo;
    using vellum::FieldTypes::Varchar;
    auto add = [&](const char* name, uint8_t type, int32_t size) {
        vellum::TVellumFieldDef* f = fields.Add();
        f->Name = name;
        f->SetFieldType(type, size);
    };
    add("FeedId", Integer, 0);
    add("Title", Varchar, 60);
    add("Link", Varchar, 80);
    add("Description", Memo, 0);
    add("Stamp", Varchar, 14);
    add("Read", Char, 1);
    vellum::TVellumIndexDef* index = indexes.Add();
    index->Name = "ByFeedStamp";
    index->SetColumnCount(2);
    index->Column(0).FieldName = "FeedId";
    index->Column(1).FieldName = "Stamp";
}

// The same table and index for SQLite.
inline constexpr const char* kItemTableSQL =
    "CREATE TABLE Items (FeedId INTEGER, Title VARCHAR(60), Link VARCHAR(80), "
    "Description TEXT, Stamp VARCHAR(14), Read CHAR(1));"
    "CREATE INDEX ByFeedStamp ON Items (FeedId, Stamp);";

} // namespace feed_bench
