// Masking of what the user types before it leaves the machine: the secrets
// and personal data that the regex pack finds, and the secrets `db.secrets`
// knows (the stored ones). A screen marker line that the window puts first
// goes out unchanged.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qel_base/uuid.hpp>

#include "qel_exec_core/anonymizer/apply_masks.hpp"
#include "qel_exec_core/anonymizer/error.hpp"
#include "qel_exec_core/anonymizer/mapping_events.hpp"
#include "qel_exec_core/anonymizer/regex_pack_builtin.hpp"

namespace qel_exec_core::anonymizer::contour1 {

// "[[qel-screen from=… to=… infobase=…]]" with an optional compared period,
// and its line break, at the very start of a message.
extern const regex_pack::BuiltinRegex SCREEN_FIRST_LINE;

struct UserMessageMasking {
  std::string masked_text;                     // the marker, if any, then the masked rest
  std::vector<std::string> replacements_used;  // distinct, in ascending byte order
  friend bool operator==(const UserMessageMasking&, const UserMessageMasking&) = default;
};

// Masks the message, recording its pseudonyms in `db` (whose lock the caller
// holds), and pushes one outbound event to `ring`. A failure of the mapping
// records no event; rows made for earlier finds of the message stay.
// `mapping`: the mapping's values as every answer hides them, before the
// program's own (`db.secrets`).
std::expected<UserMessageMasking, AnonymizerError> mask_user_message(std::string_view message,
                                                                     apply_masks::MappingDb db,
                                                                     mapping_events::MaskingEventRing& ring,
                                                                     const qel_base::Uuid& trace_id,
                                                                     const std::optional<qel_base::Uuid>& session_id,
                                                                     std::vector<const Remasker*> mapping = {});

}  // namespace qel_exec_core::anonymizer::contour1
