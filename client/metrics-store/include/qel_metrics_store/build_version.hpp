// The version this build stamps as a writer and compares against the
// versions recorded by other writers: the product's own.
#pragma once

#include <string_view>

#include "qel_base/version.hpp"

namespace qel_metrics_store {

inline constexpr std::string_view kBuildVersion = qel_base::kProductVersion;

}  // namespace qel_metrics_store
