#include <algorithm>

#include "log_mask_detail.hpp"

namespace qel_observability::log_mask {

namespace detail {

namespace {

// line_end that remembers its last answer: a personal value asks for it at
// every pair, and a later position not beyond that end has the same answer.
class LineEnds {
 public:
  explicit LineEnds(std::string_view text) : text_(text) {}
  std::size_t at(std::size_t pos) {
    if (last_ == kNone || pos > last_) last_ = line_end(text_, pos);
    return last_;
  }

 private:
  std::string_view text_;
  static constexpr std::size_t kNone = std::string_view::npos;
  std::size_t last_ = kNone;
};

bool is_value_separator(std::string_view text, std::size_t pos) {
  const char c = text[pos];
  return is_quote(c) || is_whitespace(char_at(text, pos));
}

// Where a personal value must stop at the latest, given the pair after it.
std::size_t personal_limit(std::string_view text, const FieldMatch* next) {
  if (next == nullptr) return text.size();
  std::size_t j = next->start;
  while (j > 0 && is_value_separator(text, char_before(text, j))) j = char_before(text, j);
  if (j > 0 && text[j - 1] == ',') return next->start;
  return is_secret_key(lowercase(next->key(text))) ? next->start : text.size();
}

std::size_t personal_value_end(std::string_view text, std::size_t vs, std::size_t limit, LineEnds& line_ends) {
  std::size_t end = std::min(limit, line_ends.at(vs));
  while (end > vs) {
    const std::size_t prev = char_before(text, end);
    if (text[prev] != ',' && !is_value_separator(text, prev)) break;
    end = prev;
  }
  return end;
}

void append_placeholder(std::string& out, std::string_view text, const FieldMatch& m) {
  char quote = 0;
  if (m.end < text.size() && is_quote(text[m.end])) {
    quote = text[m.end];
  } else if (m.key_end < text.size() && is_quote(text[m.key_end])) {
    quote = text[m.key_end];
  }
  if (quote != 0) out += quote;
  out += kPlaceholder;
  if (quote != 0) out += quote;
}

// Where the value that starts at `vs` ends: a quoted one at its closing
// quote, a personal one before the next pair, an authorization at the line's
// end, any other at its token's end.
std::size_t value_end(std::string_view text, const FieldMatch& m, const std::string& key, const FieldMatch* next,
                      LineEnds& line_ends) {
  const std::size_t vs = m.end;
  if (vs < text.size() && is_quote(text[vs])) return closing_quote_end(text, vs).value_or(text.size());
  if (is_personal_key(key)) return personal_value_end(text, vs, personal_limit(text, next), line_ends);
  if (key == "authorization") return line_ends.at(vs);
  return token_end(text, vs);
}

// The end of the value [vs, ve) short of the first placeholder it meets;
// none when only quotes or blanks stand before that one.
std::optional<std::size_t> unplaced_end(std::string_view text, const std::vector<Placed>& placed, std::size_t vs,
                                        std::size_t ve) {
  for (const Placed& p : placed) {
    if (p.end <= vs || p.start >= ve) continue;
    for (std::size_t i = vs; i < p.start; ++i) {
      if (!is_value_separator(text, i)) return p.start;
    }
    return std::nullopt;
  }
  return ve;
}

}  // namespace

Masked try_mask_pairs(std::string_view text, KeyTest test) {
  const auto matches = field_matches(text);
  if (!matches) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  LineEnds line_ends(text);
  const std::vector<Placed> placed = placed_spans(text);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < matches->size(); ++i) {
    const FieldMatch& m = (*matches)[i];
    if (m.start < copied) continue;
    const std::string k = lowercase(m.key(text));
    if (!test(k)) continue;
    const std::size_t vs = m.end;
    const FieldMatch* next = i + 1 < matches->size() ? &(*matches)[i + 1] : nullptr;
    // A value the program hid already stays as placed, and so do the words
    // around it; what stands before a placeholder is hidden up to it.
    const std::optional<std::size_t> ve = unplaced_end(text, placed, vs, value_end(text, m, k, next, line_ends));
    if (!ve) continue;
    out.append(text.substr(copied, vs - copied));
    append_placeholder(out, text, m);
    copied = *ve;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace detail

std::string mask_pairs(std::string_view text, KeyTest test) {
  return detail::try_mask_pairs(text, test).value_or(std::string(detail::kPlaceholder));
}

}  // namespace qel_observability::log_mask
