#include "qel_exec_core/anonymizer/echo_shield.hpp"

#include <algorithm>

#include "qel_exec_core/anonymizer/apply_masks_text.hpp"

namespace qel_exec_core::anonymizer::echo_shield {

namespace {

constexpr std::size_t kHexDigits = 8;
// Bytes of a text searched at once: its repeats are held for that long.
constexpr std::size_t kPiece = 64 * 1024;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The pieces of a written text between the spans the free-text rules mask
// in it (addresses, e-mails, URL logins, passwords). Every mask before the
// shield's own rewrites those spans in the server's echo, and no two alike
// (a pseudonym, a label, "***"): what stays as the service wrote it is
// between them, and a value there stays as written however its neighbours
// were masked. The spans' own values are still masked by their rules.
void add_pieces(std::string_view text, std::vector<std::string>& out) {
  std::size_t from = 0;
  for (const apply_masks::Span& span : apply_masks::select_spans(apply_masks::find_spans(text, false))) {
    if (span.start > from) out.emplace_back(text.substr(from, span.start - from));
    from = std::max(from, span.end);
  }
  if (from < text.size()) out.emplace_back(text.substr(from));
}

}  // namespace

bool is_pseudonym_shaped(std::string_view text) {
  if (text.size() < kHexDigits + 2 || text[text.size() - kHexDigits - 1] != '_') return false;
  const std::string_view digest = text.substr(text.size() - kHexDigits);
  const std::string_view name = text.substr(0, text.size() - kHexDigits - 1);
  return std::ranges::all_of(digest, is_lower_hex) &&
         std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

EchoShield::EchoShield(const std::vector<std::string>& texts, std::vector<std::string> restored)
    : restored_(std::make_move_iterator(restored.begin()), std::make_move_iterator(restored.end())) {
  std::vector<std::string> written;
  written.reserve(texts.size());
  for (const std::string& text : texts) add_pieces(text, written);
  std::ranges::sort(written);
  written.erase(std::ranges::unique(written).begin(), written.end());
  if (written.empty()) return;
  longest_ = std::ranges::max(written, {}, &std::string::size).size();
  // Bounded as the call is: a list the automaton cannot hold shields nothing.
  auto built = AhoCorasick::build(std::move(written));
  if (built) written_.emplace(std::move(*built));
}

bool EchoShield::Scan::keeps(std::size_t start, std::size_t end, std::string_view replacement) {
  if (!shield_.written_ || end - start > shield_.longest_ || !is_pseudonym_shaped(replacement)) return false;
  if (shield_.restored_.contains(std::string(replacement))) return false;
  return covered(start, end);
}

// A repeat that covers [start, end) starts no earlier than `longest_` bytes
// before its end and ends no later than `longest_` bytes after its start;
// the piece searched holds that reach and runs on to kPiece bytes, for the
// spans that follow.
bool EchoShield::Scan::covered(std::size_t start, std::size_t end) {
  const std::size_t from = end > shield_.longest_ ? end - shield_.longest_ : 0;
  const std::size_t to = std::min(text_.size(), start + shield_.longest_);
  if (from < piece_from_ || to > piece_to_) {
    piece_from_ = from;
    piece_to_ = std::min(text_.size(), std::max(to, from + kPiece));
    repeats_ = shield_.written_->find_all(text_.substr(piece_from_, piece_to_ - piece_from_));
    for (AhoCorasick::Match& repeat : repeats_) {
      repeat.start += piece_from_;
      repeat.end += piece_from_;
    }
  }
  auto repeat = std::ranges::lower_bound(repeats_, end, {}, &AhoCorasick::Match::end);
  for (; repeat != repeats_.end() && repeat->end <= to; ++repeat) {
    if (repeat->start <= start) return true;
  }
  return false;
}

}  // namespace qel_exec_core::anonymizer::echo_shield
