/*
 * Posts queued envelopes one at a time on a thread that exists only when there is an HTTP client.
 * enqueue adds an item under the mutex and wakes the thread, which releases the mutex while it
 * sends and signals flush when the queue is empty.
 */
#include "sentry_worker.hpp"

namespace qel_observability::sentry_client {

SentryWorker::SentryWorker(std::optional<http::Client> http, std::string url, std::string auth_header)
    : http_(std::move(http)), url_(std::move(url)), auth_header_(std::move(auth_header)) {
  // The thread is the last member declared, so everything run() uses is already built.
  if (http_) thread_ = std::thread([this] { run(); });
}

SentryWorker::~SentryWorker() { stop(std::chrono::milliseconds(0)); }

void SentryWorker::enqueue(std::string envelope, std::function<void()> on_delivered) {
  {
    const std::lock_guard lock(mutex_);
    if (!http_ || stopping_ || queue_.size() >= kQueueLimit) return;
    queue_.push_back({std::move(envelope), std::move(on_delivered)});
  }
  wake_.notify_one();
}

bool SentryWorker::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The item being sent has left the queue, so an empty queue alone does not mean idle.
  return idle_.wait_for(lock, timeout, [&] { return queue_.empty() && !busy_; });
}

void SentryWorker::stop(std::chrono::milliseconds timeout) {
  // True without a client and after an earlier stop, which lets the destructor call stop again.
  if (!thread_.joinable()) return;
  flush(timeout);
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  // Set before the join so that a request in flight can end early.
  cancel_ = true;
  wake_.notify_one();
  thread_.join();
}

void SentryWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // With the mutex released, on_delivered may itself call enqueue without a deadlock.
    lock.unlock();
    send(item);
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

// Delivery problems are the service's business: the report is dropped and
// nothing is logged, which would only feed more reports.
void SentryWorker::send(const Item& item) {
  const http::Request request{
      .url = url_,
      .headers = {{"X-Sentry-Auth", auth_header_}, {"Content-Type", "application/x-sentry-envelope"}},
      .body = item.envelope,
  };
  const auto status = http_->post(request, &cancel_);
  if (status && *status >= 200 && *status < 300 && item.on_delivered) item.on_delivered();
}

}  // namespace qel_observability::sentry_client
