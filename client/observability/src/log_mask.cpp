/*
 * Decides from a key's name alone whether its value must be hidden. is_secret_key joins the test
 * for secrets and email with the one for user logins, and adds a second names_a_secret call with
 * the other flag. The personal names are compared as lower-case literals, so callers lower the key
 * first, as try_mask_pairs does. Nothing is shared between calls but constant tables.
 */
#include "qel_observability/log_mask.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "log_mask_detail.hpp"
#include "qel_base/unicode.hpp"
#include "qel_observability/password_forms.hpp"

namespace qel_observability::log_mask {

namespace {

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = detail::find_space_or(text, i, {});
    if (end > i) out.push_back(text.substr(i, end - i));
    if (end == text.size()) break;
    // A multi-byte blank such as the no-break space C2 A0 is passed whole: end + 1 skips its first
    // byte and the loop the rest.
    i = end + 1;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

}  // namespace

// A secret's name is the forms table's; an address is no secret, but a
// field's is hidden alike.
bool is_sensitive_field(std::string_view name) {
  return password_forms::names_a_secret(name, true) || (name.size() == 5 && qel_base::unicode::ascii_word_at(name, 0, "email"));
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
  // Endings are enough here, so "db_user" matches as well as "user" itself.
  if (std::ranges::any_of(kSuffixes, [key](std::string_view s) { return key.ends_with(s); })) return true;
  const auto split = words(key);
  return std::ranges::any_of(kPhrases, [&split](const auto& phrase) {
    // The size test comes first, so the empty filler slots are never compared and std::equal stays
    // inside the three-word array.
    return split.size() == phrase.second && std::equal(split.begin(), split.end(), phrase.first.begin());
  });
}

bool is_secret_key(std::string_view key) {
  return is_sensitive_field(key) || is_personal_key(key) || password_forms::names_a_secret(key, false);
}

namespace detail {

bool is_non_personal_secret_key(std::string_view lowered_key) {
  // A key that passes both tests, such as "login", gives false.
  return is_secret_key(lowered_key) && !is_personal_key(lowered_key);
}

}  // namespace detail

}  // namespace qel_observability::log_mask
