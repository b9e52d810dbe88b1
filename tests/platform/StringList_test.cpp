/*
 * Checks a list of lines that can be filled from one text or edited line by line, and must read
 * the same either way. Text ends each line with a line feed whatever break came in. OnChange is
 * counted to show which calls tell of a change and how BeginUpdate and EndUpdate gather several
 * into one.
 */
#include "platform/StringList.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

using namespace tw;

TEST(StringList, TextEndsEveryLineAndReadsBackBothLineBreaks)
{
    TStringList lines;
    EXPECT_EQ(lines.Text(), "");
    lines.SetText("SELECT *\r\nFROM t\nWHERE a = 1\n");
    ASSERT_EQ(lines.Count(), 3);
    EXPECT_EQ(lines[0], "SELECT *");
    EXPECT_EQ(lines[2], "WHERE a = 1");
    EXPECT_EQ(lines.Text(), "SELECT *\nFROM t\nWHERE a = 1\n");
    // Each leading line feed ends an empty line, and the rest without a break still counts as a
    // line.
    lines.SetText("\n\nlast");
    EXPECT_EQ(lines.Count(), 3);
    EXPECT_EQ(lines[2], "last");
    EXPECT_THROW(lines[3], EListError);
    EXPECT_THROW(lines.Delete(-1), EListError);
}

TEST(StringList, EveryChangeIsToldOnceAndAnUpdateOnlyAtItsEnd)
{
    TStringList lines;
    int told = 0;
    lines.OnChange = [&] { ++told; };
    lines.Clear();
    EXPECT_EQ(told, 0) << "nothing to clear";
    lines.Add("a");
    lines.Insert(0, "b");
    // The list is b, a before this; it becomes b, c, and deleting the first leaves c.
    lines.Put(1, "c");
    lines.Delete(0);
    EXPECT_EQ(told, 4);
    EXPECT_EQ(lines.Text(), "c\n");

    lines.BeginUpdate();
    lines.Add("d");
    lines.BeginUpdate();
    lines.Clear();
    // Updates nest: this closes the inner one, so the count stays at 4 until the outer one ends.
    lines.EndUpdate();
    EXPECT_EQ(told, 4);
    lines.EndUpdate();
    EXPECT_EQ(told, 5);
    lines.BeginUpdate();
    lines.EndUpdate();
    EXPECT_EQ(told, 5) << "an update without changes tells nothing";

    TStringList other;
    other.SetText("x\ny");
    lines.Assign(other);
    EXPECT_EQ(told, 6);
    EXPECT_EQ(lines.Text(), "x\ny\n");
}

// A text set whole and then edited line by line reads back the same lines as one built line by
// line: a carriage return that ends no line stays in it, and each edit shows in the text.
TEST(StringList, ATextSetWholeReadsAndEditsAsItsLines)
{
    TStringList lines;
    // A carriage return is dropped just when a line feed follows it: "a\r\n" gives a, while the
    // last line keeps its "\r".
    lines.SetText("a\r\n\nb\r");
    ASSERT_EQ(lines.Count(), 3);
    EXPECT_EQ(lines.Text(), "a\n\nb\r\n");
    EXPECT_EQ(lines[2], "b\r");
    lines.Put(1, "middle");
    EXPECT_EQ(lines.Text(), "a\nmiddle\nb\r\n");
    lines.Delete(0);
    lines.Insert(2, "c");
    EXPECT_EQ(lines.Count(), 3);
    EXPECT_EQ(lines.Text(), "middle\nb\r\nc\n");

    TStringList copy;
    // Gives the copy a text of its own, which Assign has to replace entirely.
    copy.SetText("x");
    copy.Assign(lines);
    EXPECT_EQ(copy[0], "middle");
    copy.Add("d");
    EXPECT_EQ(copy.Text(), "middle\nb\r\nc\nd\n");
    EXPECT_EQ(lines.Count(), 3) << "the copy's lines are its own";
    TStringList whole;
    whole.SetText("p\nq");
    // Assigning a list set whole over one already edited by line must leave none of the four old
    // lines.
    copy.Assign(whole);
    EXPECT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy[1], "q");

    lines.SetText("");
    EXPECT_EQ(lines.Count(), 0);
    EXPECT_EQ(lines.Text(), "");
    int told = 0;
    lines.OnChange = [&] { ++told; };
    lines.Clear();
    EXPECT_EQ(told, 0) << "an empty text leaves nothing to clear";
    lines.SetText("one\ntwo");
    lines.Clear();
    // SetText and Clear each tell once.
    EXPECT_EQ(told, 2);
    EXPECT_THROW(lines[0], EListError);
}
