// The built-in patterns that find secrets and personal data in free text,
// and the search that turns their plausible matches into byte ranges to hide.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include <qel_observability/password_forms.hpp>

#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/anonymizer/regex_pack_builtin.hpp"

namespace qel_exec_core::anonymizer::regex_pack {

extern const BuiltinRegex EMAIL;
extern const BuiltinRegex PHONE_RU;
extern const BuiltinRegex SNILS;
extern const BuiltinRegex PASSPORT;
extern const BuiltinRegex INN;
// No category of its own: the keywords that make a doubtful ten-digit number an INN.
extern const BuiltinRegex DOCUMENT_KEYWORD;
extern const BuiltinRegex SECRET;

// One alternative of SECRET: a key row of the password forms table. SECRET
// is those rows joined; the quick test before it (`may_hold_secret`) looks
// for their words.
using SecretAlternative = qel_observability::password_forms::KeyRow;

// SECRET's alternatives, in its order.
std::span<const SecretAlternative> secret_alternatives();

struct PatternEntry {
  MaskCategory category;
  const BuiltinRegex& pattern;
};

// Email, phone, SNILS, passport, INN, secret: the order in which text maskers run them.
const std::array<PatternEntry, 6>& builtin_patterns();

// Byte offsets into UTF-8 text, end exclusive, both on character boundaries.
struct MaskingRange {
  std::size_t start = 0;
  std::size_t end = 0;
  // The search gave up here: nothing is known of the text, which is hidden
  // as a secret whatever the pattern's category (never stored as a mapping row).
  bool gave_up = false;
  friend bool operator==(const MaskingRange&, const MaskingRange&) = default;
};

// The ranges of `text` that `pattern` finds and the rules of `category` find
// plausible, sorted by start and merged where they overlap. Never fails:
// a search the engine gives up on (its match or depth limit, text that is
// not UTF-8) hides everything from where that search began, in a range
// marked `gave_up`.
//
// For the secret category and SECRET itself, the search runs with the form
// of SECRET that does not reach over blanks to a ";", and SECRET is run only
// where a ";" is within reach.
std::vector<MaskingRange> masking_ranges(MaskCategory category, const BuiltinRegex& pattern, std::string_view text);

// Whether a number at [start, end) of `text` whose INN check digits hold is
// a taxpayer number by the INN rule `masking_ranges` keeps: no unit follows
// it and no key names it a time, or a document keyword stands before it;
// never inside a GUID's shape, nor one digit repeated. For scans that join digit groups set apart («7707 083 893»).
bool stands_as_inn(std::string_view text, std::size_t start, std::size_t end);

// False only when no SECRET match can be in `text`: it is valid UTF-8 and
// holds none of the words of SECRET's alternatives, in any letter case, nor
// a character caseless matching takes for an ASCII letter (ſ, K). A quick
// test before the search.
bool may_hold_secret(std::string_view text);

// Whether a SECRET match is a password and not a "/P…" path or option.
// `sponsor` tells whether a "/N" switch stands earlier on the same line.
bool secret_value_plausible(std::string_view match, bool sponsor);

// The byte position just after the character that begins at `position`, or
// `position` + 1 at the end of the text. `position` must be a character boundary.
std::size_t next_char_end(std::string_view text, std::size_t position);

// SECRET with its several-words-up-to-";" value form disabled and its plain
// value form named `connection_value`; made once from SECRET's text.
const BuiltinRegex& compile_secret_pattern();

}  // namespace qel_exec_core::anonymizer::regex_pack
