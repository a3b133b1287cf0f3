// The spans entered on the current thread, outermost first.
#pragma once

#include <memory>
#include <span>

#include "qel_observability/log.hpp"

namespace qel_observability::detail {

std::span<const std::shared_ptr<const SpanData>> current_spans();

}  // namespace qel_observability::detail
