// Values from feeds, lists, web pages and services as the windows show them. They are plain text
// everywhere: Qt would take a value that looks like markup as rich text and open the files its
// pictures name. And they are bounded: a huge field never stalls the layout or widens a window.
// Only what is shown is cut; the stored value stays whole.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QWidget;

namespace tidewell {

// Bounds of what is shown, in UTF-8 bytes: one line (a caption, a label, a cell, a tree node), a
// hint, the description view (whole articles as feeds send them, shown in a fraction of a second;
// see bench/shown_text_bench.cpp), and a description in a field the user edits, which lays out
// whole at every change.
inline constexpr size_t ShownLineBytes = 1024;
inline constexpr size_t ShownHintBytes = 4096;
inline constexpr size_t ShownDescriptionBytes = 2 * 1024 * 1024;
inline constexpr size_t ShownEditedDescriptionBytes = 32 * 1024;
// The longest run of characters without a place to break a line that the description view gets:
// Qt wraps such a run in time that grows with the square of its length.
inline constexpr qsizetype ShownRunChars = 256;
// The longest paragraph the description view gets: the view lays out the paragraphs it shows,
// each whole, so a longer one goes on in a new paragraph from a place where a line may break.
inline constexpr qsizetype ShownParagraphChars = 8 * 1024;
// The view's paragraphs hold at least this many characters where the lines allow: each paragraph
// costs the view's document a few microseconds to make, so a description of a million short
// lines, each a paragraph, would hold the window for seconds. Shorter lines are joined by line
// separators, which look the same.
inline constexpr qsizetype ShownBlockChars = 1024;

// The mark after a value cut for showing.
inline constexpr char16_t CutMark = u'\u2026';

// The text cut to at most bytes UTF-8 bytes at a character boundary, with the cut mark when cut.
QString ShownText(std::string_view utf8, size_t bytes);
QString ShownText(const QString& text, size_t bytes);
// The same for text that goes on into markup built as UTF-8.
std::string ShownUtf8(std::string_view utf8, size_t bytes);

// One line of a value: bounded to ShownLineBytes, line breaks and tabs shown as blanks.
QString ShownLine(std::string_view utf8);
QString ShownLine(const QString& text);

// A description as a view of plain text shows it: its source (DescriptionSource, the text from the
// feed bounded, with the cut mark and the note) with line breaks made for showing. The view's text
// breaks a run longer than ShownRunChars without a place to break into lines of that length, and
// a line longer than ShownParagraphChars at places where a line may break; it makes CR LF one
// break, and joins lines into paragraphs of about ShownBlockChars with line separators.
struct ShownDescriptionText {
    QString Text;
    // The source of the view's characters [from, to): without the breaks added for showing. The
    // text itself is not needed for it.
    QString SourceOf(const QString& source, qsizetype from, qsizetype to) const;

    // From Shown on, the view's characters stand one for one for the source's from Source; a break
    // added or a CR LF made one starts the next. Positions fit 32 bits: the text is bounded.
    struct Anchor {
        int32_t Shown;
        int32_t Source;
    };
    std::vector<Anchor> Anchors;
};

// The description bounded to bytes; cut, it ends with the cut mark, then, when given, a blank line
// and the note.
QString DescriptionSource(std::string_view utf8, size_t bytes = ShownDescriptionBytes, const QString& cutNote = {});
// The same made fit for a view of plain text.
ShownDescriptionText DescriptionForView(std::string_view utf8, size_t bytes = ShownDescriptionBytes,
                                        const QString& cutNote = {});
// Its text for the view alone.
QString ShownDescription(std::string_view utf8, size_t bytes = ShownDescriptionBytes, const QString& cutNote = {});

// A hint (tooltip) that shows its characters as written, bounded to ShownHintBytes; CR, LF and CR
// LF break lines. A hint is read as rich text when it looks like markup: such a value goes in
// escaped, any other as it is. A run of more than 80 characters without a place to break a line
// is broken into lines of 80, as a hint wraps between words only. "" stays "" (no hint).
QString PlainHint(std::string_view utf8);
QString PlainHint(const QString& text);

// A label that shows values: plain text on one line, elided to the width it has, never asking the
// layout for more (so a long value cannot widen its window).
void MakeValueLabel(QLabel* label);
// Shows the value (made one line and bounded) in a value label, elided to its width.
void SetValueText(QLabel* label, const QString& text);
// The value a value label shows before eliding; "" for another label.
QString ValueText(const QLabel* label);

// A window's title from a value and the program's own words after it: the value made one line,
// bounded and elided so that the whole title fits the window's width.
void SetValueTitle(QWidget* window, const QString& value, const QString& after = {});

} // namespace tidewell
