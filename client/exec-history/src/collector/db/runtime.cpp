/*
 * Blocks the calling thread until a borrowed socket is ready or a deadline passes. Each wait arms
 * a socket operation and a timer on one shared io_context; whichever finishes first cancels the
 * other, and run() returns once both handlers have been called.
 */
#include "qel_exec_history/collector/db/runtime.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <exception>

namespace qel_exec_history::collector::db {

namespace asio = boost::asio;

struct DbRuntime::Io {
  asio::io_context context{1};
};

DbRuntime::DbRuntime(std::unique_ptr<Io> io) : io_(std::move(io)) {}
DbRuntime::~DbRuntime() = default;

std::expected<std::shared_ptr<DbRuntime>, std::string> DbRuntime::create() {
  try {
    return std::shared_ptr<DbRuntime>(new DbRuntime(std::make_unique<Io>()));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

DbRuntime::Wait DbRuntime::wait(int fd, Direction direction, std::chrono::steady_clock::time_point deadline) {
  auto& context = io_->context;
  try {
    // The socket belongs to the DBMS client; the descriptor only borrows it.
    asio::posix::stream_descriptor socket(context, fd);
    asio::steady_timer timer(context, deadline);
    bool ready = false;
    bool failed = false;
    socket.async_wait(direction == Direction::Read ? asio::posix::stream_descriptor::wait_read
                                                   : asio::posix::stream_descriptor::wait_write,
                      [&](const boost::system::error_code& ec) {
                        // Cancelled by the timer: both flags stay false, which is reported below
                        // as Elapsed.
                        if (ec == asio::error::operation_aborted) return;
                        (ec ? failed : ready) = true;
                        // Without this, run() would keep blocking until the deadline even though
                        // the socket has answered.
                        timer.cancel();
                      });
    timer.async_wait([&](const boost::system::error_code& ec) {
      if (!ec) socket.cancel();
    });
    // The previous wait ran the context out of work and left it stopped; run() would then return
    // at once without a restart.
    context.restart();
    context.run();
    // Gives the descriptor back unclosed; otherwise the destructor would close the client's
    // socket.
    socket.release();
    if (ready) return Wait::Ready;
    return failed ? Wait::Failed : Wait::Elapsed;
  } catch (const std::exception&) {
    return Wait::Failed;
  }
}

}  // namespace qel_exec_history::collector::db
