/*
 * Maps the JSON of a timeline answer onto the structs that the rest of the history code works
 * with. Each struct has a record description that ties JSON field names to members and says which
 * must be present. The functions at the end run a JSON value through these descriptions and return
 * either the struct or the error as plain text.
 */
#include "qel_exec_history/eventlog_history/timeline.hpp"

#include "qel_base/records.hpp"

namespace qel_exec_history::eventlog_history {

using namespace qel_base::records;

// The return type is deduced from the body, so each description has to be defined before code that
// uses it. The Tag argument lets the lookup find it in the namespace of the struct.
constexpr auto qel_record(Tag<Jobs>) {
  return struct_record<Jobs>("Jobs", optional("started", &Jobs::started), optional("failed", &Jobs::failed),
                             optional("avg_seconds", &Jobs::avg_seconds), optional("max_seconds", &Jobs::max_seconds));
}

// Only the start is required, because write_hours cannot place an interval without it; the
// counters may be missing.
constexpr auto qel_record(Tag<Bucket>) {
  return struct_record<Bucket>(
      "Bucket", required("start", &Bucket::start), optional("errors", &Bucket::errors),
      optional("warnings", &Bucket::warnings), optional("session_starts", &Bucket::session_starts),
      optional("session_finishes", &Bucket::session_finishes), optional("sessions_estimate", &Bucket::sessions_estimate),
      optional("jobs", &Bucket::jobs), optional("transaction_rollbacks", &Bucket::transaction_rollbacks));
}

// The time and the kind are required; detail and session are extras that an event may lack.
constexpr auto qel_record(Tag<Notable>) {
  return struct_record<Notable>("Notable", required("at", &Notable::at), required("kind", &Notable::kind),
                                optional("detail", &Notable::detail), optional("session", &Notable::session));
}

constexpr auto qel_record(Tag<Scanned>) {
  return struct_record<Scanned>("Scanned", optional("from", &Scanned::from), optional("to", &Scanned::to));
}

// No part is required, so an answer without buckets or notable events still decodes.
constexpr auto qel_record(Tag<Timeline>) {
  return struct_record<Timeline>("Timeline", optional("buckets", &Timeline::buckets),
                                 optional("notable", &Timeline::notable),
                                 optional("search_complete", &Timeline::search_complete),
                                 optional("scanned", &Timeline::scanned), optional("log_start", &Timeline::log_start));
}

}  // namespace qel_exec_history::eventlog_history

namespace qel_exec_history::eventlog_history::timeline {

namespace {

// T cannot be deduced from the argument, so callers name it. The error is flattened to text, which
// keeps the record library's error type out of the signatures below.
template <class T>
std::expected<T, std::string> decode(const qel_base::json::Value& value) {
  auto out = qel_base::records::from_value<T>(value);
  if (!out) return std::unexpected(out.error().text());
  return std::move(*out);
}

}  // namespace

// Despite the singular name it reads a whole list of intervals, as deserialize_notable does for
// events.
std::expected<std::vector<Bucket>, std::string> deserialize_bucket(const qel_base::json::Value& v) {
  return decode<std::vector<Bucket>>(v);
}
std::expected<Jobs, std::string> deserialize_jobs(const qel_base::json::Value& v) { return decode<Jobs>(v); }
std::expected<std::vector<Notable>, std::string> deserialize_notable(const qel_base::json::Value& v) {
  return decode<std::vector<Notable>>(v);
}
std::expected<Scanned, std::string> deserialize_scanned(const qel_base::json::Value& v) { return decode<Scanned>(v); }
std::expected<Timeline, std::string> deserialize_timeline(const qel_base::json::Value& v) { return decode<Timeline>(v); }

}  // namespace qel_exec_history::eventlog_history::timeline
