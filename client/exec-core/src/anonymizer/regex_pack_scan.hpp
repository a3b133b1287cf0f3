// Many searches over one text with one built-in pattern.
//
// qel_base::regex checks the whole rest of the text for UTF-8 on every
// search, which makes a search from each of many positions quadratic in the
// text's length. Here the text is checked once, by its first search, and one
// match buffer serves every search. The engine's settings are those of
// qel_base::regex: UTF, Unicode classes, "$" at the very end only, JIT, and
// the same match, depth and heap limits, which make a search give up
// rather than run on.
//
// Those limits hold for one start position only. SECRET's key links
// ("a-b-c-…" before a key word) are retried from every word start of a long
// chain, which is quadratic; each link taken is therefore counted against a
// budget that grows with the text, and a search that spends it gives up.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <qel_base/regex.hpp>

#include "qel_exec_core/anonymizer/regex_pack_builtin.hpp"

namespace qel_exec_core::anonymizer::regex_pack {

// Compiles `pattern` or stops the program with `stop_message`.
std::shared_ptr<const ScanCode> compile_scan_code(std::string_view pattern, std::string_view stop_message);

// Key links that the searches over one text may take, shared by its searches.
struct ScanBudget {
  explicit ScanBudget(std::string_view text) : links_left(32 * text.size() + (1u << 20)) {}
  std::size_t links_left;
};

class TextScan {
 public:
  // `checked`: the text is known to be valid UTF-8 already.
  TextScan(const ScanCode& code, std::string_view text, ScanBudget& budget, bool checked = false);
  TextScan(const TextScan&) = delete;
  TextScan& operator=(const TextScan&) = delete;
  ~TextScan();

  // Finds the leftmost match that starts at or after `start` (a character
  // boundary; the text before it is context for \b). False when there is
  // none; the engine's reason when it gave up (a limit, the budget, or text
  // that is not UTF-8), in which case the answer is unknown.
  std::expected<bool, std::string> find_at(std::size_t start);

  // Groups of the last match found; group 0 is the whole match.
  qel_base::regex::Match whole() const;
  std::optional<qel_base::regex::Match> group(std::string_view name) const;

  std::string_view text() const { return text_; }

 private:
  struct Data;
  const ScanCode& code_;
  std::string_view text_;
  ScanBudget& budget_;
  bool checked_;
  std::unique_ptr<Data> data_;
};

}  // namespace qel_exec_core::anonymizer::regex_pack
