/*
 * Decides whether the metrics store already holds enough free-space history for a disk target's
 * window. It first finds the moment from which the target's points count, using a saved record
 * that must match the target, then merges three layers of points into one series and passes it to
 * the coverage check. Store failures travel up as errors, while missing or unusable records and
 * series lead to a default or an empty result.
 */
#include "qel_exec_history/collector/disk_window.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "collector/thresholds_candidate.hpp"
#include "qel_base/json.hpp"
#include "qel_metrics_store/series_read.hpp"

namespace qel_exec_history::collector::disk_window {
namespace {

using ms::Layer;
namespace json = qel_base::json;
constexpr std::uint64_t kDefaultHours = 24;

// A missing field or one that is not a string counts as a mismatch; the type check must precede
// get_ref, which throws on another type.
bool text_equals(const json::Value& record, const char* name, std::string_view expected) {
  const auto it = record.find(name);
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// Path and fingerprint must both be equal, so a start time saved for another disk or profile is
// not applied to this target.
bool record_matches(const json::Value& record, const store::DiskTarget& target) {
  if (!record.is_object() || !text_equals(record, "path", target.path) ||
      !text_equals(record, "profile_fingerprint", target.profile_fingerprint)) {
    return false;
  }
  const auto hours = record.find("history_hours");
  // The signed read is reached just for integers not stored as unsigned, so a huge unsigned value
  // is not misread as negative.
  const bool non_negative = hours != record.end() && hours->is_number_integer() &&
                            (hours->is_number_unsigned() || hours->get<std::int64_t>() >= 0);
  if (non_negative) return target.history_hours == hours->get<std::uint64_t>();
  // A null, absent, negative or fractional history_hours means no hours were set, and matches a
  // target that has none either.
  return !target.history_hours;
}

std::optional<std::int64_t> since_of(const json::Value& record) {
  const auto since = record.find("since");
  if (since == record.end()) return std::nullopt;
  if (since->is_number_unsigned()) {
    const auto value = since->get<std::uint64_t>();
    // A value above the signed maximum would turn negative in the cast, so it is treated as
    // absent.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (since->is_number_integer()) return since->get<std::int64_t>();
  return std::nullopt;
}

std::vector<WindowSample> to_samples(const std::vector<ms::RawPoint>& points) {
  std::vector<WindowSample> out;
  out.reserve(points.size());
  for (const auto& p : points) out.push_back({.ts = p.ts, .free_mb = p.value});
  return out;
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  // Addition can overflow only when both operands have the same sign, so the sign of b tells which
  // limit was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The latest point before the window start; on equal times the finer layer wins.
ms::StoreResult<std::optional<ms::RawPoint>> seed_point(ms::MetricsStore& store, std::int64_t id, std::int64_t from,
                                                        std::int64_t to) {
  std::optional<ms::RawPoint> seed;
  for (const Layer layer : {Layer::Raw, Layer::Minute, Layer::FiveMinute}) {
    auto found = ms::series_read::latest_in_layer(store, id, layer, from, to);
    if (!found) return std::unexpected(std::move(found.error()));
    // Layers are tried from finest to coarsest, and the strict comparison is what lets the finer
    // one keep a tie.
    if (*found && (!seed || (*found)->ts > seed->ts)) seed = *found;
  }
  return seed;
}

}  // namespace

ms::StoreResult<std::int64_t> read_disk_window(ms::MetricsStore& store, const store::DiskTarget& target,
                                               std::int64_t default_since) {
  auto saved = store.meta_get("techlog.disk.target." + target.key);
  if (!saved) return std::unexpected(std::move(saved.error()));
  // No record, text that does not parse, a mismatch and an unusable since all give default_since;
  // just a failed store read is an error.
  if (!*saved) return default_since;
  const auto record = json::parse(**saved);
  if (!record || !record_matches(*record, target)) return default_since;
  return since_of(*record).value_or(default_since);
}

ms::StoreResult<std::vector<WindowSample>> read_counter_points(ms::MetricsStore& store, std::string_view key,
                                                               std::int64_t window_s, std::int64_t since,
                                                               std::int64_t now) {
  auto id = store.find_series_id(store::kSeriesSource, key);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::vector<WindowSample>{};
  // Looks for a raw point stamped later than now, as left behind when the clock is set back. One
  // such point makes the result empty. The saturating add keeps now + 1 from overflowing.
  auto future = ms::series_read::latest_in_layer(store, **id, Layer::Raw, sat_add(now, 1),
                                                 std::numeric_limits<std::int64_t>::max());
  if (!future) return std::unexpected(std::move(future.error()));
  if (*future) return std::vector<WindowSample>{};

  const std::int64_t start = thresholds_watch::sat_sub(now, window_s);
  // The seed gives the value in force when the window opens. It is sought at most one window
  // length back and not before since: with now 100000 and a window of 3600, start is 96400 and the
  // search begins at 92800.
  auto seed = seed_point(store, **id, std::max(since, thresholds_watch::sat_sub(start, window_s)), start);
  if (!seed) return std::unexpected(std::move(seed.error()));

  const std::int64_t from = std::max(since, start);
  auto raw = ms::series_read::layer_values(store, Layer::Raw, **id, from, now);
  if (!raw) return std::unexpected(std::move(raw.error()));
  // Each coarser layer is read only up to the first point of the finer ones, so the layers do not
  // cover the same stretch twice. If raw points begin at 99000, minutes are read up to 99000; if
  // those begin at 97000, five-minute points are read up to 97000. An empty layer passes its upper
  // bound on.
  const std::int64_t t1 = raw->empty() ? now : raw->front().ts;
  auto minute = ms::series_read::layer_values(store, Layer::Minute, **id, from, t1);
  if (!minute) return std::unexpected(std::move(minute.error()));
  const std::int64_t t2 = minute->empty() ? t1 : minute->front().ts;
  auto five = ms::series_read::layer_values(store, Layer::FiveMinute, **id, from, t2);
  if (!five) return std::unexpected(std::move(five.error()));

  std::vector<WindowSample> out;
  out.reserve(1 + five->size() + minute->size() + raw->size());
  if (*seed) out.push_back({.ts = (*seed)->ts, .free_mb = (*seed)->value});
  // Coarsest first gives ascending time, since each finer layer begins where the coarser one
  // stops; the seed already stands in front.
  for (const auto* part : {&*five, &*minute, &*raw}) {
    const auto samples = to_samples(*part);
    out.insert(out.end(), samples.begin(), samples.end());
  }
  return out;
}

ms::StoreResult<bool> store_covers_disk_window(const std::filesystem::path& store_path,
                                               const store::DiskTarget& target, std::int64_t now,
                                               std::shared_ptr<const qel_platform::Clock> clock) {
  // Zero hours is handled like an unset value and gives 24.
  const std::uint64_t hours = target.history_hours.value_or(0) == 0 ? kDefaultHours : *target.history_hours;
  // Keeps the multiplication by 3600 within the signed range; a longer window is answered as not
  // covered.
  if (hours > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 3600)) return false;
  const auto window_s = static_cast<std::int64_t>(hours) * 3600;
  std::error_code ec;
  // symlink_status does not follow links, so a link is refused here like a missing file or a
  // directory, and the store is not opened. The error code overload reports failure through its
  // result instead of throwing.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(store_path, ec))) return false;
  auto opened = ms::MetricsStore::open(store_path, ms::StoreConfig{}, std::move(clock));
  if (!opened) return std::unexpected(std::move(opened.error()));
  // With now as the default, a target without a matching record gets no credit for points older
  // than this moment.
  auto since = read_disk_window(*opened, target, now);
  if (!since) return std::unexpected(std::move(since.error()));
  auto points = read_counter_points(*opened, target.key, window_s, *since, now);
  if (!points) return std::unexpected(std::move(points.error()));
  return thresholds_watch::window_covered(*points, now, window_s);
}

}  // namespace qel_exec_history::collector::disk_window
