/*
 * Checks the form of an access key, two base64url parts joined by a dot, without telling whether
 * the key is valid anywhere.
 */
#include "qel_executor/commands/api_key.hpp"

#include <algorithm>

namespace qel_executor::commands::api_key {
namespace {

constexpr std::size_t kMinPrefix = 8;
constexpr std::size_t kMinSecret = 32;

bool is_base64url(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::optional<std::string> check_access_key_shape(std::string_view key) {
  const auto dot = key.find('.');
  if (dot == std::string_view::npos) return "api_key must have <prefix>.<secret> shape";
  const auto prefix = key.substr(0, dot);
  // Split at the first dot only; a second one lands in this part and fails the alphabet test
  // below. The shortest key that passes has 8 + 1 + 32 = 41 characters.
  const auto rest = key.substr(dot + 1);
  if (prefix.size() < kMinPrefix) return "api_key prefix must be at least 8 characters";
  if (rest.size() < kMinSecret) return "api_key secret must be at least 32 characters";
  if (!std::ranges::all_of(prefix, is_base64url) || !std::ranges::all_of(rest, is_base64url)) {
    return "api_key segments must be base64url ([A-Za-z0-9_-]) only";
  }
  return std::nullopt;
}

}  // namespace qel_executor::commands::api_key
