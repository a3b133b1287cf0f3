#include "commands/disk_guard.hpp"

#include <string>

#include "qel_exec_core/db/setup_changes.hpp"
#include "qel_executor/commands/entries.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_metrics_store/thresholds.hpp"
#include "qel_observability/log.hpp"

// g++ 12 takes the frames that Asio's recycling allocator gives the
// coroutines of this file for ones from aligned_alloc and reports their
// release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qel_executor::commands::disk_guard {
namespace {

namespace ms = qel_metrics_store;
using disk_records::Level;
using disk_records::TechlogState;
using disk_records::UndoName;
using outcomes::DiskReliefState;

constexpr std::string_view kType = "qel/disk_guard.status";
constexpr std::int64_t kFreshForS = 900;
constexpr std::uint64_t kMomentsLooked = 20;

struct Norms {
  double warn = 0;
  double alarm = 0;
  bool higher_is_worse = true;
};

bool past(double value, double norm, bool higher_is_worse) { return higher_is_worse ? value >= norm : value <= norm; }

std::optional<std::string> text_member(const Value& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The saved target's path, mountpoint and total; all absent when the text
// does not read.
void read_target_description(GuardedVolume& volume, const std::string& text) {
  auto parsed = qel_base::json::parse(text);
  if (!parsed) {
    qel_observability::warn(kIpcTarget, "disk_guard.status: volume target unreadable",
                            {{"key", volume.key}, {"error", parsed.error().text()}});
    return;
  }
  if (!parsed->is_object()) return;
  volume.path = text_member(*parsed, "path");
  volume.mountpoint = text_member(*parsed, "mountpoint");
  const auto total = parsed->find("total_mb");
  if (total != parsed->end() && total->is_number()) volume.total_mb = total->get<double>();
}

Level level_of(const GuardedVolume& volume, const std::optional<Norms>& norms, std::int64_t now) {
  if (!volume.free_mb || !volume.measured_at || !norms || now - *volume.measured_at >= kFreshForS + 1) {
    return Level::NoData;
  }
  if (past(*volume.free_mb, norms->alarm, norms->higher_is_worse)) return Level::Alarm;
  if (past(*volume.free_mb, norms->warn, norms->higher_is_worse)) return Level::Warn;
  return Level::Ok;
}

bool not_older_than_change(const DiskGuardEvent& event, std::optional<std::int64_t> change_id) {
  return !change_id || !event.details.change_id || *event.details.change_id >= *change_id;
}

// The newest moment of the volume; a switch-off of the same setup change
// wins over later moments that did not switch anything off.
std::optional<DiskGuardEvent> choose_moment(std::vector<DiskGuardEvent> events, std::string_view key,
                                            std::optional<std::int64_t> change_id) {
  std::optional<std::size_t> candidate;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].key != key) continue;
    if (!candidate) {
      candidate = i;
      if (events[i].details.state == TechlogState::SwitchedOff) break;
      continue;
    }
    if (events[i].details.state == TechlogState::SwitchedOff && not_older_than_change(events[i], change_id)) {
      return std::move(events[i]);
    }
  }
  if (!candidate) return std::nullopt;
  return std::move(events[*candidate]);
}

struct EpisodeFacts {
  bool mark_matches = false;
  std::optional<double> max_since;
};

void decide_episode(VolumeState& state, const EpisodeFacts& facts, const std::optional<Norms>& norms,
                    std::optional<std::int64_t> change_id) {
  const DiskGuardEvent& event = *state.moment;
  const Level level = state.target->level;
  if (event.details.state == TechlogState::SwitchedOff) {
    if (change_id && event.details.change_id && *event.details.change_id < *change_id) return;
    const bool still = facts.mark_matches || level == Level::Alarm || level == Level::NoData;
    state.episode = still ? DiskReliefState::Low : DiskReliefState::Freed;
    state.can_enable = !still;
    return;
  }
  bool counts = facts.mark_matches;
  if (event.details.outcome == UndoName::Failed) {
    counts = !norms || !facts.max_since || past(*facts.max_since, norms->warn, norms->higher_is_worse) ||
             past(*facts.max_since, norms->alarm, norms->higher_is_worse);
  }
  if (!counts) return;
  state.episode = (level == Level::Ok || level == Level::Warn) ? DiskReliefState::Freed : DiskReliefState::Low;
}

Value volume_json(const GuardedVolume& v) {
  Value out = Value::object();
  entries::put_entry(out, "key", v.key);
  entries::put_entry(out, "path", v.path);
  entries::put_entry(out, "mountpoint", v.mountpoint);
  entries::put_entry(out, "total_mb", v.total_mb);
  entries::put_entry(out, "free_mb", v.free_mb);
  entries::put_entry(out, "measured_at", v.measured_at);
  entries::put_entry(out, "warn_mb", v.warn_mb);
  entries::put_entry(out, "alarm_mb", v.alarm_mb);
  entries::put_entry(out, "level", std::string(disk_records::level_name(v.level)));
  return out;
}

std::string_view state_text(TechlogState state) {
  switch (state) {
    case TechlogState::SwitchedOff: return "switched_off";
    case TechlogState::NotOurs: return "not_ours";
    case TechlogState::SwitchOffFailed: break;
  }
  return "switch_off_failed";
}

std::string_view outcome_text(UndoName outcome) {
  switch (outcome) {
    case UndoName::Reverted: return "reverted";
    case UndoName::NothingOurs: return "nothing_ours";
    case UndoName::NoSavedState: return "no_saved_state";
    case UndoName::PermissionDenied: return "permission_denied";
    case UndoName::ChangedSinceApply: return "changed_since_apply";
    case UndoName::Failed: break;
  }
  return "failed";
}

Value moment_json(const DiskGuardEvent& e) {
  const auto& d = e.details;
  Value out = Value::object();
  entries::put_entry(out, "id", e.id);
  entries::put_entry(out, "ts", e.ts);
  entries::put_entry(out, "title", e.title);
  entries::put_entry(out, "state", std::string(state_text(d.state)));
  entries::put_entry(out, "outcome", std::string(outcome_text(d.outcome)));
  entries::put_entry(out, "change_id", d.change_id);
  entries::put_entry(out, "detail", d.detail);
  entries::put_entry(out, "free_mb", d.free_mb);
  entries::put_entry(out, "alarm_mb", d.alarm_mb);
  entries::put_entry(out, "hours_to_empty", d.hours_to_empty);
  out["own_store"] = disk_records::own_store_json(d.own_store);
  out["usage"] = disk_records::usage_json(d.usage);
  entries::put_entry(out, "message", d.message);
  return out;
}

std::string_view episode_name(DiskReliefState state) {
  switch (state) {
    case DiskReliefState::None: return "none";
    case DiskReliefState::Low: return "low";
    case DiskReliefState::Freed: break;
  }
  return "freed";
}

// The last setup change of the technological-log step; absent when unread.
boost::asio::awaitable<std::optional<std::int64_t>> last_techlog_change(qel_exec_core::db::SharedDbHandle& db) {
  auto guard = co_await db.lock();
  auto id = qel_exec_core::db::setup_changes::last_id(guard.connection(), "techlog", "");
  if (!id) {
    qel_observability::warn(kIpcTarget, "disk_guard.status: setup changes unreadable",
                            {{"error", qel_exec_core::db::to_string(id.error())}});
    co_return std::nullopt;
  }
  co_return *id;
}

struct StatusBody {
  StatusDeps deps;
  boost::asio::awaitable<IpcOutcome> run(Envelope request) const { return handle_status(deps, std::move(request)); }
};

}  // namespace

std::optional<std::optional<std::int64_t>> parse_handled_mark(std::string_view text, std::string_view key) {
  auto parsed = qel_base::json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto mark_key = parsed->find("key");
  if (mark_key == parsed->end() || !mark_key->is_string() || mark_key->get_ref<const std::string&>() != key) {
    return std::nullopt;
  }
  const auto ts = parsed->find("ts");
  if (ts != parsed->end() && ts->is_number_integer()) {
    if (ts->is_number_unsigned() && ts->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::optional<std::int64_t>{};
    }
    return std::optional<std::int64_t>(ts->get<std::int64_t>());
  }
  return std::optional<std::int64_t>{};
}

std::optional<DiskGuardEvent> event_from_moment(ms::StoredMoment row) {
  auto details = disk_records::read_details(row.moment.details.value_or(""));
  if (!details) {
    qel_observability::warn(kIpcTarget, "disk_guard.status: moment details unreadable",
                            {{"id", row.id}, {"error", details.error().text()}});
    return std::nullopt;
  }
  std::string key = details->key;
  return DiskGuardEvent{std::move(key), std::to_string(row.id), row.moment.ts, std::move(row.moment.title),
                        std::move(*details)};
}

ms::StoreResult<VolumeState> volume_state(ms::MetricsStore& store, std::optional<std::int64_t> change_id,
                                          std::int64_t now) {
  VolumeState state;
  auto current = store.meta_get("techlog.disk.current");
  if (!current) return std::unexpected(std::move(current.error()));
  if (!*current) return state;

  GuardedVolume volume{.key = **current};
  auto description = store.meta_get("techlog.disk.target." + volume.key);
  if (!description) return std::unexpected(std::move(description.error()));
  if (*description) read_target_description(volume, **description);

  auto latest = ms::series_read::latest_raw_by_name(store, volume.key);
  if (!latest) return std::unexpected(std::move(latest.error()));
  if (*latest) {
    volume.free_mb = (*latest)->value;
    volume.measured_at = (*latest)->ts;
  }
  auto rules = ms::thresholds::norms_for(store);
  if (!rules) return std::unexpected(std::move(rules.error()));
  std::optional<Norms> norms;
  if (const auto rule = ms::thresholds::find_rule(*rules, volume.key)) {
    norms = Norms{rule->warn, rule->alarm, rule->higher_is_worse};
    volume.warn_mb = rule->warn;
    volume.alarm_mb = rule->alarm;
  }
  volume.level = level_of(volume, norms, now);
  state.target = volume;

  auto rows = ms::moments::latest_of_kind(store, "disk_guard", kMomentsLooked);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<DiskGuardEvent> events;
  for (auto& row : *rows) {
    if (auto event = event_from_moment(std::move(row))) events.push_back(std::move(*event));
  }
  state.moment = choose_moment(std::move(events), volume.key, change_id);
  if (!state.moment) return state;

  EpisodeFacts facts;
  auto mark = store.meta_get("disk_guard.handled");
  if (!mark) return std::unexpected(std::move(mark.error()));
  facts.mark_matches = *mark && parse_handled_mark(**mark, volume.key).has_value();
  auto max_since = ms::series_read::max_raw_since(store, volume.key, state.moment->ts);
  if (!max_since) return std::unexpected(std::move(max_since.error()));
  facts.max_since = *max_since;
  decide_episode(state, facts, norms, change_id);
  return state;
}

Value status_payload(const VolumeState& state) {
  Value out = Value::object();
  entries::put_entry(out, "state", std::string(episode_name(state.episode)));
  entries::put_entry(out, "can_enable", state.can_enable);
  out["volume"] = state.target ? volume_json(*state.target) : Value(nullptr);
  out["moment"] = state.moment ? moment_json(*state.moment) : Value(nullptr);
  return out;
}

boost::asio::awaitable<IpcOutcome> handle_status(const StatusDeps& deps, Envelope request) {
  const auto start = deps.stamp.clock->steady_now();
  const std::int64_t now = qel_platform::unix_seconds(*deps.stamp.clock);
  VolumeState state;
  if (deps.metrics) {
    const auto change_id = co_await last_techlog_change(*deps.db);
    std::lock_guard lock(deps.metrics->mutex);
    auto read = volume_state(deps.metrics->store, change_id, now);
    if (!read) {
      const std::string detail = to_string(read.error());
      qel_observability::warn(kIpcTarget, "disk_guard.status: metrics store failure", {{"error", detail}});
      co_return IpcOutcome::failure(IpcError::handler_failed(std::string(kType), detail));
    }
    state = std::move(*read);
  }
  qel_observability::info(kIpcTarget, "disk_guard.status",
                          {{"trace_id", request.trace_id.to_string()},
                           {"state", outcomes::log_text(state.episode)},
                           {"can_enable", state.can_enable},
                           {"duration_ms", whole_ms(deps.stamp.clock->steady_now() - start)}});
  Value payload;
  try {
    payload = status_payload(state);
  } catch (const std::exception& e) {
    co_return IpcOutcome::failure(IpcError::handler_failed(std::string(kType), std::string("serialise reply: ") + e.what()));
  }
  co_return deps.stamp.result(request, std::move(payload));
}

HandlerEntries entries(StatusDeps deps) {
  HandlerEntries out;
  out.emplace_back(std::string(kType), make_handler(StatusBody{std::move(deps)}));
  return out;
}

}  // namespace qel_executor::commands::disk_guard
#pragma GCC diagnostic pop
