// The quick test before a SECRET search: most texts hold none of the words
// its alternatives are found by, and are not searched at all.
#include <qel_base/unicode.hpp>
#include <qel_observability/words.hpp>

#include "qel_exec_core/anonymizer/regex_pack.hpp"

namespace qel_exec_core::anonymizer::regex_pack {

namespace {

using qel_observability::words::Word;
using qel_observability::words::Words;

// Every alternative's words, gathered once.
const Words& secret_words() {
  static const Words words = [] {
    std::vector<Word> all;
    for (const SecretAlternative& alternative : secret_alternatives()) {
      for (const std::string_view word : alternative.words) {
        if (!word.empty()) all.push_back({word});
      }
    }
    return Words(std::move(all));
  }();
  return words;
}

}  // namespace

bool may_hold_secret(std::string_view text) {
  const Words& words = secret_words();
  const std::size_t n = text.size();
  bool ascii = true;
  for (std::size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      ascii = false;
      const auto next = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
      // ſ (U+017F) and K (U+212A), which caseless matching takes for s and k.
      if (byte == 0xC5 && next == 0xBF) return true;
      if (byte == 0xE2 && next == 0x84 && i + 2 < n && static_cast<unsigned char>(text[i + 2]) == 0xAA) return true;
    }
    // A word may stand anywhere: SECRET reads "password" inside a longer word.
    if (words.at(text, i)) return true;
  }
  // Text that is not UTF-8 goes to the search, which gives up on it; ASCII
  // always is.
  return !ascii && !qel_base::unicode::is_valid_utf8(text);
}

}  // namespace qel_exec_core::anonymizer::regex_pack
