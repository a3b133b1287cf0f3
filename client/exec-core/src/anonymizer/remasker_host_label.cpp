#include "remasker_host_label.hpp"

#include "host_files.hpp"
#include "host_programs.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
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
// "<name>host" (lower case); "Data Source" is the one of two words.
constexpr std::array<std::string_view, 19> kHostKeys = {
    "host",         "hostname",  "host_name", "server",     "servername", "server_name",  "srvr",
    "datasource",   "computer",  "компьютер", "address",    "agent-host", "cluster_host", "db_host",
    "db_server",    "pghost",    "computername", "targetname", "proxyjump",
};

// Endings that make a longer name a host's ("REDIS_HOST", "ssh-host").
constexpr std::array<std::string_view, 6> kHostKeyEndings = {"_host", "-host", "_hostname", "-hostname", "_server",
                                                             "-server"};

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
// of an option before it ("--host"), or an ending of `kHostKeyEndings`. A
// one-letter option ("-h") names nothing: whether its value is a host is
// its program's to say (`after_host_option`).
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

// The key a text before "=" or ":" ends in names a host: "host", "Srvr",
// "Data Source" (a "source" of anything else is none).
bool host_key_before(std::string_view text) {
  const std::string_view key = trailing_key(text);
  const std::string lowered = unicode::to_lower(key);
  if (lowered == "source") {
    std::string_view rest = text.substr(0, text.size() - key.size());
    drop_blanks(rest);
    return rest.size() < text.size() - key.size() && ends_in_lower(rest, "data") &&
           trailing_key(rest).size() == 4;
  }
  // ssh's "-oProxyJump=": the key glued to its -o, as getopt reads it.
  if (lowered.starts_with("-o") && lowered.size() > 2 && lowered[2] != '-' &&
      token_starts(text.substr(0, text.size() - key.size())) && is_host_key(lowered.substr(2))) {
    return true;
  }
  return is_host_key(lowered);
}

// A list's key names hosts: a host key, or one in the plural ("hosts",
// "servers").
bool host_list_key_before(std::string_view text) {
  if (host_key_before(text)) return true;
  if (!text.ends_with('s') && !text.ends_with('S')) return false;
  return host_key_before(text.substr(0, text.size() - 1));
}

// "<host>", "<Server>" just before the value.
bool after_host_element(std::string_view before) {
  if (!before.ends_with('>')) return false;
  const std::size_t open = before.rfind('<');
  if (open == std::string_view::npos) return false;
  const std::string_view name = before.substr(open + 1, before.size() - open - 2);
  return !name.empty() && trailing_key(name).size() == name.size() && is_host_key(unicode::to_lower(name));
}

// "=" or ":" and a name `names` takes before the value, blanks and quotes
// around them.
bool after_key(std::string_view before, bool (*names)(std::string_view)) {
  drop_blanks(before);
  if (before.empty() || (before.back() != '=' && before.back() != ':')) return false;
  before.remove_suffix(1);
  drop_blanks(before);
  drop_quote(before);
  return names(before);
}

// "host=", "Srvr=\"", "Server=tcp:", "host   : ", "\"server\": \"",
// "Data Source=" before the value.
bool after_host_key(std::string_view before) {
  if (ends_in_lower(before, "tcp:")) before.remove_suffix(4);
  drop_quote(before);
  return after_key(before, host_key_before);
}

// "--hostname sql", "-ComputerName sql": an option of more than one letter
// named as a host key, then blanks.
bool after_named_host_option(std::string_view before) {
  drop_quote(before);
  if (before.empty() || !is_blank(before.back())) return false;
  drop_blanks(before);
  const std::string_view option = trailing_key(before);
  if (!option.starts_with('-') || option.size() < 3) return false;
  return token_starts(before.substr(0, before.size() - option.size())) && is_host_key(unicode::to_lower(option));
}

// How far back a list's opening is looked for.
constexpr std::size_t kListReach = 1024;

// An item of a bracketed list under a host-named key: "hosts: [a, sql]",
// "\"hosts\": [\"a\", \"sql\"]" (pretty-printed over lines too), "servers=[sql]".
bool in_host_list(std::string_view before) {
  std::size_t at = before.size();
  const std::size_t reach = at > kListReach ? at - kListReach : 0;
  while (at > reach) {
    const char c = before[at - 1];
    if (c == '[') return after_key(before.substr(0, at - 1), host_list_key_before);
    const bool item = is_ascii_letter(c) || is_ascii_digit(c) || is_blank(c) || c == '-' || c == '.' || c == ',' ||
                      c == '"' || c == '\'' || c == '\\' || c == ':' || c == '_' || c == '\n' || c == '\r';
    if (!item) return false;
    --at;
  }
  return false;
}

// An item of a YAML list under a host-named key: "- sql" on its line, the
// lines above it items or blank up to "hosts:" or "servers:".
bool yaml_host_item(std::string_view before) {
  const std::optional<std::string_view> own = line_before(before, before.size());
  if (!own) return false;
  std::string_view line = *own;
  const std::size_t line_start = before.size() - line.size();
  drop_quote(line);
  drop_blanks(line);
  if (!line.ends_with('-') || line.find_first_not_of(" \t") != line.size() - 1) return false;
  if (line.size() == before.size() - line_start) return false;  // "-" glued to the item is no item's mark
  bool heading = false;
  each_line_above(before, before.size(), [&heading](std::string_view previous) {
    const std::size_t first = previous.find_first_not_of(" \t");
    if (first == std::string_view::npos || previous.substr(first).starts_with("- ")) return true;
    heading = host_list_heading(previous.substr(first));
    return false;
  });
  return heading;
}

// A YAML inventory's host: a key on its own line ("    sql:") whose parent
// key is "hosts:".
bool yaml_host_key(std::string_view text, std::size_t from, std::size_t to) {
  const std::optional<std::string_view> indent = line_before(text, from);
  if (!indent || indent->empty() || indent->find_first_not_of(' ') != std::string_view::npos) return false;
  const std::size_t own = indent->size();
  const std::string_view after = line_after(text, to);
  if (!after.starts_with(':') || (after.size() > 1 && !is_blank(after[1]))) return false;
  bool parent = false;
  each_line_above(text, from, [&parent, own](std::string_view line) {
    const std::size_t depth = indent_of(line);
    if (depth == line.size() || line[depth] == '#' || depth >= own) return true;
    parent = host_list_heading(line.substr(depth));
    return false;
  });
  return parent;
}

// Where a comma list ending in `before` starts ("ssh -J a,b," and
// "ProxyJump=a," before the item): the list's first item's start, or the
// end where `before` ends in no list.
std::size_t list_start(std::string_view before) {
  std::size_t at = before.size();
  while (at > 0 && before[at - 1] == ',') {
    std::size_t item = at - 1;
    while (item > 0 && (is_host_name_char(before[item - 1]) || before[item - 1] == '@' || before[item - 1] == ':')) {
      --item;
    }
    if (item == at - 1) break;
    at = item;
  }
  return at;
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

// A port (":1541", ",1433", "[sql]:5432"), scp's ":/path" and rsync's
// "::module" after the host; the 1C command line's "/S sql\buh", which its
// logs write without the program.
bool before_host_follower(std::string_view text, std::size_t from, std::size_t to) {
  const std::string_view after = text.substr(to);
  if (after.size() >= 2 && after[0] == ':' && is_ascii_digit(after[1])) return true;
  if (after.size() >= 2 && after[0] == ',' && is_ascii_digit(after[1])) {
    const std::size_t digits = digits_from(after, 1);
    return digits + 1 == after.size() || !is_ascii_letter(after[digits + 1]);
  }
  if (after.starts_with("]:") && after.size() > 2 && is_ascii_digit(after[2])) {
    return from > 0 && text[from - 1] == '[';
  }
  if (after.starts_with(":/")) return !after.starts_with("://");
  if (after.starts_with("::") && after.size() > 2 && is_ascii_letter(after[2])) {
    return from == 0 || text[from - 1] != ':';
  }
  if (after.size() >= 2 && after[0] == '\\' && is_ascii_letter(after[1])) {
    std::string_view before = text.substr(0, from);
    drop_quote(before);
    drop_blanks(before);
    return (before.ends_with("/S") || before.ends_with("/s")) && before.size() < from &&
           token_starts(before.substr(0, before.size() - 2));
  }
  return false;
}

}  // namespace

bool host_list_heading(std::string_view line) {
  drop_blanks(line);
  if (!line.ends_with(':')) return false;
  line.remove_suffix(1);
  drop_quote(line);
  return host_list_key_before(line) && trailing_key(line).size() == line.size();
}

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
  if (after_host_opener(before) || after_host_element(before) || after_named_host_option(before) ||
      in_host_list(before) || yaml_host_item(before) || host_argument(text, from)) {
    return true;
  }
  // A value's list: its items are hosts where the value is ("-h a,sql",
  // "ProxyJump=a,sql"), an item followed by "=" none.
  const std::size_t listed = list_start(before);
  const bool in_list = listed < from || text.substr(to).starts_with(',');
  if (listed == from || !text.substr(to).starts_with('=')) {
    if (after_host_key(before.substr(0, listed)) || after_host_option(text, listed, in_list)) return true;
  }
  return in_host_file_line(text, from, to) || yaml_host_key(text, from, to);
}

}  // namespace qel_exec_core::anonymizer::remasker
