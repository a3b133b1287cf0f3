/*
 * Drives one tech log indexing job from its arguments to its outcome. job_loop starts the job and
 * polls it, and parse_job_status decides whether an answer means still running, an outcome or an
 * error. When the cluster is busy or the time budget is spent, the loop sends one cancel and gives
 * the job a grace time to stop. The outcome carries the job's figures and a flag that tells
 * whether the round was complete. The low_disk functions limit how often the disk notice is
 * logged, using a time that the caller keeps.
 */
#include "qel_exec_history/ops_history/job.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qel_exec_history/ops_history/cpu.hpp"
#include "qel_exec_history/ops_history/meta.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::ops_history {

namespace asio = boost::asio;
namespace log = qel_observability;

namespace {

constexpr std::string_view kJobTarget = "qel::ops_history";
// stop_text and read_stats convert between these positions and AppendStop by a cast, so the order
// must follow that enum.
constexpr std::array<std::string_view, 6> kStops{"end", "round_cap", "size_limit", "low_disk", "load", "cancelled"};

// Absent, non-integer and negative members read as 0, so a caller cannot tell a missing count from
// a zero one.
std::uint64_t count_member(const Json& v, std::string_view key) {
  if (!v.is_object()) return 0;
  const auto it = v.find(key);
  if (it == v.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto n = it->get<std::int64_t>();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

bool flag_member(const Json& v, std::string_view key) {
  if (!v.is_object()) return false;
  const auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

std::string text_member(const Json& v, std::string_view key) {
  if (!v.is_object()) return {};
  const auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One such entry is enough for parse_job_status to treat a finished job as incomplete.
bool has_invalid_dir(const Json& answer) {
  const auto it = answer.find("skipped_files");
  if (it == answer.end() || !it->is_array()) return false;
  for (const auto& e : *it) {
    if (e.is_object() && text_member(e, "qel_code") == "QEL_E_INVALID_TECHLOG_DIR") return true;
  }
  return false;
}

// JSON has no infinity or NaN, so a threshold that is not finite goes out as null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Cuts down to whole milliseconds: 1,999,999 ns gives 1. A negative duration gives 0 instead of
// wrapping to a huge unsigned number.
std::uint64_t duration_ms(nanoseconds d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(d.count()) / 1'000'000;
}

IndexJobOutcome outcome_of(const Json& answer, std::optional<LowDiskNote> low_disk, bool complete) {
  return {index_report::from_json(answer), std::move(low_disk), read_stats(answer), count_member(answer, "total_events"),
          count_member(answer, "skipped_count"), complete};
}

std::uint64_t running_s(qel_exec_proto::Timer& timer, qel_exec_proto::Timer::TimePoint start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(timer.now() - start).count());
}

}  // namespace

// An empty stop also covers a word that read_stats did not recognise.
std::string_view stop_text(const std::optional<AppendStop>& stop) {
  return stop ? kStops[static_cast<std::size_t>(*stop)] : std::string_view("unknown");
}

std::string_view hold_text(cluster_busy::HoldKind kind) {
  switch (kind) {
    case cluster_busy::HoldKind::SlowPoll:
      return "slow_poll";
    case cluster_busy::HoldKind::PollTimeout:
      return "poll_timeout";
    case cluster_busy::HoldKind::DataDisk:
      break;
  }
  // DataDisk leaves the switch and ends here, as would a value outside the enum.
  return "disk_overloaded";
}

ReadStats read_stats(const Json& answer) {
  ReadStats out{count_member(answer, "read_bytes"),     count_member(answer, "load_paused_ms"),
                count_member(answer, "load_pauses"),    count_member(answer, "read_paused_ms"),
                count_member(answer, "read_pauses"),    flag_member(answer, "load_stopped"),
                std::nullopt};
  const auto stop = text_member(answer, "append_stop");
  for (std::size_t i = 0; i < kStops.size(); ++i) {
    // A word that matches no entry leaves append_stop empty.
    if (stop == kStops[i]) out.append_stop = static_cast<AppendStop>(i);
  }
  return out;
}

// The result is one of still running, an outcome or an error. A state word not handled here is an
// error that ends the polling, so a new state must be added to this function.
JobStatus parse_job_status(const Json& answer) {
  auto not_understood = [&] {
    return SourceError{SourceError::Kind::BadAnswer, fmt::format("qel/job_status: непонятный ответ {}", answer.dump())};
  };
  if (!answer.is_object()) return not_understood();
  std::optional<LowDiskNote> low_disk;
  // Read before the state, because both the cancelled and the done branch pass the note on. No
  // disk name is taken from the answer, so the note starts without one.
  if (flag_member(answer, "skipped_low_disk")) {
    low_disk = LowDiskNote{std::nullopt, count_member(answer, "free_bytes"), count_member(answer, "total_bytes")};
  }
  const auto state_it = answer.find("state");
  if (state_it == answer.end() || !state_it->is_string()) return not_understood();
  const auto& state = state_it->get_ref<const std::string&>();
  if (state == "pending" || state == "running") return StillRunning{};
  if (state == "cancelled") return outcome_of(answer, std::move(low_disk), false);
  if (state == "done") {
    // An unreadable process folder means missing data even though the state says done, so the stop
    // reason is not consulted.
    if (has_invalid_dir(answer)) {
      log::warn(kJobTarget, "tech log indexing could not read some process folders; the index is treated as incomplete");
      return outcome_of(answer, std::move(low_disk), false);
    }
    const auto stop = read_stats(answer).append_stop;
    const bool short_stop = stop == AppendStop::RoundCap || stop == AppendStop::SizeLimit || stop == AppendStop::Load;
    // Settled before low_disk is moved into the outcome on the next line. A stop of round_cap
    // gives false; a stop of end without a disk note gives true, and so does a missing stop
    // reason.
    const bool complete = !low_disk && !short_stop;
    return outcome_of(answer, std::move(low_disk), complete);
  }
  if (state == "failed") {
    const auto error = answer.find("error");
    // An error that is missing or not an object becomes an empty object, so the reads below give
    // empty text.
    const Json body = error != answer.end() && error->is_object() ? *error : Json::object();
    // Busy is kept apart from Unavailable, so the caller can tell a skipped round from a job that
    // broke.
    if (text_member(body, "qel_code") == "QEL_E_INDEX_BUSY") {
      auto text = text_member(body, "human_message");
      // contains comes first because indexing a constant JSON object with a missing key is
      // undefined. A message that is present but empty stays empty.
      if (!body.contains("human_message") || !body["human_message"].is_string()) text = "круг дописывания пропущен";
      return SourceError{SourceError::Kind::Busy, std::move(text)};
    }
    return SourceError{SourceError::Kind::Unavailable,
                       fmt::format("{} упал: {} {}", "index_techlog", text_member(body, "qel_code"),
                                   text_member(body, "human_message"))};
  }
  return not_understood();
}

void skipped_files(const Json& answer, std::uint64_t skipped_count) {
  // The count alone decides whether to warn; the reasons may be fewer than the count, or none.
  if (skipped_count == 0) return;
  std::vector<std::string> reasons;
  const auto it = answer.find("skipped_files");
  if (it != answer.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (e.is_object() && e.contains("human_message") && e["human_message"].is_string()) {
        reasons.push_back(e["human_message"].get<std::string>());
      }
    }
  }
  log::warn(kJobTarget, "tech log indexing skipped broken files; the rest of the index is refreshed",
            {{"skipped", skipped_count}, {"reasons", fmt::format("{}", fmt::join(reasons, "; "))}});
}

Json build_index_args(const JobRequest& request, const JobSettings& s, const index_limit::IndexLimits& limits,
                      const qel_exec_core::ZoneOffsetAt& zone) {
  // Pruning gets this budget less 120 seconds, but not below zero: 600 gives 480 and 90 gives 0.
  const auto budget_s = whole_seconds(s.job_budget);
  Json args = {
      {"max_bytes", limits.cap_bytes},
      {"min_free_bytes", limits.min_free_bytes},
      {"prune_budget_s", std::max<std::int64_t>(budget_s - 120, 0)},
      {"max_read_bytes", request.heavy_allowed ? s.read_cap_heavy_bytes : s.read_cap_light_bytes},
      {"max_read_bytes_per_sec", s.read_rate_bytes_per_sec},
      {"load_guard",
       {{"cpu_percent", finite_or_null(s.cpu_percent)},
        {"disk_busy_percent", finite_or_null(s.disk_busy_percent)},
        {"disk_queue", finite_or_null(s.disk_queue)},
        {"check_every_ms", duration_ms(s.check_every)},
        {"busy_stop_ms", duration_ms(s.busy_stop)}}},
      {"heavy_allowed", request.heavy_allowed},
      {"newest_first", true},
  };
  if (request.compact_requested) args["compact_requested"] = true;
  for (const auto& [field, value] : {std::pair{"prune_before", request.prune_before},
                                     std::pair{"thin_before", request.thin_before}}) {
    if (!value) continue;
    // A cut whose local time cannot be worked out is left out of the arguments, and the loop goes
    // on to the other one.
    if (auto text = qel_exec_core::format_local_time(*value, zone)) {
      args[field] = *text;
    } else {
      log::warn(kJobTarget, "ops history: index boundary does not convert to local time; this cut is skipped this round",
                {{"ts", *value}, {"field", field}});
    }
  }
  // The same failure here leaves out the lower bound, but the round still runs.
  if (auto text = qel_exec_core::format_local_time(request.from, zone)) {
    args["from"] = *text;
  } else {
    log::warn(kJobTarget, "ops history: tech log read boundary does not convert to local time; the round reads without it",
              {{"from", request.from}});
  }
  return args;
}

// The coroutine holds references to the client, the settings and the timer, so all three must
// outlive it.
asio::awaitable<std::expected<IndexJobOutcome, SourceError>> job_loop(IndexJobClient& client, const JobSettings& s,
                                                                      qel_exec_proto::Timer& timer) {
  auto started = co_await client.start();
  if (!started) co_return std::unexpected(std::move(started.error()));
  const auto id = started->is_object() ? started->find("job_id") : started->end();
  // The tests stand in this order so that id is dereferenced only when it points at a member.
  if (!started->is_object() || id == started->end() || !id->is_string()) {
    co_return std::unexpected(SourceError{SourceError::Kind::BadAnswer,
                                          fmt::format("{}: нет job_id в ответе {}", "index_techlog", started->dump())});
  }
  const std::string job_id = id->get<std::string>();
  // The budget counts from the moment the start was answered, not from the call.
  const auto job_start = timer.now();
  // Empty until a cancel was tried. After that it marks the stopping phase and bounds it.
  std::optional<qel_exec_proto::Timer::TimePoint> stop_deadline;

  // A lambda coroutine reaches its captures through the closure object, so send_cancel must stay
  // alive while it is awaited. Both uses await it at once.
  auto send_cancel = [&]() -> asio::awaitable<void> {
    if (auto done = co_await client.cancel(job_id); !done) {
      log::warn(kJobTarget, "tech log indexing: cancel not delivered", {{"job_id", job_id}, {"error", display(done.error())}});
    }
    // Set even when the cancel was not delivered, so the loop still ends after the grace time and
    // sends no second cancel.
    stop_deadline = timer.now() + s.stop_grace;
  };

  for (;;) {
    co_await timer.sleep_for(s.poll_interval);
    auto answer = co_await client.status(job_id);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto parsed = parse_job_status(*answer);
    // A final answer is taken before the deadline is tested, so a job that stops late but within
    // this poll still reports its own outcome.
    if (auto* outcome = std::get_if<IndexJobOutcome>(&parsed)) {
      skipped_files(*answer, outcome->skipped_count);
      co_return std::move(*outcome);
    }
    if (auto* error = std::get_if<SourceError>(&parsed)) co_return std::unexpected(std::move(*error));

    // Once a cancel was tried, neither the cluster nor the budget is tested again.
    if (!stop_deadline) {
      if (const auto busy = client.cluster_busy()) {
        log::info(kJobTarget, "tech log indexing: cluster is busy; cancelling early, the next round continues",
                  {{"job_id", job_id},
                   {"reason", hold_text(busy->kind)},
                   {"last_poll_ms", busy->last_ms},
                   {"median_poll_ms", busy->median_ms},
                   {"busy_for_s", busy->busy_for_s},
                   {"running_s", running_s(timer, job_start)}});
        co_await send_cancel();
        // Back to polling, so the job gets another status read before the deadline is tested, even
        // with a grace time of zero.
        continue;
      }
    }
    if (stop_deadline) {
      if (timer.now() >= *stop_deadline) {
        log::warn(kJobTarget, "tech log indexing did not stop after cancel; its process is dropped", {{"job_id", job_id}});
        // The last status still supplies the figures, but the outcome is marked incomplete and
        // carries no disk note.
        co_return outcome_of(*answer, std::nullopt, false);
      }
      continue;
    }
    // Tested once per poll, so the cancel can come late: a budget of 600 seconds polled every 7
    // seconds is cancelled at about 602, plus the time the calls take.
    if (timer.now() - job_start >= s.job_budget) {
      log::info(kJobTarget, "tech log indexing is over its budget; cancelling, the next round continues",
                {{"job_id", job_id}, {"budget_s", whole_seconds(s.job_budget)}});
      co_await send_cancel();
    }
  }
}

}  // namespace qel_exec_history::ops_history

namespace qel_exec_history::ops_history::low_disk {

// state holds the time of the last notice. The result is true when a new notice was logged and
// state moved to now.
bool check(std::optional<std::int64_t>& state, std::int64_t now, const LowDiskNote& note) {
  if (state) {
    // With state at 10,000 a now of 13,599 stays silent and 13,600 warns. A clock set back by an
    // hour or more also warns, instead of silencing the notice until it catches up. Saturation
    // keeps an extreme stored time from overflowing.
    const std::int64_t gap = saturating_sub(now, *state);
    if (gap > -3600 && gap < 3600) return false;
  }
  state = now;
  log::warn("qel::ops_history", low_disk_notice(note.disk, note.free_bytes, note.total_bytes),
            {{"free_bytes", note.free_bytes}, {"total_bytes", note.total_bytes}, {"disk", note.disk.value_or("")}});
  return true;
}

void resumed(std::optional<std::int64_t>& state) {
  // Without an earlier notice there is nothing to take back. Clearing the state also lets the next
  // shortage warn at once.
  if (!state) return;
  state.reset();
  log::info("qel::ops_history", "место на диске индекса техжурнала освободилось — индекс снова пополняется");
}

}  // namespace qel_exec_history::ops_history::low_disk
