/*
 * Turns log events into input for the crash-report client. An error becomes a full report with
 * tags, a context of its other fields and a stack trace, while an info or a warning becomes a
 * breadcrumb. Lower levels are ignored, and once the client is gone events are dropped silently.
 */
#include <fmt/format.h>

#include <cmath>
#include <variant>

#include "qel_observability/sentry_client.hpp"
#include "qel_platform/crash_capture.hpp"
#include "sentry_crash.hpp"

namespace qel_observability::sentry_client {

namespace {

using Json = qel_base::json::Value;

constexpr std::string_view kTagPrefix = "tags.";

// Joins lambdas into one visitor. An exact overload wins over the generic `const auto&` one, which
// takes the types left over.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

Json field_json(const FieldValue& value) {
  return std::visit(Overload{
                        [](double v) { return std::isfinite(v) ? Json(v) : Json(fmt::format("{}", v)); },
                        [](const DebugText& v) { return Json(v.text); },
                        [](const auto& v) { return Json(v); },
                    },
                    value);
}

std::string field_text(const FieldValue& value) {
  return std::visit(Overload{
                        [](const std::string& v) { return v; },
                        [](const DebugText& v) { return v.text; },
                        [](bool v) { return std::string(v ? "true" : "false"); },
                        [](const auto& v) { return fmt::format("{}", v); },
                    },
                    value);
}

Report report_from(const Event& event) {
  Report report;
  report.message = std::string(event.message);
  report.logger = std::string(event.target);
  report.timestamp = event.time;
  Json fields = Json::object();
  for (const Field& field : event.fields) {
    if (field.name.starts_with(kTagPrefix)) {
      // A field "tags.region" sets the tag "region"; a second field of that name overwrites the
      // first.
      report.tags[field.name.substr(kTagPrefix.size())] = field_text(field.value);
    } else {
      fields[field.name] = field_json(field.value);
    }
  }
  // before_send removes this context again from a report without a "fingerprint" tag.
  if (!fields.empty()) report.contexts[std::string(kLogFieldsContext)] = std::move(fields);
  // Taken on the thread that logs, so the frames lead to the place of the error.
  for (const std::string& line : qel_platform::current_stack(0)) report.stacktrace.push_back(parse_frame(line));
  return report;
}

Breadcrumb breadcrumb_from(const Event& event) {
  return Breadcrumb{
      .type = "log",
      .category = std::string(event.target),
      .message = std::string(event.message),
      .level = event.level == Level::Warn ? "warning" : "info",
      .timestamp = event.time,
  };
}

}  // namespace

void SentryLayer::on_event(const Event& event) {
  if (event.level < Level::Info) return;
  // Holding the shared pointer keeps the client alive until this call returns.
  const auto client = client_.lock();
  if (!client) return;
  if (event.level == Level::Error) {
    client->capture(report_from(event));
  } else {
    client->add_breadcrumb(breadcrumb_from(event));
  }
}

}  // namespace qel_observability::sentry_client
