#include "qel_exec_launcher/autodetect/job_task.hpp"

#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "qel_observability/log.hpp"

namespace qel_exec_launcher::autodetect {

namespace asio = boost::asio;

namespace {

// An abort ends the task with operation_aborted; anything else is a fault.
void report_end(const std::exception_ptr& error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& aborted) {
    if (aborted.code() == asio::error::operation_aborted) return;
    qel_observability::error("qel_exec_launcher::autodetect", "autodetect job ended abnormally",
                             {{"error", aborted.what()}});
  } catch (const std::exception& other) {
    qel_observability::error("qel_exec_launcher::autodetect", "autodetect job ended abnormally",
                             {{"error", other.what()}});
  }
}

}  // namespace

JobTask::JobTask(asio::strand<asio::any_io_executor> strand)
    : strand_(std::move(strand)),
      signal_(std::make_shared<asio::cancellation_signal>()),
      done_(std::make_shared<std::atomic<bool>>(false)) {}

JobTask JobTask::spawn(const asio::any_io_executor& executor, asio::awaitable<void> body) {
  JobTask task(asio::make_strand(executor));
  // The completion keeps the signal alive while the task may use its slot.
  auto completion = [done = task.done_, signal = task.signal_](std::exception_ptr error) {
    done->store(true);
    report_end(error);
  };
  asio::co_spawn(task.strand_, std::move(body), asio::bind_cancellation_slot(task.signal_->slot(), std::move(completion)));
  return task;
}

// The signal is raised on the task's strand, where its handlers connect.
void JobTask::abort() const {
  asio::post(strand_, [signal = signal_] { signal->emit(asio::cancellation_type::terminal); });
}

}  // namespace qel_exec_launcher::autodetect
