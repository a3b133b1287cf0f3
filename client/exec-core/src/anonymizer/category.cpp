/*
 * Ties each MaskCategory to its two kinds of text. The short names are looked up by the category's
 * number and parsed back from their position, so table and enum must agree; the longer mask texts
 * are searched pair by pair. Both parsers compare whole texts with case counting, but an unknown
 * short name is an error, an unknown mask text an empty optional.
 */
#include "qel_exec_core/anonymizer/category.hpp"

#include <array>
#include <string>

namespace qel_exec_core::anonymizer {

namespace {

// In the enum's order: short_name indexes by the category's number and parse_alias_category casts
// the position back, so "os_user" at position 8 is category 8. A name moved alone would change
// what texts already written parse to.
constexpr std::array<std::string_view, kCategoryCount> kShortNames = {
    "user",    "counterparty", "email", "phone", "inn",  "snils", "passport", "ws",
    "os_user", "host",         "ip",    "path",  "sess", "job",   "args",     "secret",
};

// Two texts lead to User, so a category does not tell which text it came from.
constexpr std::array<MaskText, 17> kMaskTexts = {{
    {"pii.fio", MaskCategory::User},
    {"pii.user_login", MaskCategory::User},
    {"counterparty", MaskCategory::Counterparty},
    {"pii.email", MaskCategory::Email},
    {"pii.phone", MaskCategory::Phone},
    {"pii.inn", MaskCategory::Inn},
    {"pii.snils", MaskCategory::Snils},
    {"pii.passport", MaskCategory::Passport},
    {"pii.workstation", MaskCategory::Ws},
    {"pii.os_user", MaskCategory::OsUser},
    {"pii.hostname", MaskCategory::Host},
    {"pii.ip_addr", MaskCategory::Ip},
    {"infra.file_path", MaskCategory::Path},
    {"infra.session_uuid", MaskCategory::Sess},
    {"infra.jobid", MaskCategory::Job},
    {"infra.process_args", MaskCategory::Args},
    {"pii.secret", MaskCategory::Secret},
}};

}  // namespace

std::string_view short_name(MaskCategory category) { return kShortNames[static_cast<std::size_t>(category)]; }

bool is_pseudonym_category(MaskCategory category) { return category != MaskCategory::Secret; }

std::span<const MaskText> mask_texts() { return kMaskTexts; }

// "secret" parses too; is_pseudonym_category is the separate test that rules it out.
std::expected<MaskCategory, db::ClientDbError> parse_alias_category(std::string_view text) {
  for (std::size_t code = 0; code < kShortNames.size(); ++code) {
    if (kShortNames[code] == text) return static_cast<MaskCategory>(code);
  }
  return std::unexpected(db::ClientDbError::validation("unknown pseudonym category: " + std::string(text)));
}

std::optional<MaskCategory> apply_masks::parse_category(std::string_view text) {
  for (const MaskText& entry : kMaskTexts) {
    if (entry.text == text) return entry.category;
  }
  return std::nullopt;
}

}  // namespace qel_exec_core::anonymizer
