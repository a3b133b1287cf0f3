#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_base/regex.hpp"

// Hiding of secret and personal values in diagnostic text and field names.
namespace qel_observability::log_mask {

// What a secret is written as on every road, the logs' included.
inline constexpr std::string_view kHiddenSecret = "[скрыто: секрет]";

// The base list of sensitive field names; ASCII letter case is ignored.
bool is_sensitive_field(std::string_view name);

// User names and logins; `key` is compared as passed (callers lowercase it).
bool is_personal_key(std::string_view key);

// Credentials and personal keys together.
bool is_secret_key(std::string_view key);

using KeyTest = bool (*)(std::string_view);

// Replaces the value of every key/value pair whose lowercased key passes `test`
// by "***" (quotes kept).
std::string mask_pairs(std::string_view text, KeyTest test);

// Home folders, URL credentials, 1C /N users, secret pairs, bearer tokens and
// e-mail addresses, in that order.
std::string mask_message(std::string_view text);

// Text in, text out: replaces real values known to the program by their labels.
using KnownMask = std::function<std::string(std::string_view)>;

// mask_message joined with the known-value masking, keeping secret key names
// intact; gives "***" whenever it cannot do so safely.
std::string mask_text(std::string_view text, const KnownMask& mask_known);

// The known-value mask of the process: every text a log line carries (its
// message and each field, in the files, on the error stream, to the log
// server and in crash reports) passes it beside the patterns, wherever a
// layer is given no mask of its own. A program that masks its answers by
// known values installs the one its answers use before it logs; without
// one the layers mask by patterns only. Kept with the logger, as the login
// names are. `before_event` runs before each event is handed to the layers,
// outside them, so that what it logs (the secret store's failures) is
// logged; the events it logs run without it.
void install_known_mask(KnownMask mask, std::function<void()> before_event = {});

// The name a login is written under in place of "***" (a login is a
// user's name, which the logs name as the answers do), given it bare, its
// quotes off. A program that masks by a pseudonym mapping installs one for
// the process before it logs; without one a login is "***" as any
// personal value. Kept with the logger: every layer's mask asks it.
using LoginNames = std::function<std::string(std::string_view)>;
void install_login_names(LoginNames names);

// Three free-text rules of mask_message, for maskers that put labels of
// their own in place of what these find:
// - home folders: group 1 is the drive and users folder (or "/home/",
//   "/users/"), the rest of the match the user's folder name;
// - 1C command-line users: group 1 is the character before "/N", group 2 is
//   "/N", the rest of the match the user name (quoted or bare);
// - e-mail addresses, Unicode letters and digits included: the whole match.
const qel_base::regex::Regex& home_directory_rule();
const qel_base::regex::Regex& onec_user_rule();
const qel_base::regex::Regex& email_rule();

// Position just after the quote that closes the string opened at `pos`; a
// literal whose quotes a logged property's string doubled (''x'') closes
// at its closing pair.
std::optional<std::size_t> closing_quote_end(std::string_view text, std::size_t pos);

// Where each user stands that follows "/N" and blanks (which the 1C command
// line takes as well as "/Nuser", and `onec_user_rule` leaves): [first,
// second), its quotes included.
std::vector<std::pair<std::size_t, std::size_t>> spaced_onec_users(std::string_view text);

// End of a bare or quoted value starting at `pos`.
std::size_t token_end(std::string_view text, std::size_t pos);

// First line feed, carriage return or ";" at or after `pos`.
std::size_t line_end(std::string_view text, std::size_t pos);

}  // namespace qel_observability::log_mask
