#include "platform/StringList.h"

#include "platform/Exceptions.h"

namespace tw {

namespace {

[[noreturn]] void IndexError(int index)
{
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

const std::string& TStringList::operator[](int index) const
{
    if (index < 0 || index >= Count()) IndexError(index);
    return lines_[static_cast<size_t>(index)];
}

void TStringList::Add(std::string line)
{
    lines_.push_back(std::move(line));
    Changed();
}

void TStringList::Insert(int index, std::string line)
{
    if (index < 0 || index > Count()) IndexError(index);
    lines_.insert(lines_.begin() + index, std::move(line));
    Changed();
}

void TStringList::Put(int index, std::string line)
{
    if (index < 0 || index >= Count()) IndexError(index);
    lines_[static_cast<size_t>(index)] = std::move(line);
    Changed();
}

void TStringList::Delete(int index)
{
    if (index < 0 || index >= Count()) IndexError(index);
    lines_.erase(lines_.begin() + index);
    Changed();
}

void TStringList::Clear()
{
    if (lines_.empty()) return;
    lines_.clear();
    Changed();
}

void TStringList::Assign(const TStringList& source)
{
    if (&source == this) return;
    lines_ = source.lines_;
    Changed();
}

std::string TStringList::Text() const
{
    std::string text;
    for (const std::string& line : lines_) text.append(line).push_back('\n');
    return text;
}

void TStringList::SetText(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    lines_ = std::move(lines);
    Changed();
}

void TStringList::EndUpdate()
{
    if (updateCount_ == 0) return;
    if (--updateCount_ == 0 && changedInUpdate_) {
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
