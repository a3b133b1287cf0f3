/*
 * Turns the `load_guard` argument into a LoadGuardConfig, or into an error at the first bad
 * member. Once the object is given, all five members must be in it: a missing or null one is an
 * error, and the struct's defaults never stand in for it.
 */
#include <cmath>

#include <fmt/format.h>

#include "tools/load_guard.hpp"

namespace qel_techlog_server::tools::index_techlog {

using jsonrpc::RpcError;
using jsonrpc::Value;

std::expected<double, RpcError> load_guard_f64(const Value& object, std::string_view name) {
  const auto member = object.find(name);
  if (member != object.end() && member->is_number()) {
    const auto value = member->get<double>();
    // Zero is accepted; any measured load of 0 or more then reaches that threshold and counts as
    // busy.
    if (std::isfinite(value) && value >= 0) return value;
  }
  return std::unexpected(
      jsonrpc::invalid_args(fmt::format("index_techlog: `load_guard`: `{}` должен быть числом ≥ 0.", name)));
}

std::expected<std::uint64_t, RpcError> load_guard_u64(const Value& object, std::string_view name,
                                                      std::uint64_t minimum) {
  const auto member = object.find(name);
  if (member != object.end()) {
    std::optional<std::uint64_t> value;
    // A whole number may be stored as signed or unsigned, so both forms are taken. A negative
    // number or a fraction such as 100.5 leaves `value` empty and ends in the error below.
    if (member->is_number_unsigned()) {
      value = member->get<std::uint64_t>();
    } else if (member->is_number_integer() && member->get<std::int64_t>() >= 0) {
      value = static_cast<std::uint64_t>(member->get<std::int64_t>());
    }
    if (value && *value >= minimum) return *value;
  }
  return std::unexpected(jsonrpc::invalid_args(
      fmt::format("index_techlog: `load_guard`: `{}` должен быть целым числом ≥ {}.", name, minimum)));
}

std::expected<std::optional<LoadGuardConfig>, RpcError> parse_load_guard(const Value& arguments) {
  const auto member = arguments.find("load_guard");
  if (member == arguments.end() || member->is_null()) return std::nullopt;
  if (!member->is_object()) {
    return std::unexpected(jsonrpc::invalid_args("index_techlog: `load_guard`: должен быть object или null."));
  }
  LoadGuardConfig config;
  // Each name is paired with the address of its field, so the loop fills `config` in place. The
  // order here decides which error is reported when several members are bad.
  for (const auto& [name, target] : {std::pair{"cpu_percent", &config.cpu_percent},
                                     std::pair{"disk_busy_percent", &config.disk_busy_percent},
                                     std::pair{"disk_queue", &config.disk_queue}}) {
    auto value = load_guard_f64(*member, name);
    if (!value) return std::unexpected(std::move(value.error()));
    *target = *value;
  }
  // The upper cap in this loop divides by 1'000'000 because the guard compares in nanoseconds: a
  // larger millisecond count would overflow when converted. Larger input is lowered to the cap and
  // not refused, while input below the minimum is an error.
  for (const auto& [name, minimum, target] :
       {std::tuple{"check_every_ms", std::uint64_t{100}, &config.check_every_ms},
        std::tuple{"busy_stop_ms", std::uint64_t{0}, &config.busy_stop_ms}}) {
    auto value = load_guard_u64(*member, name, minimum);
    if (!value) return std::unexpected(std::move(value.error()));
    // Past what a millisecond count holds, the guard waits "for ever" anyway.
    *target = std::chrono::milliseconds(static_cast<std::int64_t>(
        std::min<std::uint64_t>(*value, static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 1'000'000))));
  }
  return config;
}

}  // namespace qel_techlog_server::tools::index_techlog
