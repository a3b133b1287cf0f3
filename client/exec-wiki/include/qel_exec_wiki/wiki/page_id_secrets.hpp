// The secrets a page id must never hold: the values the password forms
// table and the token shapes name, and the program's stored secrets, in
// any letter case. A concept id's slug leaves them out; a hint holding one
// is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel_exec_wiki::wiki::page_id_secrets {

// The text without the secrets it holds (its other characters as they
// stand); none when the search gave up, and nothing of it may then be used.
std::optional<std::string> without_secrets(std::string_view text);

// Whether the text holds a secret, or the search gave up on it.
bool holds_secret(std::string_view text);

// Whether a stored page's id holds a secret: one of its own, or one of its
// concept's as the concept's slug wrote it.
bool id_holds_secret_of(std::string_view page_id, std::string_view concept_id);

}  // namespace qel_exec_wiki::wiki::page_id_secrets
