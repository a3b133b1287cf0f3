// The life of a metrics command: payload read, period rule, store work
// under the lock, store failures answered alike.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "commands/handler.hpp"
#include "qel_base/records.hpp"
#include "qel_exec_reports/metrics/common.hpp"
#include "qel_exec_reports/store_access.hpp"

namespace qel_exec_reports::commands {

template <class F>
using StoreValue = typename std::invoke_result_t<F&, qel_metrics_store::MetricsStore&>::value_type;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The work's value, or the command's failure.
template <class F>
boost::asio::awaitable<std::expected<StoreValue<F>, IpcError>> read_store(const CommandDeps& deps, const std::string& type,
                                                                           F work) {
  auto ran = co_await on_store(deps.store, std::move(work));
  if (!ran) co_return std::unexpected(IpcError::handler_failed(type, std::move(ran.error())));
  if (!*ran) co_return std::unexpected(metrics::common::store_failure(type, ran->error()));
  co_return std::move(**ran);
}

#pragma GCC diagnostic pop

// The record; an array form short of trailing members takes them from
// `defaults` (null for each when not given).
template <class T>
std::expected<T, IpcError> read_record(const Envelope& request, std::size_t members, const Value& defaults = Value::array()) {
  Value payload = request.payload;
  if (payload.is_array()) {
    while (payload.size() < members) {
      payload.push_back(payload.size() < defaults.size() ? defaults[payload.size()] : Value(nullptr));
    }
  }
  auto decoded = qel_base::records::from_value<T>(payload);
  if (!decoded) return std::unexpected(IpcError::invalid_payload(request.type, decoded.error().text()));
  return std::move(*decoded);
}

// from < to, and a period whose length fits 64-bit time.
std::optional<IpcError> period_refusal(const std::string& type, std::int64_t from, std::int64_t to);

}  // namespace qel_exec_reports::commands
