#include "qel_observability/words.hpp"

#include <algorithm>

#include "qel_base/unicode.hpp"

namespace qel_observability::words {

namespace {

bool folded_word_at(std::string_view text, std::size_t at, std::string_view word) {
  for (std::size_t w = 0; w < word.size();) {
    if (at >= text.size()) return false;
    const auto [got, got_length] = folded_at(text, at);
    const auto [wanted, wanted_length] = folded_at(word, w);
    if (got != wanted) return false;
    at += got_length;
    w += wanted_length;
  }
  return true;
}

}  // namespace

std::pair<char32_t, std::size_t> folded_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte, 1};
  // Two bytes, as every Cyrillic letter is, read here; the rest decoded.
  const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
  const bool two = byte >= 0xC2 && byte <= 0xDF && (next & 0xC0) == 0x80;
  const qel_base::unicode::Decoded d =
      two ? qel_base::unicode::Decoded{static_cast<char32_t>((byte & 0x1F) << 6 | (next & 0x3F)), 2, true}
          : qel_base::unicode::decode_at(text, at);
  char32_t c = d.code_point;
  if (c >= 0x410 && c <= 0x42F) c += 0x20;
  if (c == 0x401) c = 0x451;
  return {c, d.length};
}

std::vector<Word> caseless(const std::vector<std::string_view>& words) {
  std::vector<Word> out;
  for (const std::string_view word : words) out.push_back({word});
  return out;
}

// The keys a caseless word is found by: a Cyrillic first letter's small
// and capital bytes both.
std::vector<unsigned> Words::pairs_of(std::string_view word) {
  const unsigned small = pair_at(word, 0);
  const char32_t first = folded_at(word, 0).first;
  if (first < 0x430 || first > 0x44F) return {small};
  const char32_t capital = first - 0x20;
  return {small, lower(static_cast<unsigned char>(0xC0 | (capital >> 6))) << 8 |
                     lower(static_cast<unsigned char>(0x80 | (capital & 0x3F)))};
}

Words::Words(std::vector<Word> words) : words_(std::move(words)) {
  std::ranges::sort(words_);
  words_.erase(std::unique(words_.begin(), words_.end()), words_.end());
  for (std::size_t i = 0; i < words_.size(); ++i) {
    const std::vector<unsigned> keys = words_[i].exact ? std::vector{pair_at(words_[i].text, 0)} : pairs_of(words_[i].text);
    for (const unsigned pair : keys) {
      keys_.push_back({pair, i});
      bits_[pair >> 6] |= std::uint64_t{1} << (pair & 63);
    }
  }
  std::ranges::sort(keys_);
}

bool Words::compared_at(std::string_view text, std::size_t at, unsigned pair) const {
  for (auto key = std::ranges::lower_bound(keys_, std::pair{pair, std::size_t{0}}); key != keys_.end() && key->first == pair;
       ++key) {
    const Word& word = words_[key->second];
    if (word.exact ? text.substr(at).starts_with(word.text) : folded_word_at(text, at, word.text)) return true;
  }
  return false;
}

}  // namespace qel_observability::words
