// Staging of a knowledge-base text before it is shared: pseudonyms become
// placeholders that name only their kind, quantity fields are coarsened into
// a few buckets, and personal data still left is reported, not changed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/anonymizer/regex_pack_builtin.hpp"

namespace qel_exec_core::anonymizer::contour3 {

extern const regex_pack::BuiltinRegex PSEUDONYM_RE;
extern const regex_pack::BuiltinRegex RE_DURATION;
extern const regex_pack::BuiltinRegex RE_COUNT;
extern const regex_pack::BuiltinRegex RE_SIZE;
extern const regex_pack::BuiltinRegex RE_SPEED;
extern const regex_pack::BuiltinRegex RE_VERSION;

struct ResidualFinding {
  std::string category;                         // "email", "phone", "inn", "snils" or "passport"
  std::array<std::uint64_t, 2> matched_span{};  // byte offsets in the staged text, end exclusive
  std::string matched_snippet;                  // the first 3 characters and "..."
  friend bool operator==(const ResidualFinding&, const ResidualFinding&) = default;
};

struct StagingStats {
  std::map<std::string, std::uint64_t> pseudonyms_replaced;  // by category short name
  std::uint64_t numbers_generalized = 0;
  std::vector<std::string> metadata_fields_touched;  // the label of each field replaced, in order
  friend bool operator==(const StagingStats&, const StagingStats&) = default;
};

struct StagedText {
  std::string staged_text;
  std::vector<ResidualFinding> residual_findings;
  StagingStats stats;
};

// Never fails; touches nothing but the text.
StagedText mask_structural(std::string_view text);

// Replaces the duration, count, size, speed and platform-version fields, in
// this order, counting them in `stats`.
std::string quantities(std::string_view text, StagingStats& stats);

}  // namespace qel_exec_core::anonymizer::contour3
