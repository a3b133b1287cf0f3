/*
 * Turns the indexer's JSON answer into a report of the index's size and age, and keeps the latest
 * report in the metrics store under one meta key. A write first reads the stored report to learn
 * when the sizes were last logged, then saves the new figures, and logs them if a day has passed.
 * The text of the low disk notice is built here too.
 */
#include "qel_exec_history/ops_history/index_report.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "qel_exec_core/helpers.hpp"
#include "qel_observability/log.hpp"
#include "ops_history/opt_field.hpp"

namespace qel_exec_history::ops_history {

namespace log = qel_observability;
namespace ms = qel_metrics_store;

namespace {

constexpr std::string_view kTarget = "qel::ops_history";
// In seconds, like the times passed to write.
constexpr std::int64_t kLogEvery = 86'400;
// from_json casts a position in this list to CompactionOutcome, so the order must follow that
// enum.
constexpr std::array<std::string_view, 9> kOutcomes{"done",     "not_needed", "declined", "outside_window", "busy",
                                                     "no_time", "paused",     "no_room",  "failed"};

std::string gib_tenths(std::uint64_t bytes) {
  // Tenths of GiB, half up, without overflow: whole GiB and the rest apart.
  constexpr std::uint64_t kGib = 1ULL << 30;
  // Multiplying just the remainder by ten keeps large values in range. 1.96 GiB gives 10 + 10 =
  // 20, so the rounding carries over and prints 2,0.
  const std::uint64_t t = bytes / kGib * 10 + (bytes % kGib * 10 + kGib / 2) / kGib;
  return fmt::format("{},{} ГБ", t / 10, t % 10);
}

// Absent, non-integer and negative values all give nothing, so a reported zero stays distinct from
// a missing figure.
std::optional<std::uint64_t> unsigned_member(const qel_base::json::Value& v, std::string_view key) {
  const auto it = v.find(key);
  if (it == v.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto n = it->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

}  // namespace

std::string low_disk_notice(const std::optional<std::string>& volume, std::uint64_t free_bytes, std::uint64_t total_bytes) {
  return fmt::format("на диске {} осталось {} из {} — индекс техжурнала не пополняется, пока место не освободится",
                     volume ? *volume : std::string("индекса"), gib_tenths(free_bytes), gib_tenths(total_bytes));
}

}  // namespace qel_exec_history::ops_history

namespace qel_exec_history::ops_history::index_report {

IndexReport from_json(const qel_base::json::Value& answer) {
  IndexReport out;
  if (!answer.is_object()) return out;
  out.file_bytes = unsigned_member(answer, "file_bytes");
  out.used_bytes = unsigned_member(answer, "used_bytes");
  out.max_bytes = unsigned_member(answer, "max_bytes");
  out.compaction_freed_bytes = unsigned_member(answer, "compaction_freed_bytes");
  if (const auto it = answer.find("oldest_hour"); it != answer.end() && it->is_string()) {
    out.oldest_hour = qel_exec_core::parse_local_time(it->get_ref<const std::string&>());
  }
  if (const auto it = answer.find("compaction"); it != answer.end() && it->is_string()) {
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
      // An unknown word matches nothing and leaves the outcome unset.
      if (it->get_ref<const std::string&>() == kOutcomes[i]) out.compaction = static_cast<CompactionOutcome>(i);
    }
  }
  return out;
}

ms::StoreResult<std::optional<StoredReport>> read(ms::MetricsStore& store) {
  auto text = store.meta_get(kReport);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<StoredReport>{};
  auto report = decode_report(**text);
  if (!report) {
    // A malformed report counts as none, so a later write can replace it instead of failing on it.
    log::warn(kTarget, "tech log index report in meta is malformed; ignored", {{"error", report.error()}});
    return std::optional<StoredReport>{};
  }
  return std::optional<StoredReport>(std::move(*report));
}

ms::StoreResult<void> save(ms::MetricsStore& store, const StoredReport& report) {
  return store.meta_set(kReport, encode_report(report));
}

ms::StoreResult<void> write(ms::MetricsStore& store, const IndexReport& report, std::int64_t now) {
  // An answer without any figures must not overwrite the stored report.
  if (report == IndexReport{}) return {};
  auto stored = read(store);
  if (!stored) return std::unexpected(std::move(stored.error()));
  bool log_it = true;
  std::optional<std::int64_t> logged_at = now;
  if (*stored && (*stored)->logged_at) {
    // With logged_at at 1,000 the sizes are logged again from 87,400 on. Until then the old time
    // is saved back; storing now instead would put off the next log line with each write.
    log_it = now - *(*stored)->logged_at >= kLogEvery;
    if (!log_it) logged_at = (*stored)->logged_at;
  }
  // The two compaction fields stay empty, as the stored form has no place for them. Sizes missing
  // from this report are stored as missing, not carried over from the old one.
  IndexReport sizes{report.file_bytes, report.used_bytes, report.oldest_hour, report.max_bytes, {}, {}};
  // Saved before logging: if the save fails, no log line claims a time that was not recorded.
  if (auto done = save(store, StoredReport{sizes, now, logged_at}); !done) return done;
  if (log_it) {
    std::optional<double> depth_days;
    if (report.oldest_hour) {
      // An oldest hour later than now counts as zero depth. 200,000 seconds are 2.31 days, logged
      // as 2.3.
      const double days = static_cast<double>(std::max<std::int64_t>(now - *report.oldest_hour, 0)) / 86'400.0;
      depth_days = std::round(days * 10.0) / 10.0;
    }
    log::info(kTarget, "tech log index storage: size and depth",
              {opt_field("file_bytes", report.file_bytes), opt_field("used_bytes", report.used_bytes),
               opt_field("max_bytes", report.max_bytes), opt_field("depth_days", depth_days)});
  }
  return {};
}

}  // namespace qel_exec_history::ops_history::index_report
