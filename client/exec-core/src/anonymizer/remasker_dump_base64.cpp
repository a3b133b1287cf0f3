// Base64 that a tool wraps into lines ("base64", "openssl base64", PEM and
// MIME bodies) read as the one run of characters it is: a secret's base64
// split by a line break stands whole in neither line.
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "remasker_lines.hpp"

namespace qel_exec_core::anonymizer::remasker {

namespace {

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '-' || c == '_';
}

// The line's characters without its "=" padding; none when it is no line of
// base64.
std::optional<std::string_view> base64_body(std::string_view line) {
  std::string_view body = line;
  while (body.ends_with('=') && line.size() - body.size() < 2) body.remove_suffix(1);
  if (body.empty()) return std::nullopt;
  for (const char c : body) {
    if (!is_base64_char(c)) return std::nullopt;
  }
  return body;
}

// Tools wrap at 64 or 76 characters; a narrower "line" is mostly a word.
constexpr std::size_t kWidthFloor = 16;

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<HexDump> base64_dumps(std::string_view text) {
  std::vector<HexDump> dumps;
  std::size_t width = 0;  // of the open run's lines; 0: none open
  const auto close = [&] {
    if (width != 0 && dumps.back().lines < 2) dumps.pop_back();
    width = 0;
  };
  for_each_line(text, [&](std::string_view line, std::size_t line_start) {
    const auto body = base64_body(line);
    // Every line but the last is as wide as the first, a multiple of four
    // characters; the last may be shorter and padded.
    const bool goes_on = body && width != 0 && line.size() <= width;
    if (!goes_on) {
      close();
      if (!body || line.size() < kWidthFloor || line.size() % 4 != 0 || body->size() != line.size()) return;
      dumps.emplace_back();
      width = line.size();
    }
    HexDump& dump = dumps.back();
    for (std::size_t k = 0; k < body->size(); ++k) {
      dump.hex += lowered((*body)[k]);
      dump.bytes.push_back({line_start + k, line_start + k + 1, kNoPosition, dump.lines});
    }
    ++dump.lines;
    if (line.size() < width) close();
  });
  close();
  return dumps;
}

}  // namespace qel_exec_core::anonymizer::remasker
