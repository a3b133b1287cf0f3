// Building a remasker off the asynchronous runtime's threads.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <vector>

#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::remasker {

// `build` (no protected texts, minimum 3) on `blocking`, an executor of the
// pool for blocking work. A failed automaton gives Remask "remask expression
// did not compile".
boost::asio::awaitable<std::expected<std::optional<Remasker>, AnonymizerError>> build_in_worker(
    boost::asio::any_io_executor blocking, std::vector<RemaskPair> pairs);

}  // namespace qel_exec_core::anonymizer::remasker
