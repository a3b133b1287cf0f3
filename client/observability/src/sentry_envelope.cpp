/*
 * Writes a report as a Sentry envelope: three lines of JSON holding the envelope's header, the
 * item's header and the event itself. The event is put together from small builders for
 * breadcrumbs, stack traces, exceptions and threads. Optional fields without content are left out
 * rather than sent empty. Nothing is masked here, so the report must already have been through the
 * masks.
 */
#include "sentry_envelope.hpp"

#include <fmt/format.h>

#include "qel_base/rfc3339.hpp"

namespace qel_observability::sentry_client {

namespace {

using Json = qel_base::json::Value;

// Counted in whole milliseconds first, so 1500 ms gives 1.5 and anything finer is dropped.
double unix_seconds(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return static_cast<double>(ms) / 1000.0;
}

// Bytes that are not UTF-8 arrive as U+FFFD rather than costing the report.
std::string dump(const Json& value) { return qel_base::json::write_compact(value); }

Json breadcrumb_json(const Breadcrumb& b) {
  Json out = {{"timestamp", unix_seconds(b.timestamp)}, {"type", b.type}, {"level", b.level}};
  // Time, type and level are written in any case; these three only when they hold something.
  if (!b.category.empty()) out["category"] = b.category;
  if (!b.message.empty()) out["message"] = b.message;
  if (!b.data.empty()) out["data"] = b.data;
  return out;
}

// Sentry lists frames outermost first, the reverse of a backtrace.
Json stacktrace_json(const std::vector<StackFrame>& innermost_first) {
  Json frames = Json::array();
  for (auto it = innermost_first.rbegin(); it != innermost_first.rend(); ++it) {
    Json frame = Json::object();
    if (!it->function.empty()) frame["function"] = it->function;
    if (!it->package.empty()) frame["package"] = it->package;
    if (!it->instruction_addr.empty()) frame["instruction_addr"] = it->instruction_addr;
    // A frame with all its parts empty is still added, as an empty object, so the number and order
    // of the frames stay true to the backtrace.
    frames.push_back(std::move(frame));
  }
  return {{"frames", std::move(frames)}};
}

Json exception_json(const CrashException& e) {
  // "handled" is false because this builder serves only crashes, which a signal ended.
  Json value = {{"type", e.type},
                {"value", e.value},
                {"mechanism", {{"type", "signalhandler"}, {"handled", false}}},
                {"stacktrace", stacktrace_json(e.frames)}};
  return {{"values", Json::array({std::move(value)})}};
}

// A report that is not a crash carries the stack of the thread that made it.
Json threads_json(const std::vector<StackFrame>& frames) {
  Json thread = {{"current", true}, {"crashed", false}, {"stacktrace", stacktrace_json(frames)}};
  return {{"values", Json::array({std::move(thread)})}};
}

Json event_json(const Report& report, const EnvelopeContext& context) {
  // These fields are present in each event; the ones after them depend on the report.
  Json event = {
      {"event_id", context.event_id},
      {"timestamp", unix_seconds(report.timestamp)},
      {"platform", "native"},
      {"level", report.level},
      {"release", context.release},
      {"environment", context.environment},
      {"sdk", {{"name", "qel.sentry"}, {"version", "0.1.0"}}},
  };
  if (!report.message.empty()) event["message"] = {{"formatted", report.message}};
  if (!report.logger.empty()) event["logger"] = report.logger;
  if (!report.tags.empty()) event["tags"] = report.tags;
  if (!report.extra.empty()) event["extra"] = report.extra;
  if (!report.contexts.empty()) event["contexts"] = report.contexts;
  if (!report.fingerprint.empty()) event["fingerprint"] = report.fingerprint;
  // Tested for presence, not for content: a server name that is set but empty is still sent.
  if (report.server_name) event["server_name"] = *report.server_name;
  if (report.exception) event["exception"] = exception_json(*report.exception);
  // Separate from the exception's own frames, which exception_json has already placed under the
  // exception.
  if (!report.stacktrace.empty()) event["threads"] = threads_json(report.stacktrace);
  if (!report.breadcrumbs.empty()) {
    Json values = Json::array();
    for (const Breadcrumb& b : report.breadcrumbs) values.push_back(breadcrumb_json(b));
    event["breadcrumbs"] = {{"values", std::move(values)}};
  }
  return event;
}

}  // namespace

std::string build_envelope(const Report& report, const EnvelopeContext& context) {
  // The payload is written first because the item's header needs its length. That length is in
  // bytes, not characters, so "é" in UTF-8 counts as 2, and it leaves out the line break added
  // after the payload.
  const std::string payload = dump(event_json(report, context));
  // The same event_id stands here and inside the event, as both take it from the context.
  const Json header = {{"event_id", context.event_id}, {"sent_at", qel_base::rfc3339::format(context.sent_at)}};
  const Json item = {{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
  return fmt::format("{}\n{}\n{}\n", dump(header), dump(item), payload);
}

}  // namespace qel_observability::sentry_client
