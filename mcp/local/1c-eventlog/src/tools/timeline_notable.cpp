/*
 * Builds the JSON list of notable moments from the counted intervals and the audit candidates.
 * build_notable goes through the buckets looking for error spikes and mass session ends, then
 * turns the candidates of the shown intervals into marks. Live candidates are grouped before
 * background ones, because a background record joins a live mark where it can and forms a mark of
 * its own only otherwise. The moments of all these sources are sorted together at the end.
 */
#include "tools/timeline_notable.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <tuple>

#include <fmt/format.h>

namespace qel_eventlog_server::tools::timeline {

namespace {

using format::NaiveDateTime;
using qel_base::json::Value;

constexpr std::int64_t kMarkWindowSeconds = 60;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return checked_mul(a, b).value_or(kMax); }

std::string text(const NaiveDateTime& at) { return format::format_datetime_seconds(at); }

// Whole seconds from `first` to `at`; none when `at` is earlier.
std::optional<std::int64_t> seconds_after(const NaiveDateTime& first, const NaiveDateTime& at) {
  if (at < first) return std::nullopt;
  // The nanosecond difference may be negative and borrows from the seconds: from 10.9 s to 12.1 s
  // is 2 s less 0.8 s, which truncates to 1.
  const auto nanos = (at.seconds - first.seconds) * 1'000'000'000 +
                     (static_cast<std::int64_t>(at.nanosecond) - static_cast<std::int64_t>(first.nanosecond));
  return nanos / 1'000'000'000;
}

// The fraction is cut before the comparison, so a record 60.9 s after the first is still inside
// and one 61 s after is not.
bool within_window(const NaiveDateTime& first, const NaiveDateTime& at) {
  const auto after = seconds_after(first, at);
  return after && *after <= kMarkWindowSeconds;
}

// The first moment stays as it was, so the window does not slide. The maximum is needed because a
// background record can be older than the mark's last one: a mark of 10:00:00 to 10:00:40 that
// takes a record of 10:00:20 still ends at 10:00:40.
void absorb(AuditMark& mark, const AuditCandidate& candidate) {
  mark.count += 1;
  mark.last = std::max(mark.last, candidate.at);
}

// Compares errors * 60 with the hourly threshold * minutes, which avoids the rounding of a
// division. At 10 minutes and a threshold of 50 the limit is 500: 8 errors give 480 and no moment,
// 9 give 540 and a moment with 54 per hour.
std::optional<Value> error_spike(const NaiveDateTime& start, const TimelineBucket& bucket, const TimelineArgs& args) {
  const auto minutes = step_minutes(args.step);
  const auto threshold = checked_mul(args.error_spike_per_hour, minutes);
  // A threshold too large for 64 bits cannot be exceeded by a 64-bit count, so there is no spike.
  if (!threshold) return std::nullopt;
  const auto scaled = saturating_mul(bucket.errors, 60);
  if (scaled <= *threshold) return std::nullopt;
  // Rounding up keeps the reported rate above the threshold that was exceeded: 1201 errors in a
  // day are 50.04 per hour and are shown as 51, not 50.
  const auto per_hour = scaled / minutes + (scaled % minutes != 0 ? 1 : 0);
  return Value{{"at", text(start)},
               {"detail", fmt::format("Ошибок в интервале: {} — в пересчёте на час это {} (округлено вверх) при "
                                      "пороге {}. Посмотрите события уровня Error за этот интервал (search_events).",
                                      bucket.errors, per_hour, args.error_spike_per_hour)},
               {"errors", bucket.errors},
               {"errors_per_hour", per_hour},
               {"kind", "error_spike"}};
}

// Needs both enough finishes and at least twice as many finishes as starts, so that ordinary
// turnover gives no sign. With a threshold of 10, 12 finishes against 6 starts pass, against 7
// starts they do not.
std::optional<Value> restart_sign(const NaiveDateTime& start, const TimelineBucket& bucket, const TimelineArgs& args) {
  // The setting applies as it stands to ten minutes and to an hour; for a day it is multiplied by
  // 24, so 10 becomes 240.
  const auto threshold =
      args.step == TimelineStep::Day ? saturating_mul(args.mass_session_drop, 24) : args.mass_session_drop;
  if (bucket.session_finishes < threshold || bucket.session_finishes < saturating_mul(bucket.session_starts, 2)) {
    return std::nullopt;
  }
  return Value{
      {"at", text(start)},
      {"detail", fmt::format("Разом завершилось сеансов: {}, входов за тот же интервал: {} (порог для интервала — "
                             "{}). Похоже на массовый обрыв — типичный след перезапуска рабочего процесса rphost. "
                             "Проверьте по кластеру и системному журналу, был ли перезапуск.",
                             bucket.session_finishes, bucket.session_starts, threshold)},
      {"kind", "rphost_restart_sign"},
      {"session_finishes", bucket.session_finishes},
      {"session_starts", bucket.session_starts}};
}

// The moment is dated by the mark's last record, not its first. The session is given only for live
// marks.
Value mark_moment(const AuditMark& mark) {
  const std::string_view what = mark.kind == "config_update" ? "Обновление конфигурации или расширения"
                                                             : "Загрузка информационной базы из файла завершилась";
  Value moment{{"at", text(mark.last)},
               {"detail", fmt::format("{}. Записей журнала об этом применении: {}.", what, mark.count)},
               {"kind", mark.kind}};
  if (mark.live) moment["session"] = mark.session;
  return moment;
}

// Each background candidate joins the nearest live mark of its kind begun
// not later than it and at most 60 s before it, whatever the session; of
// marks begun at the same moment, the first in mark order. One pass over the
// marks and the candidates of each kind, both in time order. The others are
// handed back.
std::vector<AuditCandidate> join_background(std::vector<AuditMark>& marks, std::vector<AuditCandidate> background) {
  // Indices stay valid because the join changes marks in place and adds none.
  std::map<std::string, std::vector<std::size_t>> by_kind;  // mark indices
  for (std::size_t i = 0; i < marks.size(); ++i) by_kind[marks[i].kind].push_back(i);
  for (auto& [kind, indices] : by_kind) {
    // Stability keeps mark order among marks begun at the same moment, which the choice of the
    // first one below relies on.
    std::ranges::stable_sort(indices, {}, [&](std::size_t i) { return marks[i].first; });
  }
  std::ranges::stable_sort(background, [](const AuditCandidate& a, const AuditCandidate& b) {
    return std::tie(a.kind, a.at) < std::tie(b.kind, b.at);
  });

  std::vector<AuditCandidate> alone;
  const std::vector<std::size_t> none;
  const std::vector<std::size_t>* indices = &none;
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t next = 0;
  std::size_t nearest = kNone;
  for (std::size_t c = 0; c < background.size(); ++c) {
    const auto& candidate = background[c];
    if (c == 0 || candidate.kind != background[c - 1].kind) {
      // The candidates are sorted by kind, so a change of kind happens once per kind and restarts
      // the cursor on that kind's marks.
      const auto found = by_kind.find(candidate.kind);
      indices = found == by_kind.end() ? &none : &found->second;
      next = 0;
      nearest = kNone;
    }
    // Candidates of a kind come in time order, so the cursor never has to go back. With marks
    // begun at 10:00:00 and 10:00:30, a candidate of 10:00:50 leaves the second one as nearest; a
    // further mark begun at 10:00:30 does not replace it.
    for (; next < indices->size() && marks[(*indices)[next]].first <= candidate.at; ++next) {
      if (nearest == kNone || marks[(*indices)[next]].first != marks[nearest].first) nearest = (*indices)[next];
    }
    // The nearest mark has the latest beginning, so when it is out of the window the earlier ones
    // are too.
    if (nearest != kNone && within_window(marks[nearest].first, candidate.at)) {
      absorb(marks[nearest], candidate);
    } else {
      alone.push_back(candidate);
    }
  }
  return alone;
}

std::vector<AuditMark> application_marks(const std::vector<AuditCandidate>& shown) {
  std::vector<AuditCandidate> live;
  std::vector<AuditCandidate> background;
  for (const auto& candidate : shown) (candidate.background ? background : live).push_back(candidate);

  // The live marks must exist before the join, which adds the background records to their counts.
  // Grouping the two sorts apart also makes the live flag true of the whole mark.
  auto marks = group_audit_marks(std::move(live));
  auto background_marks = group_audit_marks(join_background(marks, std::move(background)));
  marks.insert(marks.end(), background_marks.begin(), background_marks.end());
  return marks;
}

}  // namespace

std::vector<AuditCandidate> marks_in_shown_intervals(const std::vector<AuditCandidate>& candidates,
                                                     const Buckets& buckets, TimelineStep step) {
  std::vector<AuditCandidate> shown;
  for (const auto& candidate : candidates) {
    // Candidates outlive the intervals dropped by trimming, and this test removes those whose
    // interval is gone.
    if (buckets.contains(interval_start(candidate.at, step))) shown.push_back(candidate);
  }
  return shown;
}

std::vector<AuditMark> group_audit_marks(std::vector<AuditCandidate> candidates) {
  // This order puts the records of one mark next to each other, so comparing with the last mark is
  // enough. Records of one session at 0, 40 and 70 s give two marks: 70 is within 60 s of the
  // second record but not of the first.
  std::ranges::stable_sort(candidates, [](const AuditCandidate& a, const AuditCandidate& b) {
    return std::tie(a.kind, a.session, a.at) < std::tie(b.kind, b.session, b.at);
  });
  std::vector<AuditMark> marks;
  for (const auto& candidate : candidates) {
    if (!marks.empty()) {
      auto& last = marks.back();
      if (last.kind == candidate.kind && last.session == candidate.session && within_window(last.first, candidate.at)) {
        absorb(last, candidate);
        continue;
      }
    }
    marks.push_back({candidate.kind, candidate.session, 1, candidate.at, candidate.at, !candidate.background});
  }
  return marks;
}

Value build_notable(const Buckets& buckets, const std::vector<AuditCandidate>& candidates, const TimelineArgs& args,
                    bool search_complete) {
  std::vector<Value> moments;
  for (const auto& [start, bucket] : buckets) {
    if (auto spike = error_spike(start, bucket, args)) moments.push_back(std::move(*spike));
    // The oldest interval of a cut walk may have had its logins in the part
    // that was not read.
    const bool oldest = start == buckets.begin()->first;
    if (search_complete || !oldest) {
      if (auto sign = restart_sign(start, bucket, args)) moments.push_back(std::move(*sign));
    }
  }
  for (const auto& mark : application_marks(marks_in_shown_intervals(candidates, buckets, args.step))) {
    moments.push_back(mark_moment(mark));
  }
  // Moments of the same time text are ordered by kind, and a full tie keeps the order of building.
  // A new sort of moment must carry both "at" and "kind" as strings, since they are read here by
  // reference.
  std::ranges::stable_sort(moments, [](const Value& a, const Value& b) {
    return std::tie(a["at"].get_ref<const std::string&>(), a["kind"].get_ref<const std::string&>()) <
           std::tie(b["at"].get_ref<const std::string&>(), b["kind"].get_ref<const std::string&>());
  });
  return Value(std::move(moments));
}

}  // namespace qel_eventlog_server::tools::timeline
