/*
 * Supports switching a step off without asking the user. find_step admits only steps that have
 * actions, and guard_consent issues a consent record in the guard's name for the techlog undo.
 */
#include "qel_executor/setup/emergency.hpp"

#include <fmt/format.h>

#include "qel_base/time.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::setup::emergency {

std::expected<SetupStep, std::string> find_step(std::string_view id) {
  auto step = find_setup_step(id);
  if (!step) return std::unexpected(fmt::format("шага `{}` нет", id));
  if (!step->actions) return std::unexpected(fmt::format("у шага `{}` нет действия — только инструкция", id));
  return *step;
}

// Other steps, and the techlog apply tool, get nullopt here, so this path can only switch the log
// off. The consent is logged before it is built, and it carries kGuardUserId to tell it from a
// person's consent.
std::optional<qel_exec_core::tool_invoke::LocalConsent> guard_consent(const SetupStep& step, std::string_view tool,
                                                                      std::string_view target,
                                                                      std::string_view trace_id,
                                                                      std::int64_t now_unix_seconds) {
  if (step.id != "techlog" || !step.actions || tool != step.actions->undo_tool) return std::nullopt;
  qel_observability::info("qel::setup", "setup change: consent given by the disk guard",
                          {{"step", step.id}, {"target", target}, {"trace_id", trace_id}, {"user_id", kGuardUserId}});
  return qel_exec_core::tool_invoke::LocalConsent::from_gate(
      Value{{"confirmed", true},
            {"timestamp", qel_base::time::format_ts(now_unix_seconds)},
            {"user_id", std::string(kGuardUserId)}});
}

}  // namespace qel_executor::setup::emergency
