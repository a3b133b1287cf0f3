// Secrets never leave in a report: texts pass the pattern masking, and values
// under secret or personal field names are hidden whole
// (`outbound_mask::hidden_field_value`).
#pragma once

#include "qel_observability/log_mask.hpp"
#include "qel_observability/sentry_event.hpp"

namespace qel_observability::sentry_client {

void mask_report(Report& report, const log_mask::KnownMask& mask_known);
void mask_breadcrumb(Breadcrumb& breadcrumb, const log_mask::KnownMask& mask_known);

}  // namespace qel_observability::sentry_client
