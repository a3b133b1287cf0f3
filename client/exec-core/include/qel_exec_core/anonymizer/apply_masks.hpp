// Masking by output schema, free-text masking of one string, and text masking
// of log and adapter lines.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/anonymizer/error.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_platform/clock.hpp"

struct sqlite3;

namespace qel_exec_core::anonymizer::apply_masks {

// The pseudonyms one masking pass has already got, by category and value
// (see `memo_key`): a value met again in the same pass costs no store
// transaction. Only the pseudonym is kept: a result of many values holds
// one entry for each.
struct PseudonymMemo {
  std::unordered_map<std::string, std::string> pseudonyms;
};

// The client database, its lock held by the caller, in which pseudonyms are
// recorded so that they can be turned back later; with a memo, each
// (value, category) goes to the store once per pass; with the connection's
// kept statements, the look-ups are not prepared again on every pass.
// What a caller itself sent in the clear: the whole string values of the
// argument members the tool's input schema declares (under `properties`, and
// the `items` of declared arrays, at any depth), never those of `_meta` or of
// an undeclared member, less the values reverse unmasking put back. A value
// among them was never hidden from the caller, so it goes back as sent and
// gets no pseudonym (else echoing text would grow the mapping); one the
// caller tucked where the tool does not look is no such value.
struct SentInClear {
  std::unordered_set<std::string> values;
  bool holds(std::string_view value) const { return values.contains(std::string(value)); }
};

SentInClear sent_in_clear(const nlohmann::json& arguments, const nlohmann::json& input_schema,
                          const std::vector<std::string>& restored);

// The values a call itself carried, built into a remasker the first time
// a free text needs them.
class WholeValues {
 public:
  explicit WholeValues(const std::vector<RemaskPair>& pairs) : pairs_(pairs) {}
  // Null when no pattern came out of the pairs, or the build failed.
  const Remasker* get();

 private:
  const std::vector<RemaskPair>& pairs_;
  std::optional<std::optional<Remasker>> built_;
};

// The replacement a host field's value has as a host the program knows
// already by another spelling (its full name, its first label, another
// letter case): its pseudonym, what follows the name kept; none for any
// other value.
using KnownHost = std::function<std::optional<std::string>(std::string_view)>;

struct MappingDb {
  sqlite3* connection = nullptr;
  const qel_platform::Clock& clock;
  PseudonymMemo* memo = nullptr;
  qel_sqlite::StatementCache* statements = nullptr;  // of `connection`
  const SentInClear* in_clear = nullptr;
  // Whole values that free-text rules must not cut into: where one occurs,
  // in any escaped form, no span is taken from it (the second pass replaces
  // it whole).
  WholeValues* whole_values = nullptr;
  // When set (with a memo), the store is not touched: a value the memo does
  // not hold gets its derived pseudonym and is listed here, to be written
  // later in batches (see `memo_key`).
  std::vector<db::mapping::NewAlias>* deferred = nullptr;
  // Asked before a host is given a pseudonym of its own (may be null).
  const KnownHost* known_host = nullptr;
  // Secrets the free text is searched for beside its patterns (the stored
  // ones, in every form): each match of one whose replacement hides a
  // secret is a secret's span; the mask's other values are not taken.
  const Remasker* secrets = nullptr;
};

// The memo's key of a value of a category; a host's in any letter case, so
// that one answer names a host one way however it spells it.
std::string memo_key(std::string_view real_value, MaskCategory category);

// The stored row for (value, category), made with the derived pseudonym when
// there is none yet. Source label "regex" for free-text findings, else
// "structural".
std::expected<db::mapping::AliasRow, AnonymizerError> assign_pseudonym(MappingDb db, std::string_view real_value,
                                                                       MaskCategory category, FindingSource source);

// The replacement of one value: "[скрыто: секрет]" for a secret (nothing
// stored), the value itself when the caller sent it in the clear (nothing
// stored), a known host's replacement for a host it names (`known_host`,
// nothing stored), else its recorded pseudonym.
std::expected<MaskFinding, AnonymizerError> mask_value(MappingDb db, std::string_view real_value, MaskCategory category,
                                                       FindingSource source);

// Masks a tool result in place by its output schema; refuses (Schema) a
// string the schema does not mask. On failure the value is partly masked and
// must be discarded.
std::expected<std::vector<MaskFinding>, AnonymizerError> apply(nlohmann::json& value, const nlohmann::json& schema,
                                                               MappingDb db);

// One value by one schema node.
std::expected<void, AnonymizerError> mask_node(nlohmann::json& value, const nlohmann::json& node, MappingDb db,
                                               std::vector<MaskFinding>& findings);

// Descends into arrays and objects.
std::expected<void, AnonymizerError> walk(nlohmann::json& value, const nlohmann::json& node, MappingDb db,
                                          std::vector<MaskFinding>& findings);

struct MaskedText {
  std::string text;
  std::vector<MaskFinding> findings;
};

// Replaces what the regex pack finds, recording pseudonyms; in the
// program's own figures no number is a taxpayer number.
std::expected<MaskedText, AnonymizerError> mask_freetext(std::string_view text, MappingDb db,
                                                         Figures figures = Figures::Outside);

// Whose figures a string's schema node says its numbers are: the program's
// own where its `x-qel-mask` object has "figures": "own" (null: outside).
Figures figures_of(const nlohmann::json* node);

}  // namespace qel_exec_core::anonymizer::apply_masks
