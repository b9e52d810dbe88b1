/*
 * Keeps the list in two forms, the joined text and the split lines, and converts between them only
 * on demand. At least one of linesValid_ and textValid_ is true at all times, and a form whose
 * flag is false must not be read. Edits go through OwnLines, which makes the lines current and the
 * text stale; SetText does the reverse. Each change ends in Changed, which calls OnChange or,
 * inside an update, only notes it.
 */
#include "platform/StringList.h"

#include "platform/Exceptions.h"

#include <algorithm>

namespace tw {

namespace {

[[noreturn]] void IndexError(int index)
{
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

int TStringList::Count() const
{
    // The kept text ends each line in "\n", so counting those gives the number of lines without
    // splitting.
    if (!linesValid_) return static_cast<int>(std::count(text_.begin(), text_.end(), '\n'));
    return static_cast<int>(lines_.size());
}

const std::string& TStringList::operator[](int index) const
{
    if (index < 0 || index >= Count()) IndexError(index);
    SplitLines();
    return lines_[static_cast<size_t>(index)];
}

void TStringList::SplitLines() const
{
    if (linesValid_) return;
    // Every line of the kept text ends in the "\n" it was given; a "\r" left in it is its own.
    lines_.clear();
    std::string_view text = text_;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines_.emplace_back(text.substr(0, end));
        // The "\n" is found each time, as SetText closes the last line too; end + 1 would wrap to
        // 0 on npos.
        text.remove_prefix(end + 1);
    }
    linesValid_ = true;
}

std::vector<std::string>& TStringList::OwnLines()
{
    SplitLines();
    textValid_ = false;
    return lines_;
}

void TStringList::Add(std::string line)
{
    OwnLines().push_back(std::move(line));
    Changed();
}

void TStringList::Insert(int index, std::string line)
{
    if (index < 0 || index > Count()) IndexError(index);
    std::vector<std::string>& lines = OwnLines();
    lines.insert(lines.begin() + index, std::move(line));
    Changed();
}

void TStringList::Put(int index, std::string line)
{
    if (index < 0 || index >= Count()) IndexError(index);
    OwnLines()[static_cast<size_t>(index)] = std::move(line);
    Changed();
}

void TStringList::Delete(int index)
{
    if (index < 0 || index >= Count()) IndexError(index);
    std::vector<std::string>& lines = OwnLines();
    lines.erase(lines.begin() + index);
    Changed();
}

void TStringList::Clear()
{
    if (Count() == 0) return;
    lines_.clear();
    text_.clear();
    linesValid_ = true;
    textValid_ = true;
    Changed();
}

void TStringList::Assign(const TStringList& source)
{
    if (&source == this) return;
    // Both forms are copied with their flags, so an unsplit source stays unsplit here. OnChange
    // and the update depth remain this list's own.
    lines_ = source.lines_;
    text_ = source.text_;
    linesValid_ = source.linesValid_;
    textValid_ = source.textValid_;
    Changed();
}

const std::string& TStringList::Text() const
{
    if (!textValid_) {
        text_.clear();
        for (const std::string& line : lines_) text_.append(line).push_back('\n');
        textValid_ = true;
    }
    return text_;
}

void TStringList::SetText(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size() + 1);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only a "\r" right before a "\n" belongs to the line break: "a\r\nb\r" is kept as
        // "a\nb\r\n".
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        kept.append(line).push_back('\n');
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    text_ = std::move(kept);
    textValid_ = true;
    lines_.clear();
    // An empty text has no lines, so the cleared lines_ already matches it.
    linesValid_ = text_.empty();
    Changed();
}

void TStringList::EndUpdate()
{
    if (updateCount_ == 0) return;
    if (--updateCount_ == 0 && changedInUpdate_) {
        // Reset before the call, so that a change made by OnChange in an update of its own is
        // noted afresh.
        changedInUpdate_ = false;
        if (OnChange) OnChange();
    }
}

void TStringList::Changed()
{
    if (updateCount_ > 0) {
        changedInUpdate_ = true;
        return;
    }
    if (OnChange) OnChange();
}

} // namespace tw
