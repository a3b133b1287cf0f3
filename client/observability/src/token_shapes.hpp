// The secrets known by their shape alone, stored or not: the providers'
// tokens and keys by their published prefixes, alphabets and lengths. Rows
// of the password forms table, kept apart so that their own quick test and
// search cost a text only where a shape's prefix stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_observability/password_forms.hpp"

namespace qel_observability::password_forms {

// A shape: its form (one group, `value`, the token), the prefixes a text
// must hold where a word opens, as written, and its marks: two or more
// characters, one of them no letter or digit, that stand inside a token
// with no prefix of its own (Mailchimp's "-us"), looked for wherever such
// a character stands, at it or one before it.
struct TokenShape {
  std::vector<std::string_view> prefixes;
  std::string form;
  std::vector<std::string_view> marks = {};
};

std::vector<TokenShape> token_shapes();

// The values of the shapes the rule set holds only where their provider's
// name stands before them on their line, since their secret has no prefix
// of its own (Mailgun's "key-" and 32 hex digits, Mailchimp's 32 hex digits
// and "-usNN"), in order; none when a search gave up.
std::optional<std::vector<Value>> gated_values(std::string_view text);

}  // namespace qel_observability::password_forms
