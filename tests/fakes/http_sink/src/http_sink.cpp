/*
 * Runs an HTTP server on one background thread: an accept loop starts one coroutine for each
 * connection, which reads a request, records it, waits if answers are stalled, then replies with
 * the next queued answer or an empty body under the current status. Test threads share the request
 * list and the answer queue with it under one mutex, the status and the stall flag through
 * atomics. Releasing a stall is posted to the server's thread, since the timer is used there.
 */
#include "qel_fakes/http_sink.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qel_fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

// Makes each awaited operation return its error as the first value instead of throwing, so callers
// must check it before they use the rest.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

bool same_name(std::string_view a, std::string_view b) {
  // Lengths must match too, so "Content" does not equal "Content-Type". The casts matter because
  // `std::tolower` is undefined for negative `char` values.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const auto it = std::ranges::find_if(headers, [&](const auto& h) { return same_name(h.first, name); });
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// `io` comes first so that it is destroyed after the acceptor and the timer, which refer to it.
// The acceptor already listens once constructed, so the port is known and clients can connect
// before the accept loop runs.
struct HttpSink::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  // Never expires by itself: stalled answers wait on it until it is cancelled.
  asio::steady_timer release_timer{io, asio::steady_timer::time_point::max()};
  // Set from any thread; cleared on the io thread together with the cancel, so
  // that no answer starts waiting after its release.
  std::atomic<bool> stalled{false};
  // Read when an answer is built, so a change made during a stall also applies to the requests
  // held by it.
  std::atomic<unsigned> status{200};

  // Guards `requests` and `scripted`.
  mutable std::mutex mutex;
  mutable std::condition_variable recorded;
  std::vector<RecordedRequest> requests;
  std::deque<ScriptedAnswer> scripted;

  std::thread thread;

  void record(const bhttp::request<bhttp::string_body>& req) {
    RecordedRequest r{.method = std::string(req.method_string()), .target = std::string(req.target()),
                      .body = req.body()};
    // The copy is made before the lock is taken, so the mutex is held just for the move into the
    // list.
    for (const auto& field : req) r.headers.emplace_back(field.name_string(), field.value());
    {
      const std::lock_guard lock(mutex);
      requests.push_back(std::move(r));
    }
    recorded.notify_all();
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // Outlives the single request because a read may take in bytes of the next one, which the next
    // turn needs.
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> req;
      auto [read_error, read_bytes] = co_await bhttp::async_read(socket, buffer, req, kAsTuple);
      if (read_error) co_return;
      record(req);
      // The request is recorded by now, so a test can wait for it while its answer is held.
      // Cancelling the timer ends the wait with an error, which is dropped on purpose: it means go
      // on.
      if (stalled) co_await release_timer.async_wait(kAsTuple);
      if (auto answer = next_scripted()) {
        auto [write_error, keep] = co_await write_scripted(socket, req, std::move(*answer));
        if (write_error || !keep) co_return;
        continue;
      }
      bhttp::response<bhttp::string_body> res;
      res.version(req.version());
      res.result(status.load());
      res.set(bhttp::field::content_type, "text/plain");
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      auto [write_error, written] = co_await bhttp::async_write(socket, res, kAsTuple);
      if (write_error || !res.keep_alive()) co_return;
    }
  }

  std::optional<ScriptedAnswer> next_scripted() {
    const std::lock_guard lock(mutex);
    if (scripted.empty()) return std::nullopt;
    ScriptedAnswer answer = std::move(scripted.front());
    scripted.pop_front();
    return answer;
  }

  asio::awaitable<std::pair<beast::error_code, bool>> write_scripted(tcp::socket& socket,
                                                                     const bhttp::request<bhttp::string_body>& req,
                                                                     ScriptedAnswer answer) {
    bhttp::response<bhttp::string_body> res;
    res.version(req.version());
    res.result(answer.status);
    // `set` replaces a field of the same name, so of a repeated header the last value is sent.
    for (const auto& [name, value] : answer.headers) res.set(name, value);
    res.body() = std::move(answer.body);
    // After a false length the client cannot tell where another answer would begin, so the
    // connection ends. With 100 declared and 5 bytes sent, it sees the close 95 bytes early.
    const bool keep = req.keep_alive() && !answer.declared_length;
    res.keep_alive(keep);
    if (answer.chunked) {
      res.chunked(true);
    } else if (answer.declared_length) {
      res.set(bhttp::field::content_length, std::to_string(*answer.declared_length));
      // The head as written, then the body bytes as they are: the length lies.
      bhttp::response<bhttp::empty_body> head{res.result(), res.version()};
      for (const auto& field : res) head.set(field.name_string(), field.value());
      bhttp::response_serializer<bhttp::empty_body> serializer(head);
      auto [head_error, head_bytes] = co_await bhttp::async_write_header(socket, serializer, kAsTuple);
      if (head_error) co_return std::pair{head_error, false};
      auto [body_error, body_bytes] = co_await asio::async_write(socket, asio::buffer(res.body()), kAsTuple);
      co_return std::pair{body_error, false};
    } else {
      res.prepare_payload();
    }
    auto [error, written] = co_await bhttp::async_write(socket, res, kAsTuple);
    co_return std::pair{error, keep};
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(kAsTuple);
      if (error) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

HttpSink::HttpSink() : impl_(std::make_unique<Impl>()) {
  // Spawned before the thread starts, as `run()` returns at once when it has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

HttpSink::~HttpSink() {
  // Stopping abandons stalled answers instead of waiting for them; the join must precede the
  // destruction of `impl_`, which the thread uses.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t HttpSink::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpSink::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void HttpSink::respond_with(unsigned status) { impl_->status = status; }

void HttpSink::queue_answers(std::vector<ScriptedAnswer> answers) {
  const std::lock_guard lock(impl_->mutex);
  for (auto& answer : answers) impl_->scripted.push_back(std::move(answer));
}

void HttpSink::stall() { impl_->stalled = true; }

void HttpSink::release() {
  asio::post(impl_->io, [impl = impl_.get()] {
    impl->stalled = false;
    impl->release_timer.cancel();
  });
}

bool HttpSink::wait_for_requests(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  // Counts all requests since construction: after two, waiting for one more takes a `count` of 3.
  return impl_->recorded.wait_for(lock, bound, [&] { return impl_->requests.size() >= count; });
}

std::vector<RecordedRequest> HttpSink::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace qel_fakes
