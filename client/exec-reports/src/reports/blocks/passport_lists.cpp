/*
 * Turns passport data into simple lists: purpose lines from the infobases' JSON, titled sections
 * that have text, and the columns of the session share table. Incomplete or malformed entries are
 * skipped rather than reported.
 */
#include "qel_exec_reports/reports/blocks/passport_lists.hpp"

#include "qel_base/unicode.hpp"

namespace qel_exec_reports::reports::blocks::passport {
namespace {

// A missing key, a value that isn't a string and a blank string all give an empty result, so
// callers test for one case.
std::optional<std::string> trimmed_member(const qel_base::json::Value& entry, std::string_view key) {
  const auto found = entry.find(key);
  if (found == entry.end() || !found->is_string()) return std::nullopt;
  const auto text = qel_base::unicode::trim(found->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::vector<std::string> purposes(const qel_base::json::Value& infobases) {
  std::vector<std::string> out;
  if (!infobases.is_array()) return out;
  for (const auto& entry : infobases) {
    if (!entry.is_object()) continue;
    const auto purpose = trimmed_member(entry, "purpose");
    const auto name = trimmed_member(entry, "name");
    // An entry needs both members: a purpose without a name, or the reverse, gives no line.
    if (purpose && name) out.push_back(*name + " — " + *purpose);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> sections_with_text(const Sections& sections) {
  std::vector<std::pair<std::string, std::string>> out;
  // Titles are taken by position, so kSectionTitles must keep the order of the sections.
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (sections[i] && !sections[i]->empty()) out.emplace_back(std::string(kSectionTitles[i]), *sections[i]);
  return out;
}

std::vector<TableColumn> share_columns(const std::vector<ShareGroup>& groups) {
  std::vector<TableColumn> columns{{"hour", "Час", ""}};
  for (const auto& group : groups) columns.push_back({group.key, group.label, "%"});
  // The rest stays last because share_by_hour adds its cell after those of the infobases.
  columns.push_back({"rest", "Остальное", "%"});
  return columns;
}

}  // namespace qel_exec_reports::reports::blocks::passport
