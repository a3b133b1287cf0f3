#include "qel_exec_core/mcp_host/stderr_text.hpp"

#include <algorithm>
#include <array>
#include <ranges>
#include <utility>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"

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

namespace {

enum class ByteOrder { Little, Big };

// The UTF-8 of well-formed UTF-16 in that order, an even number of bytes.
std::optional<std::string> decoded_utf16(std::string_view bytes, ByteOrder order) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(order == ByteOrder::Little ? second << 8 | first : first << 8 | second));
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
    if (low) return std::nullopt;
    if (high && (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)) return std::nullopt;
    if (high) ++i;
  }
  std::string text = unicode::utf16_to_utf8(units);
  if (text.ends_with('\r')) text.pop_back();
  return text;
}

bool nuls_only_at(std::string_view bytes, std::size_t parity) {
  for (std::size_t at = bytes.find('\0'); at != std::string_view::npos; at = bytes.find('\0', at + 1)) {
    if (at % 2 != parity) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> utf16_line(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return decoded_utf16(bytes.substr(2), ByteOrder::Little);
  if (bytes.starts_with("\xFE\xFF")) return decoded_utf16(bytes.substr(2), ByteOrder::Big);
  if (bytes.find('\0') == std::string_view::npos) return std::nullopt;
  // The line feed that ended the line before was "\n\0" in little-endian
  // order, and ends this one "\0\n" in big-endian order: the reader cut
  // after its "\n", which leaves one NUL over.
  std::string_view little = bytes;
  if (little.size() % 2 == 1 && little.front() == '\0') little.remove_prefix(1);
  if (little.size() % 2 == 0 && nuls_only_at(little, 1)) {
    if (auto text = decoded_utf16(little, ByteOrder::Little)) return text;
  }
  std::string_view big = bytes;
  if (big.size() % 2 == 1 && big.back() == '\0') big.remove_suffix(1);
  if (big.size() % 2 == 0 && nuls_only_at(big, 0)) return decoded_utf16(big, ByteOrder::Big);
  return std::nullopt;
}

std::string line_reading(std::string_view bytes) {
  if (std::optional<std::string> wide = utf16_line(bytes)) return std::move(*wide);
  return unicode::utf8_or_cp1251(bytes);
}

namespace {

using qel_exec_core::anonymizer::kSecretReplacement;

// Whether the masked bytes read as UTF-16 with the hiding texts the mask
// wrote in UTF-16 taken out: an ASCII text with a secret's UTF-16 after it
// reads so only by the secret's bytes, and so is none.
bool wide_apart_from_hidden(std::string masked) {
  namespace remasker = qel_exec_core::anonymizer::remasker;
  for (const bool big_endian : {false, true}) {
    // Looked for without its outer NUL, which it lacks when the secret's
    // form did (see `remasker::utf16_unread`): the NUL beside it goes too.
    const std::string full = remasker::utf16_bytes(kSecretReplacement, big_endian);
    const std::string hidden = big_endian ? full.substr(1) : full.substr(0, full.size() - 1);
    for (std::size_t at = masked.find(hidden); at != std::string::npos; at = masked.find(hidden, at)) {
      std::size_t from = at;
      std::size_t to = at + hidden.size();
      if (big_endian && from > 0 && masked[from - 1] == '\0') --from;
      if (!big_endian && to < masked.size() && masked[to] == '\0') ++to;
      masked.erase(from, to - from);
      at = from;
    }
  }
  return utf16_line(masked).has_value();
}

}  // namespace

// The bytes are searched as they stand before any reading of them: a
// secret's UTF-16 bytes, at whatever offset, are found there whether or not
// the line reads as UTF-16 (an ASCII text with them after it at an odd byte
// reads as UTF-16 from the wrong byte, and spells them shifted). The mask
// writes the hiding text in the same bytes' order, so that a true UTF-16
// line still reads as one afterwards, the hiding text legible in it; a
// line that then reads otherwise is relayed as its masked bytes stand.
std::string masked_line(std::string_view bytes, const std::function<std::string(std::string_view)>& hides) {
  const std::string narrow = unicode::utf8_or_cp1251(bytes);
  std::string masked_narrow = hides(narrow);
  const std::optional<std::string> wide = utf16_line(bytes);
  if (!wide) return masked_narrow;
  if (masked_narrow == narrow) return hides(*wide);
  if (narrow == bytes && wide_apart_from_hidden(masked_narrow)) {
    const std::optional<std::string> masked_wide = utf16_line(masked_narrow);
    if (masked_wide && masked_wide->find(kSecretReplacement) != std::string::npos) return hides(*masked_wide);
  }
  return masked_narrow;
}

namespace {

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '-' || c == '_' || c == '=';
}

// The width the remasker reads wrapped base64 from.
constexpr std::size_t kBase64Width = 16;

}  // namespace

// A dump's line is known by its body, whatever prefix a program logs
// before it (a time and level, an indentation, "> "): base64 is what the
// line ends in.
std::optional<std::size_t> dump_piece_at(std::string_view line, std::optional<std::size_t> after_dump) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (const auto at = anonymizer::remasker::dump_body_start(line)) return at;
  std::size_t body = line.size();
  while (body > 0 && is_base64_char(line[body - 1])) --body;
  const std::size_t base64 = line.size() - body;
  // What a prefix ends in: a blank, a quote mark, "> ", a logger's ":". A
  // word glued to other text ("password V9~Zj!J") is no line of a dump.
  const bool after_prefix = body == 0 || std::string_view(" \t\"'>:").find(line[body - 1]) != std::string_view::npos;
  // Tools wrap base64 at a multiple of four characters.
  if (after_prefix && base64 >= kBase64Width && base64 % 4 == 0) return body;
  // The dump's last lines begin where its other lines' bodies did, after
  // the same prefix: other words that end in a letter or digit are none.
  if (!after_dump) return std::nullopt;
  if (line.ends_with('*') && line.size() - 1 == *after_dump) return *after_dump;
  return base64 > 0 && body == *after_dump ? std::optional(body) : std::nullopt;
}

std::vector<std::string> hidden_key_lines(const std::vector<std::string>& run,
                                          const std::function<std::string(std::string_view)>& hides) {
  if (run.empty()) return {};
  const std::string_view first = run.front();
  const auto opening = qel_observability::key_blocks::opening_at(first);
  const std::string_view prefix = opening ? first.substr(0, opening->at) : std::string_view();
  // A marker with nothing of a key after it (what a tool expected) is
  // the server's own words.
  const bool keyless = opening && std::all_of(run.begin() + 1, run.end(), [&](const std::string& line) {
                         return qel_observability::key_blocks::is_blank_line(line, prefix);
                       });
  if (keyless) {
    std::vector<std::string> out;
    for (const std::string& line : run) out.push_back(hides(line));
    return out;
  }
  const std::string hidden(kSecretReplacement);
  if (!opening) return {hidden};
  if (opening->putty_lines == 0) return {hides(prefix) + hidden};
  // PuTTY's "Private-Lines: N" names no secret.
  return {hides(first), hidden};
}

bool is_dump_piece(std::string_view line) { return dump_piece_at(line, std::nullopt).has_value(); }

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
