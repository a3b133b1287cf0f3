// A crash-report breadcrumb for every frame the bridge traces, so that a
// report carries the last frames exchanged with the service.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "qel_observability/sentry_event.hpp"
#include "qel_observability/trace.hpp"
#include "qel_platform/clock.hpp"

namespace qel_desktop::bridge::breadcrumbs {

using qel_observability::sentry_client::Breadcrumb;
using qel_observability::trace::TraceRecord;

// The breadcrumb of one traced frame, stamped `now`.
Breadcrumb frame_breadcrumb(const TraceRecord& record, std::chrono::system_clock::time_point now);

// The trace ring's observer that hands each frame's breadcrumb to `add`
// (the crash-report client's breadcrumb list). Never blocks of its own.
using BreadcrumbSink = std::function<void(Breadcrumb)>;
std::function<void(const TraceRecord&)> breadcrumb_hook(BreadcrumbSink add,
                                                        std::shared_ptr<const qel_platform::Clock> clock);

}  // namespace qel_desktop::bridge::breadcrumbs
