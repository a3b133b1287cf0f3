#include "remasker_host_label.hpp"

#include <algorithm>
#include <array>
#include <qel_base/unicode.hpp>
#include <string>
#include <vector>

namespace qel_exec_core::anonymizer::remasker {

namespace {

namespace unicode = qel_base::unicode;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A DNS label: letters, digits and '-' inside.
bool is_dns_label(std::string_view label) {
  if (label.empty() || label.front() == '-' || label.back() == '-') return false;
  return std::ranges::all_of(label, [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-'; });
}

// The names whose value is a host where a log, a connection string, a
// listing or an XML element writes "name=host", "name: host" or
// "<name>host" (lower case; "Data Source" ends in "source").
constexpr std::array<std::string_view, 19> kHostKeys = {
    "host",         "hostname",  "host_name", "server",     "servername", "server_name",  "srvr",
    "source",       "datasource", "computer", "компьютер",  "address",    "agent-host",   "cluster_host",
    "db_host",      "db_server", "pghost",    "computername", "targetname",
};

// Endings that make a longer name a host's ("REDIS_HOST", "ssh-host").
constexpr std::array<std::string_view, 6> kHostKeyEndings = {"_host", "-host", "_hostname", "-hostname", "_server",
                                                             "-server"};

// The words and options a host follows with a blank ("psql -h sql",
// "/S sql\buh", "host sql"); a single letter's case counts.
constexpr std::array<std::string_view, 13> kHostOptions = {
    "host", "hostname", "server", "--host", "--hostname", "--server", "-h",
    "-H",   "-S",       "/S",     "/s",     "-computername", "-targetname",
};

bool is_key_char(char32_t c) { return unicode::is_alphabetic(c) || unicode::is_numeric(c) || c == '-' || c == '_'; }

// A quote, and the backslashes that escape it where a JSON text holds the
// line ("{\"host\":\"sql\"}").
void drop_quote(std::string_view& text) {
  if (text.empty() || (text.back() != '"' && text.back() != '\'')) return;
  text.remove_suffix(1);
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
}

void drop_blanks(std::string_view& text) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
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

// Whether a lowered name names a host: one of `kHostKeys`, with the dashes
// of an option before it ("--host") or an ending of `kHostKeyEndings`.
bool is_host_key(std::string_view key) {
  while (!key.empty() && key.front() == '-') key.remove_prefix(1);
  if (std::ranges::find(kHostKeys, key) != kHostKeys.end()) return true;
  return std::ranges::any_of(kHostKeyEndings, [key](std::string_view ending) { return key.ends_with(ending); });
}

// Where a word stands on its own: no letter, digit or path character glued
// before it.
bool token_starts(std::string_view before) {
  if (before.empty()) return true;
  const char c = before.back();
  return is_blank(c) || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '(' || c == '=' || c == ',' ||
         c == ';' || c == '>' || c == '[';
}

// The blank-separated word `before` ends in.
std::string_view trailing_token(std::string_view before) {
  std::size_t start = before.size();
  while (start > 0 && !token_starts(before.substr(0, start))) --start;
  return before.substr(start);
}

// "<host>", "<Server>" just before the value.
bool after_host_element(std::string_view before) {
  if (!before.ends_with('>')) return false;
  const std::size_t open = before.rfind('<');
  if (open == std::string_view::npos) return false;
  const std::string_view name = before.substr(open + 1, before.size() - open - 2);
  return !name.empty() && trailing_key(name).size() == name.size() && is_host_key(unicode::to_lower(name));
}

// "host=", "Srvr=\"", "Server=tcp:", "host   : ", "\"server\": \"", "/v:",
// "--host ", "-h ", "/S " before the value.
bool after_host_key(std::string_view before) {
  if (ends_in_lower(before, "tcp:")) before.remove_suffix(4);
  if (ends_in_lower(before, "/v:")) return token_starts(before.substr(0, before.size() - 3));
  drop_quote(before);
  if (!before.empty() && is_blank(before.back())) {
    drop_blanks(before);
    const std::string_view option = trailing_token(before);
    if (std::ranges::find(kHostOptions, option) != kHostOptions.end()) return true;
    const std::string lowered = unicode::to_lower(option);
    if (option.size() > 2 && std::ranges::find(kHostOptions, lowered) != kHostOptions.end()) return true;
  }
  if (before.empty() || (before.back() != '=' && before.back() != ':')) return false;
  before.remove_suffix(1);
  drop_blanks(before);
  drop_quote(before);
  return is_host_key(unicode::to_lower(trailing_key(before)));
}

// A URL's host ("https://sql/x"), a login's host ("admin@sql"), a UNC
// path's host ("\\sql\share", "//sql/share", "\\\\sql" as JSON writes it).
// A run of backslashes glued to a drive or folder ("C:\\sql") is a path.
bool after_host_opener(std::string_view before) {
  if (before.ends_with("://")) return true;
  if (before.ends_with('@')) return before.size() >= 2 && !is_blank(before[before.size() - 2]);
  if (before.ends_with("//")) return token_starts(before.substr(0, before.size() - 2));
  std::size_t run = 0;
  while (run < before.size() && before[before.size() - 1 - run] == '\\') ++run;
  return (run == 2 || run == 4) && token_starts(before.substr(0, before.size() - run));
}

std::size_t digits_from(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_ascii_digit(text[end])) ++end;
  return end - at;
}

// A port (":1541", ",1433"), scp's ":/path" and rsync's "::module" after the host.
bool before_host_follower(std::string_view text, std::size_t from, std::size_t to) {
  const std::string_view after = text.substr(to);
  if (after.size() >= 2 && after[0] == ':' && is_ascii_digit(after[1])) return true;
  if (after.size() >= 2 && after[0] == ',' && is_ascii_digit(after[1])) {
    const std::size_t digits = digits_from(after, 1);
    return digits + 1 == after.size() || !is_ascii_letter(after[digits + 1]);
  }
  if (after.starts_with(":/")) return !after.starts_with("://");
  if (after.starts_with("::") && after.size() > 2 && is_ascii_letter(after[2])) {
    return from == 0 || text[from - 1] != ':';
  }
  return false;
}

// A program whose first argument is a host, and the letters of its options
// that take a value of any shape; any other option takes a value only of
// digits ("ping -c 1 sql").
struct HostCommand {
  std::string_view name;
  std::string_view any_value;
};

constexpr std::array<HostCommand, 10> kHostCommands = {{
    {"ssh", "bcDEeFIiJLlmOopQRSWwB"},
    {"scp", "cFiJloPS"},
    {"rsync", "e"},
    {"ping", "IMpQS"},
    {"nslookup", ""},
    {"telnet", "lbenX"},
    {"traceroute", "isg"},
    {"tracert", ""},
    {"test-connection", ""},
    {"enter-pssession", ""},
}};

const HostCommand* host_command(std::string_view word) {
  const std::size_t slash = word.find_last_of("/\\");
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  std::string name = unicode::to_lower(word);
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  const auto found = std::ranges::find(kHostCommands, name, &HostCommand::name);
  return found == kHostCommands.end() ? nullptr : &*found;
}

std::vector<std::string_view> blank_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::size_t at = 0; at < text.size();) {
    while (at < text.size() && is_blank(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_blank(text[at])) ++at;
    if (at > start) tokens.push_back(text.substr(start, at - start));
  }
  return tokens;
}

// Whether the tokens after a host command, up to the label, are options
// and their values only, so that the label is the command's first argument.
bool only_options(const HostCommand& command, const std::vector<std::string_view>& tokens, std::size_t first) {
  for (std::size_t i = first; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    if (!token.starts_with('-') || token.size() < 2) return false;
    const bool letter = token.size() == 2 && command.any_value.find(token[1]) != std::string_view::npos;
    // The label itself is the value of an option that takes any ("ssh -l sql").
    if (i + 1 == tokens.size()) return !letter;
    const std::string_view next = tokens[i + 1];
    if (!next.starts_with('-') && (letter || is_ascii_digit(next.front()))) ++i;
  }
  return true;
}

// "ssh sql", "ping -c1 sql", "Test-Connection sql": the first argument of a
// command of `kHostCommands` on the same line and in the same command.
bool argument_of_host_command(std::string_view text, std::size_t from) {
  const std::size_t opened = text.substr(0, from).find_last_of("\n\r;|&(`\"'");
  const std::string_view segment = text.substr(opened == std::string_view::npos ? 0 : opened + 1,
                                               from - (opened == std::string_view::npos ? 0 : opened + 1));
  if (segment.empty() || !is_blank(segment.back())) return false;
  const std::vector<std::string_view> tokens = blank_tokens(segment);
  for (std::size_t i = tokens.size(); i > 0; --i) {
    if (const HostCommand* command = host_command(tokens[i - 1])) return only_options(*command, tokens, i);
  }
  return false;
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

bool stands_in_host_place(std::string_view text, std::size_t from, std::size_t to, Remasker::Place place) {
  if (!stands_whole(text, from, to)) return false;
  if (place == Remasker::Place::HostField && from == 0 && to == text.size()) return true;
  if (before_host_follower(text, from, to)) return true;
  const std::string_view before = text.substr(0, from);
  return after_host_opener(before) || after_host_key(before) || after_host_element(before) ||
         argument_of_host_command(text, from);
}

}  // namespace qel_exec_core::anonymizer::remasker
