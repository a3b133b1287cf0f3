// The run without --collector: the command context over an in-memory qel.db
// and the whole handler table, built once and dropped; nothing is served.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace qel_executor::main {

boost::asio::awaitable<void> run_skeleton();

}  // namespace qel_executor::main
