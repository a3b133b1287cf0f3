/*
 * Holds the built-in patterns and the table that ties each to its mask category. SECRET differs
 * from the literal ones: its text is joined from the password forms table on first use, and
 * compile_secret_pattern() derives a variant of it by swapping two value forms.
 */
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "qel_exec_core/anonymizer/regex_pack.hpp"

namespace qel_exec_core::anonymizer::regex_pack {

// A systemd unit's type ("…@default.service") is no top-level domain.
constinit const BuiltinRegex EMAIL{
    R"re((?i)\b[a-z0-9._%+\-]+@[a-z0-9.\-]+\.(?!(?:service|socket|device|mount|automount|swap|target|path|timer|slice|scope)\b)[a-z]{2,}+\b(?!\.[a-z0-9]))re",
    "EMAIL regex must compile"};

// No word boundaries: digits next to a match are judged by the phone rule.
constinit const BuiltinRegex PHONE_RU{R"re((?x)
(?:\+7|8)      # prefix +7 or 8
[\s\-.]*       # optional separator
\(?\d{3}\)?    # area code, with or without brackets
[\s\-.]*       # optional separator
\d{3}          # first three digits
[\s\-.]*       # optional separator
\d{2}          # two digits
[\s\-.]*       # optional separator
\d{2}          # last two digits
)re",
                                      "PHONE_RU regex must compile"};

// Takes 123-456-789 01 and 123-456-789-01, but not eleven digits in a row.
constinit const BuiltinRegex SNILS{R"re(\b\d{3}-\d{3}-\d{3}[\s\-]\d{2}\b)re", "SNILS regex must compile"};

// Takes 1234 567890; a series split as 12 34 does not match.
constinit const BuiltinRegex PASSPORT{R"re(\b\d{4}[\s\-]\d{6}\b)re", "PASSPORT regex must compile"};

// Judges length alone: a run of eleven digits has no word boundary inside it and so does not
// match.
constinit const BuiltinRegex INN{R"re(\b(?:\d{12}|\d{10})\b)re", "INN regex must compile"};

// An underscore is a word character, so \b alone would miss the keyword in user_inn_old; the _
// alternative finds it.
constinit const BuiltinRegex DOCUMENT_KEYWORD{
    R"re((?i)(?:\b|_)(?:инн|inn|паспорт\w*|passport\w*|сери[яиюей]\w*)(?:\b|_))re",
    "DOCUMENT_KEYWORD regex must compile"};

std::span<const SecretAlternative> secret_alternatives() { return qel_observability::password_forms::key_rows(); }

namespace {

// The password forms table's key rows joined, made on first use.
std::string_view secret_text() {
  static const std::string text = [] {
    std::string t;
    for (const SecretAlternative& alternative : secret_alternatives()) {
      // Rows a and b become (?:a, |b and the closing bracket on lines of their own. The x flag
      // ignores the line breaks, and each break also ends a # comment in the row before it.
      t += t.empty() ? "(?ix)\n(?:" : "\n|";
      t += alternative.form;
    }
    return t + "\n)\n";
  }();
  return text;
}

}  // namespace

// Given the function and not its text, so SECRET can be constant-initialized while the text is
// joined later.
constinit const BuiltinRegex SECRET{secret_text, "SECRET regex must compile"};

namespace {

// Searched for literally, so it must equal the form in the key rows to the character, blanks
// included.
constexpr std::string_view kConnectionEnd =
    R"re([^\s'";<>]+ (?: [\x20\t]+ [^\s'";<>]+ )+ [\x20\t]* (?P<connection_end> ; ))re";
// No position is both \b and \B, so this never matches, yet the group name connection_end stays
// defined.
constexpr std::string_view kNeverConnectionEnd = R"re((?P<connection_end>\b\B))re";
constexpr std::string_view kPlainValue = R"re(| [^\s'";<>]+)re";
// Matches the same characters as kPlainValue, but captures them by name.
constexpr std::string_view kConnectionValue = R"re(| (?P<connection_value> [^\s'";<>]+ ))re";

// Replaces the one occurrence of `form`; SECRET's text not holding it
// exactly once is a fault of the built-in text.
void replace_once(std::string& text, std::string_view form, std::string_view replacement) {
  // A missing or repeated form stops the process, because the variant would otherwise keep a form
  // it is meant to replace.
  const std::size_t at = text.find(form);
  if (at == std::string::npos || text.find(form, at + 1) != std::string::npos) {
    stop("SECRET must hold each value form of its search form exactly once");
  }
  text.replace(at, form.size(), replacement);
}

}  // namespace

const BuiltinRegex& compile_secret_pattern() {
  static const std::string text = [] {
    static_cast<void>(SECRET.scan_code());  // SECRET is compiled first
    std::string t(SECRET.pattern());
    replace_once(t, kConnectionEnd, kNeverConnectionEnd);
    replace_once(t, kPlainValue, kConnectionValue);
    return t;
  }();
  static const BuiltinRegex compiled{text, "SECRET without connection_end must compile"};
  return compiled;
}

const std::array<PatternEntry, 6>& builtin_patterns() {
  static const std::array<PatternEntry, 6> entries = {{
      {MaskCategory::Email, EMAIL},
      {MaskCategory::Phone, PHONE_RU},
      {MaskCategory::Snils, SNILS},
      {MaskCategory::Passport, PASSPORT},
      {MaskCategory::Inn, INN},
      {MaskCategory::Secret, SECRET},
  }};
  return entries;
}

}  // namespace qel_exec_core::anonymizer::regex_pack
