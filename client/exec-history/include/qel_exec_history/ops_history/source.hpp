// The infobases of the profile's `extra` object that the histories harvest.
#pragma once

#include <vector>

#include "qel_base/json.hpp"
#include "qel_exec_history/infobase.hpp"

namespace qel_exec_history::ops_history::source {

// In array order, without those left out of reports, unnamed or whose
// label an earlier entry already has.
std::vector<InfobaseEntry> infobases(const qel_base::json::Value& extra);

}  // namespace qel_exec_history::ops_history::source
