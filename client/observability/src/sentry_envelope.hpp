// The wire form of a report: a Sentry envelope of one event item.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "qel_observability/sentry_event.hpp"

namespace qel_observability::sentry_client {

struct EnvelopeContext {
  std::string event_id;  // 32 lower-case hex digits
  std::string_view release;
  std::string_view environment;
  std::chrono::system_clock::time_point sent_at;
};

// The envelope header line, the item header line and the event JSON, each
// ended by a line feed.
std::string build_envelope(const Report& report, const EnvelopeContext& context);

}  // namespace qel_observability::sentry_client
