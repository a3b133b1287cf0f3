#include "commands/build_command.hpp"
#include "commands/metrics_commands.hpp"
#include "commands/saved_commands.hpp"

namespace qel_exec_reports {

namespace {

void append(Entries& entries, Entries more) {
  for (auto& entry : more) entries.push_back(std::move(entry));
}

}  // namespace

Entries report_entries(const CommandDeps& deps) {
  Entries entries{{"qel/report.build", commands::build_handler(deps)}};
  append(entries, commands::saved_entries(deps));
  return entries;
}

Entries metrics_entries(const CommandDeps& deps) {
  if (!deps.store) return {};
  Entries entries = commands::sources_entries(deps);
  append(entries, commands::list_entries(deps));
  append(entries, commands::query_entries(deps));
  append(entries, commands::thresholds_entries(deps));
  append(entries, commands::family_entries(deps));
  append(entries, commands::overview_entries(deps));
  return entries;
}

}  // namespace qel_exec_reports
