#include "qel_observability/log_mask.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "log_mask_detail.hpp"

namespace qel_observability::log_mask {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_caseless(std::string_view lower, std::string_view name) {
  return lower.size() == name.size() &&
         std::equal(lower.begin(), lower.end(), name.begin(), [](char a, char b) { return a == ascii_lower(b); });
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = detail::find_space_or(text, i, {});
    if (end > i) out.push_back(text.substr(i, end - i));
    if (end == text.size()) break;
    i = end + 1;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

}  // namespace

bool is_sensitive_field(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kNames{
      "token", "email", "apikey", "passwd", "secret", "api_key", "password", "authorization"};
  return std::ranges::any_of(kNames, [name](std::string_view n) { return equals_ascii_caseless(n, name); });
}

bool is_personal_key(std::string_view key) {
  static constexpr std::array<std::string_view, 3> kNames{"uid", "логин", "пользователь"};
  static constexpr std::array<std::string_view, 5> kSuffixes{"user", "usr", "login", "username", "user_name"};
  using Words = std::array<std::string_view, 3>;
  static constexpr std::array<std::pair<Words, std::size_t>, 4> kPhrases{{
      {{"user", "id", ""}, 2},
      {{"имя", "пользователя", ""}, 2},
      {{"имя", "пользователя", "иб"}, 3},
      {{"пользователь", "иб", ""}, 2},
  }};
  if (std::ranges::find(kNames, key) != kNames.end()) return true;
  if (std::ranges::any_of(kSuffixes, [key](std::string_view s) { return key.ends_with(s); })) return true;
  const auto split = words(key);
  return std::ranges::any_of(kPhrases, [&split](const auto& phrase) {
    return split.size() == phrase.second && std::equal(split.begin(), split.end(), phrase.first.begin());
  });
}

bool is_secret_key(std::string_view key) {
  static constexpr std::array<std::string_view, 6> kNames{"pwd",          "x-api-key",     "пароль",
                                                          "access_token", "refresh_token", "client_secret"};
  return is_sensitive_field(key) || is_personal_key(key) || std::ranges::find(kNames, key) != kNames.end();
}

namespace detail {

bool is_non_personal_secret_key(std::string_view lowered_key) {
  return is_secret_key(lowered_key) && !is_personal_key(lowered_key);
}

}  // namespace detail

}  // namespace qel_observability::log_mask
