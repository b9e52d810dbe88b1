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

    int Count() const { return static_cast<int>(lines_.size()); }
    // Outside the list: EListError.
    const std::string& operator[](int index) const;
    void Add(std::string line);
    void Insert(int index, std::string line);
    void Put(int index, std::string line);
    void Delete(int index);
    // Clearing an empty list changes nothing and tells nobody.
    void Clear();
    void Assign(const TStringList& source);
    // The lines, each followed by "\n".
    std::string Text() const;
    // Lines end at "\n" or "\r\n"; a final line break ends the last line.
    void SetText(std::string_view text);

    // Changes between these tell OnChange once, at the outermost EndUpdate.
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    std::function<void()> OnChange;

private:
    void Changed();

    std::vector<std::string> lines_;
    int updateCount_ = 0;
    bool changedInUpdate_ = false;
};

} // namespace tw
