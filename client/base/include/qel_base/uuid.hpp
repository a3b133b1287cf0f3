// 128-bit UUIDs: the text forms the system accepts and version-4 generation.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace qel_base {

class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in
  // braces, or "urn:uuid:" followed by it; hex digits of either case. The error
  // is the reason alone (the caller adds "UUID parsing failed: ").
  static std::expected<Uuid, std::string> parse(std::string_view text);

  // A random version-4 UUID made of the given 16 random bytes (version and
  // variant bits are set here).
  static Uuid v4_from_random(std::span<const std::uint8_t, 16> random);

  // 36 lower-case characters, hyphenated 8-4-4-4-12.
  std::string to_string() const;

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool is_nil() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace qel_base
