/*
 * Wraps PCRE2 for UTF-8 text: it compiles patterns, searches, collects groups and replaces
 * matches. compile() builds a Code, which Regex and the Captures made from it share through a
 * shared_ptr. Searches go through run(), and match_error() sorts its negative results into limit,
 * bad UTF-8 and internal errors. The methods that go over a whole text are built on each_match(),
 * whose callback must copy what it needs, usually with groups_of(), because the next search
 * overwrites the match data. Offsets are in bytes throughout.
 */
#include "qel_base/regex.hpp"

// Has to come before pcre2.h, which uses it to map the generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <array>

namespace qel_base::regex {

// Owns the compiled pattern and the context that holds the match limits. It cannot be copied, as
// two destructors would free the same pointers. Either pointer may still be null when compile()
// gives up half way; PCRE2's free functions accept that.
struct Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;

  Code() = default;
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  ~Code() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// Takes compile codes, which are positive, as well as match codes, which are negative. A negative
// result means that PCRE2 has no complete text for the code, and then the bare number is shown.
std::string engine_message(int code) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  if (pcre2_get_error_message(code, buffer.data(), buffer.size()) < 0) return fmt::format("PCRE2 error {}", code);
  return reinterpret_cast<const char*>(buffer.data());
}

Error match_error(int rc) {
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
      rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    return {ErrorKind::Limit, engine_message(rc)};
  }
  // The codes are negative and count downwards, so ERR1 is the upper end of the range and ERR21
  // the lower.
  if ((rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) || rc == PCRE2_ERROR_BADUTFOFFSET) {
    return {ErrorKind::BadUtf8, engine_message(rc)};
  }
  return {ErrorKind::Internal, engine_message(rc)};
}

// One search; returns PCRE2's result code. A JIT run that outgrows its stack
// is repeated by the interpreter, which is bounded by the depth and heap limits.
int run(const Code& code, std::string_view text, std::size_t start, std::uint32_t options, pcre2_match_data* data) {
  auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  int rc = pcre2_match(code.code, subject, text.size(), start, options, data, code.context);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    // Adds to the caller's options instead of replacing them, so a skipped UTF-8 check stays
    // skipped.
    rc = pcre2_match(code.code, subject, text.size(), start, options | PCRE2_NO_JIT, data, code.context);
  }
  return rc;
}

// The vector holds pairs of start and end, pair 0 for the whole match. `count` may be at most the
// pattern's group count plus one. A group that took no part is left empty, which differs from a
// group that matched an empty string, where start equals end.
std::vector<std::optional<Match>> groups_of(pcre2_match_data* data, std::size_t count) {
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  std::vector<std::optional<Match>> groups(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (ov[2 * i] != PCRE2_UNSET) groups[i] = Match{ov[2 * i], ov[2 * i + 1]};
  }
  return groups;
}

std::optional<std::size_t> group_number(const Code& code, std::string_view name) {
  // PCRE2 wants a terminated name, which a string_view does not promise.
  const std::string z(name);
  const int n = pcre2_substring_number_from_name(code.code, reinterpret_cast<PCRE2_SPTR>(z.c_str()));
  if (n < 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

// Skips the continuation bytes, so that the result is the start of a character or the end of the
// text: from the first byte of a two-byte character at 4 it goes to 6.
std::size_t next_char(std::string_view text, std::size_t pos) {
  ++pos;
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

// A replacement template split into literal text and group references.
struct Piece {
  std::string literal;
  bool is_group = false;
  std::optional<std::size_t> group;  // none: a group that does not exist, which inserts nothing
};

// References are written ${1} or ${name}; "a${1}b" gives a literal, group 1 and a literal. A
// dollar sign without a brace, an unclosed ${ and an empty ${} stay literal text. There is no
// escape for a reference: $${1} is a dollar sign followed by group 1.
std::vector<Piece> parse_template(std::string_view tmpl, const Regex& regex) {
  std::vector<Piece> pieces;
  std::string literal;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    std::size_t close = std::string_view::npos;
    if (tmpl[i] == '$' && i + 1 < tmpl.size() && tmpl[i + 1] == '{') close = tmpl.find('}', i + 2);
    if (close == std::string_view::npos || close == i + 2) {
      literal += tmpl[i++];
      continue;
    }
    const std::string_view ref = tmpl.substr(i + 2, close - i - 2);
    if (!literal.empty()) pieces.push_back({std::move(literal), false, std::nullopt});
    // A moved-from string has no definite content, so it is cleared before it is filled again.
    literal.clear();
    std::optional<std::size_t> group;
    // A reference made of digits is taken as a number, with ${0} for the whole match; anything
    // else is looked up as a name.
    if (ref.find_first_not_of("0123456789") == std::string_view::npos) {
      std::size_t n = 0;
      for (char c : ref) n = n * 10 + static_cast<std::size_t>(c - '0');
      // A long run of digits may have wrapped `n`, so the length is tested as well; nine digits
      // cannot overflow.
      if (ref.size() <= 9 && n <= regex.capture_count()) group = n;
    } else {
      group = regex.group_index(ref);
    }
    pieces.push_back({{}, true, group});
    i = close + 1;
  }
  if (!literal.empty()) pieces.push_back({std::move(literal), false, std::nullopt});
  return pieces;
}

}  // namespace

// A number out of range and a group that did not take part give the same empty result.
std::optional<Match> Captures::get(std::size_t group) const {
  return group < groups_.size() ? groups_[group] : std::nullopt;
}

std::optional<Match> Captures::name(std::string_view group_name) const {
  const auto n = group_number(*code_, group_name);
  return n ? get(*n) : std::nullopt;
}

Result<Regex> Regex::compile(std::string_view pattern, const CompileOptions& options) {
  // \C matches a single byte and could leave a match boundary inside a character, so it is
  // forbidden. UCP makes classes such as \d and \w follow Unicode properties.
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;
  if (options.case_insensitive) flags |= PCRE2_CASELESS;
  if (options.multi_line) flags |= PCRE2_MULTILINE;
  if (options.dot_all) flags |= PCRE2_DOTALL;
  if (options.extended) flags |= PCRE2_EXTENDED;
  if (options.dollar_end_only) flags |= PCRE2_DOLLAR_ENDONLY;

  int error = 0;
  PCRE2_SIZE offset = 0;
  auto code = std::make_shared<Code>();
  code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error, &offset,
                             nullptr);
  if (code->code == nullptr) {
    return std::unexpected(Error{ErrorKind::Compile, fmt::format("{} at offset {}", engine_message(error), offset),
                                 offset});
  }
  // Without JIT support the interpreter runs; both give the same answers.
  pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE);
  code->context = pcre2_match_context_create(nullptr);
  if (code->context == nullptr) return std::unexpected(Error{ErrorKind::Internal, "out of memory"});
  // These bound the work of a search; when one is exceeded the search fails with ErrorKind::Limit
  // instead of running on. The heap limit is in KiB.
  pcre2_set_match_limit(code->context, options.match_limit);
  pcre2_set_depth_limit(code->context, options.depth_limit);
  pcre2_set_heap_limit(code->context, options.heap_limit_kib);
  return Regex(std::move(code));
}

std::string Regex::escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (char ch : literal) {
    const auto c = static_cast<unsigned char>(ch);
    // Letters and digits must stay bare, since a backslash would give them a meaning: d would turn
    // into \d. Punctuation and the space can take one, so a.b becomes a\.b. The escaped space also
    // survives the extended option, which ignores bare ones.
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum || c >= 0x80) {
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      // A newline becomes \x{a}.
      out += fmt::format("\\x{{{:x}}}", c);
    } else {
      out += '\\';
      out += ch;
    }
  }
  return out;
}

// Does not count group 0, which is why the callers add 1 to size a full set of groups.
std::size_t Regex::capture_count() const {
  std::uint32_t count = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  return count;
}

std::optional<std::size_t> Regex::group_index(std::string_view group_name) const {
  return group_number(*code_, group_name);
}

// The engine gets the whole text and a start offset, so lookbehind and \b can see what precedes
// `start`. An offset beyond the text gives an internal error, one inside a character a BadUtf8
// error. No match is a success with an empty optional.
Result<std::optional<Match>> Regex::find_at(std::string_view text, std::size_t start) const {
  MatchData data(pcre2_match_data_create_from_pattern(code_->code, nullptr));
  if (!data) return std::unexpected(Error{ErrorKind::Internal, "out of memory"});
  const int rc = run(*code_, text, start, 0, data.get());
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) return std::unexpected(match_error(rc));
  return groups_of(data.get(), 1).front();
}

Result<std::optional<Captures>> Regex::captures_at(std::string_view text, std::size_t start) const {
  MatchData data(pcre2_match_data_create_from_pattern(code_->code, nullptr));
  if (!data) return std::unexpected(Error{ErrorKind::Internal, "out of memory"});
  const int rc = run(*code_, text, start, 0, data.get());
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) return std::unexpected(match_error(rc));
  // The captures keep a share of the code, so lookups by name go on working after the Regex is
  // gone.
  return Captures(code_, groups_of(data.get(), capture_count() + 1));
}

// Calls `on_match` for successive matches that do not overlap. An empty match right where the last
// one ended is dropped and the search moves on one character, or the loop would stand still. For
// a* on "baac" the matches are 0..0, 1..3 and 4..4; the empty one at 3 is dropped.
template <class F>
Result<void> Regex::each_match(std::string_view text, F&& on_match) const {
  MatchData data(pcre2_match_data_create_from_pattern(code_->code, nullptr));
  if (!data) return std::unexpected(Error{ErrorKind::Internal, "out of memory"});
  std::uint32_t options = 0;  // the text is checked for UTF-8 once, on the first search
  std::size_t pos = 0;
  std::optional<std::size_t> last_end;
  while (pos <= text.size()) {
    const int rc = run(*code_, text, pos, options, data.get());
    // Later searches may skip the check because the text does not change and `pos` stays on
    // character boundaries: it is a match's end or comes from next_char().
    options = PCRE2_NO_UTF_CHECK;
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return std::unexpected(match_error(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    const std::size_t start = ov[0];
    const std::size_t end = ov[1];
    if (start == end && last_end == start) {
      // At the end there is no character left to step over.
      if (start >= text.size()) break;
      pos = next_char(text, start);
      continue;
    }
    on_match(data.get());
    last_end = end;
    pos = end;
  }
  return {};
}

// A failure part way through drops the matches found so far and returns the error alone.
Result<std::vector<Match>> Regex::find_all(std::string_view text) const {
  std::vector<Match> matches;
  auto done = each_match(text, [&](pcre2_match_data* data) { matches.push_back(*groups_of(data, 1).front()); });
  if (!done) return std::unexpected(done.error());
  return matches;
}

Result<std::vector<Captures>> Regex::captures_all(std::string_view text) const {
  std::vector<Captures> all;
  const std::size_t count = capture_count() + 1;
  auto done = each_match(text, [&](pcre2_match_data* data) { all.push_back(Captures(code_, groups_of(data, count))); });
  if (!done) return std::unexpected(done.error());
  return all;
}

// The template is split once and then filled in for each match. With (\d+)-(\d+) and ${2}/${1},
// the text 2024-05 becomes 05/2024. Inserted text is not searched again, as the search runs over
// `text` and not over `out`.
Result<std::string> Regex::replace_all(std::string_view text, std::string_view replacement) const {
  const std::vector<Piece> pieces = parse_template(replacement, *this);
  const std::size_t count = capture_count() + 1;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  auto done = each_match(text, [&](pcre2_match_data* data) {
    const auto groups = groups_of(data, count);
    // Copies the text between the previous match and this one; `copied` is the end of the last
    // match replaced.
    out.append(text.substr(copied, groups[0]->start - copied));
    for (const Piece& piece : pieces) {
      if (!piece.is_group) {
        out += piece.literal;
      } else if (piece.group && groups[*piece.group]) {
        out.append(groups[*piece.group]->in(text));
      }
    }
    copied = groups[0]->end;
  });
  if (!done) return std::unexpected(done.error());
  // The rest after the last match, or the whole text when nothing matched.
  out.append(text.substr(copied));
  return out;
}

}  // namespace qel_base::regex
