#include "remasker_host_label.hpp"

#include <algorithm>
#include <array>
#include <qel_base/unicode.hpp>

namespace qel_exec_core::anonymizer::remasker {

namespace {

namespace unicode = qel_base::unicode;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A DNS label: letters, digits and '-' inside.
bool is_dns_label(std::string_view label) {
  if (label.empty() || label.front() == '-' || label.back() == '-') return false;
  return std::ranges::all_of(label, [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-'; });
}

// The names whose value is a host where a log, a connection string or a
// listing writes "name=host" or "name: host" (lower case; "Data Source"
// ends in "source").
constexpr std::array<std::string_view, 16> kHostKeys = {
    "host",       "hostname", "host_name", "server",  "servername", "server_name",  "srvr",    "source",
    "datasource", "computer", "компьютер", "address", "agent-host", "cluster_host", "db_host", "db_server",
};

bool is_key_char(char32_t c) { return unicode::is_alphabetic(c) || unicode::is_numeric(c) || c == '-' || c == '_'; }

void drop_quote(std::string_view& text) {
  if (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
}

void drop_blanks(std::string_view& text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
}

// The name a text before a value ends in, as it stands before "=" or ":".
std::string_view trailing_key(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0) {
    std::size_t lead = start - 1;
    while (lead > 0 && start - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const unicode::Decoded d = unicode::decode_at(text, lead);
    if (lead + d.length != start || !d.valid || !is_key_char(d.code_point)) break;
    start = lead;
  }
  return text.substr(start);
}

bool ends_in_lower(std::string_view text, std::string_view lowered) {
  return text.size() >= lowered.size() && unicode::to_lower(text.substr(text.size() - lowered.size())) == lowered;
}

// "host=", "Srvr=\"", "Server=tcp:", "host   : ", "\"server\": \"" before the value.
bool after_host_key(std::string_view before) {
  if (ends_in_lower(before, "tcp:")) before.remove_suffix(4);
  drop_quote(before);
  drop_blanks(before);
  if (before.empty() || (before.back() != '=' && before.back() != ':')) return false;
  before.remove_suffix(1);
  drop_blanks(before);
  drop_quote(before);
  const std::string key = unicode::to_lower(trailing_key(before));
  return std::ranges::find(kHostKeys, key) != kHostKeys.end();
}

}  // namespace

std::optional<std::string_view> first_label(const RemaskPair& pair) {
  if (!is_host_name_pair(pair)) return std::nullopt;
  std::string_view name = pair.real_value;
  if (name.ends_with('.')) name.remove_suffix(1);
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  for (std::string_view rest = name; !rest.empty();) {
    const std::size_t end = std::min(rest.find('.'), rest.size());
    if (!is_dns_label(rest.substr(0, end))) return std::nullopt;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  const std::string_view label = name.substr(0, dot);
  if (std::ranges::all_of(label, is_ascii_digit)) return std::nullopt;
  return label;
}

Remasker::Border label_border(std::string_view label) {
  const bool everyday = std::ranges::all_of(label, is_ascii_letter);
  return everyday ? Remasker::Border::HostPlace : Remasker::Border::HostName;
}

bool stands_in_host_place(std::string_view text, std::size_t from, std::size_t to) {
  if (!stands_whole(text, from, to)) return false;
  if (from == 0 && to == text.size()) return true;
  const std::string_view after = text.substr(to);
  if (after.size() >= 2 && after[0] == ':' && is_ascii_digit(after[1])) return true;
  if (!after.empty() && (after[0] == '/' || after[0] == '\\')) return true;
  const std::string_view before = text.substr(0, from);
  if (before.ends_with("\\\\") || before.ends_with("//") || before.ends_with('@')) return true;
  return after_host_key(before);
}

}  // namespace qel_exec_core::anonymizer::remasker
