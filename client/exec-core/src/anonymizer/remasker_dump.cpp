// The lines of a hex dump read as the one run of bytes they print: a dump
// cuts its bytes into lines, so a secret split over two lines stands whole
// in neither line's digits nor in its text column. A dump is known by its
// body wherever its lines begin: a program that logs a buffer puts its own
// prefix (a time and level, a logger's name, a quote mark, an indentation,
// "> ") before each line, and that prefix is kept as written.
#include <array>
#include <qel_base/hex.hpp>

#include "qel_exec_core/anonymizer/remasker.hpp"
#include "remasker_lines.hpp"

namespace qel_exec_core::anonymizer::remasker {

namespace {
namespace dump_lines {

// How a line prints its bytes.
enum class Layout : unsigned char {
  Canonical,  // hexdump -C: "00000000  4c 4f 47 …  |LOG…|"
  Xxd,        // xxd: "00000000: 4c4f 4749 …  LOG…"
  Words,      // od -x, plain hexdump: "0000000 4f4c 4947 …", 16-bit words in the machine's (little-endian) order
  Tokens,     // od -t x1, with or without offsets and text column: "000000 4c 4f 47 …  >LOG…<", " 4c 4f 47 …"
  Cells,      // od -c: "0000000   L   O   G  \0 200 …", one cell of four characters a byte
  List,       // xxd -i: "  0x4c, 0x4f, 0x47, …"
  Plain,      // xxd -p: "4c4f47494e00…", lines of one width
};

// One parsed line: its bytes and where each one is printed.
struct Line {
  Layout layout = Layout::Canonical;
  std::vector<unsigned char> bytes;
  std::vector<DumpByte> places;
};

constexpr std::array<bool, 256> kHexDigits = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view("0123456789abcdefABCDEF")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool is_hex(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }
bool is_printed(char c) { return c >= 0x20 && c <= 0x7E; }

unsigned char byte_of(std::string_view line, std::size_t at) {
  return static_cast<unsigned char>(qel_base::hex::digit_value(line[at]) * 16 + qel_base::hex::digit_value(line[at + 1]));
}

std::size_t hex_run_end(std::string_view line, std::size_t at) {
  while (at < line.size() && is_hex(line[at])) ++at;
  return at;
}

// The offset the layouts that print one start with: six to nine hex (or
// octal) digits, as the tools print them for any file of up to 128 MiB; a
// longer run is a number (a phone's eleven digits).
std::optional<std::size_t> offset_end(std::string_view line) {
  const std::size_t end = hex_run_end(line, 0);
  if (end < 6 || end > 9) return std::nullopt;
  return end;
}

void add_byte(Line& out, unsigned char byte, std::size_t hex_start, std::size_t hex_end) {
  out.bytes.push_back(byte);
  out.places.push_back({hex_start, hex_end, kNoPosition});
}

// The text column [from, from + count) of a line, each character its byte's;
// false when it is no such column.
bool take_text_column(std::string_view line, std::size_t from, Line& out) {
  if (from + out.bytes.size() != line.size()) return false;
  for (std::size_t k = 0; k < out.bytes.size(); ++k) {
    if (!is_printed(line[from + k])) return false;
    out.places[k].char_at = from + k;
  }
  return true;
}

std::size_t blanks_end(std::string_view line, std::size_t at) {
  while (at < line.size() && line[at] == ' ') ++at;
  return at;
}

// "  4c 4f 47 49 4e 00 61 64  6d 69 …  |LOGIN.ad…|": bytes of two digits
// with one or two blanks between, padding, then the column between bars.
std::optional<Line> canonical(std::string_view line, std::size_t at) {
  if (!line.substr(at).starts_with("  ") || !line.ends_with('|')) return std::nullopt;
  Line out{Layout::Canonical, {}, {}};
  for (at += 2; at + 1 < line.size() && is_hex(line[at]) && is_hex(line[at + 1]);) {
    add_byte(out, byte_of(line, at), at, at + 2);
    at += 2;
    if (at >= line.size() || line[at] != ' ') return std::nullopt;
    at += line.substr(at, 2) == "  " && at + 2 < line.size() && is_hex(line[at + 2]) ? 2 : 1;
  }
  at = blanks_end(line, at);
  if (out.bytes.empty() || at >= line.size() || line[at] != '|') return std::nullopt;
  if (!take_text_column(line.substr(0, line.size() - 1), at + 1, out)) return std::nullopt;
  return out;
}

// ": 4c4f 4749 4e00 …  LOGIN…": groups of an even number of digits with one
// blank between, padding, then the column, as many characters as bytes.
std::optional<Line> xxd(std::string_view line, std::size_t at) {
  if (!line.substr(at).starts_with(": ")) return std::nullopt;
  Line out{Layout::Xxd, {}, {}};
  at += 2;
  for (;;) {
    const std::size_t end = hex_run_end(line, at);
    if (end == at || (end - at) % 2 != 0 || end >= line.size() || line[end] != ' ') return std::nullopt;
    for (std::size_t k = at; k < end; k += 2) add_byte(out, byte_of(line, k), k, k + 2);
    at = end + 1;
    if (at >= line.size() || !is_hex(line[at])) break;
  }
  const std::size_t text = line.size() - std::min(line.size(), out.bytes.size());
  if (text < at + 1 || blanks_end(line, at) < text) return std::nullopt;
  if (!take_text_column(line, text, out)) return std::nullopt;
  return out;
}

// " 4f4c 4947 004e …": 16-bit words, the first byte the low one; each byte
// is told by its whole word.
std::optional<Line> words(std::string_view line, std::size_t at) {
  Line out{Layout::Words, {}, {}};
  while (at + 5 <= line.size() && line[at] == ' ' && hex_run_end(line, at + 1) == at + 5) {
    const std::size_t word = at + 1;
    add_byte(out, byte_of(line, word + 2), word, word + 4);
    add_byte(out, byte_of(line, word), word, word + 4);
    at += 5;
  }
  if (out.bytes.empty() || blanks_end(line, at) != line.size()) return std::nullopt;
  return out;
}

// " 4c 4f 47 …": bytes of two digits, each after one blank; then padding
// and nothing, or the text column between ">" and "<".
std::optional<Line> tokens(std::string_view line, std::size_t at) {
  Line out{Layout::Tokens, {}, {}};
  while (at + 3 <= line.size() && line[at] == ' ' && hex_run_end(line, at + 1) == at + 3) {
    add_byte(out, byte_of(line, at + 1), at + 1, at + 3);
    at += 3;
  }
  if (out.bytes.empty()) return std::nullopt;
  at = blanks_end(line, at);
  if (at == line.size()) return out;
  if (line[at] != '>' || !line.ends_with('<') || !take_text_column(line.substr(0, line.size() - 1), at + 1, out)) {
    return std::nullopt;
  }
  return out;
}

// The byte one od -c cell shows ("L", "\0", "200"; a blank cell is a
// blank); none when it is no cell.
std::optional<unsigned char> cell_byte(std::string_view shown) {
  if (shown.empty()) return ' ';
  if (shown.size() == 1) return is_printed(shown[0]) ? std::optional<unsigned char>(shown[0]) : std::nullopt;
  if (shown.size() == 2 && shown[0] == '\\') {
    constexpr std::string_view kEscaped = "0abtnvfr";
    constexpr std::array<unsigned char, 8> kBytes = {0, 7, 8, 9, 10, 11, 12, 13};
    const std::size_t k = kEscaped.find(shown[1]);
    return k == std::string_view::npos ? std::nullopt : std::optional<unsigned char>(kBytes[k]);
  }
  if (shown.size() != 3 || shown[0] < '0' || shown[0] > '3') return std::nullopt;
  unsigned value = 0;
  for (const char c : shown) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<unsigned>(c - '0');
  }
  return static_cast<unsigned char>(value);
}

// "   L   O  \0 200 …": cells of four characters, each its byte right-aligned
// after one blank at least; a byte is hidden as its whole cell's text.
std::optional<Line> cells(std::string_view line, std::size_t at) {
  Line out{Layout::Cells, {}, {}};
  for (; at + 4 <= line.size(); at += 4) {
    const std::string_view cell = line.substr(at, 4);
    const std::size_t shown = std::min(cell.find_first_not_of(' '), std::size_t{3});
    if (shown == 0) return std::nullopt;
    const auto byte = cell_byte(cell.substr(shown) == " " ? std::string_view() : cell.substr(shown));
    if (!byte) return std::nullopt;
    add_byte(out, *byte, at + shown, at + 4);
  }
  if (out.bytes.empty() || at != line.size()) return std::nullopt;
  return out;
}

// "  0x4c, 0x4f, …": bytes spelled "0x" and two digits, a comma after each
// but maybe the last.
std::optional<Line> list(std::string_view line) {
  if (!line.starts_with("  0x")) return std::nullopt;
  Line out{Layout::List, {}, {}};
  for (std::size_t at = blanks_end(line, 0); at < line.size();) {
    if (line.substr(at, 2) != "0x" || hex_run_end(line, at + 2) != at + 4) return std::nullopt;
    add_byte(out, byte_of(line, at + 2), at, at + 4);
    at += 4;
    if (at == line.size()) break;
    if (line[at] != ',') return std::nullopt;
    at = blanks_end(line, at + 1);
  }
  return out;
}

// "4c4f47494e00…": an even number of digits and nothing else.
std::optional<Line> plain(std::string_view line) {
  if (line.empty() || line.size() % 2 != 0 || hex_run_end(line, 0) != line.size()) return std::nullopt;
  Line out{Layout::Plain, {}, {}};
  for (std::size_t at = 0; at < line.size(); at += 2) add_byte(out, byte_of(line, at), at, at + 2);
  return out;
}

// The narrowest line that opens a plain dump: shorter runs of digits are
// too common in text.
constexpr std::size_t kPlainWidthFloor = 16;

std::optional<Line> parse(std::string_view line) {
  if (line.starts_with(' ')) {
    if (auto l = list(line)) return l;
    return tokens(line, 0);
  }
  if (hex_run_end(line, 0) == line.size()) return plain(line);
  const auto offset = offset_end(line);
  if (!offset) return std::nullopt;
  if (auto c = canonical(line, *offset)) return c;
  if (auto x = xxd(line, *offset)) return x;
  if (auto w = words(line, *offset)) return w;
  if (auto t = tokens(line, *offset)) return t;
  return cells(line, *offset);
}

// Whether a body may start here, told by its first bytes before it is
// parsed: an offset, or the blank that starts od's lines without one.
bool may_be_dump_line(std::string_view body) {
  if (body.size() < 3) return false;
  if (body.starts_with(' ')) return body[1] == ' ' || is_hex(body[1]);
  return hex_run_end(body.substr(0, 6), 0) == std::min<std::size_t>(body.size(), 6);
}

constexpr std::array<bool, 256> kWordBytes = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return table;
}();

bool is_alnum(char c) { return kWordBytes[static_cast<unsigned char>(c)]; }

// Where a body may begin after a prefix: a digit after a character that
// ends no word (an offset, or xxd -p's digits), the blank before od's first
// byte where it prints no offset, or the two blanks before xxd -i's "0x".
bool may_begin_at(std::string_view line, std::size_t at) {
  if (at == 0) return true;
  if (is_hex(line[at])) return !is_alnum(line[at - 1]);
  if (line[at] != ' ' || at + 1 >= line.size()) return false;
  return is_hex(line[at + 1]) || line.substr(at, 4) == "  0x";
}

// A line's dump body: where it begins and what it prints.
struct Body {
  std::size_t at = 0;
  Line line;
};

// Whether a line may hold the start of a dump's body, told in one pass
// before any place of it is parsed: an offset or xxd -p's digits (six hex
// digits or more that no letter or digit comes before, and a blank, ":" or
// the line's end after), od's first byte without an offset (two digits
// after a blank, and a blank or the line's end after) or xxd -i's "0x".
// Most lines of text hold none; a UUID's or a time's digits are no offset.
bool may_hold_body(std::string_view line) {
  for (std::size_t at = 0; at < line.size();) {
    if (!is_alnum(line[at])) {
      ++at;
      continue;
    }
    // A word: only its leading hex digits may open a body.
    const std::size_t from = at;
    while (at < line.size() && is_hex(line[at])) ++at;
    const std::size_t run = at - from;
    const bool end = at == line.size();
    const bool blank_after = end || line[at] == ' ';
    if (run >= 6 && (blank_after || line[at] == ':')) return true;
    if (run == 2 && blank_after && from > 0 && line[from - 1] == ' ') return true;
    if (run == 1 && !end && line[at] == 'x' && line[from] == '0') return true;
    while (at < line.size() && is_alnum(line[at])) ++at;
  }
  return false;
}

// Bytes od prints without offsets after a prefix, at the least, where they
// open a dump: fewer are the last groups of a number ("8 912 345 67 89").
constexpr std::size_t kTokensAfterPrefix = 4;

// The dump the lines so far are going on: its layout, where its bodies
// begin, and for a plain one its width and whether its last line was as
// wide (a shorter one ends it).
struct Open {
  Layout layout;
  std::size_t at = 0;
  std::size_t width = 0;
  bool full = true;
};

// The first place of the line from which the rest parses as a dump's line;
// with an `open` dump the line may go on, also where no offset or blank
// would start one and od's last bytes however few, and first a plain
// dump's line where its lines' bodies begin (its last "45" after a prefix
// is no od byte, nor is an od line's last "2d" a plain one).
std::optional<Body> body_of(std::string_view line, const std::optional<Open>& open) {
  if (open && open->layout == Layout::Plain && open->at + 2 <= line.size() && may_begin_at(line, open->at)) {
    auto parsed = parse(line.substr(open->at));
    if (parsed && parsed->layout == Layout::Plain) return Body{open->at, std::move(*parsed)};
  }
  const bool goes_on = open.has_value();
  if (!goes_on && !may_hold_body(line)) return std::nullopt;
  for (std::size_t at = 0; at + 2 <= line.size(); ++at) {
    if (!may_begin_at(line, at)) continue;
    const std::string_view body = line.substr(at);
    if (!goes_on && !may_be_dump_line(body)) continue;
    auto parsed = parse(body);
    if (!parsed) continue;
    const bool few_tokens = parsed->layout == Layout::Tokens && body.starts_with(' ') && parsed->bytes.size() < kTokensAfterPrefix;
    if (at > 0 && few_tokens && !goes_on) continue;
    // A plain dump goes on only where its lines' bodies begin: digits that
    // end a line of other words ("md5 5177…") are none of its lines.
    if (goes_on && open->layout == Layout::Plain && parsed->layout == Layout::Plain) continue;
    return Body{at, std::move(*parsed)};
  }
  return std::nullopt;
}

// "*", after a prefix or not: lines as the one before (told from a line of
// bytes whose text column ends in "*" by that line's parse).
bool is_repeat_mark(std::string_view line) {
  return line.ends_with('*') && (line.size() == 1 || (!is_alnum(line[line.size() - 2]) && line[line.size() - 2] != '*'));
}

void append(HexDump& dump, const Line& line, std::size_t line_start) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (std::size_t k = 0; k < line.bytes.size(); ++k) {
    dump.hex += kDigits[line.bytes[k] >> 4];
    dump.hex += kDigits[line.bytes[k] & 0xF];
    DumpByte place = line.places[k];
    place.hex_start += line_start;
    place.hex_end += line_start;
    if (place.char_at != kNoPosition) place.char_at += line_start;
    place.line = dump.lines;
    dump.bytes.push_back(place);
  }
  ++dump.lines;
}

// Whether a parsed line goes on the open dump rather than starting one.
bool continues(const std::optional<Open>& open, const Line& line, std::size_t length) {
  if (!open || open->layout != line.layout) return false;
  return line.layout != Layout::Plain || (open->full && length <= open->width);
}

}  // namespace dump_lines
}  // namespace

std::vector<HexDump> hex_dumps(std::string_view text) {
  using dump_lines::Layout;
  std::vector<HexDump> dumps;
  std::optional<dump_lines::Open> open;
  // A plain dump of one line is a hex run like any other (a bytea value):
  // only lines of one width that follow each other make one.
  const auto close = [&] {
    if (open && open->layout == Layout::Plain && dumps.back().lines < 2) dumps.pop_back();
    open.reset();
  };
  for_each_line(text, [&](std::string_view line, std::size_t line_start) {
    const auto body = dump_lines::body_of(line, open);
    // "*" stands for lines as the one before: the next line's bytes follow
    // those of the last line printed. A line whose text column ends in "*"
    // is a line of bytes.
    if (open && !body && dump_lines::is_repeat_mark(line)) return;
    const std::size_t width = body ? line.size() - body->at : 0;
    if (body && dump_lines::continues(open, body->line, width)) {
      open->full = width == open->width;
    } else {
      close();
      if (!body || (body->line.layout == Layout::Plain && width < dump_lines::kPlainWidthFloor)) return;
      dumps.emplace_back();
      open = dump_lines::Open{body->line.layout, body->at, width, true};
    }
    dump_lines::append(dumps.back(), body->line, line_start + body->at);
  });
  close();
  return dumps;
}

std::optional<std::size_t> dump_body_start(std::string_view line) {
  const auto body = dump_lines::body_of(line, std::nullopt);
  if (!body) return std::nullopt;
  // A plain line is one only when wide and no number: a line of digits
  // alone is a number however long.
  if (body->line.layout != dump_lines::Layout::Plain) return body->at;
  const std::string_view digits = line.substr(body->at);
  if (digits.size() < dump_lines::kPlainWidthFloor || digits.find_first_not_of("0123456789") == std::string_view::npos) {
    return std::nullopt;
  }
  return body->at;
}

bool is_dump_line(std::string_view line) { return dump_body_start(line).has_value(); }

}  // namespace qel_exec_core::anonymizer::remasker
