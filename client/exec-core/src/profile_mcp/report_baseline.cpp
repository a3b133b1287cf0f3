/*
 * Sets or clears the report period of one infobase inside the profile's `extra`. Old entries for
 * that id are removed first, and a new one is added only when a period is given.
 */
#include "qel_exec_core/profile_mcp/report_baseline.hpp"

#include <string>

#include "profile_mcp/ascii_case.hpp"
#include "qel_base/unicode.hpp"

namespace qel_exec_core::profile_mcp {

void set_report_baseline(nlohmann::json& extra, std::string_view infobase_id,
                         const std::optional<BaselinePeriod>& period) {
  nlohmann::json baselines = nlohmann::json::object();
  if (extra.is_object()) {
    const auto old = extra.find("report_baselines");
    if (old != extra.end() && old->is_object()) baselines = *old;
  } else {
    // A hand-edited `extra` of another type holds no settings we could keep.
    extra = nlohmann::json::object();
  }
  // The whole map is scanned because several spellings may match: for id "AB" both "ab" and " Ab "
  // go. Stored keys are trimmed for the comparison, the id is not.
  for (auto entry = baselines.begin(); entry != baselines.end();) {
    if (equals_ignoring_ascii_case(qel_base::unicode::trim(entry.key()), infobase_id)) {
      entry = baselines.erase(entry);
    } else {
      ++entry;
    }
  }
  if (period) baselines[std::string(infobase_id)] = {{"from", period->from}, {"to", period->to}};
  // Written back even when empty.
  extra["report_baselines"] = std::move(baselines);
}

}  // namespace qel_exec_core::profile_mcp
