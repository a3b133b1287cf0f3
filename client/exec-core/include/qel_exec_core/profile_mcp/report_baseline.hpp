// The baseline period of an infobase's reports, kept in the profile's
// `extra.report_baselines` as infobase id → {"from", "to"} in Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qel_exec_core::profile_mcp {

struct BaselinePeriod {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// Changes `extra` in memory: drops every entry of the infobase, whatever its
// spelling, then adds the period under the id as given; no period clears the
// baseline. An `extra` that is not an object becomes one.
void set_report_baseline(nlohmann::json& extra, std::string_view infobase_id,
                         const std::optional<BaselinePeriod>& period);

}  // namespace qel_exec_core::profile_mcp
