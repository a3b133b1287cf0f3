#include <algorithm>
#include <array>

#include "qel_base/unicode.hpp"
#include "qel_observability/password_forms.hpp"

namespace qel_observability::password_forms {

namespace {

// The names a log field hides in any letter case: the tokens', keys' and
// secrets' of the key forms, the authorization header's and the password
// words.
constexpr std::array<std::string_view, 7> kFieldNames = {"token",    "apikey", "api_key",      "secret",
                                                         "password", "passwd", "authorization"};
// The names only a pair's key gives a secret by, as written small: a
// field named "pwd" is a shell's working folder.
constexpr std::array<std::string_view, 6> kPairNames = {"pwd",          "x-api-key",     "пароль",
                                                        "access_token", "refresh_token", "client_secret"};

}  // namespace

bool names_a_secret(std::string_view key, bool field) {
  if (field) {
    return std::ranges::any_of(kFieldNames, [key](std::string_view name) {
      return name.size() == key.size() && qel_base::unicode::ascii_word_at(key, 0, name);
    });
  }
  return names_a_secret(key, true) || std::ranges::find(kPairNames, key) != kPairNames.end();
}

}  // namespace qel_observability::password_forms
