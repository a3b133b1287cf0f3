/*
 * Reads the event log timeline of an infobase through an external tool process and reports
 * failures as typed errors. A list of usable infobases comes from the environment profile; a call
 * or a probe then takes one of them, rereads the profile, puts that infobase's directory into a
 * copy and sends it through a launcher. Launchers are cached by infobase label under a mutex, and
 * listing the infobases prunes those no longer listed. A timed-out wait evicts the launcher's
 * process, so later requests do not queue behind a stuck one.
 */
#include "qel_exec_history/eventlog_history/adapter.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_core/profile_mcp/snapshot.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::eventlog_history {

namespace asio = boost::asio;
namespace log = qel_observability;

namespace {

constexpr std::string_view kAdapterTarget = "qel::eventlog_history";
constexpr std::string_view kServer = "1c-eventlog";
constexpr std::int64_t kProbeWaitSeconds = 30;

std::int64_t elapsed_ms(const qel_exec_proto::Timer& timer, qel_exec_proto::Timer::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(timer.now() - start).count();
}

// Drops the fraction, so a limit of 90.7 s is shown as 90.
std::int64_t whole_seconds(nanoseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

}  // namespace

// Only NoneUsable carries reasons; the last three kinds rely on detail, and NoInfobasesList needs
// neither.
std::string error_text(const TimelineError& error) {
  switch (error.kind) {
    case TimelineError::Kind::NoInfobasesList:
      return "в профиле нет списка информационных баз";
    case TimelineError::Kind::NoneUsable:
      return "отмеченные базы есть, но ни одна не пригодна: " + skip_reasons_text(error.reasons);
    case TimelineError::Kind::Unavailable:
      return "журнал регистрации недоступен: " + error.detail;
    case TimelineError::Kind::TimedOut:
      return "вызов timeline не уложился в предел ожидания: " + error.detail;
    case TimelineError::Kind::BadAnswer:
      return "ответ инструмента timeline не разобран: " + error.detail;
  }
  return {};
}

// The closure shares ownership of the database handle. Captures live in the closure, not in the
// coroutine frame, so the returned reader must outlive each read started from it. An empty
// optional means that no profile is set, which differs from a failed read.
ProfileReader profile_reader(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db) {
  return [db]() -> asio::awaitable<std::expected<std::optional<Json>, std::string>> {
    auto snapshot = co_await qel_exec_core::profile_mcp::read_snapshot(*db);
    if (!snapshot) co_return std::unexpected(qel_exec_core::db::to_string(snapshot.error()));
    if (!snapshot->profile) co_return std::optional<Json>{};
    co_return std::optional<Json>{snapshot->profile->extra};
  };
}

TimelineResult<Json> with_eventlog_path(const Json& extra, const std::string& directory) {
  // Checked before the copy, because a member can be set by name only in an object.
  if (!extra.is_object()) {
    return std::unexpected(TimelineError::unavailable("профиль среды не объект — каталог журнала регистрации не подставить"));
  }
  // The caller's profile stays untouched; each infobase gets its own copy with its own directory.
  Json copy = extra;
  copy["eventlog_path"] = directory;
  return copy;
}

// Turns the half-open period from..to into the tool's inclusive local times. For 0..7200 the last
// second is 7199, the span is 2 hours and the limit becomes 4.
TimelineResult<Json> timeline_args(std::int64_t from, std::int64_t to, const qel_exec_core::ZoneOffsetAt& zone) {
  // Subtracting one from the smallest integer would overflow, hence the exception.
  const std::int64_t last = to == std::numeric_limits<std::int64_t>::min() ? to : to - 1;
  const auto from_text = qel_exec_core::format_local_time(from, zone);
  // An empty or reversed period collapses to the single second from instead of sending an end
  // before its start.
  const auto to_text = qel_exec_core::format_local_time(std::max(last, from), zone);
  if (!from_text || !to_text) {
    return std::unexpected(TimelineError::bad_answer(fmt::format("период {}..{} не переводится в местное время", from, to)));
  }
  // Subtracted as unsigned, since the distance between two far-apart signed values may not fit a
  // signed integer.
  const std::uint64_t span = to > from ? static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from) : 0;
  // A period that starts and ends mid-hour touches one more hour than its length, so two rows are
  // added as a margin. The cap of 9998 keeps the limit at 10000 or less.
  const std::uint64_t hours = std::min<std::uint64_t>(span / 3600, 9998);
  return Json{{"from", *from_text}, {"to", *to_text}, {"step", "hour"}, {"limit", hours + 2}};
}

// Keeps a timeout distinct from other launch failures, because call() drops the process only for a
// timeout.
TimelineError launch_failure(const LaunchFailure& failure) {
  return failure.call_timeout ? TimelineError::timed_out(failure.text) : TimelineError::unavailable(failure.text);
}

McpTimelineAdapter::McpTimelineAdapter(std::shared_ptr<ServerLauncher> base, nanoseconds call_limit,
                                       ProfileReader profile, std::shared_ptr<qel_exec_proto::Timer> timer,
                                       qel_exec_core::ZoneOffsetAt zone)
    : base_(std::move(base)),
      call_limit_(call_limit),
      profile_(std::move(profile)),
      timer_(std::move(timer)),
      zone_(std::move(zone)) {}

// Returns the cached launcher while the directory is unchanged. The lock also covers creation, so
// two simultaneous callers cannot make two launchers for one label.
std::shared_ptr<ServerLauncher> McpTimelineAdapter::launcher_for(const EventlogInfobase& infobase) {
  std::lock_guard lock(cache_mutex_);
  auto it = cache_.find(infobase.label);
  if (it != cache_.end() && it->second.first == infobase.eventlog_path) return it->second.second;
  auto launcher = base_->for_infobase(call_limit_);
  // Replaces the entry when the directory changed. A call still running on the old launcher keeps
  // it alive through its own shared pointer.
  cache_.insert_or_assign(infobase.label, std::pair{infobase.eventlog_path, launcher});
  return launcher;
}

// Forgets launchers whose label is not in the list; an empty list clears the cache.
void McpTimelineAdapter::retain_launchers(const std::vector<EventlogInfobase>& infobases) {
  std::lock_guard lock(cache_mutex_);
  std::erase_if(cache_, [&](const auto& entry) {
    return std::ranges::none_of(infobases, [&](const EventlogInfobase& b) { return b.label == entry.first; });
  });
}

std::vector<std::string> McpTimelineAdapter::cached_labels() const {
  // The labels are copied under the lock, so the result is a snapshot that may be outdated once
  // returned.
  std::lock_guard lock(cache_mutex_);
  std::vector<std::string> out;
  for (const auto& entry : cache_) out.push_back(entry.first);
  return out;
}

namespace {

// Turns both a failed read and an unset profile into Unavailable, with different texts. The reader
// is taken by reference and must live until the coroutine ends; the adapter passes its own member.
asio::awaitable<TimelineResult<Json>> read_extra(const ProfileReader& profile) {
  auto extra = co_await profile();
  if (!extra) co_return std::unexpected(TimelineError::unavailable("профиль среды не прочитан: " + extra.error()));
  if (!*extra) {
    co_return std::unexpected(
        TimelineError::unavailable("профиль среды не настроен — путь к журналу регистрации неизвестен"));
  }
  co_return std::move(**extra);
}

}  // namespace

// A failed profile read returns before the cache is touched, so a passing database error does not
// cost the running launchers. The other outcomes prune the cache to match the list.
asio::awaitable<TimelineResult<std::vector<EventlogInfobase>>> McpTimelineAdapter::list_bases() {
  auto extra = co_await read_extra(profile_);
  if (!extra) co_return std::unexpected(std::move(extra.error()));
  // For a non-object, end() only gives the iterator a value; the is_object() test on the next line
  // decides first.
  const auto list = extra->is_object() ? extra->find("infobases") : extra->end();
  if (!extra->is_object() || list == extra->end() || !list->is_array()) {
    bool was_clear = false;
    // Only the caller that flips the flag logs, so repeated polling without a list warns once. The
    // flag is rearmed when a list appears.
    if (warned_no_list_.compare_exchange_strong(was_clear, true)) {
      log::warn(kAdapterTarget,
                "eventlog history: profile has no infobases list; nothing to read; use «Собрать список баз» in Diagnostics");
    }
    retain_launchers({});
    co_return std::unexpected(TimelineError{TimelineError::Kind::NoInfobasesList, {}, {}});
  }
  warned_no_list_.store(false);
  auto listing = bases::list(*list);
  if (auto* infobases = std::get_if<std::vector<EventlogInfobase>>(&listing)) {
    // Must come before the move below, which empties the vector.
    retain_launchers(*infobases);
    co_return std::move(*infobases);
  }
  retain_launchers({});
  if (auto* unusable = std::get_if<bases::NoneUsable>(&listing)) {
    co_return std::unexpected(TimelineError{TimelineError::Kind::NoneUsable, unusable->reasons, {}});
  }
  // What remains is the case where no infobase is marked for reports: a success with nothing to
  // read, not an error.
  co_return std::vector<EventlogInfobase>{};
}

// Reads the profile anew for each request, so changes to its other settings take effect without
// rebuilding the adapter.
asio::awaitable<TimelineResult<Json>> McpTimelineAdapter::profile_copy(const EventlogInfobase& infobase) {
  auto extra = co_await read_extra(profile_);
  if (!extra) co_return std::unexpected(std::move(extra.error()));
  co_return with_eventlog_path(*extra, infobase.eventlog_path);
}

void McpTimelineAdapter::drop_on_timeout(const ServerLauncher& launcher, const EventlogInfobase& infobase) {
  log::warn(kAdapterTarget,
            "eventlog history: timeline call timed out; dropping the tool process so it stops reading the same portion",
            {{"infobase", infobase.name}});
  // The cache entry stays, so the next request uses the same launcher.
  launcher.evict();
}

// Profile and arguments are prepared before a launcher is requested, so a bad period or an
// unreadable profile fails without creating one.
asio::awaitable<TimelineResult<Json>> McpTimelineAdapter::call(const EventlogInfobase& infobase, std::int64_t from,
                                                              std::int64_t to) {
  auto profile = co_await profile_copy(infobase);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  auto args = timeline_args(from, to, zone_);
  if (!args) co_return std::unexpected(std::move(args.error()));
  auto launcher = launcher_for(infobase);
  // Waits 30 s longer than the limit given to the launcher, leaving room for it to report its own
  // timeout first. A limit of 120 s gives a wait of 150 s.
  const nanoseconds wait = call_limit_ + std::chrono::seconds(30);
  const auto start = timer_->now();
  // Operands built first: g++ 12 frees temporaries of a co_await operand twice.
  std::string tool = "timeline";
  LaunchOutcome outcome = co_await launcher->call_tool(std::move(tool), std::move(*args), std::move(*profile), wait);
  const std::int64_t duration_ms = elapsed_ms(*timer_, start);
  if (auto* answer = std::get_if<Json>(&outcome)) {
    log::info(kAdapterTarget, "timeline call finished",
              {{"mcp_id", kServer}, {"tool", "timeline"}, {"duration_ms", duration_ms}, {"outcome", "ok"},
               {"from", from}, {"to", to}, {"infobase", infobase.name}});
    co_return std::move(*answer);
  }
  // The wait ended without any answer, so the text names the full wait, not the launcher's shorter
  // limit.
  if (std::holds_alternative<WaitRanOut>(outcome)) {
    log::warn(kAdapterTarget, "timeline call timed out",
              {{"mcp_id", kServer}, {"tool", "timeline"}, {"duration_ms", duration_ms}, {"outcome", "timeout"},
               {"error_code", "timeout"}, {"timeout_s", whole_seconds(wait)}, {"from", from}, {"to", to},
               {"infobase", infobase.name}});
    drop_on_timeout(*launcher, infobase);
    co_return std::unexpected(TimelineError::timed_out(fmt::format("переходник не ответил за {} с", whole_seconds(wait))));
  }
  const auto& failure = std::get<LaunchFailure>(outcome);
  log::warn(kAdapterTarget, "timeline call failed",
            {{"mcp_id", kServer}, {"tool", "timeline"}, {"duration_ms", duration_ms}, {"outcome", "error"},
             {"error_code", failure.code}, {"error", failure.text}, {"from", from}, {"to", to},
             {"infobase", infobase.name}});
  TimelineError error = launch_failure(failure);
  // The launcher may also report the timeout itself; the process is dropped in that case too.
  // Other failures leave it in place.
  if (error.kind == TimelineError::Kind::TimedOut) drop_on_timeout(*launcher, infobase);
  co_return std::unexpected(std::move(error));
}

// Checks the connection with a health request that carries the same profile copy as a real call
// but reads no timeline. It uses its own fixed wait instead of the call limit.
asio::awaitable<TimelineResult<void>> McpTimelineAdapter::probe(const EventlogInfobase& infobase) {
  auto profile = co_await profile_copy(infobase);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  auto launcher = launcher_for(infobase);
  const auto start = timer_->now();
  std::string method = "qel/health";
  Json params = Json::object();
  LaunchOutcome outcome = co_await launcher->request(std::move(method), std::move(params), std::move(*profile),
                                                     std::chrono::seconds(kProbeWaitSeconds));
  const std::int64_t duration_ms = elapsed_ms(*timer_, start);
  if (auto* answer = std::get_if<Json>(&outcome)) {
    const auto status_it = answer->is_object() ? answer->find("status") : answer->end();
    const bool has_status = answer->is_object() && status_it != answer->end() && status_it->is_string();
    // An answer without a text status counts as "answered", which is not "ok", so the probe still
    // fails and shows that word.
    const std::string status = has_status ? status_it->get<std::string>() : "answered";
    log::info(kAdapterTarget, "eventlog history: adapter probe answered",
              {{"infobase", infobase.name}, {"status", status}, {"duration_ms", duration_ms}});
    if (status == "ok") co_return TimelineResult<void>{};
    const Json* summary = nullptr;
    // Presence is tested first because at() throws on a missing path. A status "error" with the
    // summary "нет доступа" yields "проверка связи: нет доступа"; without a text summary the
    // status is shown.
    if (answer->contains(Json::json_pointer("/details/summary"))) summary = &answer->at(Json::json_pointer("/details/summary"));
    const std::string shown = summary != nullptr && summary->is_string() ? summary->get<std::string>() : status;
    co_return std::unexpected(TimelineError::unavailable("проверка связи: " + shown));
  }
  if (std::holds_alternative<WaitRanOut>(outcome)) {
    // Evicts directly instead of through drop_on_timeout, whose log message speaks of a timeline
    // call.
    launcher->evict();
    log::warn(kAdapterTarget, "eventlog history: adapter probe timed out",
              {{"infobase", infobase.name}, {"duration_ms", duration_ms}, {"timeout_s", kProbeWaitSeconds}});
    co_return std::unexpected(
        TimelineError::timed_out(fmt::format("проверка связи не ответила за {} с", kProbeWaitSeconds)));
  }
  const auto& failure = std::get<LaunchFailure>(outcome);
  log::warn(kAdapterTarget, "eventlog history: adapter probe failed",
            {{"infobase", infobase.name}, {"duration_ms", duration_ms}, {"error", failure.text}});
  co_return std::unexpected(launch_failure(failure));
}

}  // namespace qel_exec_history::eventlog_history
