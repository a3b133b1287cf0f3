// The profile tools as a tool caller reaches them: gate, schema check,
// dispatch and the logged answer.
#include <limits>

#include "qel_exec_core/profile_mcp/model_gate.hpp"
#include "qel_exec_core/profile_mcp/tools.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::profile_mcp {

namespace {

constexpr std::string_view kTarget = "qel_exec_core::profile_mcp";

// The gate runs before the schema check, so an empty or long value is
// refused in the gate's words.
std::optional<ProfileMcpError> gate_refusal(std::string_view name, const nlohmann::json& arguments) {
  // Only profile.set with an object goes through the gate. Arguments of any other shape are left
  // for the schema check to judge.
  if (name != "profile.set" || !arguments.is_object()) return std::nullopt;
  // Closed keys are looked for first, so a call with both a closed key and an invalid value is
  // refused for the closed key alone.
  if (const auto closed = model_gate::closed_keys(arguments); !closed.empty()) {
    return ClosedToModel{model_gate::shown_closed_keys(closed)};
  }
  if (const auto invalid = model_gate::invalid_value_keys(arguments); !invalid.empty()) {
    return InvalidArguments{model_gate::invalid_values_text(invalid)};
  }
  return std::nullopt;
}

std::optional<ProfileMcpError> schema_refusal(std::string_view name, const nlohmann::json& arguments) {
  const tool_args::InputValidator* schema = model_gate::input_schemas(name);
  // A name without a schema is not refused here; if no tool has that name, call_tool answers
  // UnknownTool at its end.
  if (schema == nullptr) return std::nullopt;
  auto rejection = tool_args::check_arguments(*schema, name, arguments);
  if (!rejection) return std::nullopt;
  return SchemaMismatch{std::move(*rejection)};
}

// Cuts to whole milliseconds, so 1.9 ms gives 1. A negative span becomes 0, as the cast to
// unsigned would turn it into a huge number.
std::uint64_t whole_millis(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

// The name and arguments are taken by value and live in the coroutine's frame across each
// co_await. The database handle and the clock are references, so the caller must keep both alive
// until the coroutine has finished.
boost::asio::awaitable<std::expected<nlohmann::json, mcp_host::McpError>> call_tool(db::SharedDbHandle& db,
                                                                                    const qel_platform::Clock& clock,
                                                                                    std::string name,
                                                                                    nlohmann::json arguments) {
  // Taken before the checks, so the logged duration of a refused call covers them too.
  const auto started = clock.steady_now();
  std::optional<ProfileMcpError> refusal = gate_refusal(name, arguments);
  // The schema is consulted only when the gate had no objection, so the gate's refusal is never
  // replaced.
  if (!refusal) refusal = schema_refusal(name, arguments);
  if (refusal) co_return finish_call(name, clock, started, std::unexpected(std::move(*refusal)));

  if (name == "profile.commit") {
    auto outcome = co_await commit_profile(db, clock);
    co_return finish_call(name, clock, started, std::move(outcome));
  }
  if (name == "profile.get") {
    auto outcome = co_await get_profile(db);
    co_return finish_call(name, clock, started, std::move(outcome));
  }
  if (name == "profile.set") {
    // The checks above have finished with the arguments, so they can be moved from here.
    auto outcome = co_await set_profile(db, clock, std::move(arguments), false);
    co_return finish_call(name, clock, started, std::move(outcome));
  }
  co_return finish_call(name, clock, started, std::unexpected(UnknownTool{}));
}

// Each path through call_tool ends here, which gives one log line per call. The log and the reply
// are built from the same error, so the code in the log matches the one the caller gets.
std::expected<nlohmann::json, mcp_host::McpError> finish_call(std::string_view tool, const qel_platform::Clock& clock,
                                                              std::chrono::steady_clock::time_point started,
                                                              ProfileResult<nlohmann::json> outcome) {
  const std::uint64_t duration_ms = whole_millis(clock.steady_now() - started);
  if (outcome) {
    qel_observability::info(kTarget, "profile-mcp tool call ok", {{"tool", tool}, {"duration_ms", duration_ms}});
    return std::move(*outcome);
  }
  qel_observability::warn(kTarget, "profile-mcp tool call failed",
                          {{"tool", tool},
                           {"duration_ms", duration_ms},
                           {"qel_code", qel_code(outcome.error())},
                           {"error", to_string(outcome.error())}});
  return std::unexpected(tool_error_reply(outcome.error()));
}

}  // namespace qel_exec_core::profile_mcp
