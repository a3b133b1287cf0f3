#include "qel_exec_core/anonymizer/pseudonym.hpp"

#include <qel_base/sha256.hpp>

namespace qel_exec_core::anonymizer::pseudonym {

namespace {

constexpr std::size_t kDigits = 8;

std::string from_digest_of(MaskCategory category, std::string_view hashed) {
  std::string out(short_name(category));
  out += '_';
  out += qel_base::sha256::hex_digest(hashed).substr(0, kDigits);
  return out;
}

}  // namespace

std::string assign(MaskCategory category, std::string_view real_value) { return from_digest_of(category, real_value); }

std::string assign_again(MaskCategory category, std::string_view real_value, std::uint32_t attempt) {
  // The attempt follows the last line feed, so no other (value, attempt)
  // hashes the same bytes.
  std::string hashed(real_value);
  hashed += '\n';
  hashed += std::to_string(attempt);
  return from_digest_of(category, hashed);
}

}  // namespace qel_exec_core::anonymizer::pseudonym
