/*
 * Builds the one context that the index commands share and hands out their handlers, keyed by
 * command name. When it starts from a CommandContext, it first settles what a cut-off move or
 * clear left behind, blocking the caller until that is done, and only then makes the handlers. The
 * handlers hold the same context, so they share one gate, one metrics store and one service
 * control. The free-space lookup that a move relies on is also here: it matches a folder against
 * the mounted volumes by path components.
 */
#include "commands/techlog_index/context.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "commands/techlog_index/commands.hpp"
#include "commands/techlog_index/interrupted.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::techlog_index {
namespace {

namespace update = ::qel_executor::collector::update;

// Comparing whole components keeps /data from leading /database, which a plain text prefix would
// allow. The order of the two tests matters: /data/ still leads /data, because its empty last
// component is met before the folder is found to have run out.
bool leads(const std::filesystem::path& mount, const std::filesystem::path& folder) {
  auto m = mount.begin();
  auto f = folder.begin();
  for (; m != mount.end(); ++m, ++f) {
    // A trailing separator leaves an empty last component.
    if (m->empty() && std::next(m) == mount.end()) return true;
    if (f == folder.end() || *m != *f) return false;
  }
  return true;
}

HandlerEntries handlers_of(std::shared_ptr<const TechlogIndexContext> shared) {
  return {
      {"qel/profile.techlog_index_status", status_handler(shared)},
      {"qel/profile.clear_techlog_index", clear_handler(shared)},
      {"qel/profile.compact_techlog_index", compact_handler(shared)},
      {"qel/profile.move_techlog_index", move_handler(shared)},
  };
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// What a killed move or clear left: the files first, so that the service
// comes back to a settled profile.
boost::asio::awaitable<void> after_start(const TechlogIndexContext& context) {
  auto settling = interrupted::settle_interrupted_move(context);
  co_await std::move(settling);
  // Without a metrics store there is no stop request to withdraw. The lock below is taken after
  // the last co_await, so the mutex is not held while the coroutine is suspended.
  if (!context.metrics) co_return;
  std::lock_guard lock(context.metrics->mutex);
  if (auto withdrawn = update::withdraw_stale_stop_request(context.metrics->store); !withdrawn) {
    qel_observability::warn(kIpcTarget, "techlog index: stale stop request not withdrawn",
                            {{"error", qel_metrics_store::to_string(withdrawn.error())}});
  }
}
#pragma GCC diagnostic pop

// Run before the handlers exist, so that no index command can start in
// between.
void settle_at_start(const TechlogIndexContext& context) {
  // A private io_context runs the coroutine on the calling thread, and get rethrows whatever it
  // threw. Since the call blocks, the context outlives the coroutine that refers to it.
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, after_start(context), boost::asio::use_future);
  io.run();
  done.get();
}

}  // namespace

std::optional<VolumeSpace> volume_space(const std::filesystem::path& folder, const std::vector<qel_platform::MountedVolume>& volumes) {
  // The folder may not exist yet, so it is normalised as text only: /data/../srv/x is matched as
  // /srv/x. Of the mounts / and /data, the folder /data/qel gets /data.
  const auto normal = folder.lexically_normal();
  const qel_platform::MountedVolume* chosen = nullptr;
  for (const auto& volume : volumes) {
    if (!leads(volume.mount_point, normal)) continue;
    if (chosen == nullptr || volume.mount_point.native().size() >= chosen->mount_point.native().size()) chosen = &volume;
  }
  if (chosen == nullptr) return std::nullopt;
  return VolumeSpace{chosen->free_bytes, chosen->total_bytes};
}

VolumeLookup system_volume_space() {
  return [](const std::filesystem::path& folder) -> std::optional<VolumeSpace> {
    const auto volumes = qel_platform::mounted_volumes();
    if (!volumes) return std::nullopt;
    return volume_space(folder, *volumes);
  };
}

TechlogIndexContext new_context(const CommandContext& context, const Stamp& stamp) {
  // The run_task closure outlives this call, so it holds the installer by shared ownership.
  const auto installer = std::make_shared<const ::qel_executor::collector::install::Installer>(context.scheduler, context.collector_places,
                                                                                             context.clock);
  update::Services services{.pacing = context.pacing, .run_task = [installer] { return installer->run_task(); }};
  return TechlogIndexContext{
      .service = store_service_control(context.metrics, std::move(services), context.blocking),
      .db = context.db,
      .registry = context.launcher.registry,
      .metrics = context.metrics,
      .volume_space = system_volume_space(),
      .copy_to_new_file = mover::copy_to_new_file(),
      .gate = std::make_shared<IndexGate>(),
      .watch = {},
      .timer = context.launcher.timer,
      .pacing = context.pacing,
      .place = host_place(),
      .blocking = context.blocking,
      .stamp = stamp,
  };
}

HandlerEntries entries(const CommandContext& context, const Stamp& stamp) {
  auto shared = std::make_shared<const TechlogIndexContext>(new_context(context, stamp));
  settle_at_start(*shared);
  return handlers_of(std::move(shared));
}

// Takes a context as it is and settles nothing first.
HandlerEntries entries(TechlogIndexContext context) {
  return handlers_of(std::make_shared<const TechlogIndexContext>(std::move(context)));
}

}  // namespace qel_executor::commands::techlog_index
