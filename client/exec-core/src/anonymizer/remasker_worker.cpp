/*
 * Builds a remasker on the executor given as `blocking` while the calling coroutine waits, and
 * turns a failed build into an error.
 */
#include "qel_exec_core/anonymizer/remasker_worker.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qel_exec_core::anonymizer::remasker {

boost::asio::awaitable<std::expected<std::optional<Remasker>, AnonymizerError>> build_in_worker(
    boost::asio::any_io_executor blocking, std::vector<RemaskPair> pairs) {
  auto work = [pairs = std::move(pairs)]() -> boost::asio::awaitable<std::optional<Remasker>> {
    co_return build(pairs, {}, 3);
  };
  std::optional<Remasker> built = co_await boost::asio::co_spawn(blocking, std::move(work), boost::asio::use_awaitable);
  // An empty optional is no error and is passed on as it is.
  if (built && built->is_failed()) {
    co_return std::unexpected(AnonymizerError::remask("remask expression did not compile"));
  }
  co_return std::move(built);
}

}  // namespace qel_exec_core::anonymizer::remasker
