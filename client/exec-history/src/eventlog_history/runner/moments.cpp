/*
 * Turns buckets and notable events of the event log into metric fields and moments, and writes
 * only moments that the store does not hold yet. notable_moment packs the session into the details
 * text, and moment_key reads it back from there, so new and stored moments are compared by keys
 * built the same way. dedupe_moments is the step that reads and writes the store.
 */
#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "../common.hpp"
#include "qel_base/json.hpp"

namespace qel_exec_history::eventlog_history::runner {

using qel_metrics_store::Moment;

namespace {

// Kinds for which dedupe_moments also drops near duplicates; other kinds are dropped only on an
// equal key.
constexpr std::array<std::string_view, 7> kChangeKinds = {"config_update",   "settings_change",  "platform_update",
                                                          "hardware_change", "infobase_restore", "ops_rules_change",
                                                          "dbms_settings_change"};

std::string_view kind_text(std::string_view kind) {
  if (kind == "error_spike") return "всплеск ошибок в журнале регистрации";
  if (kind == "infobase_restore") return "загрузка базы из файла";
  if (kind == "config_update") return "обновление конфигурации или расширения";
  if (kind == "rphost_restart_sign") return "признак перезапуска рабочего процесса (rphost)";
  return "заметный момент журнала регистрации";
}

// Accepts non-negative integers only; a negative, fractional or text session counts as none.
std::optional<std::uint64_t> session_of(const Json& object) {
  const auto it = object.find("session");
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, double>> bucket_fields(const Bucket& b) {
  std::vector<std::pair<std::string, double>> out = {
      {"errors", static_cast<double>(b.errors)},
      {"warnings", static_cast<double>(b.warnings)},
      {"session_starts", static_cast<double>(b.session_starts)},
      {"session_finishes", static_cast<double>(b.session_finishes)},
      {"sessions_estimate", static_cast<double>(b.sessions_estimate)},
      {"jobs_started", static_cast<double>(b.jobs.started)},
      {"jobs_failed", static_cast<double>(b.jobs.failed)},
      {"transaction_rollbacks", static_cast<double>(b.transaction_rollbacks)},
  };
  // An unknown duration is left out rather than written as 0, which would look like a measured
  // value.
  if (b.jobs.avg_seconds) out.emplace_back("jobs_avg_seconds", static_cast<double>(*b.jobs.avg_seconds));
  if (b.jobs.max_seconds) out.emplace_back("jobs_max_seconds", static_cast<double>(*b.jobs.max_seconds));
  return out;
}

// The details are JSON when there is a session, the plain detail text when there is only that, and
// absent when there is neither.
Moment notable_moment(const Notable& notable, std::int64_t ts, const std::string& label) {
  std::optional<std::string> details;
  const auto session = notable.session.transform([](std::uint64_t s) {
    // The session is capped at the largest signed 64-bit value, so it fits a signed integer.
    return std::min<std::uint64_t>(s, std::numeric_limits<std::int64_t>::max());
  });
  if (!notable.detail.empty() && session) {
    details = Json{{"detail", notable.detail}, {"session", *session}}.dump();
  } else if (!notable.detail.empty()) {
    details = notable.detail;
  } else if (session) {
    details = Json{{"session", *session}}.dump();
  }
  const bool change = notable.kind == "infobase_restore" || notable.kind == "config_update";
  return Moment{.kind = notable.kind,
                .level = change ? "info" : "warn",
                .source = "eventlog",
                .ts = ts,
                .title = "База " + label + ": " + std::string(kind_text(notable.kind)),
                .details = std::move(details),
                .infobase = label};
}

// Details that are absent, plain text or not a JSON object still give a valid key, made of kind
// and time alone.
MomentKey moment_key(std::string_view kind, std::int64_t ts, const std::optional<std::string>& details) {
  MomentKey key{std::string(kind), ts, std::nullopt, std::nullopt};
  if (!details) return key;
  const auto parsed = qel_base::json::parse(*details);
  if (!parsed || !parsed->is_object()) return key;
  if (const auto it = parsed->find("metric"); it != parsed->end() && it->is_string()) key.metric = it->get<std::string>();
  key.session = session_of(*parsed);
  return key;
}

StoreResult<std::uint64_t> dedupe_moments(MetricsStore& store, const EventlogInfobase& infobase,
                                          std::vector<Moment> moments) {
  // minmax below needs at least one element.
  if (moments.empty()) return 0;
  const auto [lo, hi] = std::ranges::minmax(moments, {}, &Moment::ts);
  // The range is widened by the 60 seconds of the near-duplicate test, so stored changes just
  // outside the batch are found too. The 61 takes in a row at exactly 60 seconds after the last
  // moment even if the upper end is exclusive.
  auto stored_rows = qel_metrics_store::moments::moments_in_range(store, add_sat(lo.ts, -60), add_sat(hi.ts, 61), 10000);
  if (!stored_rows) return std::unexpected(std::move(stored_rows.error()));
  std::vector<MomentKey> stored;
  for (const auto& row : *stored_rows) {
    if (row.moment.source == "eventlog" && row.moment.infobase == infobase.label) {
      stored.push_back(moment_key(row.moment.kind, row.moment.ts, row.moment.details));
    }
  }
  // Starts with the stored keys and grows with each kept moment, so exact repeats within the batch
  // are dropped as well.
  std::set<MomentKey> seen(stored.begin(), stored.end());
  std::vector<Moment> kept;
  for (auto& moment : moments) {
    MomentKey key = moment_key(moment.kind, moment.ts, moment.details);
    if (seen.contains(key)) continue;
    if (std::ranges::find(kChangeKinds, moment.kind) != kChangeKinds.end()) {
      // The near test looks at stored moments only, so two changes 10 seconds apart in one batch
      // are both kept. Against a stored config_update at 1000, a new one at 1060 is dropped and
      // one at 1061 is kept.
      const bool near_duplicate = std::ranges::any_of(stored, [&](const MomentKey& s) {
        if (s.kind != key.kind || (s.ts > key.ts ? s.ts - key.ts : key.ts - s.ts) > 60) return false;
        // Two known and different sessions mean two separate changes; if either session is
        // unknown, the moments are taken as the same change.
        return !(key.session && s.session && *key.session != *s.session);
      });
      if (near_duplicate) continue;
    }
    seen.insert(std::move(key));
    kept.push_back(std::move(moment));
  }
  if (auto written = qel_metrics_store::moments::write_moments(store, kept); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return kept.size();
}

}  // namespace qel_exec_history::eventlog_history::runner
