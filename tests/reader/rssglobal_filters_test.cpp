/*
 * Checks how filters are kept as fixed-width lines, held in a published set, and applied to an
 * item's title and description. The storage tests turn filters into text with FilterLine and back
 * with ReadFilterLines, or run LoadFilters and SaveFilters against a scratch folder with a state
 * and log of their own. The evaluation tests build filters in memory, pick them by number in a
 * FilterChoice, and read from the verdict whether the item is stored, marked or mailed. To take
 * effect, a filter must be active, chosen, and have a slot in the set.
 */
#include "reader/rssglobal.h"

#include "tests/support/ReaderPorts.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tidewell;
using vellum::test_support::FileSizeLimit;
using vellum::test_support::FileText;
using vellum::test_support::WriteFileText;
using vellum::test_support::RecordingLog;
using vellum::test_support::ScratchFolder;

namespace {

// The flags for marking, sound, mail and only-valid keep TFilter's defaults, so a test sets the
// ones it needs. Empty keywords with occurs set to false give a filter that matches any text,
// handy where only the effects matter.
TFilter Filter(int32_t fid, std::string keywords, bool occurs = true)
{
    TFilter f;
    f.Fid = fid;
    f.Active = true;
    f.Title = "filter " + std::to_string(fid);
    f.Keywords = std::move(keywords);
    f.Occurs = occurs;
    return f;
}

// The choice is indexed by the filter number itself, not by the filter's position in a list;
// numbers not named stay false.
FilterChoice Choose(std::initializer_list<int32_t> fids)
{
    FilterChoice choice{};
    for (int32_t fid : fids) choice[fid] = true;
    return choice;
}

// Builds a fresh set for each call and drops the collected sounds. A test that looks at sounds has
// to call EvaluateFilters itself with its own string.
FilterVerdict Evaluate(const std::vector<TFilter>& filters, const FilterChoice& choice, std::string_view title,
                       std::string_view description = "")
{
    std::string sounds;
    return EvaluateFilters(TFilterSet(filters), choice, title, description, sounds);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// filters.dat

TEST(FiltersFile, LineHoldsEveryFieldInItsColumn)
{
    // Most texts are shorter than their columns and both Y and N flags occur, so a shifted column
    // or swapped flag shows up in the offsets below.
    TFilter f;
    f.Fid = 42;
    f.Active = true;
    f.Title = "Taxes";
    f.Keywords = "tax;budget;";
    f.Occurs = true;
    f.CaseSensitive = false;
    f.AutoMark = true;
    f.Spare = "spare";
    f.OnlyValid = true;
    f.PlaySound = true;
    f.SoundFile = "ding.wav";
    f.SendMail = true;
    f.MailAddress = "me@example.org";
    const std::string line = FilterLine(f);
    ASSERT_EQ(line.size(), FilterLineBytes);
    EXPECT_EQ(line.substr(0, 1), "Y");
    EXPECT_EQ(line.substr(1, 200), "Taxes" + std::string(195, ' '));
    EXPECT_EQ(line.substr(201, 11), "tax;budget;");
    // Keywords start at 201 and fill 4096 bytes, which puts the next flags at 4297: occurs,
    // case-sensitive, auto-mark, in that order.
    EXPECT_EQ(line.substr(4297, 3), "YNY");
    EXPECT_EQ(line.substr(4300, 20), "spare" + std::string(15, ' '));
    EXPECT_EQ(line.substr(4320, 2), "YY");
    EXPECT_EQ(line.substr(4322, 8), "ding.wav");
    EXPECT_EQ(line.substr(4722, 1), "Y");
    EXPECT_EQ(line.substr(4723, 14), "me@example.org");
    // The number is right-aligned in the last four bytes, so the line is 5123 + 4 = 5127 bytes
    // long.
    EXPECT_EQ(line.substr(5123), "  42");

    // The line break is not part of the line length; reading must strip it and the padding blanks
    // for the round trip to give an equal filter.
    const auto back = ReadFilterLines(line + "\r\n");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], f);
}

TEST(FiltersFile, TextsAreCutAtACharacterBoundary)
{
    TFilter f = Filter(1, "");
    // 199 ASCII bytes and a two-byte letter: the letter would straddle the column's end.
    f.Title = std::string(199, 'a') + "č";
    const std::string line = FilterLine(f);
    ASSERT_EQ(line.size(), FilterLineBytes);
    // The title is 201 bytes for a 200-byte column. Dropping only the letter's second byte would
    // leave broken UTF-8, so the whole letter goes and a blank fills byte 200.
    EXPECT_EQ(line.substr(1, 200), std::string(199, 'a') + " ");
    EXPECT_EQ(ReadFilterLines(line)[0].Title, std::string(199, 'a'));
}

TEST(FiltersFile, OnlyLinesOfExactlyTheLineLengthLoad)
{
    // One byte too few and one too many, to show that a line of the wrong length is skipped rather
    // than padded or cut, and that good lines around it still load.
    const std::string good = FilterLine(Filter(1, "a;"));
    const std::string shorter = good.substr(0, FilterLineBytes - 1);
    const std::string longer = good + " ";
    EXPECT_TRUE(ReadFilterLines(shorter + "\r\n" + longer + "\r\n").empty());
    EXPECT_EQ(ReadFilterLines(shorter + "\r\n" + good + "\r\n" + longer).size(), 1u);
    // LF and lone CR end lines too; the last line needs no line end.
    EXPECT_EQ(ReadFilterLines(good + "\n" + good + "\r" + good).size(), 3u);
    // A line far longer than any filter line is skipped whole.
    EXPECT_EQ(ReadFilterLines(std::string(100000, 'x') + "\r\n" + good).size(), 1u);
}

TEST(FiltersFile, FlagsTextsAndNumbersAsTheyStandInTheLine)
{
    std::string line = FilterLine(Filter(7, "x;"));
    struct Case {
        char flag;
        bool active;
    };
    // Y and T in either case mean true; other characters, even a 1, mean false.
    for (const Case c : {Case{'Y', true}, Case{'y', true}, Case{'T', true}, Case{'t', true}, Case{'N', false},
                         Case{'1', false}, Case{' ', false}}) {
        line[0] = c.flag;
        EXPECT_EQ(ReadFilterLines(line)[0].Active, c.active) << c.flag;
    }
    // Both replacements keep the length of what they replace (9 and 4 bytes). Otherwise the line
    // would be skipped for its length, and taking element 0 of the result would be invalid.
    line.replace(1, 9, "  padded ");
    line.replace(5123, 4, " 12 ");
    const TFilter f = ReadFilterLines(line)[0];
    EXPECT_EQ(f.Title, "padded");
    EXPECT_EQ(f.Fid, 12);
    // A number that cannot be read becomes 0, which has no slot, so the filter loads but is not
    // applied.
    line.replace(5123, 4, "abcd");
    EXPECT_EQ(ReadFilterLines(line)[0].Fid, 0);
}

TEST(FiltersFile, NumbersOutsideTheRangeStayInTheListButHaveNoSlot)
{
    // Covers a number above the range, one below it, and a duplicate. All four filters stay in the
    // list in file order, so saving would not lose them.
    const TFilterSet set(ReadFilterLines(FilterLine(Filter(501, "a;")) + "\r\n" + FilterLine(Filter(0, "b;")) +
                                         "\r\n" + FilterLine(Filter(3, "first;")) + "\r\n" +
                                         FilterLine(Filter(3, "second;")) + "\r\n"));
    ASSERT_EQ(set.Filters().size(), 4u);
    EXPECT_EQ(set.Filters()[0].Fid, 501);
    EXPECT_FALSE(set.FilterUsed(501));
    EXPECT_FALSE(set.FilterUsed(0));
    ASSERT_TRUE(set.FilterUsed(3));
    // With a duplicate number the later line takes the slot.
    EXPECT_EQ(set.FilterSlots(3)->Keywords, "second;");

    // A filter numbered 501 matches everything yet is never applied.
    std::vector<TFilter> filters = {Filter(501, "", false)};
    filters[0].AutoMark = true;
    FilterChoice all{};
    all.fill(true);
    EXPECT_FALSE(Evaluate(filters, all, "anything").Marked);
}

TEST(FiltersFile, LoadPublishesTheFileAndSaveWritesItBack)
{
    ScratchFolder folder("filters");
    ReaderState state;
    state.DataDir = folder.path;
    RecordingLog log;
    // Number 2 comes before number 1 to show that file order is kept and not sorted by number.
    const std::string text = FilterLine(Filter(2, "b;")) + "\r\n" + FilterLine(Filter(1, "a;")) + "\r\n";
    WriteFileText(folder.path + "filters.dat", text);

    LoadFilters(state, log);
    const auto loaded = state.Filters();
    ASSERT_EQ(loaded->Filters().size(), 2u);
    EXPECT_EQ(loaded->Filters()[0].Fid, 2);
    EXPECT_TRUE(loaded->FilterUsed(1));

    // With the file gone, the text found after saving can only come from the published set.
    std::filesystem::remove(folder.path + "filters.dat");
    EXPECT_TRUE(SaveFilters(state, log));
    EXPECT_EQ(FileText(folder.path + "filters.dat"), text);
    // The file is readable and writable by its owner alone, whatever the folder around it allows.
    EXPECT_EQ(std::filesystem::status(folder.path + "filters.dat").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(FiltersFile, SampleFileLoads)
{
    const auto filters = ReadFilterLines(FileText(TIDEWELL_FIXTURES "/filters/two-filters.dat"));
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].Title, "Taxes");
    EXPECT_EQ(filters[0].Keywords, "tax;budget;");
    EXPECT_TRUE(filters[0].Occurs && !filters[0].CaseSensitive && filters[0].AutoMark);
    EXPECT_TRUE(!filters[0].OnlyValid && filters[0].PlaySound && filters[0].SendMail);
    EXPECT_EQ(filters[0].SoundFile, "ding.wav");
    EXPECT_EQ(filters[0].MailAddress, "me@x.org");
    EXPECT_EQ(filters[0].Fid, 12);
    EXPECT_EQ(filters[1].Fid, 501);
}

TEST(FiltersFile, MissingFileChangesNothingSilently)
{
    ScratchFolder folder("filters");
    ReaderState state;
    state.DataDir = folder.path;
    // A filter is published beforehand so that the test can tell "left alone" from "replaced by an
    // empty set".
    state.PublishFilters(std::make_shared<const TFilterSet>(std::vector<TFilter>{Filter(1, "a;")}));
    RecordingLog log;
    LoadFilters(state, log);
    EXPECT_EQ(state.Filters()->Filters().size(), 1u);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(FiltersFile, UnreadableFileLogsAnErrorAndLeavesNoFilters)
{
    ScratchFolder folder("filters");
    ReaderState state;
    state.DataDir = folder.path;
    state.PublishFilters(std::make_shared<const TFilterSet>(std::vector<TFilter>{Filter(1, "a;")}));
    // A folder under the file's name exists but cannot be read as a file, which separates this
    // case from a missing file: here the old set is replaced and an error is logged.
    std::filesystem::create_directory(folder.path + "filters.dat");
    RecordingLog log;
    LoadFilters(state, log);
    EXPECT_TRUE(state.Filters()->Filters().empty());
    EXPECT_FALSE(state.Filters()->FilterUsed(1));
    EXPECT_EQ(log.Lines(), (std::vector<RecordingLog::Line>{{2, "Chyba při nahrávání filtrů!"}}));
}

// A failed save used to delete the half-written file, leaving no filters at the next start.
TEST(FiltersFile, FailedSaveKeepsThePreviousFile)
{
    ScratchFolder folder("filters");
    ReaderState state;
    state.DataDir = folder.path;
    const std::string previous = FilterLine(Filter(1, "old;")) + "\r\n";
    WriteFileText(folder.path + "filters.dat", previous);
    std::vector<TFilter> many;
    // Twenty lines are far more than the three lines' worth of bytes allowed below, so writing
    // fails partway and not at the start.
    for (int32_t fid = 1; fid <= 20; ++fid) many.push_back(Filter(fid, "new;"));
    state.PublishFilters(std::make_shared<const TFilterSet>(std::move(many)));
    RecordingLog log;
    {
        // The inner block ends the limit before the folder is inspected.
        FileSizeLimit limit(3 * FilterLineBytes);
        EXPECT_FALSE(SaveFilters(state, log));
    }
    EXPECT_EQ(FileText(folder.path + "filters.dat"), previous);
    EXPECT_EQ(log.Lines(), (std::vector<RecordingLog::Line>{{2, "Chyba při ukládání filtrů!"}}));
    // Only filters.dat may remain; a temporary file left by the failed save would make this 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1);
}

// A session whose load stopped keeps nothing: its filters last as long as it does, and the file
// stays as it was, missing or not.
TEST(FiltersFile, ASessionThatKeepsNothingLeavesTheFileAsItIs)
{
    ScratchFolder folder("filters");
    ReaderState state;
    state.DataDir = folder.path;
    state.KeepsNothing = true;
    state.PublishFilters(std::make_shared<const TFilterSet>(std::vector<TFilter>{Filter(1, "session;")}));
    RecordingLog log;
    // Skipping the write counts as success, so the caller gets no failure and the log stays empty.
    // It is tried first without a file, then with one whose text differs from the session's
    // filters.
    EXPECT_TRUE(SaveFilters(state, log));
    EXPECT_FALSE(std::filesystem::exists(folder.path + "filters.dat"));
    const std::string previous = FilterLine(Filter(1, "old;")) + "\r\n";
    WriteFileText(folder.path + "filters.dat", previous);
    EXPECT_TRUE(SaveFilters(state, log));
    EXPECT_EQ(FileText(folder.path + "filters.dat"), previous);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(FiltersFile, ASnapshotStaysWholeWhileANewSetIsPublished)
{
    ReaderState state;
    state.PublishFilters(std::make_shared<const TFilterSet>(std::vector<TFilter>{Filter(1, "a;")}));
    // The taken pointer shares ownership of the old set. Publishing swaps the state's pointer and
    // does not alter the set, so a reader can finish with the filters it started with.
    const auto taken = state.Filters();
    state.PublishFilters(std::make_shared<const TFilterSet>());
    EXPECT_TRUE(taken->FilterUsed(1));
    EXPECT_FALSE(state.Filters()->FilterUsed(1));
}

// ---------------------------------------------------------------------------------------------
// Evaluation

TEST(FilterEvaluation, KeywordsMatchAsSubstrings)
{
    struct Case {
        const char* keywords;
        bool occurs;
        bool caseSensitive;
        const char* title;
        bool valid;
    };
    // Keywords are searched anywhere in the text, not as whole words: "tax" is found in "Taxi".
    // With occurs false the result is inverted, so the item is valid only if no keyword is found.
    const Case cases[] = {
        {"tax;budget;", true, false, "Tax rise", true},
        {"tax;budget;", true, false, "Taxi strike", true},
        {"tax;budget;", true, false, "The BUDGET", true},
        {"tax;budget;", true, false, "Nothing here", false},
        {"tax;budget;", true, true, "Tax rise", false},
        {"Tax;", true, true, "Tax rise", true},
        {"tax;budget;", false, false, "Tax rise", false},
        {"tax;budget;", false, false, "Nothing here", true},
        {"škoda;", true, false, "Škoda", false},  // only A to Z are folded
        {"ŠKODA;", true, false, "ŠKODA", true},
        {"tax;rest", true, false, "the rest", true},  // what follows the last ";" is a keyword
        {";;", true, false, "anything", false},       // empty keywords never occur
        {"", false, false, "anything", true},
        {"", true, false, "anything", false},
    };
    for (const Case& c : cases) {
        TFilter f = Filter(1, c.keywords, c.occurs);
        f.CaseSensitive = c.caseSensitive;
        // Marking follows validity, which makes Marked a direct view of whether the filter
        // matched.
        f.AutoMark = true;
        EXPECT_EQ(Evaluate({f}, Choose({1}), c.title).Marked, c.valid)
            << c.keywords << " / " << c.title << " occurs=" << c.occurs << " case=" << c.caseSensitive;
    }
}

TEST(FilterEvaluation, TheTextIsTitleBlankDescription)
{
    TFilter f = Filter(1, "title body;");
    f.AutoMark = true;
    // Title and description are joined by one blank into "the title body text", so a keyword can
    // match across the seam.
    EXPECT_TRUE(Evaluate({f}, Choose({1}), "the title", "body text").Marked);
    EXPECT_FALSE(Evaluate({f}, Choose({1}), "the titlebody").Marked);
}

TEST(FilterEvaluation, StoreDecision)
{
    TFilter onlyValid = Filter(1, "wanted;");
    onlyValid.OnlyValid = true;
    onlyValid.AutoMark = true;
    TFilter plain = Filter(2, "other;");
    // Copied from the only-valid filter, so if the inactive flag were ignored, "x" would be
    // refused and "wanted" would be marked.
    TFilter inactive = onlyValid;
    inactive.Fid = 3;
    inactive.Active = false;
    const std::vector<TFilter> filters = {onlyValid, plain, inactive};

    EXPECT_TRUE(Evaluate(filters, Choose({}), "x").Store);                  // no filter chosen
    EXPECT_FALSE(Evaluate(filters, Choose({1}), "x").Store);                // only-valid, invalid
    const FilterVerdict wanted = Evaluate(filters, Choose({1}), "wanted");  // only-valid, valid
    EXPECT_TRUE(wanted.Store);
    EXPECT_TRUE(wanted.Marked);
    // Filter 1 refuses "x", but filter 2 stores it although its own keyword does not match either:
    // without OnlyValid a filter stores items regardless of validity.
    EXPECT_TRUE(Evaluate(filters, Choose({1, 2}), "x").Store);  // a plain filter stores it again
    EXPECT_TRUE(Evaluate(filters, Choose({2}), "x").Store);
    EXPECT_TRUE(Evaluate(filters, Choose({3}), "x").Store);  // an inactive filter does nothing
    EXPECT_FALSE(Evaluate(filters, Choose({3}), "wanted").Marked);
    EXPECT_TRUE(Evaluate(filters, Choose({7}), "x").Store);  // a number no filter has
}

TEST(FilterEvaluation, SoundsAndRecipientsAreAddedOnce)
{
    TFilter a = Filter(1, "", false);
    a.PlaySound = true;
    a.SoundFile = "ding.wav";
    a.SendMail = true;
    a.MailAddress = "me@example.org";
    TFilter b = a;
    b.Fid = 2;
    TFilter c = a;
    c.Fid = 3;
    c.SoundFile = "dong.wav";
    c.MailAddress = "you@example.org";
    // The list is passed in and added to, so sounds from earlier items count as present. Filters 1
    // and 2 add nothing to it and filter 3 appends "dong.wav;".
    std::string sounds = "ding.wav;";
    const FilterVerdict verdict =
        EvaluateFilters(TFilterSet({a, b, c}), Choose({1, 2, 3}), "item", "", sounds);
    EXPECT_EQ(sounds, "ding.wav;dong.wav;");
    // Recipients start empty for each call; the address shared by filters 1 and 2 appears once.
    EXPECT_EQ(verdict.Recipients, "<me@example.org>, <you@example.org>");
}

TEST(FilterEvaluation, AddressesThatWouldBreakTheMailListAreNotAdded)
{
    // A line break would end the mail header line early. An address with a CR, an LF or a "|" is
    // left out whole, not trimmed to its usable part.
    for (const char* address : {"me@example.org\r\nBcc: x@y", "me@example.org\nx", "a|b@example.org"}) {
        TFilter f = Filter(1, "", false);
        f.SendMail = true;
        f.MailAddress = address;
        // A second filter with a plain address shows that a rejected one is skipped on its own,
        // without stopping the filters after it.
        TFilter good = f;
        good.Fid = 2;
        good.MailAddress = "ok@example.org";
        EXPECT_EQ(Evaluate({f, good}, Choose({1, 2}), "item").Recipients, "<ok@example.org>") << address;
    }
}
