/*
 * Maps a checked request to a list of event blocks and returns both the event names and the XML
 * generated from them. Arguments are read first, the scenario then picks its blocks, and the
 * writer adds the request's filters and location. The first error on this path is returned as it
 * is.
 */
#include "tools/suggest_logcfg.hpp"

#include <fmt/format.h>

namespace qel_techlog_server::tools::suggest_logcfg {
namespace {

using jsonrpc::RpcError;
using tool_table::ToolContext;
using tool_table::ToolResult;
using tool_table::Value;

constexpr std::uint64_t kOneSecondUs = 1'000'000;
constexpr std::uint64_t kFiveSecondsUs = 5'000'000;

// Custom events carry neither a duration threshold nor a process condition, and keep the order and
// any duplicates of the request.
std::vector<LogcfgEvent> custom_blocks(const std::vector<std::string>& names) {
  std::vector<LogcfgEvent> events;
  for (const auto& name : names) events.push_back({name, std::nullopt, std::nullopt});
  return events;
}

}  // namespace

std::expected<std::vector<LogcfgEvent>, RpcError> scenario_events(const LogcfgRequest& request) {
  const auto& scenario = request.scenario;
  // Empty braces leave a condition out: here EXCP is logged whatever its duration, while SDBL and
  // TLOCK need at least 1,000,000 microseconds, which is one second.
  if (scenario == "slow_documents") {
    return std::vector<LogcfgEvent>{{"EXCP", {}, {}}, {"SDBL", kOneSecondUs, {}}, {"TLOCK", kOneSecondUs, {}}};
  }
  if (scenario == "blocking_diagnostics") {
    return std::vector<LogcfgEvent>{{"TLOCK", {}, {}}, {"TTIMEOUT", {}, {}}, {"SDBL", {}, {}}};
  }
  if (scenario == "exception_hunt") return std::vector<LogcfgEvent>{{"EXCP", {}, {}}, {"ATTN", {}, {}}};
  if (scenario == "audit_user_activity") {
    return std::vector<LogcfgEvent>{{"CONN", {}, {}}, {"DBMSSQL", {}, {}}, {"SDBL", {}, {}}};
  }
  if (scenario == "performance_calls") {
    // CALL is the one block in these scenarios tied to a process. Its value is a string literal,
    // which matters because the field is only a view and does not own its text.
    return std::vector<LogcfgEvent>{{"CALL", {}, "rphost"},         {"SDBL", kFiveSecondsUs, {}},
                                    {"DBMSSQL", kFiveSecondsUs, {}}, {"TLOCK", kFiveSecondsUs, {}},
                                    {"TTIMEOUT", {}, {}},            {"TDEADLOCK", {}, {}}};
  }
  if (scenario == "custom") {
    // A missing list and an empty one get different messages, which works because read_request
    // keeps the two cases apart.
    if (!request.custom_events) {
      return std::unexpected(jsonrpc::invalid_args(
          "Сценарий `custom` требует непустой `custom_events` (массив имён событий 1С)."));
    }
    if (request.custom_events->empty()) {
      return std::unexpected(jsonrpc::invalid_args(
          "Сценарий `custom`: `custom_events` должен содержать хотя бы одно имя события."));
    }
    return custom_blocks(*request.custom_events);
  }
  // read_request accepts only names from `kScenarios`, so a request it produced gets here only if
  // a name was added to that array without a branch above.
  return std::unexpected(
      jsonrpc::internal_error(fmt::format("Внутренняя ошибка: неизвестный scenario `{}` после валидации enum.", scenario)));
}

ToolResult suggest_logcfg(const ToolContext&, const Value& arguments) {
  auto request = read_request(arguments);
  if (!request) return std::unexpected(std::move(request.error()));
  auto events = scenario_events(*request);
  if (!events) return std::unexpected(std::move(events.error()));

  Value names = Value::array();
  for (const auto& event : *events) names.push_back(event.name);
  return Value{{"events", std::move(names)},
               {"logcfg_xml", write_logcfg(*request, *events)},
               {"platform_version", request->platform_version},
               {"scenario", request->scenario}};
}

}  // namespace qel_techlog_server::tools::suggest_logcfg
