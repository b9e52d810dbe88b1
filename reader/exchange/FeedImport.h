// Rules of the batch import that need no window: which addresses may become subscriptions, and
// the folder path of a feed chosen in the catalogue's category tree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

// Bytes of the url column of feeds: a longer address would be stored cut and never match again.
inline constexpr size_t MaxFeedUrlBytes = 255;

// An http or https address (scheme in any case) with something after "://" that fits the url
// column and holds no blank and no control character. Lists and profiles may name local files
// or commands, or smuggle a line break into the request; the workers must not read them.
bool IsImportableFeedUrl(std::string_view url);

// A category's text without its trailing count: "Zprávy (12)" gives "Zprávy"; a text that ends
// with ")" but holds no "(" gives "". Trimmed.
std::string WithoutTrailingCount(std::string_view text);

// The folders of a catalogue feed from its ancestors' texts, nearest first: each loses its
// trailing count, and the names come from the top (Zprávy (12) under Česko (40) gives Česko,
// Zprávy). An ancestor left empty adds no level; a "\" in a text is part of its one name.
std::vector<std::string> CatalogueFolderNames(const std::vector<std::string>& ancestorsNearestFirst);

} // namespace tidewell
