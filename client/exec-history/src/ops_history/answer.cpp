/*
 * Decodes JSON values into the answer and aggregate structs and returns a failure as plain text.
 * The qel_record tables tie JSON keys to struct members, and from_value uses them to fill nested
 * types: an Answer holds BaseAnswers, which hold OperationAnswers with their CallAnswers.
 */
#include "qel_exec_history/ops_history/answer.hpp"

namespace qel_exec_history::ops_history {

namespace {

using namespace qel_base::records;

// Flattens the decoder's error to its text, so callers do not depend on the error type of the
// records library.
template <class T>
std::expected<T, std::string> decode(const qel_base::json::Value& value) {
  auto out = from_value<T>(value);
  if (!out) return std::unexpected(out.error().text());
  return std::move(*out);
}

}  // namespace

// The quoted names are the JSON keys, so renaming a member leaves the format alone while changing
// a string breaks it. The return type is deduced, so the table must be defined before the code
// that uses it. Only the user may be missing from a call.
constexpr auto qel_record(Tag<CallAnswer>) {
  return struct_record<CallAnswer>("CallAnswer", required("end", &CallAnswer::end),
                                   required("duration_us", &CallAnswer::duration_us),
                                   optional("user", &CallAnswer::user), required("sql_us", &CallAnswer::sql_us),
                                   required("lock_us", &CallAnswer::lock_us), required("code_us", &CallAnswer::code_us));
}

// An operation may come without calls; key, kind and rule must be there, or decoding the whole
// answer fails.
constexpr auto qel_record(Tag<OperationAnswer>) {
  return struct_record<OperationAnswer>("OperationAnswer", required("key", &OperationAnswer::key),
                                        required("kind", &OperationAnswer::kind),
                                        required("rule", &OperationAnswer::rule),
                                        optional("calls", &OperationAnswer::calls));
}

constexpr auto qel_record(Tag<BaseAnswer>) {
  return struct_record<BaseAnswer>("BaseAnswer", required("infobase", &BaseAnswer::infobase),
                                   required("operations", &BaseAnswer::operations));
}

constexpr auto qel_record(Tag<Answer>) {
  return struct_record<Answer>("Answer", required("rules_version", &Answer::rules_version),
                               required("infobases", &Answer::infobases));
}

std::expected<Answer, std::string> decode_answer(const qel_base::json::Value& value) { return decode<Answer>(value); }

// Takes the bare array of bases, without the rules_version wrapper that decode_answer requires.
std::expected<std::vector<BaseAnswer>, std::string> decode_bases(const qel_base::json::Value& value) {
  return decode<std::vector<BaseAnswer>>(value);
}

}  // namespace qel_exec_history::ops_history

namespace qel_exec_history::techlog_history {

using namespace qel_base::records;

// Only the event type is required, so an aggregate that lacks its count or timings still decodes.
constexpr auto qel_record(Tag<EventAggregate>) {
  return struct_record<EventAggregate>("EventAggregate", required("event_type", &EventAggregate::event_type),
                                       optional("count", &EventAggregate::count),
                                       optional("avg_us", &EventAggregate::avg_us),
                                       optional("p95_us", &EventAggregate::p95_us));
}

// Neither key is required, so callers must allow for missing aggregates as well as a missing
// total.
constexpr auto qel_record(Tag<Aggregates>) {
  return struct_record<Aggregates>("Aggregates", optional("aggregates", &Aggregates::aggregates),
                                   optional("total_events", &Aggregates::total_events));
}

std::expected<Aggregates, std::string> decode_aggregates(const qel_base::json::Value& value) {
  auto out = from_value<Aggregates>(value);
  if (!out) return std::unexpected(out.error().text());
  return std::move(*out);
}

}  // namespace qel_exec_history::techlog_history
