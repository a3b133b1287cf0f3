#include <algorithm>
#include <cctype>

#include "log_mask_detail.hpp"
#include "qel_observability/account_names.hpp"
#include "qel_observability/password_forms.hpp"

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

bool is_flag_char(char c) {
  return c == '-' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The start of the flag or query parameter whose key starts at `key_start`:
// its dashes and the words they join ("--db-pwd="), or the "&" or "?"
// that joins it.
std::size_t parameter_start(std::string_view text, std::size_t key_start) {
  std::size_t j = key_start;
  if (j > 0 && text[j - 1] == '-') {
    while (j > 0 && is_flag_char(text[j - 1])) --j;
  } else if (j > 0 && (text[j - 1] == '&' || text[j - 1] == '?')) {
    --j;
  }
  return j;
}

// Where a personal value must stop at the latest, given the pair after it:
// before that pair's flag dashes or "&" too, which stay with it.
std::size_t personal_limit(std::string_view text, const FieldMatch* next) {
  if (next == nullptr) return text.size();
  const std::size_t parameter = parameter_start(text, next->start);
  std::size_t j = parameter;
  while (j > 0 && is_value_separator(text, char_before(text, j))) j = char_before(text, j);
  if (j > 0 && text[j - 1] == ',') return parameter;
  return is_secret_key(lowercase(next->key(text))) ? parameter : text.size();
}

// A JSON number, true, false or null.
bool is_json_literal(std::string_view value) {
  if (value == "true" || value == "false" || value == "null") return true;
  static constexpr std::string_view kNumber = "0123456789+-.eE";
  return !value.empty() && value.find_first_not_of(kNumber) == std::string_view::npos;
}

// A query parameter's plain value ends at the "&" of the next one.
bool in_query(std::string_view text, const FieldMatch& m) {
  return m.key_start > 0 && (text[m.key_start - 1] == '?' || text[m.key_start - 1] == '&');
}

// A login's value ends where its word does: at a blank, a delimiter, a
// quote, a bracket or an escape; one opening with a bracket ends at the one
// that closes it ("[unknown]"); a property's or a connection string's goes
// on across blanks as the login forms read it («Usr=Не указан,»).
std::size_t login_word_end(std::string_view text, std::size_t vs, std::size_t limit, password_forms::Ends ends) {
  if (const std::size_t row = account_names::row_at(text, vs); row > 0) return std::min(vs + row, limit);
  constexpr std::string_view kOpen = "[<({";
  constexpr std::string_view kClose = "]>)}";
  constexpr std::string_view kEnds = "\\;,|&\"'()[]{}<>";
  if (const std::size_t kind = vs < limit ? kOpen.find(text[vs]) : std::string_view::npos; kind != std::string_view::npos) {
    const std::size_t close = find_space_or(text, vs + 1, kEnds);
    if (close < limit && text[close] == kClose[kind]) return close + 1;
  }
  // A backslash goes on only between a domain and its login: one that
  // escapes a quote or a line break ends the word.
  std::size_t end = vs;
  while (end < limit) {
    end = find_space_or(text, end, kEnds);
    if (end >= limit || text[end] != '\\') break;
    const std::size_t separator = account_names::domain_separator(text, end);
    if (separator == 0) break;
    end += separator;
  }
  return std::min(password_forms::value_end(text, vs, end, ends), limit);
}

std::size_t personal_value_end(std::string_view text, std::size_t vs, std::size_t limit, LineEnds& line_ends,
                               bool named, std::string_view key) {
  if (named) return login_word_end(text, vs, limit, password_forms::ends_of_key(key));
  std::size_t end = std::min(limit, line_ends.at(vs));
  while (end > vs) {
    const std::size_t prev = char_before(text, end);
    if (text[prev] != ',' && !is_value_separator(text, prev)) break;
    end = prev;
  }
  return end;
}

// Where a shell word goes on after a value's closing quote: its parts glued
// to the string ("abc"def, "ab"'cd') are the one value, unless they begin
// another pair (pwd="a"pwd="b") or start with a punctuation mark (a
// sentence's ".", an element's "/>"); a blank, a delimiter or an escape
// ends it.
std::size_t glued_rest_end(std::string_view text, std::size_t pos) {
  constexpr std::string_view kRestEnds = "\\,;<>(){}[]&|";
  const auto ends = [&](std::size_t at) {
    return kRestEnds.find(text[at]) != std::string_view::npos || is_whitespace(char_at(text, at));
  };
  const auto starts_pair = [&](std::size_t at) {
    std::size_t i = at;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) != 0 || text[i] == '_')) ++i;
    return i > at && i < text.size() && (text[i] == '=' || text[i] == ':');
  };
  if (pos >= text.size() || is_quote(text[pos]) || ends(pos) || std::string_view(":.!?/").find(text[pos]) != std::string_view::npos ||
      starts_pair(pos)) {
    return pos;
  }
  std::size_t i = pos;
  while (i < text.size() && !ends(i)) {
    const auto close = is_quote(text[i]) ? closing_quote_end(text, i) : std::optional<std::size_t>(i + 1);
    if (!close) break;
    i = *close;
  }
  return i;
}

// The quote that closes a pair's key, with the backslashes that escape it
// in JSON inside a string (\"), or none.
std::string_view key_quote(std::string_view text, const FieldMatch& m) {
  std::size_t i = m.key_end;
  while (i < m.end && text[i] == '\\') ++i;
  if (i >= m.end || !is_quote(text[i])) return {};
  return text.substr(m.key_end, i + 1 - m.key_end);
}

// The placeholder of the value [m.end, ve), in the quotes of its string or
// of its JSON member's key; a word of a string and glued parts goes bare.
void append_placeholder(std::string& out, std::string_view text, const FieldMatch& m, std::size_t ve) {
  std::string_view quote = key_quote(text, m);
  if (m.end < text.size() && is_quote(text[m.end])) {
    const auto close = closing_quote_end(text, m.end);
    // A doubled literal (''x'') keeps both its quotes on each side.
    const std::size_t quotes = close && *close > m.end + 3 && text[m.end + 1] == text[m.end] ? 2 : 1;
    quote = !close || *close == ve ? text.substr(m.end, quotes) : std::string_view{};
  }
  out += quote;
  out += kPlaceholder;
  out += quote;
}

// A value written as a string of JSON inside a string (\"…\", or escaped
// again, \\\"…\\\"): where it ends and the content its placeholder takes,
// the escaped quotes kept, as the result masker writes it. A quote closes
// it when escaped as the opening one after whole escaped backslashes of the
// content; one never closed on its line, or closed with no content, goes
// whole: up to the blank after its last escaped quote.
struct EscapedString {
  std::size_t end = 0;
  std::optional<password_forms::Value> content;
};

std::optional<EscapedString> escaped_string(std::string_view text, std::size_t vs) {
  std::size_t head = vs;
  while (head < text.size() && text[head] == '\\') ++head;
  if (head == vs || head >= text.size() || !is_quote(text[head])) return std::nullopt;
  const std::size_t escapes = head - vs;
  const char quote = text[head];
  const std::size_t line = std::min(text.find_first_of("\r\n", head), text.size());
  std::size_t last_escaped = head;
  for (std::size_t i = head + 1; i < line; ++i) {
    if (text[i] != quote) continue;
    std::size_t backslashes = 0;
    while (i - backslashes - 1 > head && text[i - backslashes - 1] == '\\') ++backslashes;
    if (backslashes == 0) continue;
    last_escaped = i;
    if (!password_forms::closes_escaped(backslashes, escapes)) continue;
    const password_forms::Value content = password_forms::string_content(text, {vs, i + 1});
    if (content.start == vs) break;
    return EscapedString{i + 1, content};
  }
  return EscapedString{find_space_or(text, last_escaped + 1, ""), std::nullopt};
}

bool is_scheme(std::string_view word);

// An authorization's value: its scheme and one credentials word, a
// Digest's the rest of its line.
std::size_t authorization_end(std::string_view text, std::size_t vs, LineEnds& line_ends) {
  const std::size_t line = line_ends.at(vs);
  std::size_t end = std::min(find_space_or(text, vs, ";"), line);
  const std::string_view scheme = text.substr(vs, end - vs);
  if (lowercase(scheme) == "digest") return line;
  if (!is_scheme(scheme)) return end;
  while (end < line && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::min(find_space_or(text, end, ";"), line);
}

// Where the value that starts at `vs` ends: a quoted one at its closing
// quote, a personal one before the next pair (a login the logs name at its
// word's end), an authorization after its scheme's word, any other at its
// token's end (before a bracket it did not open).
std::size_t pair_value_end(std::string_view text, const FieldMatch& m, const std::string& key, const FieldMatch* next,
                           LineEnds& line_ends, bool named) {
  const std::size_t vs = m.end;
  if (vs < text.size() && is_quote(text[vs])) {
    const auto close = closing_quote_end(text, vs);
    return close ? glued_rest_end(text, *close) : text.size();
  }
  if (const auto escaped = escaped_string(text, vs)) return escaped->end;
  if (is_personal_key(key)) return personal_value_end(text, vs, personal_limit(text, next), line_ends, named, key);
  if (key == "authorization") return authorization_end(text, vs, line_ends);
  const std::size_t end = password_forms::value_end(text, vs, token_end(text, vs));
  if (in_query(text, m)) return std::min(end, text.find('&', vs));
  // A JSON member's number or literal ("password": 12345, …) ends before
  // its "," or bracket, which stay, so that the text stays JSON; any other
  // bare value may hold a comma of its own.
  if (!key_quote(text, m).empty()) {
    const std::size_t literal_end = std::min(end, text.find_first_of(",}]", vs));
    if (is_json_literal(text.substr(vs, literal_end - vs))) return literal_end;
  }
  return end;
}

bool is_scheme(std::string_view word) {
  const std::string lowered = lowercase(word);
  return lowered == "basic" || lowered == "bearer" || lowered == "digest" || lowered == "negotiate" ||
         lowered == "ntlm";
}

// What of the value [vs, ve) is hidden before the first placeholder it
// meets: none when only quotes, blanks or an authorization scheme stand
// before that one, else up to the last separator before it. A placeholder
// is never preceded by "***": a part glued to it goes without a mark.
struct Unplaced {
  bool marked = true;      // whether "***" stands for the part hidden
  std::size_t resume = 0;  // where the text is copied again
};

std::optional<Unplaced> unplaced_part(std::string_view text, const std::vector<Placed>& placed, std::size_t vs,
                                      std::size_t ve) {
  for (const Placed& p : placed) {
    if (p.end <= vs || p.start >= ve) continue;
    std::size_t end = p.start;
    // An escaped quote's backslashes stand with it.
    while (end > vs && (is_value_separator(text, char_before(text, end)) || text[end - 1] == '\\')) {
      end = char_before(text, end);
    }
    if (end == vs || is_scheme(text.substr(vs, end - vs))) return std::nullopt;
    if (end == p.start) return Unplaced{false, p.start};
    return Unplaced{true, end};
  }
  return Unplaced{true, ve};
}

}  // namespace

// A pseudonym, "‹short›_‹8 hex›", quoted or not: a login an earlier mask
// named as a user already, which "***" never stands for.
bool is_pseudonym(std::string_view value) {
  if (value.size() >= 2 && is_quote(value.front()) && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  constexpr std::size_t kHex = 8;
  if (value.size() < kHex + 2 || value[value.size() - kHex - 1] != '_') return false;
  const std::string_view hex = value.substr(value.size() - kHex);
  const std::string_view name = value.substr(0, value.size() - kHex - 1);
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  return std::ranges::all_of(hex, [&](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
         lower(name.front()) && lower(name.back()) && std::ranges::all_of(name, [&](char c) { return lower(c) || c == '_'; });
}

namespace {

// "passwd:" opening a line that goes on in words is the program's own
// message ("passwd: password updated successfully"), no password's key.
bool names_the_program(std::string_view text, const FieldMatch& m, std::string_view key) {
  if (key != "passwd" || (m.key_start > 0 && text[m.key_start - 1] != '\n')) return false;
  if (m.end >= text.size() || text.substr(m.key_end, m.end - m.key_end).find(':') == std::string_view::npos) return false;
  const std::size_t word_end = text.find_first_of(" \t\r\n", m.end);
  if (word_end == std::string_view::npos || text[word_end] == '\n' || text[word_end] == '\r') return false;
  const std::size_t next = text.find_first_not_of(" \t", word_end);
  return next != std::string_view::npos && text[next] != '\n' && text[next] != '\r';
}

// A string the program hid already keeps its placeholder, but a word glued
// to it is the value's still ("[скрыто: секрет]"def): it is hidden. Gives
// where the text is copied from again.
std::size_t hide_glued_rest(std::string& out, std::string_view text, const FieldMatch& m, std::size_t ve,
                            std::size_t copied) {
  if (m.end >= text.size() || !is_quote(text[m.end])) return copied;
  const auto close = closing_quote_end(text, m.end);
  if (!close || *close >= ve) return copied;
  out.append(text.substr(copied, *close - copied));
  out += kPlaceholder;
  return ve;
}

// The personal value [vs, end) without the blanks that end it: a login
// named whole, its quotes kept.
std::string_view personal_part(std::string_view text, std::size_t vs, std::size_t end) {
  while (end > vs && is_value_separator(text, char_before(text, end)) && !is_quote(text[char_before(text, end)])) {
    end = char_before(text, end);
  }
  return text.substr(vs, end - vs);
}

// The login of the personal value [vs, resume) named, a string of JSON
// inside a string by its content; gives where the text is copied from again.
std::size_t name_personal(std::string& out, std::string_view text, std::size_t vs, std::size_t resume, std::size_t ve,
                          const LoginNames& names) {
  const std::optional<password_forms::Value> content =
      resume == ve ? escaped_string(text, vs).value_or(EscapedString{}).content : std::nullopt;
  if (!content) {
    out += named_login(personal_part(text, vs, resume), names);
    return resume;
  }
  out.append(text, vs, content->start - vs);
  out += named_login(text.substr(content->start, content->end - content->start), names);
  return content->end;
}

}  // namespace

Masked try_mask_pairs(std::string_view text, KeyTest test) {
  const auto matches = field_matches(text);
  if (!matches) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  LineEnds line_ends(text);
  const std::vector<Placed> placed = placed_spans(text);
  const std::shared_ptr<const LoginNames> names = login_names();
  std::size_t copied = 0;
  for (std::size_t i = 0; i < matches->size(); ++i) {
    const FieldMatch& m = (*matches)[i];
    if (m.start < copied) continue;
    const std::string k = lowercase(m.key(text));
    if (!test(k)) continue;
    const std::size_t vs = m.end;
    const FieldMatch* next = i + 1 < matches->size() ? &(*matches)[i + 1] : nullptr;
    // A value the program hid already stays as placed, and so do the words
    // around it; what stands before a placeholder is hidden up to it. A
    // value an earlier rule wrote as "***" stays, with what follows it, but
    // an authorization's, which the log hides to the line's end.
    if (k != "authorization" && text.substr(vs).starts_with(kPlaceholder)) continue;
    if (names_the_program(text, m, k)) continue;
    const std::size_t ve = pair_value_end(text, m, k, next, line_ends, names != nullptr);
    if (is_personal_key(k) && is_pseudonym(text.substr(vs, ve - vs))) continue;
    const std::optional<Unplaced> part = unplaced_part(text, placed, vs, ve);
    if (!part) {
      copied = hide_glued_rest(out, text, m, ve, copied);
      continue;
    }
    out.append(text.substr(copied, vs - copied));
    copied = part->resume;
    if (!part->marked) continue;
    if (is_personal_key(k) && names) {
      copied = name_personal(out, text, vs, part->resume, ve, *names);
      continue;
    }
    const auto escaped = part->resume == ve ? escaped_string(text, vs) : std::nullopt;
    if (escaped && escaped->content) {
      out.append(text, vs, escaped->content->start - vs);
      out += kPlaceholder;
      copied = escaped->content->end;
    } else if (escaped) {
      out += kPlaceholder;
    } else {
      append_placeholder(out, text, m, ve);
    }
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace detail

std::string mask_pairs(std::string_view text, KeyTest test) {
  return detail::try_mask_pairs(text, test).value_or(std::string(detail::kPlaceholder));
}

}  // namespace qel_observability::log_mask
