#include "iobase/fieldbook_words.h"

#include <array>

namespace fieldbook {

bool IsCommandWord(std::string_view word) {
    std::array<char, kLongestCommandWord> lower{};
    if (word.empty() || word.size() > lower.size()) {
        return false;
    }
    for (size_t k = 0; k < word.size(); ++k) {
        if (!IsWordLetter(word[k])) {
            return false;
        }
        lower[k] = static_cast<char>(word[k] | 0x20);
    }
    return IsCommandWordLowerCase(std::string_view(lower.data(), word.size()));
}

}  // namespace fieldbook
