// A list of text lines that tells its owner about every change, as a query's SQL text is kept
// and edited line by line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TStringList {
public:
    TStringList() = default;
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    int Count() const;
    // Outside the list: EListError.
    const std::string& operator[](int index) const;
    void Add(std::string line);
    void Insert(int index, std::string line);
    void Put(int index, std::string line);
    void Delete(int index);
    // Clearing an empty list changes nothing and tells nobody.
    void Clear();
    void Assign(const TStringList& source);
    // The lines, each followed by "\n"; valid until the next change.
    const std::string& Text() const;
    // Lines end at "\n" or "\r\n"; a final line break ends the last line.
    void SetText(std::string_view text);

    // Changes between these tell OnChange once, at the outermost EndUpdate.
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    std::function<void()> OnChange;

private:
    void Changed();
    // The lines split out of the text when they are asked for, and made the list's own for a
    // change of a line.
    void SplitLines() const;
    std::vector<std::string>& OwnLines();

    // A text set whole is kept as its text (the lines ended by "\n") and split only when a line
    // is asked for; the text of a list edited line by line is joined when asked for.
    mutable std::vector<std::string> lines_;
    mutable std::string text_;
    mutable bool linesValid_ = true;
    mutable bool textValid_ = true;
    int updateCount_ = 0;
    bool changedInUpdate_ = false;
};

} // namespace tw
