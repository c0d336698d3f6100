#include "iobase/fieldbook_words.h"

#include <algorithm>

namespace fieldbook {

// Setting bit 5 lower-cases a letter; a byte that becomes a lower-case
// letter so was that letter in either case, so the words' own letters tell
// whether the word's bytes are letters.
bool IsCommandWord(std::string_view word) {
    if (word.size() < kShortestCommandWord || word.size() > kLongestCommandWord) {
        return false;
    }
    const auto sameLetter = [](char typed, char known) { return (typed | 0x20) == known; };
    return std::ranges::any_of(kCommandWords, [&](std::string_view known) {
        return known.size() == word.size() && sameLetter(word.front(), known.front()) &&
               std::ranges::equal(word, known, sameLetter);
    });
}

}  // namespace fieldbook
