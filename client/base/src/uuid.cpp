/*
 * Reads UUIDs from text, writes them back in hyphenated form and shapes random bytes into version
 * 4 values. Uuid::parse first runs try_parse, which picks the accepted form by length and gives no
 * reason on failure; after a failure diagnose scans the same text again to word the error. The
 * accepted forms all end in parse_simple, which turns hex digits into the 16 bytes.
 */
#include "qel_base/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "qel_base/hex.hpp"
#include "qel_base/unicode.hpp"

namespace qel_base {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kGroupLengths[5] = {8, 4, 4, 4, 12};

std::optional<Uuid> parse_simple(std::string_view hex) {
  auto bytes = hex::decode(hex);
  // The size check guards the copy below into a fixed array of 16 bytes.
  if (!bytes || bytes->size() != 16) return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return Uuid(out);
}

std::optional<Uuid> parse_hyphenated(std::string_view s) {
  // The length is tested first, so the four indexed reads stay within the text.
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
  std::string digits;
  digits.reserve(32);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i != 8 && i != 13 && i != 18 && i != 23) digits.push_back(s[i]);
  }
  return parse_simple(digits);
}

std::optional<Uuid> try_parse(std::string_view text) {
  // 32 is bare digits, 36 adds four hyphens, 38 adds braces and 45 adds the nine characters of the
  // URN prefix. A wrapped UUID must be hyphenated inside.
  switch (text.size()) {
    case 32:
      return parse_simple(text);
    case 36:
      return parse_hyphenated(text);
    case 38:
      if (text.front() == '{' && text.back() == '}') return parse_hyphenated(text.substr(1, 36));
      return std::nullopt;
    case 45:
      if (text.starts_with(kUrnPrefix)) return parse_hyphenated(text.substr(kUrnPrefix.size()));
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Works out why a text that did not parse is wrong, looking at it the way a
// reader would: first stray characters, then the shape of the groups.
std::string diagnose(std::string_view text) {
  // Must come first: the message below quotes a whole character cut out by decode_at.
  if (!unicode::is_valid_utf8(text)) return "non-UTF8 input";

  std::string_view body = text;
  // Length of the stripped wrapper, added back so that positions refer to the full text, in bytes
  // from 1. In "urn:uuid:g" the g has i = 0 and is reported at 9 + 0 + 1 = 10.
  std::size_t offset = 0;
  bool simple = true;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, text.size() - 2);
    offset = 1;
    simple = false;
  } else if (text.starts_with(kUrnPrefix)) {
    body = text.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
    simple = false;
  }

  std::vector<std::size_t> hyphens;
  for (std::size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c == '-') {
      hyphens.push_back(i);
    } else if (!is_hex(c)) {
      auto cp = unicode::decode_at(body, i);
      return fmt::format(
          "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `{}` at {}",
          body.substr(i, cp.length), offset + i + 1);
    }
    ++i;
  }

  if (hyphens.empty() && simple) {
    return fmt::format("invalid length: expected length 32 for simple format, found {}", text.size());
  }
  // Digits in braces without hyphens also arrive here, and are reported as one group.
  if (hyphens.size() != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens.size() + 1);

  std::size_t start = 0;
  for (std::size_t g = 0; g < 5; ++g) {
    std::size_t end = g < 4 ? hyphens[g] : body.size();
    std::size_t len = end - start;
    if (len != kGroupLengths[g]) {
      return fmt::format("invalid group length in group {}: expected {}, found {}", g, kGroupLengths[g], len);
    }
    // Steps over the hyphen: with hyphens at 8 and 13, group 1 runs from 9 to 13 and has length 4.
    // Groups are numbered from 0 in the message.
    start = end + 1;
  }
  // Every group has the right length, so only the overall form can be off,
  // e.g. a hyphenated body with an unrecognised wrapper.
  return "failed to parse a UUID";
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  if (auto uuid = try_parse(text)) return *uuid;
  return std::unexpected(diagnose(text));
}

Uuid Uuid::v4_from_random(std::span<const std::uint8_t, 16> random) {
  std::array<std::uint8_t, 16> b{};
  std::copy(random.begin(), random.end(), b.begin());
  // The high half of byte 6 holds the version and the top two bits of byte 8 the variant: FF
  // becomes 4F here and BF below. The other 122 bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

std::string Uuid::to_string() const {
  std::string hex = hex::encode(bytes_);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

bool Uuid::is_nil() const {
  return bytes_ == std::array<std::uint8_t, 16>{};
}

}  // namespace qel_base
