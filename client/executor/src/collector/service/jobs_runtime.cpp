#include "qel_executor/collector/service/jobs_runtime.hpp"

#include <future>
#include <system_error>

#include <boost/asio/post.hpp>

#include "qel_observability/log.hpp"
#include "qel_platform/thread.hpp"

namespace qel_executor::collector::service {

namespace asio = boost::asio;

JobsRuntime::JobsRuntime() : work_(asio::make_work_guard(io_)) {}

JobsRuntime::~JobsRuntime() { stop(); }

std::expected<std::shared_ptr<JobsRuntime>, std::string> JobsRuntime::start() {
  auto runtime = std::make_shared<JobsRuntime>();
  try {
    // The thread keeps the runtime alive, so that a detached one never
    // outlives its io context.
    runtime->thread_.emplace([self = runtime] {
      qel_platform::thread::name_current_thread("qel-jobs");
      self->run();
    });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return runtime;
}

// A job whose failure escapes its task ends only that task, not the others
// on the runtime.
void JobsRuntime::run() {
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& error) {
      qel_observability::error("qel::collector", "background job failed; the other jobs go on",
                               {{"error", std::string(error.what())}});
    }
  }
}

void JobsRuntime::run_here(std::function<void()> work) {
  if (!thread_ || io_.stopped()) return;
  std::promise<void> done;
  auto finished = done.get_future();
  asio::post(io_, [&] {
    work();
    done.set_value();
  });
  finished.wait();
}

void JobsRuntime::stop() {
  work_.reset();
  io_.stop();
  if (thread_ && thread_->joinable()) thread_->join();
  thread_.reset();
  blocking_.stop();
  blocking_.join();
}

void JobsRuntime::detach() {
  if (thread_ && thread_->joinable()) thread_->detach();
  thread_.reset();
}

}  // namespace qel_executor::collector::service
