// What the disk guard's emergency undo of the technological log takes from
// the wizard: the step lookup and the consent mark that stands in for the
// user, who agreed to such a switch-off when switching the log on.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_exec_core/tool_invoke.hpp"
#include "qel_executor/setup/catalogue.hpp"

namespace qel_executor::setup::emergency {

inline constexpr std::string_view kGuardUserId = "qel-executor:disk-guard";

// A step with an action; the message for an instruction or an unknown id.
std::expected<SetupStep, std::string> find_step(std::string_view id);

// The mark only for the undo tool of `techlog`; none for anything else, so
// no other call can be confirmed without the user.
std::optional<qel_exec_core::tool_invoke::LocalConsent> guard_consent(const SetupStep& step, std::string_view tool,
                                                                      std::string_view target,
                                                                      std::string_view trace_id,
                                                                      std::int64_t now_unix_seconds);

}  // namespace qel_executor::setup::emergency
