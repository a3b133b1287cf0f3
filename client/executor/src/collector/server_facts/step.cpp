/*
 * Builds today's server facts from local hardware, disks and the rac platform version, and stores
 * them once per period. facts_step drives the rest: it waits for due_ms, obtains the platform,
 * gathers the facts and hands them to write_snapshot. A busy store leaves the step due, with the
 * platform saved for the retry; a written snapshot or another failure moves due_ms forward.
 */
#include "qel_base/unicode.hpp"
#include "qel_executor/collector/server_facts/server_facts.hpp"
#include "qel_metrics_store/busy.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::server_facts {
namespace {

namespace log = qel_observability;
namespace ms = qel_metrics_store;
constexpr std::string_view kLogTarget = "qel::collector::server_facts";

}  // namespace

// Takes the brand from the first processor entry. A blank brand leaves cpu unset, and
// hardware_changes then skips that comparison.
LocalFacts local_facts(const qel_platform::host_info::SystemInfo& system) {
  LocalFacts local;
  const auto& processors = system.processors();
  if (!processors.empty()) {
    const auto brand = qel_base::unicode::trim(processors.front().brand);
    if (!brand.empty()) local.cpu = std::string(brand);
  }
  local.cores = processors.size();
  local.memory_bytes = system.memory().total_bytes;
  return local;
}

ServerFacts gather_facts(const LocalFacts& local, std::span<const qel_platform::Disk> disks,
                         std::optional<std::string> platform) {
  ServerFacts facts;
  facts.cpu = local.cpu;
  facts.cores = local.cores;
  facts.memory_bytes = local.memory_bytes;
  for (const auto& disk : disks) {
    // Removable and zero-sized disks are left out, so plugging in a USB stick is not reported as a
    // hardware change.
    if (disk.removable || disk.total_bytes == 0) continue;
    if (const auto label = qel_platform::volume_label(disk.mount_point)) facts.volumes[*label] = disk.total_bytes;
  }
  facts.platform = std::move(platform);
  return facts;
}

std::optional<std::string> rac_platform(rac::RacPoller* poller) {
  if (poller == nullptr) {
    log::warn(kLogTarget, "rac is not configured; platform is unknown in today's facts snapshot");
    return std::nullopt;
  }
  auto version = poller->agent_version();
  if (version) return std::move(*version);
  log::warn(kLogTarget, "rac agent version failed; platform is unknown in today's facts snapshot",
            {{"error", rac::display_error(version.error())}});
  return std::nullopt;
}

void facts_step(FactsInputs inputs, std::uint64_t& due_ms, const std::function<std::uint64_t()>& elapsed_ms,
                std::int64_t now_unix, std::uint64_t period_ms) {
  if (elapsed_ms() < due_ms) return;
  std::optional<std::string> platform;
  // The flag is separate from the value because a deferred platform may itself be unknown; rac is
  // not asked again in that case either.
  if (inputs.deferred_platform.deferred) {
    platform = std::exchange(inputs.deferred_platform.platform, std::nullopt);
    inputs.deferred_platform.deferred = false;
  } else {
    platform = rac_platform(inputs.poller);
  }
  const auto facts = gather_facts(inputs.local, inputs.disks, platform);
  const auto written = write_snapshot(inputs.store, inputs.busy_this_tick, facts, now_unix);
  if (written) {
    log::info(kLogTarget, "server facts snapshot stored; change moments noted", {{"noted", *written}});
  } else if (ms::busy::is_busy(written.error())) {
    inputs.deferred_platform = {std::move(platform), true};
    log::debug(kLogTarget, "server facts snapshot deferred: store file busy; rac will not start until it frees",
               {{"error", ms::to_string(written.error())}});
    return;
  } else {
    log::warn(kLogTarget, "server facts snapshot not written", {{"error", ms::to_string(written.error())}});
  }
  // Keeps to the schedule's grid and skips missed periods: with due_ms 100, period_ms 100 and 350
  // elapsed, due_ms goes to 200, then 300, then 400. period_ms must be above zero for the loop to
  // end.
  due_ms += period_ms;
  for (const auto now = elapsed_ms(); now >= due_ms;) due_ms += period_ms;
}

}  // namespace qel_executor::collector::server_facts
