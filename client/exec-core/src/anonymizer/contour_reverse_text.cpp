// Pseudonyms found in texts and JSON values and turned back into the real
// values the mapping holds for them.
#include <algorithm>

#include "qel_exec_core/anonymizer/contour_reverse.hpp"

namespace qel_exec_core::anonymizer::contour_reverse {

constinit const regex_pack::BuiltinRegex PSEUDONYM_RE{kPseudonymPattern, "PSEUDONYM_RE regex must compile"};

namespace {

constexpr std::string_view kSelectByPseudonym =
    "SELECT id, pseudonym, real_value, real_value_hash, category, related_keys, source, first_seen_at, "
    "last_used_at FROM mapping_aliases WHERE pseudonym = ?1";

void sort_unique(std::vector<std::string>& texts) {
  std::ranges::sort(texts);
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

// Plain substring replacement, left to right, also inside longer words.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, copied)) {
    out.append(text, copied, at - copied);
    out.append(to);
    copied = at + from.size();
  }
  out.append(text, copied);
  return out;
}

std::expected<std::vector<std::string>, AnonymizerError> distinct_pseudonyms(std::string_view text) {
  auto matches = PSEUDONYM_RE.get().find_all(text);
  // A text the engine cannot search is not passed on as if it held none.
  if (!matches)
    return std::unexpected(AnonymizerError::internal("pseudonym search failed: " + matches.error().message));
  std::vector<std::string> found;
  found.reserve(matches->size());
  for (const qel_base::regex::Match& match : *matches) found.emplace_back(match.in(text));
  sort_unique(found);
  return found;
}

std::expected<void, AnonymizerError> unmask_into(nlohmann::json& value, sqlite3* connection,
                                                 std::vector<std::string>& used) {
  if (value.is_string()) {
    auto unmasked = unmask_text(value.get_ref<const std::string&>(), connection);
    if (!unmasked) return std::unexpected(std::move(unmasked.error()));
    if (unmasked->pseudonyms.empty()) return {};
    value = std::move(unmasked->text);
    used.insert(used.end(), unmasked->pseudonyms.begin(), unmasked->pseudonyms.end());
    return {};
  }
  if (value.is_array() || value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (auto done = unmask_into(it.value(), connection, used); !done) return done;
    }
  }
  return {};
}

}  // namespace

db::DbResult<std::optional<db::mapping::AliasRow>> find_by_pseudonym(sqlite3* connection, std::string_view pseudonym) {
  return db::mapping::read_row(connection, kSelectByPseudonym, {pseudonym});
}

std::expected<UnmaskedText, AnonymizerError> unmask_text(std::string_view text, sqlite3* connection) {
  auto found = distinct_pseudonyms(text);
  if (!found) return std::unexpected(std::move(found.error()));
  UnmaskedText out{std::string(text), {}};
  if (found->empty()) return out;
  // Longest first, so that "os_user_…" is replaced before a "user_…" of the same digits.
  std::ranges::stable_sort(*found, std::ranges::greater{}, &std::string::size);
  for (const std::string& pseudonym : *found) {
    auto row = find_by_pseudonym(connection, pseudonym);
    if (!row) return std::unexpected(AnonymizerError::db(std::move(row.error())));
    if (!*row) continue;
    out.text = replace_all(out.text, pseudonym, (*row)->real_value);
    out.pseudonyms.push_back(pseudonym);
  }
  std::ranges::sort(out.pseudonyms);
  return out;
}

std::expected<std::vector<std::string>, AnonymizerError> unmask_value(nlohmann::json& value, sqlite3* connection) {
  std::vector<std::string> used;
  if (auto done = unmask_into(value, connection, used); !done) return std::unexpected(std::move(done.error()));
  sort_unique(used);
  return used;
}

}  // namespace qel_exec_core::anonymizer::contour_reverse
