/*
 * Assembles the tables that pair request types with handlers, one for reports and one for metrics,
 * by joining the entries each command module supplies. When a check for an unreadable store is
 * set, each metrics handler is wrapped: the check runs before the command and again after a failed
 * outcome. Report entries are returned as their modules made them.
 */
#include "commands/build_command.hpp"
#include "commands/handler.hpp"
#include "commands/metrics_commands.hpp"
#include "commands/saved_commands.hpp"

namespace qel_exec_reports {

namespace {

void append(Entries& entries, Entries more) {
  for (auto& entry : more) entries.push_back(std::move(entry));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// A request that meets a store this build cannot read, or finds it damaged
// as it reads: its reason, whatever the type; the command's own answer
// otherwise.
struct ReadableBody {
  CommandDeps deps;
  std::shared_ptr<const qel_exec_proto::IpcHandler> command;

  boost::asio::awaitable<commands::IpcOutcome> run(commands::Envelope request) const {
    if (auto reason = commands::unreadable_now(deps)) co_return commands::failure(commands::unreadable_store(request, *reason));
    // The request is not moved here, because after_store_failure still needs it.
    auto outcome = co_await command->handle(request);
    if (auto* failed = std::get_if<commands::IpcOutcome::Failure>(&outcome.value)) {
      failed->error = commands::after_store_failure(deps, request, std::move(failed->error));
    }
    co_return outcome;
  }
};

#pragma GCC diagnostic pop

}  // namespace

Entries report_entries(const CommandDeps& deps) {
  Entries entries{{"qel/report.build", commands::build_handler(deps)}};
  append(entries, commands::saved_entries(deps));
  return entries;
}

Entries metrics_entries(const CommandDeps& deps) {
  // Without a store runner no metrics type is registered at all.
  if (!deps.store) return {};
  Entries entries = commands::sources_entries(deps);
  append(entries, commands::list_entries(deps));
  append(entries, commands::query_entries(deps));
  append(entries, commands::thresholds_entries(deps));
  append(entries, commands::family_entries(deps));
  append(entries, commands::overview_entries(deps));
  if (deps.unreadable) {
    // The original handler moves into the wrapper, which then takes its slot under the same type.
    for (auto& [type, handler] : entries) handler = commands::make_handler(ReadableBody{deps, std::move(handler)});
  }
  return entries;
}

}  // namespace qel_exec_reports
