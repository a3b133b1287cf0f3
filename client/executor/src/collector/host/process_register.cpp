/*
 * Finds the ragent, rmngr and rphost processes in the process table and keeps a watch list of
 * them, and builds session count points for clusters. Discovery scans the whole table and rebuilds
 * the list; a refresh updates just the listed processes, so one started later is missed until the
 * next discovery.
 */
#include <algorithm>

#include "qel_executor/collector/host/host.hpp"

namespace qel_executor::collector::host {

std::optional<std::string> process_kind(std::string_view name) {
  // Ill-formed bytes can never match a kind, so they need no replacing.
  std::string text(name);
  // Lowers ASCII letters alone, independent of the locale. "RPHOST.EXE" becomes "rphost.exe" and,
  // after the suffix is cut, "rphost".
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  if (text.size() > 3 && text.ends_with(".exe")) text.resize(text.size() - 4);
  if (text == "ragent" || text == "rmngr" || text == "rphost") return text;
  return std::nullopt;
}

ProcessRegister::ProcessRegister(std::shared_ptr<const qel_platform::Clock> clock, std::filesystem::path proc_root)
    : table_(std::move(clock), std::move(proc_root)) {}

std::size_t ProcessRegister::discover() {
  table_.refresh_all();
  watched_.clear();
  for (const auto& [pid, info] : table_.processes()) {
    if (auto kind = process_kind(info.name)) watched_.push_back({pid, std::move(*kind)});
  }
  // Gives the list an order that does not depend on how the table is iterated.
  std::ranges::sort(watched_);
  refresh();
  return watched_.size();
}

void ProcessRegister::refresh() {
  std::vector<std::uint64_t> pids;
  for (const auto& process : watched_) pids.push_back(process.pid);
  table_.refresh(pids);
}

// Each labelled infobase gets a point, with 0 when it has no sessions, so its series does not
// break off. Sessions of an infobase without a label are left out.
Points cluster_session_points(const profile::ClusterSessionLabels& labels,
                              const std::map<std::string, std::uint64_t>& sessions_by_infobase) {
  Points points;
  for (const auto& [id, label] : labels.labels) {
    const auto found = sessions_by_infobase.find(id);
    points.emplace_back("cluster." + label + ".sessions",
                        found == sessions_by_infobase.end() ? 0.0 : static_cast<double>(found->second));
  }
  return points;
}

}  // namespace qel_executor::collector::host
