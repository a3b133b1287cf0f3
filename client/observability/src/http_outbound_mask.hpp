// Masking of what leaves the process over HTTP (crash reports, records for the
// log server): secrets are hidden whatever the field carrying them is called.
#pragma once

#include <string>
#include <string_view>

#include "qel_observability/log_mask.hpp"

namespace qel_observability::outbound_mask {

// Whether a field's value is hidden whatever it holds: its name marks a
// secret or a personal value.
bool is_secret_field_name(std::string_view name);

// What the value of such a field is written as: under a secret's name,
// where known values are masked, the one spelling a secret has on every
// road (log_mask::kHiddenSecret); else "***", as the patterns write what
// they hide.
std::string_view hidden_field_value(std::string_view name, const log_mask::KnownMask& mask_known);

// Pattern masking of a text, joined with the known-value masking: the one
// given, else the one the process installed.
std::string mask_text(std::string_view text, const log_mask::KnownMask& mask_known);

// Whether `mask_text` with this mask masks known values too.
bool masks_known_values(const log_mask::KnownMask& mask_known);

// Brings the installed known-value mask up to date before an event.
void before_event();

}  // namespace qel_observability::outbound_mask
