#include "qel_observability/key_blocks.hpp"

#include <algorithm>
#include <array>
#include <functional>

namespace qel_observability::key_blocks {

namespace {

constexpr std::string_view kPrivateKey = "PRIVATE KEY";
// PuTTY's name, in any letter case.
constexpr std::string_view kPuttyName = "private-lines:";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_capital_or_digit(char c) { return (c >= 'A' && c <= 'Z') || is_digit(c); }
bool is_base64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '+' || c == '/' || c == '=';
}
bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where PuTTY's name stands first at `from` or after.
std::size_t putty_name_at(std::string_view text, std::size_t from) {
  static const std::boyer_moore_horspool_searcher searcher(
      kPuttyName.begin(), kPuttyName.end(), [](char c) { return std::hash<char>()(lower(c)); },
      [](char a, char b) { return lower(a) == lower(b); });
  if (from >= text.size()) return std::string_view::npos;
  const auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), searcher);
  return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || is_blank(line.back()))) line.remove_suffix(1);
  return line;
}

std::size_t dashes_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && text[end] == '-') ++end;
  return end - at;
}

// Longer than any marker's label with its BEGIN: a run of capitals is
// read no further for one, so that a text of them costs no more than once.
constexpr std::size_t kLongestLabel = 64;

struct Marker {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view label;
};

// A marker `word` ("BEGIN", "END") at `from`: four or five dashes, a blank
// or none, the word, a label of capitals, digits and blanks, and as many
// dashes again.
std::optional<Marker> marker_at(std::string_view text, std::size_t from, std::string_view word) {
  if (from > 0 && text[from - 1] == '-') return std::nullopt;
  const std::size_t dashes = dashes_at(text, from);
  if (dashes != 4 && dashes != 5) return std::nullopt;
  std::size_t i = from + dashes;
  if (i < text.size() && text[i] == ' ') ++i;
  if (text.substr(i, word.size()) != word || i + word.size() >= text.size() || text[i + word.size()] != ' ') {
    return std::nullopt;
  }
  i += word.size() + 1;
  const std::size_t label_start = i;
  while (i < text.size() && i - label_start < kLongestLabel && (is_capital_or_digit(text[i]) || text[i] == ' ')) ++i;
  std::string_view label = text.substr(label_start, i - label_start);
  while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
  if (label.empty() || dashes_at(text, i) != dashes) return std::nullopt;
  return Marker{from, i + dashes, label};
}

// The BEGIN marker whose label holds the "PRIVATE KEY" at `at`, beginning
// at `from` or later.
std::optional<Marker> begin_around(std::string_view text, std::size_t at, std::size_t from) {
  std::size_t i = at;
  while (i > from && at - i < kLongestLabel && (is_capital_or_digit(text[i - 1]) || text[i - 1] == ' ')) --i;
  const std::size_t after_dashes = i;
  while (i > from && text[i - 1] == '-') --i;
  if (i == after_dashes) return std::nullopt;
  const auto marker = marker_at(text, i, "BEGIN");
  if (!marker || marker->end < at + kPrivateKey.size()) return std::nullopt;
  return marker;
}

// PuTTY's count after its "Private-Lines:" at `at`, and where its digits end.
struct Count {
  std::size_t lines = 0;
  std::size_t end = 0;
};
std::optional<Count> putty_count(std::string_view text, std::size_t at) {
  std::size_t i = at + kPuttyName.size();
  while (i < text.size() && is_blank(text[i])) ++i;
  const std::size_t digits = i;
  std::size_t lines = 0;
  for (; i < text.size() && is_digit(text[i]) && i - digits < 6; ++i) lines = lines * 10 + static_cast<std::size_t>(text[i] - '0');
  if (lines == 0 || (i < text.size() && is_digit(text[i]))) return std::nullopt;
  return Count{lines, i};
}

// Where an END marker in a line ends.
std::optional<std::size_t> end_marker_end(std::string_view line) {
  for (std::size_t at = line.find("END "); at != std::string_view::npos; at = line.find("END ", at + 1)) {
    std::size_t i = at;
    if (i > 0 && line[i - 1] == ' ') --i;
    const std::size_t after_dashes = i;
    while (i > 0 && line[i - 1] == '-') --i;
    if (i == after_dashes) continue;
    if (const auto marker = marker_at(line, i, "END")) return marker->end;
  }
  return std::nullopt;
}

// The headers an armoured block names after its marker (RFC 1421's,
// RFC 4716's, OpenPGP's), and RFC 4716's own "x-" ones.
constexpr std::array<std::string_view, 7> kHeaders = {"proc-type", "dek-info", "comment", "subject",
                                                      "version",   "hash",     "charset"};

bool is_header(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 64) return false;
  if (colon + 1 < line.size() && !is_blank(line[colon + 1])) return false;
  std::string name(line.substr(0, colon));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name.starts_with("x-") || std::ranges::find(kHeaders, name) != kHeaders.end();
}

std::size_t base64_run(std::string_view text) {
  std::size_t run = 0;
  while (run < text.size() && is_base64(text[run])) ++run;
  return run;
}

// How much of a line is the opening line's prefix, its digits aside (a
// log's time): none where the line begins otherwise.
std::size_t prefix_length(std::string_view line, std::string_view prefix) {
  const auto same = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (line[i] != prefix[i] && !(is_digit(line[i]) && is_digit(prefix[i]))) return false;
    }
    return true;
  };
  if (prefix.empty()) return 0;
  if (line.size() >= prefix.size() && same(prefix.size())) return prefix.size();
  // A blank line after the prefix has lost the prefix's own last blanks.
  const std::size_t bare = without_line_end(prefix).size();
  return line.size() == bare && same(bare) ? bare : 0;
}

}  // namespace

std::optional<Opening> opening_at(std::string_view line) {
  line = without_line_end(line);
  if (line.ends_with('-')) {
    const std::size_t at = line.rfind(kPrivateKey);
    if (at == std::string_view::npos) return std::nullopt;
    const auto marker = begin_around(line, at, 0);
    if (!marker || marker->end != line.size()) return std::nullopt;
    return Opening{marker->start, 0};
  }
  std::size_t at = putty_name_at(line, 0);
  if (at == std::string_view::npos) return std::nullopt;
  for (std::size_t later = at; later != std::string_view::npos; later = putty_name_at(line, later + 1)) at = later;
  const auto count = putty_count(line, at);
  if (!count || count->end != line.size()) return std::nullopt;
  return Opening{at, count->lines};
}

bool is_blank_line(std::string_view line, std::string_view prefix) {
  line = without_line_end(line);
  return line.size() == prefix_length(line, prefix);
}

void PrivateKeyBlock::open(std::string_view prefix, const Opening& opening) {
  kind_ = opening.putty_lines > 0 ? Kind::Putty : Kind::Marked;
  lines_left_ = opening.putty_lines;
  in_headers_ = kind_ == Kind::Marked;
  continued_ = false;
  width_ = 0;
  body_over_ = false;
  pending_ = 0;
  prefix_ = prefix;
}

KeyLine PrivateKeyBlock::read(std::string_view line) {
  const bool was_open = is_open();
  left_behind_ = 0;
  if (was_open) {
    const KeyLine inside = read_inside(line);
    if (inside != KeyLine::Breaks) return inside;
    left_behind_ = pending_;
  }
  // The line that broke a block may open the next one.
  if (const auto opening = opening_at(line)) {
    open(line.substr(0, opening->at), *opening);
    return KeyLine::Opens;
  }
  return was_open ? KeyLine::Breaks : KeyLine::Outside;
}

KeyLine PrivateKeyBlock::read_inside(std::string_view whole) {
  const std::string_view line = without_line_end(whole);
  const std::size_t skip = prefix_length(line, prefix_);
  const std::string_view rest = line.substr(skip);
  if (continued_) {
    continued_ = rest.ends_with('\\');
    pending_ = 0;
    return KeyLine::Inside;
  }
  if (kind_ == Kind::Marked) {
    if (const auto end = end_marker_end(rest)) {
      kind_ = Kind::None;
      closed_at_ = skip + *end;
      return KeyLine::Closes;
    }
    if (in_headers_ && is_header(rest)) {
      continued_ = rest.ends_with('\\');
      pending_ = 0;
      return KeyLine::Inside;
    }
  }
  // A blank line is the block's where a line of its body or its END follows.
  if (rest.empty()) {
    ++pending_;
    return KeyLine::Inside;
  }
  const std::size_t run = base64_run(rest);
  if (run > 0 && run == rest.size()) return read_body_line(rest, line.size());
  // A key's last line where a string that holds the block ends (a quote or
  // an escape right after its base64): the rest is the text's own.
  if (run > 0 && std::string_view("\"'\\").find(rest[run]) != std::string_view::npos) {
    kind_ = Kind::None;
    closed_at_ = skip + run;
    return KeyLine::Closes;
  }
  kind_ = Kind::None;
  return KeyLine::Breaks;
}

KeyLine PrivateKeyBlock::read_body_line(std::string_view body, std::size_t line_end) {
  const std::size_t run = body.size();
  in_headers_ = false;
  if (kind_ == Kind::Putty) {
    pending_ = 0;
    if (--lines_left_ > 0) return KeyLine::Inside;
    kind_ = Kind::None;
    closed_at_ = line_end;
    return KeyLine::Closes;
  }
  if (width_ == 0) width_ = run;
  // A line of the body's width, or the shorter last line right after one
  // (and OpenPGP's checksum, "=" and four characters, after that), is the
  // block's; past them, only its END makes a line its own.
  const bool checksum = body_over_ && pending_ == 0 && run == 5 && body.front() == '=';
  if (checksum || (!body_over_ && (run == width_ || (run < width_ && pending_ == 0)))) {
    body_over_ = run != width_;
    pending_ = 0;
  } else {
    body_over_ = true;
    ++pending_;
  }
  return KeyLine::Inside;
}

namespace {

// How the lines after a marker's line are cut: at a line break, or at the
// escaped one that follows the marker in a string (backslashes and "n", or
// "r" and "n" so escaped); none where the marker's line goes on.
struct Cut {
  std::string_view separator;
  std::size_t first = 0;  // where the first line after the marker's begins
};

std::optional<Cut> cut_after(std::string_view text, std::size_t end) {
  std::size_t i = end;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (text.substr(i, 2) == "\r\n") return Cut{"\n", i + 2};
  if (i < text.size() && text[i] == '\n') return Cut{"\n", i + 1};
  std::size_t letter = i;
  while (letter < text.size() && text[letter] == '\\') ++letter;
  const std::size_t escapes = letter - i;
  if (escapes == 0 || letter >= text.size()) return std::nullopt;
  if (text[letter] == 'n') return Cut{text.substr(i, escapes + 1), letter + 1};
  const std::string_view newline = text.substr(i + escapes + 1, escapes + 1);
  if (text[letter] == 'r' && newline.size() == escapes + 1 && newline.back() == 'n' &&
      newline.find_first_not_of('\\') == escapes) {
    return Cut{text.substr(i, 2 * escapes + 2), letter + escapes + 2};
  }
  return std::nullopt;
}

// The block a marker ending at `marker_end` opens, its opening line
// beginning at `line_start`: from its first line after the marker to its
// end, none where no line of a key follows.
std::optional<Block> block_after(std::string_view text, std::size_t line_start, const Opening& opening,
                                 std::size_t marker_end) {
  const auto cut = cut_after(text, marker_end);
  if (!cut) return std::nullopt;
  PrivateKeyBlock block;
  block.open(text.substr(line_start, opening.at - line_start), opening);
  std::optional<std::size_t> end;
  for (std::size_t from = cut->first;;) {
    const std::size_t stop = std::min(text.find(cut->separator, from), text.size());
    const std::string_view line = text.substr(from, stop - from);
    switch (block.read(line)) {
      case KeyLine::Closes: return Block{cut->first, from + block.closed_at()};
      case KeyLine::Inside:
        if (block.pending() == 0) end = from + without_line_end(line).size();
        break;
      default: return end ? std::optional(Block{cut->first, *end}) : std::nullopt;
    }
    if (stop == text.size()) break;
    from = stop + cut->separator.size();
  }
  return end ? std::optional(Block{cut->first, *end}) : std::nullopt;
}

std::size_t line_start_of(std::string_view text, std::size_t at, std::size_t from) {
  const std::size_t newline = text.rfind('\n', at);
  return newline == std::string_view::npos ? from : std::max(newline + 1, from);
}

}  // namespace

std::vector<Block> find_blocks(std::string_view text) {
  std::vector<Block> blocks;
  std::size_t marked = text.find(kPrivateKey);
  std::size_t putty = putty_name_at(text, 0);
  std::size_t from = 0;
  while (std::min(marked, putty) != std::string_view::npos) {
    const std::size_t at = std::min(marked, putty);
    const std::size_t line_start = line_start_of(text, at, from);
    std::optional<Block> block;
    if (at == marked) {
      if (const auto marker = begin_around(text, at, line_start)) {
        block = block_after(text, line_start, Opening{marker->start, 0}, marker->end);
        if (block) block->start = marker->start;
      }
      marked = text.find(kPrivateKey, at + 1);
    } else {
      if (const auto count = putty_count(text, at)) block = block_after(text, line_start, Opening{at, count->lines}, count->end);
      putty = putty_name_at(text, at + 1);
    }
    if (!block) continue;
    blocks.push_back(*block);
    from = block->end;
    if (marked < from) marked = text.find(kPrivateKey, from);
    if (putty < from) putty = putty_name_at(text, from);
  }
  return blocks;
}

}  // namespace qel_observability::key_blocks
