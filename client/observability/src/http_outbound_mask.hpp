// Masking of what leaves the process over HTTP (crash reports, records for the
// log server): secrets are hidden whatever the field carrying them is called.
#pragma once

#include <string>
#include <string_view>

#include "qel_observability/log_mask.hpp"

namespace qel_observability::outbound_mask {

// The value of such a field is sent as "***".
bool is_secret_field_name(std::string_view name);

// Pattern masking of a text, joined with the known-value masking: the one
// given, else the one the process installed.
std::string mask_text(std::string_view text, const log_mask::KnownMask& mask_known);

// Whether `mask_text` with this mask masks known values too.
bool masks_known_values(const log_mask::KnownMask& mask_known);

// Brings the installed known-value mask up to date before an event.
void before_event();

}  // namespace qel_observability::outbound_mask
