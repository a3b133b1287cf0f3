/*
 * Holds the ground the runner's steps stand on: reading whole numbers back from stored meta text,
 * building the names of meta values and series, opening the runner and recording how calls went.
 * The outcomes collected here per infobase label are what the round's status and the search for
 * signs of life are later worked out from.
 */
#include <algorithm>
#include <charconv>

#include "common.hpp"
#include "qel_exec_history/eventlog_history/runner.hpp"

namespace qel_exec_history {

// Accepts an optional sign and then digits only, over the whole text. "+5" gives 5 and "-5" gives
// -5; an empty text, a lone sign, "+-5", "5 " and 9223372036854775808, one past the largest value,
// give nothing.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  const std::size_t sign = !text.empty() && (text.front() == '+' || text.front() == '-') ? 1 : 0;
  const std::string_view digits = text.substr(sign);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // from_chars takes a '-' but no '+'.
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// Keeps a store failure, returned as an error, apart from a missing value, returned as empty. Text
// that is not a number also comes back as empty, so callers treat it as never written.
qel_metrics_store::StoreResult<std::optional<std::int64_t>> read_meta_i64(qel_metrics_store::MetricsStore& store,
                                                                         std::string_view key) {
  auto text = store.meta_get(key);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<std::int64_t>{};
  return parse_i64(**text);
}

}  // namespace qel_exec_history

namespace qel_exec_history::eventlog_history {

// These words are stored as the status value, so changing one changes what readers of the store
// find. The return after the switch covers values outside the enum.
std::string_view status_text(const RoundStatus& status) {
  switch (status.kind) {
    case RoundStatus::Kind::Ok: return "ok";
    case RoundStatus::Kind::NoBases: return "no_bases";
    case RoundStatus::Kind::UnusableBases: return "unusable_bases";
    case RoundStatus::Kind::MissingInfobases: return "missing_infobases";
    case RoundStatus::Kind::Unavailable: return "unavailable";
    case RoundStatus::Kind::CatchUpDeferred: return "catch_up_deferred";
  }
  return "unavailable";
}

// The label "a" and field "oldest" give "eventlog.history.a.oldest". Stored marks are found by
// this name, so a new layout would lose them.
std::string history_key(std::string_view label, std::string_view field) {
  return "eventlog.history." + std::string(label) + "." + std::string(field);
}

std::string series_key(std::string_view label, std::string_view field) {
  return "eventlog." + std::string(label) + "." + std::string(field);
}

std::string busy_job(const EventlogInfobase& infobase) { return "eventlog history, infobase " + infobase.name; }

// Fails only if the store cannot be opened. The runner starts with no norms and one core, values
// that last until read_thresholds succeeds.
StoreResult<EventlogRunner> EventlogRunner::open(const std::filesystem::path& path,
                                                 qel_metrics_store::StoreConfig store_config,
                                                 std::shared_ptr<TimelineAdapter> adapter, EventlogHistoryConfig config,
                                                 RunnerServices services) {
  auto store = MetricsStore::open(path, std::move(store_config), services.clock);
  if (!store) return std::unexpected(std::move(store.error()));
  return EventlogRunner{.store = std::move(*store),
                        .config = std::move(config),
                        .adapter = std::move(adapter),
                        .timer = std::move(services.timer),
                        .zone = std::move(services.zone),
                        .norms = {},
                        .cores = 1,
                        .series_ids = {},
                        .outcomes = {},
                        .catch_up_timeouts = {},
                        .deferrals = {},
                        .rounds_done = 0,
                        .status = std::nullopt};
}

// A bad answer counts as a reply, which shows the tool is alive, but not as an answer. The flags
// only ever turn on within a round. Backfill calls return early and leave catch_up_answered alone,
// so decide can still tell that no catch-up call was made.
void record_outcome(EventlogRunner& runner, const EventlogInfobase& infobase, bool backfill, const CallOutcome& outcome) {
  Outcomes& o = runner.outcomes[infobase.label];
  const bool answer = outcome.kind == CallOutcome::Kind::Answer;
  const bool reply = answer || outcome.kind == CallOutcome::Kind::BadAnswer;
  o.responded |= reply;
  o.answered |= answer;
  if (backfill) {
    o.backfill_responded |= reply;
    return;
  }
  // One failure sticks: answer, bad answer, answer ends as SomeFailed.
  const bool clean = o.catch_up_answered != CatchUpAnswered::SomeFailed;
  o.catch_up_answered = clean && answer ? CatchUpAnswered::AllAnswered : CatchUpAnswered::SomeFailed;
}

// For the label itself only a backfill reply counts, since its own catch-up is what is in
// question; for other labels any reply does. If "a" timed out and "b" sent even a bad answer, the
// result for "a" is true.
bool tool_answered_elsewhere(const EventlogRunner& runner, const std::string& label) {
  if (const auto it = runner.outcomes.find(label); it != runner.outcomes.end() && it->second.backfill_responded) {
    return true;
  }
  return std::ranges::any_of(runner.outcomes, [&](const auto& entry) { return entry.first != label && entry.second.responded; });
}

}  // namespace qel_exec_history::eventlog_history
