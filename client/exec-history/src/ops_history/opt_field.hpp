// A log field of a value that may be absent: the value, or the text "none".
#pragma once

#include <optional>
#include <string_view>

#include "qel_observability/log.hpp"

namespace qel_exec_history::ops_history {

template <class T>
qel_observability::Field opt_field(std::string_view name, const std::optional<T>& value) {
  if (value) return {name, *value};
  return {name, qel_observability::DebugText{"none"}};
}

}  // namespace qel_exec_history::ops_history
