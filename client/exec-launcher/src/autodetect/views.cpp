/*
 * Turns the status and result views of a job into JSON. Phases are listed in the order of
 * `kPhaseIds`, and each one is looked up by the numeric value of its id, so ids and array slots
 * must stay in step.
 */
#include "qel_exec_launcher/autodetect/registry.hpp"

namespace qel_exec_launcher::autodetect {

using nlohmann::json;

json to_json(const JobStatusView& view) {
  json phases = json::array();
  for (const PhaseId id : kPhaseIds) {
    // `at` throws if a phase id lies beyond the array, instead of reading past its end.
    phases.push_back({{"phase", label(id)}, {"status", status_json(view.phases.at(static_cast<std::size_t>(id)))}});
  }
  return json{{"job_id", view.job_id},
              {"done", view.done},
              {"cancelled", view.cancelled},
              {"phases", std::move(phases)},
              {"fields", json(view.fields)}};
}

json to_json(const JobResultView& view) {
  json phases = json::array();
  for (const PhaseId id : kPhaseIds) {
    const PhaseOutcome& outcome = view.phases.at(static_cast<std::size_t>(id));
    // Each phase carries its own fields and aliases, beside the merged ones at the top level.
    phases.push_back({{"phase", label(id)},
                      {"status", status_json(outcome.status)},
                      {"fields", json(outcome.fields)},
                      {"aliases", outcome.aliases}});
  }
  return json{{"job_id", view.job_id}, {"phases", std::move(phases)}, {"fields", json(view.fields)}, {"aliases", view.aliases}};
}

}  // namespace qel_exec_launcher::autodetect
