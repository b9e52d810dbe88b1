/*
 * Pins the reserved word table and its two lookups: id to word, which throws on an id outside the
 * table, and text to id, which answers -1 for a text that is no word. Sampled ids fix the
 * numbering, and sweeps over the table check its contents and that each entry leads back to its
 * own index. The last test switches the collation locale and has to reset it for the tests that
 * follow.
 */
#include "engine/storage/VellumConst.h"

#include "platform/Collation.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <set>

using namespace vellum;

TEST(ReservedWords, IdsKeepTheirNumbers)
{
    // The samples run from 0 to 264, so a word added or removed in between shifts the later ids
    // and the next sample fails.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "ABSOLUTE"},        {1, "ACTION"},     {5, "ALTER"},         {36, "COMMIT"},
        {45, "CREATE"},         {62, "DELETE"},    {71, "DROP"},         {74, "END-EXEC"},
        {110, "INSERT"},        {145, "NULL"},     {177, "ROLLBACK"},    {183, "SELECT"},
        {195, "START"},         {199, "TABLE"},    {215, "UNIQUE"},      {217, "UPDATE"},
        {229, "WHERE"},         {234, "ZONE"},     {235, "PASSWORD"},    {238, "BLOBCOMPRESSIONALGORITHM"},
        {242, "INDEX"},         {253, "AUTOINDEXES"}, {263, "INITIALVALUE"}, {264, "RENAME"},
    };
    for (const auto& [id, word] : cases)
        EXPECT_EQ(GetReservedWord(id), word) << id;
}

TEST(ReservedWords, TableIsUpperCaseAndEachWordOnce)
{
    std::set<std::string_view> seen;
    for (int32_t id = 0; id < ReservedWordCount; ++id) {
        std::string_view w = SQLReservedWords[id];
        EXPECT_FALSE(w.empty());
        for (char c : w)
            EXPECT_FALSE(c >= 'a' && c <= 'z') << w;
        // insert gives false in second for a word already seen, so a duplicate is reported by
        // name.
        EXPECT_TRUE(seen.insert(w).second) << w;
    }
    EXPECT_EQ(seen.size(), 265u);
}

TEST(ReservedWords, GetReservedWordOutsideTheTableIsARangeError)
{
    // Valid ids end at 264, which makes 265 and -1 the nearest bad ones.
    EXPECT_THROW(GetReservedWord(265), tw::ERangeError);
    EXPECT_THROW(GetReservedWord(100000), tw::ERangeError);
    EXPECT_THROW(GetReservedWord(-1), tw::ERangeError);
}

TEST(ReservedWords, LookupIgnoresLetterCase)
{
    const std::pair<const char*, int32_t> cases[] = {
        {"select", 183}, {"SELECT", 183}, {"Select", 183}, {"sElEcT", 183},
        {"absolute", 0}, {"rename", 264}, {"end-exec", 74},  {"char_length", 28},
        {"selects", -1}, {"selec", -1},   {"", -1},         {"[SELECT]", -1},
        {"SELECT ", -1}, {"blobcompressionalgorithmx", -1}, {"s\xC3\xA9lect", -1},
    };
    for (const auto& [text, id] : cases)
        EXPECT_EQ(LookupReservedWord(text), id) << text;
    for (int32_t id = 0; id < ReservedWordCount; ++id)
        EXPECT_EQ(LookupReservedWord(SQLReservedWords[id]), id);
    // A word's letters followed by zero bytes are not the word.
    EXPECT_EQ(LookupReservedWord(std::string_view("AS\0", 3)), -1);
    // The explicit length keeps the zero bytes in the view; without it the text would end at
    // SELECT and match.
    EXPECT_EQ(LookupReservedWord(std::string_view("SELECT\0\0", 8)), -1);
}

TEST(ReservedWords, LookupDoesNotDependOnTheLocale)
{
    // Under a Turkish locale rule "i" would become a dotted capital and INSERT would be lost.
    tw::SetCollationLocale("tr_TR");
    EXPECT_EQ(LookupReservedWord("insert"), 110);
    EXPECT_EQ(LookupReservedWord("distinct"), 68);
    tw::ResetCollationLocale();
}
