/*
 * Turns the infobases array of a JSON settings object into name and label pairs, keeping the
 * array's order and giving an empty list when the array is absent.
 */
#include "qel_exec_history/ops_history/source.hpp"

#include <algorithm>

#include "qel_base/unicode.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::ops_history::source {

std::vector<InfobaseEntry> infobases(const qel_base::json::Value& extra) {
  std::vector<InfobaseEntry> out;
  if (!extra.is_object()) return out;
  const auto list = extra.find("infobases");
  if (list == extra.end() || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (item.is_object()) {
      const auto in_reports = item.find("in_reports");
      // An item is dropped here only when in_reports is literally false; a missing or non-boolean
      // flag keeps it in.
      if (in_reports != item.end() && in_reports->is_boolean() && !in_reports->get<bool>()) continue;
    }
    std::string name;
    if (item.is_object()) {
      const auto n = item.find("name");
      if (n != item.end() && n->is_string()) name = std::string(qel_base::unicode::trim(n->get_ref<const std::string&>()));
    }
    auto label = infobase_label(name);
    if (!label) continue;
    // Labels stay unique in the result: the first item wins, and a later one with the same label
    // is logged and left out.
    if (std::ranges::any_of(out, [&](const InfobaseEntry& e) { return e.label == *label; })) {
      qel_observability::warn("qel::ops_history", "ops history: another infobase already has this label; skipped",
                              {{"infobase", name}, {"label", *label}});
      continue;
    }
    out.push_back({std::move(name), std::move(*label)});
  }
  return out;
}

}  // namespace qel_exec_history::ops_history::source
