// Shared pieces of the log masking: the process-wide patterns, the field-pattern
// matches and the text scanning helpers.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_base/regex.hpp"
#include "qel_observability/log_mask.hpp"

namespace qel_observability::log_mask::detail {

// Compiled once per process; a pattern that does not compile stops the
// program with its name.
const qel_base::regex::Regex& home_pattern();
const qel_base::regex::Regex& url_credentials_pattern();
const qel_base::regex::Regex& onec_user_pattern();
const qel_base::regex::Regex& field_pattern();
const qel_base::regex::Regex& bearer_pattern();
const qel_base::regex::Regex& email_pattern();

// A text operation that could not be completed safely (a search hit its
// limit, or the text is not UTF-8); callers then hide the whole text.
using Masked = std::optional<std::string>;
inline constexpr std::string_view kPlaceholder = "***";

// One field-pattern match: the whole field match [start, end) and the key
// match [key_start, key_end).
struct FieldMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t key_start = 0;
  std::size_t key_end = 0;
  std::string_view key(std::string_view text) const { return text.substr(key_start, key_end - key_start); }
};

std::optional<std::vector<FieldMatch>> field_matches(std::string_view text);
Masked replace_all(const qel_base::regex::Regex& pattern, std::string_view text, std::string_view replacement);

// Where the program's own placeholders stand ("[скрыто: секрет]" and the
// like), each [start, end): a value already hidden, which no later rule
// takes a part of.
struct Placed {
  std::size_t start = 0;
  std::size_t end = 0;
};
std::vector<Placed> placed_spans(std::string_view text);
bool meets_placed(const std::vector<Placed>& placed, std::size_t start, std::size_t end);

// The installed login names, or null.
std::shared_ptr<const LoginNames> login_names();
// A pseudonym, "‹short›_‹8 hex›", quoted or not: named already.
bool is_pseudonym(std::string_view value);
// `login` (bare, or in the quotes or brackets it was written in) named, its
// quotes, brackets and domain kept.
std::string named_login(std::string_view login, const LoginNames& names);
// The logins after "/N", of URLs ("login:password@", the password hidden)
// and of the password forms' login places, each named.
Masked name_onec_users(std::string_view text, const LoginNames& names);
Masked name_url_logins(std::string_view text, const LoginNames& names);
Masked name_form_logins(std::string_view text, const LoginNames& names);
Masked name_home_folders(std::string_view text, const LoginNames& names);

Masked try_mask_pairs(std::string_view text, KeyTest test);
Masked try_mask_message(std::string_view text);

// Full Unicode lowercasing.
std::string lowercase(std::string_view text);
bool is_non_personal_secret_key(std::string_view lowered_key);

bool is_whitespace(char32_t c);
bool is_quote(char c);
// The character starting at `pos`, and the start of the character before `pos`.
char32_t char_at(std::string_view text, std::size_t pos);
std::size_t char_before(std::string_view text, std::size_t pos);
// The first whitespace character at or after `pos`, or one of the ASCII `stops`.
std::size_t find_space_or(std::string_view text, std::size_t pos, std::string_view stops);

}  // namespace qel_observability::log_mask::detail
