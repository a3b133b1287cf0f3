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

// The work answers the reason a read of it found the file damaged, so its
// runner refuses the store for every road; none when it read.
using StoreWork = std::function<std::optional<std::string>(qel_metrics_store::MetricsStore&)>;
// Why this build cannot read the store as the call finds it; none while it reads.
using UnreadableCheck = std::function<std::optional<std::string>()>;
// Runs the work under the store's lock; an error text when it could not run.
using StoreRunner = std::function<boost::asio::awaitable<std::expected<void, std::string>>(StoreWork)>;

template <class R>
struct IsStoreResult : std::false_type {};
template <class T>
struct IsStoreResult<qel_metrics_store::StoreResult<T>> : std::true_type {};

// Why a result shows the store damaged; none for a read or another failure.
template <class R>
std::optional<std::string> damage_in(const R& result) {
  if constexpr (IsStoreResult<R>::value) {
    if (!result && result.error().shows_damage()) return qel_metrics_store::unreadable_reason(result.error());
  }
  return std::nullopt;
}

// The work's own result, or the runner's error text.
template <class F>
boost::asio::awaitable<std::expected<std::invoke_result_t<F&, qel_metrics_store::MetricsStore&>, std::string>> on_store(
    const StoreRunner& runner, F work) {
  using R = std::invoke_result_t<F&, qel_metrics_store::MetricsStore&>;
  std::optional<R> result;
  // Named before the co_await: g++ 12 destroys a capturing temporary of a
  // co_await expression twice.
  StoreWork keep = [&](qel_metrics_store::MetricsStore& store) {
    result.emplace(work(store));
    return damage_in(*result);
  };
  auto ran = co_await runner(std::move(keep));
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (!result) co_return std::unexpected(std::string("store work ended without a result"));
  co_return std::move(*result);
}

}  // namespace qel_exec_reports
