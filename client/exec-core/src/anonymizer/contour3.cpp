/*
 * Turns text with pseudonyms into text fit for a shared page. mask_structural first replaces
 * pseudonyms by words for their kind, then coarsens the labelled quantities, and last scans the
 * result for personal data. What the scan finds is reported with its place and a short snippet,
 * not removed; deciding on it is left to the caller. Both replacing steps count into the same
 * StagingStats.
 */
#include "qel_exec_core/anonymizer/contour3.hpp"

#include <qel_base/unicode.hpp>

#include "contour3_detail.hpp"
#include "qel_exec_core/anonymizer/regex_pack.hpp"

namespace qel_exec_core::anonymizer::contour3 {

namespace {

struct Placeholder {
  std::string_view category;
  std::string_view text;
};

// Only the kind: two different users both become "пользователь".
constexpr std::array<Placeholder, 15> kPlaceholders = {{
    {"user", "пользователь"},
    {"counterparty", "контрагент"},
    {"email", "[email]"},
    {"phone", "[телефон]"},
    {"inn", "[ИНН]"},
    {"snils", "[СНИЛС]"},
    {"passport", "[паспорт]"},
    {"ws", "рабочая станция"},
    {"os_user", "OS-пользователь"},
    {"host", "сервер"},
    {"ip", "[IP-адрес]"},
    {"path", "[путь]"},
    {"sess", "[сессия 1С]"},
    {"job", "[задание кластера]"},
    {"args", "[аргументы запуска]"},
}};

// Each category in PSEUDONYM_RE needs a row in the table: one without it would reach the stop as
// soon as a text holds such a pseudonym.
std::string_view placeholder_of(std::string_view category) {
  for (const Placeholder& p : kPlaceholders) {
    if (p.category == category) return p.text;
  }
  regex_pack::stop("PSEUDONYM_RE names a category without a placeholder");
}

std::string replace_pseudonyms(std::string_view text, StagingStats& stats) {
  return replace_matches(PSEUDONYM_RE, text, [&](const qel_base::regex::Captures& captures) {
    // The "cat" group is not optional in the pattern, so a match has it and needs no check.
    const std::string_view category = captures.name("cat")->in(text);
    ++stats.pseudonyms_replaced[std::string(category)];
    return std::string(placeholder_of(category));
  });
}

// The first three characters, not bytes, so that a Cyrillic letter is not cut in half: "ivanov"
// gives "iva...". A shorter find is given whole, dots included.
std::string snippet_of(std::string_view found) {
  std::size_t end = 0;
  for (int i = 0; i < 3 && end < found.size(); ++i) end += qel_base::unicode::decode_at(found, end).length;
  return std::string(found.substr(0, end)) + "...";
}

// Secrets are not looked for here: the upload masks them before staging.
constexpr std::array<MaskCategory, 5> kResidualCategories = {MaskCategory::Email, MaskCategory::Phone,
                                                             MaskCategory::Inn, MaskCategory::Snils,
                                                             MaskCategory::Passport};

// The first entry of the category wins.
const regex_pack::BuiltinRegex& builtin_pattern_of(MaskCategory category) {
  for (const regex_pack::PatternEntry& entry : regex_pack::builtin_patterns()) {
    if (entry.category == category) return entry.pattern;
  }
  regex_pack::stop("no built-in pattern for a residual category");
}

std::vector<ResidualFinding> residual_scan(std::string_view staged) {
  std::vector<ResidualFinding> findings;
  for (const MaskCategory category : kResidualCategories) {
    // The ranges are byte offsets into the staged text, not into the text handed to
    // mask_structural.
    for (const auto& range : regex_pack::masking_ranges(category, builtin_pattern_of(category), staged)) {
      findings.push_back({std::string(short_name(category)),
                          {range.start, range.end},
                          snippet_of(staged.substr(range.start, range.end - range.start))});
    }
  }
  return findings;
}

}  // namespace

StagedText mask_structural(std::string_view text) {
  StagedText staged;
  // The scan must come after both steps: it then judges the text as it would be shared, with
  // whatever a step left undone.
  staged.staged_text = quantities(replace_pseudonyms(text, staged.stats), staged.stats);
  staged.residual_findings = residual_scan(staged.staged_text);
  return staged;
}

}  // namespace qel_exec_core::anonymizer::contour3
