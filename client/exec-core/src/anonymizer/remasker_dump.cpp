// The lines of a hex dump read as the one run of bytes they print: a dump
// cuts its bytes into lines of 16, so a secret split over two lines stands
// whole in neither line's digits nor in its text column.
#include <qel_base/hex.hpp>

#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::remasker {

namespace {
namespace dump_lines {

// How a line prints its bytes.
enum class Layout : unsigned char {
  Canonical,  // hexdump -C: "00000000  4c 4f 47 …  |LOG…|"
  Xxd,        // xxd: "00000000: 4c4f 4749 …  LOG…"
  Words,      // od -x, plain hexdump: "0000000 4f4c 4947 …", 16-bit words in the machine's (little-endian) order
};

// One parsed line: its bytes and where each one is printed.
struct Line {
  Layout layout = Layout::Canonical;
  std::vector<unsigned char> bytes;
  std::vector<DumpByte> places;
};

bool is_hex(char c) { return qel_base::hex::digit_value(c) >= 0; }
bool is_printed(char c) { return c >= 0x20 && c <= 0x7E; }

unsigned char byte_of(std::string_view line, std::size_t at) {
  return static_cast<unsigned char>(qel_base::hex::digit_value(line[at]) * 16 + qel_base::hex::digit_value(line[at + 1]));
}

std::size_t hex_run_end(std::string_view line, std::size_t at) {
  while (at < line.size() && is_hex(line[at])) ++at;
  return at;
}

// The offset every layout starts with: six hex (or octal) digits at least.
std::optional<std::size_t> offset_end(std::string_view line) {
  const std::size_t end = hex_run_end(line, 0);
  if (end < 6) return std::nullopt;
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
  while (at < line.size() && line[at] == ' ') ++at;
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
  if (text < at + 1) return std::nullopt;
  for (std::size_t k = at; k < text; ++k) {
    if (line[k] != ' ') return std::nullopt;
  }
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
  while (at < line.size() && line[at] == ' ') ++at;
  if (out.bytes.empty() || at != line.size()) return std::nullopt;
  return out;
}

std::optional<Line> parse(std::string_view line) {
  const auto offset = offset_end(line);
  if (!offset) return std::nullopt;
  if (auto c = canonical(line, *offset)) return c;
  if (auto x = xxd(line, *offset)) return x;
  return words(line, *offset);
}

// Whether a line may be a dump's, told by its first bytes before it is parsed.
bool may_be_dump_line(std::string_view line) {
  return line.size() >= 11 && offset_end(line.substr(0, 6)).has_value();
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

}  // namespace dump_lines
}  // namespace

std::vector<HexDump> hex_dumps(std::string_view text) {
  std::vector<HexDump> dumps;
  std::optional<dump_lines::Layout> open;  // the layout of the dump the last line went on
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::optional<dump_lines::Line> parsed;
    if (dump_lines::may_be_dump_line(line)) parsed = dump_lines::parse(line);
    if (!parsed) {
      open.reset();
    } else {
      if (open != parsed->layout) dumps.emplace_back();
      open = parsed->layout;
      dump_lines::append(dumps.back(), *parsed, start);
    }
    start = end + 1;
  }
  return dumps;
}

}  // namespace qel_exec_core::anonymizer::remasker
