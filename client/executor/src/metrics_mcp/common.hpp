// What the two tools of qel-metrics share: the period rules, the local time
// of the texts, the labels of sources and the error of a call.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qel_metrics_store/error.hpp"

namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_executor::metrics_mcp {

using Json = nlohmann::json;

struct Period {
  std::int64_t from = 0;
  std::int64_t to = 0;
  friend bool operator==(const Period&, const Period&) = default;
};

// The longest period the store keeps: two years.
inline constexpr std::int64_t kMaxSpan = 63'072'000;

// `period` is null when the arguments have none. The Russian detail of the
// first rule broken otherwise.
std::expected<Period, std::string> parse_period(const Json* period, std::int64_t now);

// "%d.%m %H:%M" of the time shifted by the offset; the plain number of
// seconds outside the calendar.
std::string format_day_time(std::int32_t offset_s, std::int64_t unix_seconds);

std::string source_label(std::string_view source);

// The store's offset for local texts; a day or more either way reads as UTC.
std::int32_t text_offset(const qel_metrics_store::MetricsStore& store);

// The argument object's member, null when absent.
const Json* member_of(const Json& object, std::string_view name);

std::int64_t saturating_sub(std::int64_t a, std::int64_t b);

class MetricsMcpError {
 public:
  enum class Kind : std::uint8_t { Store, UnknownTool, InvalidArgs, Unreadable };

  // A read that finds the file damaged answers the unreadable store's reason.
  static MetricsMcpError store(const qel_metrics_store::MetricsStoreError& error) {
    if (auto reason = qel_metrics_store::unreadable_reason(error)) return unreadable(std::move(*reason));
    return {Kind::Store, qel_metrics_store::to_string(error)};
  }
  // The store's runner could not run the body at all.
  static MetricsMcpError store_text(std::string text) { return {Kind::Store, std::move(text)}; }
  // The name is the caller's text: no answer quotes it.
  static MetricsMcpError unknown_tool() { return {Kind::UnknownTool, {}}; }
  static MetricsMcpError invalid_args(std::string detail) { return {Kind::InvalidArgs, std::move(detail)}; }
  // A store this build cannot read; the text is its reason.
  static MetricsMcpError unreadable(std::string reason) { return {Kind::Unreadable, std::move(reason)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string display() const;
  std::string human_message() const;
  std::string_view qel_code() const;
  std::int64_t rpc_code() const;

 private:
  MetricsMcpError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace qel_executor::metrics_mcp
