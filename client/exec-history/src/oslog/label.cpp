#include "oslog/label.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "qel_base/unicode.hpp"

namespace qel_exec_history::oslog::fold {

namespace unicode = qel_base::unicode;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A program's name as the kernel writes it before its process id.
bool is_name_char(char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }

std::size_t hex_run(std::string_view s, std::size_t at) {
  std::size_t end = at;
  while (end < s.size() && is_hex(s[end])) ++end;
  return end - at;
}

// The length of a GUID at `at` (8-4-4-4-12 hexadecimal digits), or 0.
std::size_t guid_at(std::string_view s, std::size_t at) {
  std::size_t pos = at;
  for (const std::size_t group : {8, 4, 4, 4, 12}) {
    if (pos > at) {
      if (pos >= s.size() || s[pos] != '-') return 0;
      ++pos;
    }
    if (hex_run(s, pos) != group) return 0;
    pos += group;
  }
  return pos - at;
}

// The length of an IPv6 address at `at` ("2001:db8::15", "::1",
// "fe80:0:0:0:0:0:0:1"), or 0. A time ("12:00:00") or a name with colons
// ("std::string") is none: an address has "::" or eight groups, groups of
// up to four hexadecimal digits, and no letter after it.
std::size_t ipv6_at(std::string_view s, std::size_t at) {
  std::size_t end = at;
  while (end < s.size() && (is_hex(s[end]) || s[end] == ':')) ++end;
  if (end < s.size() && is_alnum(s[end])) return 0;
  const std::string_view run = s.substr(at, end - at);
  const auto colons = std::ranges::count(run, ':');
  const bool shortened = run.find("::") != std::string_view::npos;
  if (colons < 2 || colons > 7 || (!shortened && colons != 7) || run.find(":::") != std::string_view::npos) return 0;
  std::size_t digits = 0;
  for (std::size_t pos = 0; pos < run.size(); ++pos) {
    if (run[pos] == ':') continue;
    const std::size_t group = hex_run(run, pos);
    if (group > 4) return 0;
    digits += group;
    pos += group - 1;
  }
  return digits > 0 ? run.size() : 0;
}

// The end of a quoted literal opening at `at`; a doubled quote stays inside.
std::size_t literal_end(std::string_view s, std::size_t at) {
  for (std::size_t pos = at + 1; pos < s.size(); ++pos) {
    if (s[pos] != '\'') continue;
    if (pos + 1 < s.size() && s[pos + 1] == '\'') {
      ++pos;
      continue;
    }
    return pos + 1;
  }
  return s.size();
}

// The length of the path of a parallel query's shared temporary file at
// `at` ("pgsql_tmp4242.0.fileset/i3of4.p1.0"), or 0: its process, set,
// batch and worker numbers are one value.
std::size_t fileset_at(std::string_view s, std::size_t at) {
  constexpr std::string_view kOpener = "pgsql_tmp";
  if (!s.substr(at).starts_with(kOpener) || at + kOpener.size() >= s.size() || !is_digit(s[at + kOpener.size()])) return 0;
  const std::size_t end = std::min(s.find_first_of("\"' \t\r\n,;()", at), s.size());
  return s.substr(at, end - at).find(".fileset/") == std::string_view::npos ? 0 : end - at;
}

// How many bytes at `at` one '#' stands for; 0 when nothing there is masked.
std::size_t masked_run(std::string_view s, std::size_t at, bool literals) {
  const bool word_start = at == 0 || !is_alnum(s[at - 1]);
  if (literals && s[at] == '\'') return literal_end(s, at) - at;
  if (s.substr(at, 2) == "\\x" && hex_run(s, at + 2) > 0) return 2 + hex_run(s, at + 2);
  if (!word_start) return 0;
  if (const std::size_t set = fileset_at(s, at); set > 0) return set;
  if (const std::size_t guid = guid_at(s, at); guid > 0) return guid;
  if (const std::size_t address = ipv6_at(s, at); address > 0) return address;
  if (s[at] == '0' && at + 1 < s.size() && (s[at + 1] == 'x' || s[at + 1] == 'X') && hex_run(s, at + 2) > 0) {
    return 2 + hex_run(s, at + 2);
  }
  std::size_t end = at;
  while (end < s.size() && is_alnum(s[end])) ++end;
  const std::string_view word = s.substr(at, end - at);
  // A key or an address: hexadecimal digits alone, and enough of them that
  // a name made of the letters a to f and a digit or two is not one.
  if (word.size() >= 8 && std::ranges::all_of(word, is_hex) && std::ranges::any_of(word, is_digit)) return word.size();
  if (is_digit(s[at])) {
    std::size_t digits = at;
    while (digits < s.size() && is_digit(s[digits])) ++digits;
    return digits - at;
  }
  return 0;
}

std::string mask_runs(std::string_view line) {
  // PostgreSQL repeats its statement and the row it failed on with the
  // values of each call in quotes.
  const bool literals = line.find("DETAIL:") != std::string_view::npos || line.find("STATEMENT:") != std::string_view::npos;
  std::string masked;
  for (std::size_t i = 0; i < line.size();) {
    if (const std::size_t run = masked_run(line, i, literals); run > 0) {
      masked += '#';
      i += run;
      continue;
    }
    if (!is_alnum(line[i])) {
      masked += line[i++];
      continue;
    }
    // A word that opens with a letter is a name, its digits included: a
    // table, a base, a host, a device (_inforg1234, pgmaster01, sda1) tells
    // one incident from another. The rest of a word that opens with a
    // number is the number's unit or its other parts ("#ms", "#T#"), and so
    // is the process id PostgreSQL names its temporary files by
    // ("pgsql_tmp#.#").
    const bool temporary_file = line.substr(0, i).ends_with("pgsql_") && line.substr(i).starts_with("tmp");
    const bool name = (i == 0 || !is_alnum(line[i - 1])) && !temporary_file;
    while (i < line.size() && is_alnum(line[i])) {
      if (!name && is_digit(line[i])) {
        masked += '#';
        while (i < line.size() && is_digit(line[i])) ++i;
      } else {
        masked += line[i++];
      }
    }
  }
  return masked;
}

// A time's digits, its separators and its zone: "#-#-#", "#:#:#.#", "[#]", "[#-#]".
bool is_number_token(std::string_view token) {
  return token.find('#') != std::string_view::npos &&
         std::ranges::all_of(token, [](char c) { return std::string_view("#-:.,/+[]()TZ").find(c) != std::string_view::npos; });
}

bool is_zone_token(std::string_view token) {
  return token.size() >= 2 && token.size() <= 5 && std::ranges::all_of(token, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// "rphost[4242]" anywhere in the text: the name before a bracketed process id.
std::optional<std::string> name_before_pid(std::string_view text) {
  for (std::size_t open = text.find('['); open != std::string_view::npos; open = text.find('[', open + 1)) {
    std::size_t close = open + 1;
    while (close < text.size() && is_digit(text[close])) ++close;
    if (close == open + 1 || close >= text.size() || text[close] != ']') continue;
    std::size_t start = open;
    while (start > 0 && is_name_char(text[start - 1])) --start;
    if (start < open) return std::string(text.substr(start, open - start));
  }
  return std::nullopt;
}

// "process 4242 (rphost)", as an out-of-memory kill names its victim, and
// "Process 4242 (rphost)", as a core dump does.
std::optional<std::string> name_after_process(std::string_view text) {
  for (std::size_t at = text.find("rocess "); at != std::string_view::npos; at = text.find("rocess ", at + 1)) {
    if (at == 0 || (text[at - 1] != 'p' && text[at - 1] != 'P')) continue;
    // The search goes on after this "rocess ", wherever the number ends.
    std::size_t pos = at + 7;
    const std::size_t digits = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos == digits || text.substr(pos, 2) != " (") continue;
    const std::size_t close = text.find(')', pos + 2);
    if (close != std::string_view::npos && close > pos + 2) return std::string(text.substr(pos + 2, close - pos - 2));
  }
  return std::nullopt;
}

// "task rphost:4242 blocked", as the kernel names a hung task.
std::optional<std::string> name_of_task(std::string_view text) {
  for (std::size_t at = text.find("task "); at != std::string_view::npos; at = text.find("task ", at + 1)) {
    std::size_t end = at + 5;
    while (end < text.size() && is_name_char(text[end])) ++end;
    if (end == at + 5 || end + 1 >= text.size() || text[end] != ':' || !is_digit(text[end + 1])) continue;
    return std::string(text.substr(at + 5, end - at - 5));
  }
  return std::nullopt;
}

// The device a kernel line names: "dev sda", "(device sda1)", "EXT4-fs (sda1):", "XFS (dm-0):".
std::optional<std::string> device_of(std::string_view text) {
  for (const std::string_view opener : {"dev ", "device ", "EXT4-fs (", "EXT3-fs (", "XFS ("}) {
    for (std::size_t at = text.find(opener); at != std::string_view::npos; at = text.find(opener, at + 1)) {
      if (at > 0 && is_name_char(text[at - 1])) continue;
      std::size_t end = at + opener.size();
      while (end < text.size() && (is_name_char(text[end]) || text[end] == '/')) ++end;
      if (end > at + opener.size()) return std::string(text.substr(at + opener.size(), end - at - opener.size()));
    }
  }
  return std::nullopt;
}

std::optional<std::string> name_before(std::string_view text, std::string_view words) {
  const std::size_t at = text.find(words);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t start = at;
  while (start > 0 && is_name_char(text[start - 1])) --start;
  if (start == at) return std::nullopt;
  return std::string(text.substr(start, at - start));
}

}  // namespace

std::string masked_label(std::string_view line) {
  const std::string masked = mask_runs(line);
  std::string_view rest = masked;
  bool after_number = false;
  for (;;) {
    rest = unicode::trim(rest);
    const std::string_view token = rest.substr(0, rest.find(' '));
    if (token.empty() || !(is_number_token(token) || (after_number && is_zone_token(token)))) break;
    after_number = is_number_token(token);
    rest.remove_prefix(token.size());
  }
  if (rest.empty()) rest = masked;
  return std::string(rest);
}

std::string label_text(std::string_view label) {
  std::size_t offset = 0;
  for (std::size_t n = 0; offset < label.size() && n < kLabelTextChars; ++n) offset += unicode::decode_at(label, offset).length;
  return offset < label.size() ? std::string(label.substr(0, offset)) + "…" : std::string(label);
}

std::string label_key(std::string_view label) {
  if (label.size() <= kLabelKeyBytes) return std::string(label);
  return fmt::format("{}\x1F{:016x}", label.substr(0, kLabelKeyBytes), std::hash<std::string_view>{}(label));
}

std::optional<std::string> named_process(const OsEvent& event) {
  // The manager's own lines are about their unit; any other writer's unit
  // is its own (a core dump's helper has a new one each time).
  if (event.unit && event.journal && event.source == "systemd") return event.unit;
  const std::string_view text = event.message ? std::string_view(*event.message) : std::string_view(event.data);
  if (auto name = name_after_process(text)) return name;
  if (auto name = name_of_task(text)) return name;
  if (auto name = name_before(text, " invoked oom-killer")) return name;
  return name_before_pid(text);
}

std::optional<std::string> named_device(const OsEvent& event) {
  if (!event.journal || event.source != "kernel") return std::nullopt;
  return device_of(event.message ? std::string_view(*event.message) : std::string_view(event.data));
}

}  // namespace qel_exec_history::oslog::fold
