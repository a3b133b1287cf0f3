/*
 * Uses the times in export file names to notice batches that never came and an exporter that has
 * gone quiet. The gap check walks the listing from a mark kept in the store, logs and stores each
 * hole, then moves the mark forward. The freshness check takes such a mark from its caller, lists
 * the folder itself and only returns a verdict, writing nothing to the store. Times are whole Unix
 * seconds, and a store or folder error is logged without stopping the check.
 */
#include "qel_exec_history/bsp_history/gaps.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "bsp_history/meta_keys.hpp"
#include "qel_base/json.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::bsp_history::gaps {

namespace log = qel_observability;

namespace {

constexpr std::string_view kTarget = "qel::bsp_history";

// An optional sign and digits only, within the signed 64-bit range.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // from_chars accepts a minus but no plus, so only a plus is cut off. Text such as "+-5" was
  // already refused by the digit check.
  std::string_view s = text.starts_with('+') ? text.substr(1) : text;
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return out;
}

// Sets failed on a store error, which a bare nullopt would not tell from a key without a value. It
// never clears the flag, so the caller starts it at false.
std::optional<std::string> read_meta(qel_metrics_store::MetricsStore& store, const std::string& key, bool& failed) {
  auto value = store.meta_get(key);
  if (!value) {
    log::warn(kTarget, "bsp history: meta not read", {{"key", key}, {"error", to_string(value.error())}});
    failed = true;
    return std::nullopt;
  }
  return *value;
}

void record_gap(qel_metrics_store::MetricsStore& store, const InfobaseEntry& infobase, std::int64_t from,
                std::int64_t to, std::uint64_t missed) {
  const std::string key = keys::gaps(infobase.label);
  bool failed = false;
  const auto stored = read_meta(store, key, failed);
  // A list that could not be read is never overwritten; the gap stays in the log only.
  if (failed) return;
  qel_base::json::Value list = qel_base::json::Value::array();
  if (stored) {
    auto parsed = qel_base::json::parse(*stored, {.refuse_duplicates = false});
    // Stored text that does not parse, or is not an array, counts as an empty list and is replaced
    // by the write below.
    if (parsed && parsed->is_array()) list = std::move(*parsed);
  }
  list.push_back(qel_base::json::Value{{"from", from}, {"missed", missed}, {"to", to}});
  // New gaps go in at the back, so the surplus at the front is the oldest.
  if (list.size() > kListLimit) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kListLimit));
  write_meta(store, key, qel_base::json::write_compact(list));
}

}  // namespace

void write_meta(qel_metrics_store::MetricsStore& store, std::string_view key, std::string_view value) {
  if (auto done = store.meta_set(key, value); !done) {
    log::warn(kTarget, "bsp history: meta not written", {{"key", key}, {"error", to_string(done.error())}});
  }
}

std::uint64_t check(qel_metrics_store::MetricsStore& store, const InfobaseEntry& infobase,
                    std::span<const files::ExportFile> listing, std::int64_t now) {
  const std::string mark_key = keys::last_export(infobase.label);
  bool failed = false;
  const auto stored = read_meta(store, mark_key, failed);
  // Without a usable mark the earliest file becomes the starting point, and no gap is reported
  // before it.
  const std::optional<std::int64_t> mark = stored ? signed_decimal(*stored) : std::nullopt;

  std::vector<std::int64_t> times;
  for (const auto& f : listing) times.push_back(f.name_time);
  // The walk below needs rising times, and unique drops only equal neighbours. Files with the same
  // stamp and different serials give equal times.
  std::ranges::sort(times);
  times.erase(std::unique(times.begin(), times.end()), times.end());

  std::uint64_t lost = 0;
  std::optional<std::int64_t> last = mark;
  for (const std::int64_t t : times) {
    if (last && t - *last > kGapSeconds) {
      // The distance is rounded to the nearest hour, less one for the batch that did arrive. From
      // 36000 to 47400 is 11400 s; (11400 + 1800) / 3600 is 3, so 2 batches are missing.
      const auto missed = static_cast<std::uint64_t>((t - *last + 1800) / 3600 - 1);
      log::warn(kTarget, "bsp history: export gap, BSP lost these batches for good",
                {{"infobase", infobase.name}, {"from", *last}, {"to", t}, {"missed", missed}});
      record_gap(store, infobase, *last, t, missed);
      lost += missed;
    }
    // Files older than the mark can still be in the listing. Taking the larger value keeps them
    // from pulling the start back and having a known gap reported again.
    last = last ? std::max(*last, t) : t;
  }
  if (!last) return lost;
  // An unmoved mark means the listing held nothing newer, so silence is judged only here. In the
  // other case the new mark is saved, which includes the first one ever.
  if (mark && *last == *mark) {
    if (now - *mark > kSilenceSeconds) {
      log::warn(kTarget, "bsp history: no export files for too long",
                {{"infobase", infobase.name}, {"last_export", *mark}, {"silent_hours", (now - *mark) / 3600}});
    }
  } else {
    write_meta(store, mark_key, std::to_string(*last));
  }
  return lost;
}

}  // namespace qel_exec_history::bsp_history::gaps

namespace qel_exec_history::bsp_history::freshness {

namespace {

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // On overflow the sign of b gives the direction: taking away a negative number ran past the top,
  // a positive one past the bottom.
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
  return out;
}

Verdict judge(std::int64_t at, std::int64_t now) {
  return {saturating_sub(now, at) > gaps::kSilenceSeconds ? Staleness::Stale : Staleness::Fresh, at};
}

}  // namespace

Verdict check(const std::filesystem::path& dir, std::optional<std::int64_t> last_export, std::int64_t now) {
  const auto listing = files::list_export_files(dir);
  if (!listing) {
    qel_observability::warn("qel::bsp_history", "bsp export freshness: dir not listed; only the harvester mark counts",
                            {{"dir", dir.string()}, {"error", listing.error().message()}});
  }
  if (listing && !listing->empty()) {
    std::int64_t newest = INT64_MIN;
    for (const auto& f : *listing) newest = std::max(newest, f.name_time);
    // The later of the mark and the newest file name decides.
    return judge(last_export && *last_export >= newest ? *last_export : newest, now);
  }
  // Reached when the folder is empty or could not be listed. With no mark either, the default
  // verdict is returned.
  if (last_export) return judge(*last_export, now);
  return {};
}

}  // namespace qel_exec_history::bsp_history::freshness
