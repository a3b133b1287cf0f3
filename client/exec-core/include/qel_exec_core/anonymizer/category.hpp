// The masking categories and the `x-qel-mask` texts that select them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qel_exec_core/db/error.hpp"

namespace qel_exec_core::anonymizer {

// Codes 0 to 14 are pseudonym categories; 15 is never recorded.
enum class MaskCategory : std::uint8_t {
  User = 0,
  Counterparty = 1,
  Email = 2,
  Phone = 3,
  Inn = 4,
  Snils = 5,
  Passport = 6,
  Ws = 7,
  OsUser = 8,
  Host = 9,
  Ip = 10,
  Path = 11,
  Sess = 12,
  Job = 13,
  Args = 14,
  Secret = 15,
};

inline constexpr std::size_t kCategoryCount = 16;

// What a secret is replaced by; secrets get no pseudonym.
inline constexpr std::string_view kSecretReplacement = "[скрыто: секрет]";

// The prefix of the category's pseudonyms and its `mapping_aliases.category` text.
std::string_view short_name(MaskCategory category);

// True for codes 0 to 14.
bool is_pseudonym_category(MaskCategory category);

struct MaskText {
  std::string_view text;  // as written in an output schema
  MaskCategory category;
};

// The seventeen `x-qel-mask` category texts, in the order of the categories.
std::span<const MaskText> mask_texts();

// `x-qel-mask` texts that instruct the schema walk instead of naming a category.
inline constexpr std::string_view kMaskFreetext = "freetext";
inline constexpr std::string_view kMaskNone = "none";
inline constexpr std::string_view kMaskInfrastructure = "infrastructure";

// The category whose short name is exactly `text`; anything else fails with
// the validation error "unknown pseudonym category: <text>".
std::expected<MaskCategory, db::ClientDbError> parse_alias_category(std::string_view text);

namespace apply_masks {

// The category one of the seventeen `x-qel-mask` texts names; none for any
// other text, the three instruction texts included.
std::optional<MaskCategory> parse_category(std::string_view text);

}  // namespace apply_masks
}  // namespace qel_exec_core::anonymizer
