// Base64 that a tool wraps into lines ("base64", "openssl base64", PEM and
// MIME bodies) read as the one run of characters it is: a secret's base64
// split by a line break stands whole in neither line. Each line's base64 is
// what it ends in, a prefix a program logs before it kept as written.
#include <algorithm>
#include <optional>
#include <utility>

#include "qel_exec_core/anonymizer/remasker.hpp"
#include "remasker_lines.hpp"

namespace qel_exec_core::anonymizer::remasker {

namespace {

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '-' || c == '_';
}

// The base64 a line ends in, after whatever prefix stands before it (a
// log's time and level, an indentation, "> "): where it starts, and its
// characters with and without their "=" padding; none when the line ends in
// no base64.
struct Body {
  std::size_t at = 0;
  std::string_view padded;
  std::string_view chars;
};

std::optional<Body> base64_body(std::string_view line) {
  std::string_view chars = line;
  while (chars.ends_with('=') && line.size() - chars.size() < 2) chars.remove_suffix(1);
  std::size_t at = chars.size();
  while (at > 0 && is_base64_char(chars[at - 1])) --at;
  if (at == chars.size()) return std::nullopt;
  return Body{at, line.substr(at), chars.substr(at)};
}

// Tools wrap at 64 or 76 characters; a narrower "line" is mostly a word.
constexpr std::size_t kWidthFloor = 16;

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The six bits a character stands for, in either alphabet.
unsigned sextet(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
  return c == '+' || c == '-' ? 62 : 63;
}

}  // namespace

bool dump_goes_on(std::string_view before, std::string_view line) {
  const std::string text = std::string(before) + "\n" + std::string(line);
  const auto both = [](const HexDump& dump) { return dump.lines == 2; };
  if (std::ranges::any_of(hex_dumps(text), both)) return true;
  // Hex digits are base64 characters too: a line of a hex dump is read as
  // the dump it would open rather than as base64 going on.
  return !is_dump_line(line) && std::ranges::any_of(base64_dumps(text), both);
}

std::string base64_dump_bytes(const HexDump& dump, std::string_view text) {
  std::string bytes;
  bytes.reserve(dump.bytes.size() * 3 / 4);
  unsigned bits = 0;
  unsigned held = 0;
  for (const DumpByte& place : dump.bytes) {
    bits = (bits << 6 | sextet(text[place.hex_start])) & 0xFFFF;
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>(bits >> held & 0xFF);
    }
  }
  return bytes;
}

std::vector<HexDump> base64_dumps(std::string_view text) {
  std::vector<HexDump> dumps;
  std::size_t width = 0;  // of the open run's lines; 0: none open
  // The open run's first line, where its characters start: kept aside until
  // a second line makes it a dump, since most lines that end in a long word
  // are alone.
  std::optional<std::pair<std::size_t, std::string_view>> first;
  const auto add = [&](std::size_t from, std::string_view chars) {
    HexDump& dump = dumps.back();
    for (std::size_t k = 0; k < chars.size(); ++k) {
      dump.hex += lowered(chars[k]);
      dump.bytes.push_back({from + k, from + k + 1, kNoPosition, dump.lines});
    }
    ++dump.lines;
  };
  const auto close = [&] {
    first.reset();
    width = 0;
  };
  for_each_line(text, [&](std::string_view line, std::size_t line_start) {
    const auto body = base64_body(line);
    // Every line but the last is as wide as the first, a multiple of four
    // characters; the last may be shorter and padded.
    const std::size_t size = body ? body->padded.size() : 0;
    const bool goes_on = body && width != 0 && size <= width;
    if (!goes_on) {
      close();
      if (!body || size < kWidthFloor || size % 4 != 0 || body->chars.size() != size) return;
      width = size;
      first = {line_start + body->at, body->chars};
      return;
    }
    if (first) {
      dumps.emplace_back();
      add(first->first, first->second);
      first.reset();
    }
    add(line_start + body->at, body->chars);
    if (size < width) close();
  });
  return dumps;
}

}  // namespace qel_exec_core::anonymizer::remasker
