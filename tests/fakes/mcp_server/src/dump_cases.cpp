#include "qel_fakes/dump_cases.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "qel_fakes/hex_dumps.hpp"
#include "qel_fakes/quoted_forms.hpp"

namespace qel_fakes::mcp_server {

namespace {

constexpr std::string_view kPlaceholder = "[скрыто: секрет]";
// What stands for a placeholder or a word the tool does not print: no byte
// of any secret, so it breaks every run.
constexpr char kBreak = '\x01';

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  for (std::size_t at = line.find_first_not_of(' '); at != std::string_view::npos; at = line.find_first_not_of(' ', at)) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes the hex digits of a word spell, two digits a byte (a 16-bit
// word's two bytes swapped when `words`); anything else breaks.
void add_hex(std::string& out, std::string_view word, bool words) {
  for (std::size_t at = 0; at < word.size();) {
    std::size_t end = at;
    while (end < word.size() && hex_value(word[end]) >= 0) ++end;
    std::string run;
    for (std::size_t k = at; k + 1 < end; k += 2) run += static_cast<char>(hex_value(word[k]) * 16 + hex_value(word[k + 1]));
    if (words && run.size() == 2) std::swap(run[0], run[1]);
    out += run;
    if (end < word.size()) out += kBreak;
    at = end + 1;
  }
}

// The byte an od -c cell shows, or a break.
char cell_byte(std::string_view cell) {
  if (cell.size() == 1) return cell[0] == kBreak ? kBreak : cell[0];
  if (cell.size() == 2 && cell[0] == '\\') {
    const std::string_view escaped = "0abtnvfr";
    const std::size_t k = escaped.find(cell[1]);
    return k == std::string_view::npos ? kBreak : "\0\a\b\t\n\v\f\r"[k];
  }
  if (cell.size() == 3 && std::ranges::all_of(cell, [](char c) { return c >= '0' && c <= '7'; })) {
    return static_cast<char>((cell[0] - '0') * 64 + (cell[1] - '0') * 8 + (cell[2] - '0'));
  }
  return kBreak;
}

struct Shown {
  std::string bytes;
  std::string text;
};

std::string_view after_offset(std::string_view line) {
  const std::size_t end = line.find_first_of(" :");
  if (end == std::string_view::npos) return {};
  return line.substr(end + (line[end] == ':' ? 1 : 0));
}

// The text column between `open` and the last `close`, else a break.
void add_column(Shown& shown, std::string_view rest, char open, char close) {
  const std::size_t from = rest.find(open);
  const std::size_t to = rest.rfind(close);
  if (from == std::string_view::npos || to == std::string_view::npos || to <= from) {
    shown.text += kBreak;
    return;
  }
  shown.text += rest.substr(from + 1, to - from - 1);
}

void read_line(std::string_view tool, std::string_view line, Shown& shown) {
  if (line == "*") return;
  const bool offsets = tool != "xxd-p" && tool != "xxd-i" && tool != "od-An-tx1";
  std::string_view rest = offsets ? after_offset(line) : line;
  if (tool == "hexdump-C" || tool == "od-Ax-tx1z") {
    const char open = tool == "hexdump-C" ? '|' : '>';
    const char close = tool == "hexdump-C" ? '|' : '<';
    const std::size_t column = rest.find(open);
    for (const std::string_view word : words_of(rest.substr(0, column))) add_hex(shown.bytes, word, false);
    if (column != std::string_view::npos) add_column(shown, rest.substr(column), open, close);
  } else if (tool == "xxd") {
    const std::size_t gap = rest.find("  ");
    for (const std::string_view word : words_of(rest.substr(0, gap))) add_hex(shown.bytes, word, false);
    if (gap != std::string_view::npos) {
      const std::string_view column = rest.substr(gap);
      shown.text += column.substr(std::min(column.find_first_not_of(' '), column.size()));
    }
  } else if (tool == "od-c") {
    for (const std::string_view word : words_of(rest)) shown.bytes += cell_byte(word);
  } else {
    const bool words = tool == "hexdump" || tool == "od-x";
    for (std::string_view word : words_of(rest)) {
      if (word.starts_with("0x")) word.remove_prefix(2);
      if (word.ends_with(',')) word.remove_suffix(1);
      add_hex(shown.bytes, word, words);
    }
  }
}

std::size_t longest_common_run(std::string_view a, std::string_view b) {
  std::size_t best = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      std::size_t k = 0;
      while (i + k < a.size() && j + k < b.size() && a[i + k] == b[j + k]) ++k;
      best = std::max(best, k);
    }
  }
  return best;
}

// In the standard alphabet, or with "-" and "_" for its last two letters.
std::string base64(std::string_view bytes, bool url) {
  std::string out = base64_of(bytes);
  if (url) {
    std::ranges::replace(out, '+', '-');
    std::ranges::replace(out, '/', '_');
  }
  return out;
}

// The base64 characters all of whose bits are those of `bytes` standing at
// `offset` of a longer encoded text.
std::string inner_base64(std::string_view bytes, std::size_t offset, bool url) {
  std::string framed(offset, '\0');
  framed.append(bytes);
  framed.append(2, '\0');
  const std::size_t first = (8 * offset + 5) / 6;
  const std::size_t end = 8 * (offset + bytes.size()) / 6;
  return base64(framed, url).substr(first, end - first);
}

std::size_t longest_base64_run(std::string_view joined, std::string_view secret) {
  for (std::size_t length = secret.size(); length >= 2; --length) {
    for (std::size_t from = 0; from + length <= secret.size(); ++from) {
      for (const bool url : {false, true}) {
        for (std::size_t offset = 0; offset < 3; ++offset) {
          const std::string form = inner_base64(secret.substr(from, length), offset, url);
          if (joined.find(form) != std::string_view::npos) return length;
        }
      }
    }
  }
  return 0;
}

}  // namespace

std::filesystem::path dump_folder() {
  const char* dir = std::getenv("QEL_SOURCE_DIR");
  if (dir == nullptr || *dir == '\0') throw std::runtime_error("QEL_SOURCE_DIR is not set");
  return std::filesystem::path(dir) / "tests" / "data" / "secret_dumps";
}

std::vector<DumpCase> dump_cases(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("no dump file " + file.string());
  std::vector<DumpCase> cases;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("=== ")) {
      DumpCase next;
      next.title = line.substr(4);
      std::istringstream words(next.title);
      std::string secret;
      std::size_t offset = 0;
      // "<secret> <offset>" names a secret; a tool's name does not.
      if (words >> secret >> offset && words.eof()) next.secret = secret;
      cases.push_back(std::move(next));
    } else if (!cases.empty()) {
      cases.back().dump += line + "\n";
    }
  }
  return cases;
}

std::vector<std::string> secret_dump_files() {
  return {"hexdump-C.txt", "hexdump.txt",   "xxd.txt",        "xxd-p.txt",        "xxd-i.txt",
          "od-x.txt",      "od-An-tx1.txt", "od-c.txt",       "od-Ax-tx1z.txt",   "base64.txt",
          "base64-w64.txt", "openssl-base64.txt"};
}

std::vector<std::string> line_prefixes() {
  return {"2024-05-21 13:45:07.001 INFO  dump: ", "[rphost 4242] ", "    ", "\"", "> "};
}

std::string prefixed(std::string_view dump, std::string_view prefix) {
  std::string out;
  for (const std::string_view line : lines_of(dump)) out += std::string(prefix) + std::string(line) + "\n";
  return out;
}

std::optional<std::string> unprefixed(std::string_view text, std::string_view prefix) {
  std::string out;
  for (const std::string_view line : lines_of(text)) {
    if (!line.starts_with(prefix)) return std::nullopt;
    out += std::string(line.substr(prefix.size())) + "\n";
  }
  return out;
}

namespace {

std::size_t pick(std::mt19937_64& random, std::size_t from, std::size_t to) {
  return std::uniform_int_distribution<std::size_t>(from, to)(random);
}

std::string random_secret(std::mt19937_64& random, std::size_t shortest) {
  constexpr std::string_view kChars = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#%_-.@";
  std::string secret;
  for (std::size_t n = pick(random, shortest, 16); secret.size() < n;) {
    const char c = kChars[pick(random, 0, kChars.size() - 1)];
    // No character twice: a run shown is then one place of the secret.
    if (secret.find(c) == std::string::npos) secret += c;
  }
  return secret;
}

// A prefix of one width for each line of a dump, as a program writes
// its own: a log's time (each line's own), a process tag, an indentation.
std::string random_prefix(std::mt19937_64& random, std::size_t kind, std::size_t width) {
  switch (kind) {
    case 0: return fmt::format("2024-05-21 13:45:{:02}.{:03} INFO  dump: ", pick(random, 0, 59), pick(random, 0, 999));
    case 1: return fmt::format("[rphost {:05}] ", width * 9973 % 100000);
    case 2: return std::string(width, ' ');
    case 3: return "\"";
    case 4: return "> ";
    default: return {};
  }
}

}  // namespace

RandomDump random_dump(std::mt19937_64& random) {
  constexpr std::array kLayouts = {DumpLayout::HexdumpC, DumpLayout::Xxd,     DumpLayout::OdX,   DumpLayout::XxdPlain,
                                   DumpLayout::OdTx1z,   DumpLayout::OdAnTx1, DumpLayout::Base64};
  const DumpLayout layout = kLayouts[pick(random, 0, kLayouts.size() - 1)];
  RandomDump out;
  out.tool = tool_name(layout);
  // Base64 hides secrets from six characters on.
  out.secret = random_secret(random, layout == DumpLayout::Base64 ? 6 : 4);
  std::string buffer;
  for (std::size_t n = pick(random, 0, 60); buffer.size() < n;) buffer += static_cast<char>(pick(random, 0, 255));
  buffer += out.secret;
  // One line of xxd -p alone is a run of hex like any other (a bytea
  // value), no dump: its dumps have two lines at least.
  const std::size_t least = layout == DumpLayout::XxdPlain ? 31 : 0;
  const std::size_t after = pick(random, 0, 60);
  for (std::size_t k = 0; k < after || buffer.size() < least; ++k) buffer += static_cast<char>(pick(random, 0, 255));
  const std::size_t kind = pick(random, 0, 5);
  const std::size_t width = pick(random, 1, 8);
  const std::string dump = hex_dump(buffer, layout);
  for (const std::string_view line : lines_of(dump)) {
    out.prefixes.push_back(random_prefix(random, kind, width));
    out.bodies.emplace_back(line);
  }
  return out;
}

RandomDumps random_dumps(std::uint64_t seed, std::size_t count) {
  RandomDumps out;
  for (std::size_t n = 0; n < count; ++n) {
    std::mt19937_64 random(seed + n);
    out.dumps.push_back(random_dump(random));
    out.secrets.push_back(out.dumps.back().secret);
  }
  return out;
}

std::size_t longest_shown_run(std::string_view tool, std::string_view masked, std::string_view secret) {
  std::string text(masked);
  for (std::size_t at = text.find(kPlaceholder); at != std::string::npos; at = text.find(kPlaceholder, at + 1)) {
    text.replace(at, kPlaceholder.size(), 1, kBreak);
  }
  if (tool.starts_with("base64") || tool == "openssl-base64") {
    std::string joined;
    for (const char c : text) {
      if (c != '\n' && c != '\r') joined += c == kBreak ? '!' : c;
    }
    return longest_base64_run(joined, secret);
  }
  Shown shown;
  for (const std::string_view line : lines_of(text)) read_line(tool, line, shown);
  return std::max(longest_common_run(shown.bytes, secret), longest_common_run(shown.text, secret));
}

}  // namespace qel_fakes::mcp_server
