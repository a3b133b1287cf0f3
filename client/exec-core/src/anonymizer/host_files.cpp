#include "host_files.hpp"

#include <algorithm>
#include <cctype>

#include "qel_exec_core/anonymizer/category.hpp"

namespace qel_exec_core::anonymizer::remasker {

// Named apart: the masks' other readers have helpers of the same names.
namespace host_files {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

void drop_blanks(std::string_view& text) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
}

// A line's next word of `accepts`, blanks before it skipped; empty where none.
std::string_view take_word(std::string_view& line, bool (*accepts)(char)) {
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  std::size_t end = 0;
  while (end < line.size() && accepts(line[end])) ++end;
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(end);
  return word;
}

bool is_address_char(char c) { return is_host_name_char(c) || c == ':'; }

bool is_lower_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); }

// An IPv4 address of four numbers, an IPv6 one of two colons or more, or
// the pseudonym an address is already written as where the answer's first
// pass hid it.
bool is_address(std::string_view word) {
  const auto count = [word](char c) { return std::ranges::count(word, c); };
  if (count(':') >= 2) {
    return std::ranges::all_of(word, [](char c) { return c == ':' || c == '.' || std::isxdigit(static_cast<unsigned char>(c)); });
  }
  if (count('.') == 3) return std::ranges::all_of(word, [](char c) { return c == '.' || is_ascii_digit(c); });
  const std::string_view prefix = short_name(MaskCategory::Ip);
  return word.size() == prefix.size() + 9 && word.starts_with(prefix) && word[prefix.size()] == '_' &&
         std::ranges::all_of(word.substr(prefix.size() + 1), is_lower_hex);
}

// A hosts file's line: an address, then the names it is known by
// ("10.0.0.5  sql.corp.local sql"); `line` its address and the names
// before the word.
bool hosts_file_name(std::string_view line) {
  if (!is_address(take_word(line, is_address_char)) || line.empty() || !is_blank(line.front())) return false;
  while (!take_word(line, is_host_name_char).empty()) {
    if (!line.empty() && !is_blank(line.front())) return false;
  }
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool is_known_host_char(char c) { return is_host_name_char(c) || c == '[' || c == ']' || c == ':' || c == '*' || c == '?'; }

// A known_hosts line: an optional marker, the names a key is known for
// separated by commas, then the key's type ("sql,10.0.0.5 ssh-ed25519 AAAA…").
bool known_hosts_names(std::string_view text, std::size_t from, std::size_t to) {
  const std::optional<std::string_view> line = line_before(text, from);
  if (!line) return false;
  std::string_view names = *line;
  if (names.starts_with('@')) {
    const std::size_t blank = names.find_first_of(" \t");
    if (blank == std::string_view::npos) return false;
    names.remove_prefix(blank);
    while (!names.empty() && is_blank(names.front())) names.remove_prefix(1);
  }
  if (!std::ranges::all_of(names, [](char c) { return is_known_host_char(c) || c == ','; })) return false;
  if (!names.empty() && names.back() != ',') return false;
  std::string_view rest = line_after(text, to);
  while (!rest.empty() && (is_known_host_char(rest.front()) || rest.front() == ',')) rest.remove_prefix(1);
  if (rest.empty() || !is_blank(rest.front())) return false;
  const std::string_view type = take_word(rest, [](char c) { return !is_blank(c); });
  return type.starts_with("ssh-") || type.starts_with("ecdsa-sha2-") || type.starts_with("sk-ssh-") ||
         type.starts_with("sk-ecdsa-");
}

bool is_inventory_rest(std::string_view rest) {
  while (!rest.empty()) {
    const std::string_view pair = take_word(rest, [](char c) { return !is_blank(c); });
    if (pair.empty()) break;
    const std::size_t equals = pair.find('=');
    if (equals == 0 || equals == std::string_view::npos) return false;
  }
  return true;
}

// An INI inventory's host line: a host's name first on its line, "key=value"
// pairs after it, under a "[group]" heading; the lines between are hosts,
// blank or comments (`ini_line`).
bool ini_host_line(std::string_view text, std::size_t from, std::size_t to) {
  const std::optional<std::string_view> head = line_before(text, from);
  if (!head || !head->empty() || !is_inventory_rest(line_after(text, to))) return false;
  bool heading = false;
  each_line_above(text, from, [&heading](std::string_view line) {
    const IniLine kind = ini_line(line);
    heading = kind == IniLine::Heading;
    return kind == IniLine::GoesOn;
  });
  return heading;
}

}  // namespace
}  // namespace host_files

// A "[group:vars]" heading holds variables, no hosts.
IniLine ini_line(std::string_view line) {
  using namespace host_files;
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line[first] == '#' || line[first] == ';') return IniLine::GoesOn;
  line.remove_prefix(first);
  drop_blanks(line);
  if (line.starts_with('[')) {
    const bool group = line.ends_with(']') && line.find(':') == std::string_view::npos && line.size() > 2;
    return group ? IniLine::Heading : IniLine::Ends;
  }
  std::string_view rest = line;
  const bool host = !take_word(rest, is_host_name_char).empty() && (rest.empty() || is_blank(rest.front())) &&
                    is_inventory_rest(rest);
  return host ? IniLine::GoesOn : IniLine::Ends;
}

std::size_t indent_of(std::string_view line) { return std::min(line.find_first_not_of(" \t"), line.size()); }

std::optional<std::string_view> line_before(std::string_view text, std::size_t at) {
  const std::size_t reach = at > kLineReach ? at - kLineReach : 0;
  const std::size_t opened = text.substr(reach, at - reach).find_last_of("\r\n");
  if (opened == std::string_view::npos && reach > 0) return std::nullopt;
  const std::size_t start = opened == std::string_view::npos ? 0 : reach + opened + 1;
  return text.substr(start, at - start);
}

std::string_view line_after(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at, kLineReach);
  return rest.substr(0, std::min(rest.find_first_of("\r\n"), rest.size()));
}

bool is_host_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

bool in_host_file_line(std::string_view text, std::size_t from, std::size_t to) {
  const std::optional<std::string_view> line = line_before(text, from);
  return (line && host_files::hosts_file_name(*line)) || host_files::known_hosts_names(text, from, to) ||
         host_files::ini_host_line(text, from, to);
}

}  // namespace qel_exec_core::anonymizer::remasker
