// How the report and metrics commands reach the process's one metrics store:
// the work runs off the runtime's threads while it holds the store's lock.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "qel_metrics_store/store.hpp"

namespace qel_exec_reports {

// The code every road answers a store this build cannot read with.
inline constexpr std::string_view kUnreadableStoreCode = "QEL_E_PARSE";

using StoreWork = std::function<void(qel_metrics_store::MetricsStore&)>;
// Why this build cannot read the store as the call finds it; none while it reads.
using UnreadableCheck = std::function<std::optional<std::string>()>;
// Runs the work under the store's lock; an error text when it could not run.
using StoreRunner = std::function<boost::asio::awaitable<std::expected<void, std::string>>(StoreWork)>;

// The work's own result, or the runner's error text.
template <class F>
boost::asio::awaitable<std::expected<std::invoke_result_t<F&, qel_metrics_store::MetricsStore&>, std::string>> on_store(
    const StoreRunner& runner, F work) {
  using R = std::invoke_result_t<F&, qel_metrics_store::MetricsStore&>;
  std::optional<R> result;
  // Named before the co_await: g++ 12 destroys a capturing temporary of a
  // co_await expression twice.
  StoreWork keep = [&](qel_metrics_store::MetricsStore& store) { result.emplace(work(store)); };
  auto ran = co_await runner(std::move(keep));
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (!result) co_return std::unexpected(std::string("store work ended without a result"));
  co_return std::move(*result);
}

}  // namespace qel_exec_reports
