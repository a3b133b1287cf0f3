#include "qel_exec_core/anonymizer/echo_shield.hpp"

#include <algorithm>

namespace qel_exec_core::anonymizer::echo_shield {

namespace {

constexpr std::size_t kHexDigits = 8;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_pseudonym_shaped(std::string_view text) {
  if (text.size() < kHexDigits + 2 || text[text.size() - kHexDigits - 1] != '_') return false;
  const std::string_view digest = text.substr(text.size() - kHexDigits);
  const std::string_view name = text.substr(0, text.size() - kHexDigits - 1);
  return std::ranges::all_of(digest, is_lower_hex) &&
         std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

EchoShield::EchoShield(std::vector<std::string> written, std::vector<std::string> restored)
    : restored_(std::make_move_iterator(restored.begin()), std::make_move_iterator(restored.end())) {
  std::erase_if(written, [](const std::string& text) { return text.empty(); });
  std::ranges::sort(written);
  written.erase(std::ranges::unique(written).begin(), written.end());
  if (written.empty()) return;
  longest_ = std::ranges::max(written, {}, &std::string::size).size();
  // Bounded as the call is: a list the automaton cannot hold shields nothing.
  auto built = AhoCorasick::build(std::move(written));
  if (built) written_.emplace(std::move(*built));
}

bool EchoShield::keeps(std::string_view text, std::size_t start, std::size_t end, std::string_view replacement) const {
  if (!written_ || end - start > longest_ || !is_pseudonym_shaped(replacement)) return false;
  if (restored_.contains(std::string(replacement))) return false;
  // Only a repeat that covers the span matters: it starts at most `longest_` bytes before the span ends.
  const std::size_t from = end > longest_ ? end - longest_ : 0;
  const std::size_t to = std::min(text.size(), start + longest_);
  const auto matches = written_->find_all(text.substr(from, to - from));
  return std::ranges::any_of(matches, [&](const AhoCorasick::Match& m) {
    return from + m.start <= start && from + m.end >= end;
  });
}

}  // namespace qel_exec_core::anonymizer::echo_shield
