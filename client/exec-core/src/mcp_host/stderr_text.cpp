#include "qel_exec_core/mcp_host/stderr_text.hpp"

#include <array>
#include <ranges>
#include <utility>

#include "qel_base/unicode.hpp"

namespace qel_exec_core::mcp_host {

namespace unicode = qel_base::unicode;
using qel_observability::Level;

Level stderr_line_level(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Level::Warn;
  const std::string_view word = line.substr(0, colon);
  static constexpr std::array<std::pair<std::string_view, Level>, 5> levels{{
      {"DEBUG", Level::Debug},
      {"INFO", Level::Info},
      {"WARNING", Level::Warn},
      {"ERROR", Level::Error},
      {"CRITICAL", Level::Error},
  }};
  for (const auto& [name, level] : levels) {
    if (word == name) return level;
  }
  return Level::Warn;
}

std::string cut_at_word_boundary(std::string text, std::size_t max) {
  std::size_t offset = 0;
  std::size_t last_space_end = 0;  // just past the last whitespace within the first `max`
  for (std::size_t count = 0; offset < text.size(); ++count) {
    const unicode::Decoded c = unicode::decode_at(text, offset);
    if (count == max) {
      if (unicode::is_white_space(c.code_point)) text.resize(offset);
      else text.resize(last_space_end);
      return text;
    }
    offset += c.length;
    if (unicode::is_white_space(c.code_point)) last_space_end = offset;
  }
  return text;
}

namespace {

bool is_module_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

std::optional<std::string> module_in(std::string_view line) {
  static constexpr std::string_view marker = "No module named";
  const std::size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = unicode::trim(line.substr(at + marker.size()));
  while (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) rest.remove_prefix(1);
  std::size_t length = 0;
  while (length < rest.size() && is_module_char(rest[length])) ++length;
  if (length == 0) return std::nullopt;
  return std::string(rest.substr(0, length));
}

}  // namespace

std::optional<std::string> stderr_missing_module(const std::deque<std::string>& lines) {
  for (const std::string& line : std::views::reverse(lines)) {
    if (auto module = module_in(line)) return module;
  }
  return std::nullopt;
}

std::string lossy_utf8(std::string_view bytes) {
  if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t offset = 0; offset < bytes.size();) {
    const unicode::Decoded c = unicode::decode_at(bytes, offset);
    if (c.valid) out.append(bytes.substr(offset, c.length));
    else unicode::append_utf8(out, unicode::kReplacement);
    offset += c.length;
  }
  return out;
}

}  // namespace qel_exec_core::mcp_host
