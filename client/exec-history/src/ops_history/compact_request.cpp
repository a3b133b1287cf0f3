/*
 * Keeps a request to compact the index and its latest outcome under two keys of the metrics store.
 * A request is stored as its time in seconds, which also serves as its identity. A round checks
 * for it with read_request, gets it with take and reports through record_outcome, which writes the
 * state and removes the request if it is finished. read_state combines both keys into the status
 * to show.
 */
#include "qel_exec_history/ops_history/compact_request.hpp"

#include "qel_base/json.hpp"
#include "qel_exec_history/ops_history/meta.hpp"
#include "qel_observability/log.hpp"
#include "ops_history/opt_field.hpp"

namespace qel_exec_history::ops_history::compact_request {

namespace log = qel_observability;
namespace ms = qel_metrics_store;

namespace {

constexpr std::string_view kTarget = "qel::ops_history";
constexpr std::int64_t kRunningStale = 3'600;
constexpr std::int64_t kShownFor = 604'800;
// Indexed by the numeric value of CompactStage, so the order must follow the enum; a stage added
// there needs its text here.
constexpr std::string_view kStageTexts[] = {"running", "postponed", "done", "nothing", "failed"};

// The array form of a stored state: the five values in member order.
std::optional<CompactState> decode_array(std::string_view text) {
  // Rebuilds the array as an object and passes it to decode_state, so both forms go through the
  // same field checks. An array of another length is rejected.
  auto value = qel_base::json::parse(text);
  if (!value || !value->is_array() || value->size() != 5) return std::nullopt;
  const auto& a = *value;
  qel_base::json::Value object = {{"stage", a[0]}, {"reason", a[1]}, {"freed_bytes", a[2]}, {"at", a[3]},
                                  {"requested_at", a[4]}};
  auto state = decode_state(object.dump());
  if (!state) return std::nullopt;
  return *state;
}

std::optional<CompactState> parse_state(std::string_view text) {
  if (auto state = decode_state(text)) return *state;
  return decode_array(text);
}

}  // namespace

// A second request overwrites the first, so only the latest time is kept.
ms::StoreResult<void> request(ms::MetricsStore& store, std::int64_t now) {
  return store.meta_set(kRequested, std::to_string(now));
}

// Reads the request but leaves a live one stored: removal waits for the outcome, so an interrupted
// round does not lose it. An age equal to kLifetime is still accepted.
std::optional<std::int64_t> take(ms::MetricsStore& store, std::int64_t now) {
  auto text = store.meta_get(kRequested);
  if (!text) {
    log::warn(kTarget, "index compact request not read", {{"error", to_string(text.error())}});
    return std::nullopt;
  }
  if (!*text) return std::nullopt;
  const auto requested_at = parse_i64(**text);
  if (!requested_at) return std::nullopt;
  const std::int64_t age = saturating_sub(now, *requested_at);
  if (age <= kLifetime) return requested_at;
  log::warn(kTarget, "index compaction request expired: it waited too long for a calm server; dropped",
            {{"requested_at", *requested_at}, {"age_s", age}, {"ttl_s", kLifetime}});
  // The outcome is stored before the request goes, so a reader in between sees the failure and not
  // an empty status.
  write_state(store, CompactStage::Failed, "expired", std::nullopt, now, *requested_at);
  remove(store, *requested_at);
  return std::nullopt;
}

// A failed write is only logged, since the caller has no other way to react. The arguments are
// logged before reason is moved into the state.
void write_state(ms::MetricsStore& store, CompactStage stage, std::optional<std::string> reason,
                 std::optional<std::uint64_t> freed_bytes, std::int64_t at, std::int64_t requested_at) {
  log::info(kTarget, "index compaction request",
            {{"stage", kStageTexts[static_cast<int>(stage)]}, opt_field("reason", reason),
             opt_field("freed_bytes", freed_bytes), {"requested_age_s", saturating_sub(at, requested_at)}});
  const CompactState state{stage, std::move(reason), freed_bytes, at, requested_at};
  if (auto done = store.meta_set(kState, encode_state(state)); !done) {
    log::warn(kTarget, "index compact state not written; the window shows the request as waiting",
              {{"error", to_string(done.error())}});
  }
}

void remove(ms::MetricsStore& store, std::int64_t requested_at) {
  auto text = store.meta_get(kRequested);
  // Deletes only the request that was handled. If 1000 was being worked on and the user has since
  // stored 1500, the texts differ and the newer request stays for the next round.
  if (!text || !*text || **text != std::to_string(requested_at)) return;
  if (auto done = store.meta_delete(kRequested); !done) {
    log::warn(kTarget, "index compact request not removed; it runs again next round", {{"error", to_string(done.error())}});
  }
}

ms::StoreResult<std::optional<CompactStatus>> read_state(ms::MetricsStore& store, std::int64_t now) {
  auto request_text = store.meta_get(kRequested);
  if (!request_text) return std::unexpected(std::move(request_text.error()));
  const auto parsed = *request_text ? parse_i64(**request_text) : std::nullopt;
  // Plain values: g++ 12 sees an optional copied into the status as maybe unset.
  const bool has_request = parsed.has_value();
  const std::int64_t requested = parsed.value_or(0);
  auto state_text = store.meta_get(kState);
  if (!state_text) return std::unexpected(std::move(state_text.error()));
  const auto state = *state_text ? parse_state(**state_text) : std::nullopt;

  // A request newer than the stored state has not been handled yet, so the old outcome must not be
  // shown for it. With equal times the state belongs to this request and is shown below.
  if (has_request && (!state || state->requested_at < requested)) {
    return std::optional<CompactStatus>(CompactStatus{"requested", std::nullopt, std::nullopt, requested});
  }
  if (!state) return std::optional<CompactStatus>{};
  const std::int64_t age = saturating_sub(now, state->at);
  // Without a pending request an outcome is shown for 604800 seconds inclusive and then hidden; a
  // pending one keeps its state visible whatever its age.
  if (!has_request && age >= kShownFor + 1) return std::optional<CompactStatus>{};
  // A running stage older than 3600 seconds is taken as interrupted and shown as postponed. Only
  // the returned status changes, not the stored state.
  if (state->stage == CompactStage::Running && age > kRunningStale) {
    return std::optional<CompactStatus>(CompactStatus{"postponed", "not_reached", state->freed_bytes, state->at});
  }
  return std::optional<CompactStatus>(CompactStatus{std::string(kStageTexts[static_cast<int>(state->stage)]),
                                                    state->reason, state->freed_bytes, state->at});
}

}  // namespace qel_exec_history::ops_history::compact_request

namespace qel_exec_history::ops_history::runner::compact {

namespace cr = compact_request;

// True only for a request whose text differs from the held one, so the same request is not picked
// up twice. A failed read counts as no request.
bool read_request(qel_metrics_store::MetricsStore& store, const std::optional<std::string>& held) {
  auto text = store.meta_get(cr::kRequested);
  if (!text) {
    qel_observability::warn("qel::ops_history", "index compact request not read", {{"error", to_string(text.error())}});
    return false;
  }
  return *text && (!held || *held != **text);
}

// Maps the outcome of an index run to a stage, a reason and whether the request is finished.
// Postponed outcomes keep the request so that a later round tries again; done, nothing and failed
// remove it.
void record_outcome(qel_metrics_store::MetricsStore& store, std::int64_t requested_at,
                    const std::optional<IndexReport>& report, std::int64_t now) {
  using O = CompactionOutcome;
  using S = CompactStage;
  const auto outcome = report ? report->compaction : std::nullopt;
  struct Step {
    S stage;
    std::optional<std::string> reason;
    bool remove;
  };
  const Step step = [&]() -> Step {
    // No report, or a report without a compaction result, means the run never got that far.
    if (!outcome) return {S::Postponed, "not_reached", false};
    switch (*outcome) {
      case O::Done:
        return {S::Done, std::nullopt, true};
      case O::NotNeeded:
      case O::Declined:
        return {S::Nothing, std::nullopt, true};
      case O::Busy:
        return {S::Postponed, "busy", false};
      case O::NoTime:
        return {S::Postponed, "no_time", false};
      case O::Paused:
        return {S::Postponed, "paused", false};
      case O::NoRoom:
        return {S::Failed, "no_room", true};
      case O::Failed:
        return {S::Failed, "failed", true};
      case O::OutsideWindow:
        break;
    }
    return {S::Postponed, "not_reached", false};
  }();
  // Reading the report is valid here because the Done stage arises only from an outcome, and an
  // outcome only from a report.
  const auto freed = step.stage == S::Done ? report->compaction_freed_bytes : std::nullopt;
  cr::write_state(store, step.stage, step.reason, freed, now, requested_at);
  if (step.remove) cr::remove(store, requested_at);
}

}  // namespace qel_exec_history::ops_history::runner::compact
