// An executor that enters a log span around every piece of work it runs.
// The logger keeps spans per thread, and a coroutine may resume on any
// thread of its executor; running a handler on this executor makes its log
// lines carry the span at every resumption, not only before its first wait.
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include "qel_observability/log.hpp"

namespace qel_exec_proto::detail {

template <class Inner>
class SpanExecutor {
 public:
  SpanExecutor(Inner inner, std::shared_ptr<const qel_observability::Span> span)
      : inner_(std::move(inner)), span_(std::move(span)) {}

  template <class F>
  void execute(F&& f) const {
    inner_.execute([span = span_, f = std::forward<F>(f)]() mutable {
      const qel_observability::Span::Entered entered(*span);
      std::move(f)();
    });
  }

  template <class Property>
    requires boost::asio::can_query_v<const Inner&, const Property&>
  decltype(auto) query(const Property& property) const {
    return boost::asio::query(inner_, property);
  }

  template <class Property>
    requires boost::asio::can_require_v<const Inner&, const Property&>
  auto require(const Property& property) const {
    return SpanExecutor<std::decay_t<decltype(boost::asio::require(inner_, property))>>(
        boost::asio::require(inner_, property), span_);
  }

  template <class Property>
    requires boost::asio::can_prefer_v<const Inner&, const Property&>
  auto prefer(const Property& property) const {
    return SpanExecutor<std::decay_t<decltype(boost::asio::prefer(inner_, property))>>(
        boost::asio::prefer(inner_, property), span_);
  }

  friend bool operator==(const SpanExecutor& a, const SpanExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.span_ == b.span_;
  }
  friend bool operator!=(const SpanExecutor& a, const SpanExecutor& b) noexcept { return !(a == b); }

 private:
  Inner inner_;
  std::shared_ptr<const qel_observability::Span> span_;
};

}  // namespace qel_exec_proto::detail
