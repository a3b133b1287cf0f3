// The crash-report client's sender: envelopes queue here and one thread posts
// them, so that the thread that logs never waits for the network.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "http_client.hpp"

namespace qel_observability::sentry_client {

class SentryWorker {
 public:
  // Envelopes waiting beyond this many are dropped.
  static constexpr std::size_t kQueueLimit = 30;

  // Without an HTTP client every envelope is discarded.
  SentryWorker(std::optional<http::Client> http, std::string url, std::string auth_header);
  SentryWorker(const SentryWorker&) = delete;
  SentryWorker& operator=(const SentryWorker&) = delete;
  ~SentryWorker();

  // `on_delivered` runs on the worker once the service answered 2xx.
  void enqueue(std::string envelope, std::function<void()> on_delivered = {});
  // True when everything queued so far was handed to the service in time.
  bool flush(std::chrono::milliseconds timeout);
  // Flushes within `timeout`, aborts a request still in flight and ends the thread.
  void stop(std::chrono::milliseconds timeout);

 private:
  void run();
  struct Item {
    std::string envelope;
    std::function<void()> on_delivered;
  };
  void send(const Item& item);

  std::optional<http::Client> http_;
  std::string url_;
  std::string auth_header_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Item> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

}  // namespace qel_observability::sentry_client
