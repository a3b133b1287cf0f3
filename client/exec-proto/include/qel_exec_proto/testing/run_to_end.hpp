// Drives a coroutine to its end on a test's io_context; an exception it ends
// with is thrown here.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace qel_exec_proto::testing {

template <class T>
T run_to_end(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) out.emplace(std::move(value));
  });
  while (!out && !failure) {
    io.restart();
    io.run_one();
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace qel_exec_proto::testing
