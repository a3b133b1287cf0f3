/*
 * Turns a job record into its JSON object: the round statistics go in flat, then the job's own
 * members. Unlike the statistics, an absent optional of the job itself is written as null, so a
 * reader can count on the member being there.
 */
#include "long_op/job_json.hpp"

#include <cmath>

#include "qel_base/rfc3339.hpp"

namespace qel_techlog_server::long_op {
namespace {

using qel_base::json::Value;

std::string utc_text(manager::TimePoint t) {
  return qel_base::rfc3339::format(t, {.fraction = qel_base::rfc3339::Fraction::Shortest});
}

Value error_object(const manager::JobError& error) {
  return Value{{"human_message", error.human_message}, {"qel_code", error.qel_code}};
}

}  // namespace

Value job_object(const manager::JobRecord& record) {
  Value job = Value::object();
  // Goes first, so a job member set below would win over a statistic of the same name.
  serialize_stats(record.stats, job);
  const auto& p = record.progress;
  job["error"] = record.error ? error_object(*record.error) : Value(nullptr);
  job["eta_s"] = record.eta_s ? Value(*record.eta_s) : Value(nullptr);
  job["finished_at"] = record.finished_at ? Value(utc_text(*record.finished_at)) : Value(nullptr);
  job["job_id"] = record.id.to_string();
  job["processed_files"] = p.processed_files;
  // JSON has no NaN or infinity, so such a value becomes null.
  job["progress"] = std::isfinite(p.progress) ? Value(p.progress) : Value(nullptr);
  // Can exceed the length of skipped_files, which stops growing at 20: 25 skips give 25 here and
  // 20 entries.
  job["skipped_count"] = p.skipped_count;
  Value skipped = Value::array();
  for (const auto& error : record.skipped_files) skipped.push_back(error_object(error));
  job["skipped_files"] = std::move(skipped);
  job["started_at"] = utc_text(record.started_at);
  job["state"] = manager::job_status_text(record.state);
  job["total_events"] = p.total_events;
  job["total_files"] = p.total_files;
  return job;
}

}  // namespace qel_techlog_server::long_op
