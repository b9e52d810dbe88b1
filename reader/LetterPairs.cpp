#include "reader/LetterPairs.h"

#include <algorithm>

namespace tidewell {

int LetterPairLanguage::IndexOf(char32_t letter) const
{
    // A Latin alphabet starts with the whole of ASCII a-z, the letters met most: their index is
    // their place. Letters rise strictly, so "a" first and "z" 26th means all of them between.
    if (letter >= U'a' && letter <= U'z' && Letters.size() >= 26 && Letters[0] == U'a' && Letters[25] == U'z')
        return static_cast<int>(letter - U'a') + 1;
    auto found = std::lower_bound(Letters.begin(), Letters.end(), letter);
    if (found == Letters.end() || *found != letter)
        return 0;
    return static_cast<int>(found - Letters.begin()) + 1;
}

} // namespace tidewell
