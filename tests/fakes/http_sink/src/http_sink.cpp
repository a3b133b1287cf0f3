#include "qel_fakes/http_sink.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qel_fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

bool same_name(std::string_view a, std::string_view b) {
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

struct HttpSink::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  // Never expires by itself: stalled answers wait on it until it is cancelled.
  asio::steady_timer release_timer{io, asio::steady_timer::time_point::max()};
  // Set from any thread; cleared on the io thread together with the cancel, so
  // that no answer starts waiting after its release.
  std::atomic<bool> stalled{false};
  std::atomic<unsigned> status{200};

  mutable std::mutex mutex;
  mutable std::condition_variable recorded;
  std::vector<RecordedRequest> requests;

  std::thread thread;

  void record(const bhttp::request<bhttp::string_body>& req) {
    RecordedRequest r{.method = std::string(req.method_string()), .target = std::string(req.target()),
                      .body = req.body()};
    for (const auto& field : req) r.headers.emplace_back(field.name_string(), field.value());
    {
      const std::lock_guard lock(mutex);
      requests.push_back(std::move(r));
    }
    recorded.notify_all();
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> req;
      auto [read_error, read_bytes] = co_await bhttp::async_read(socket, buffer, req, kAsTuple);
      if (read_error) co_return;
      record(req);
      if (stalled) co_await release_timer.async_wait(kAsTuple);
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

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(kAsTuple);
      if (error) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

HttpSink::HttpSink() : impl_(std::make_unique<Impl>()) {
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

HttpSink::~HttpSink() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t HttpSink::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpSink::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void HttpSink::respond_with(unsigned status) { impl_->status = status; }

void HttpSink::stall() { impl_->stalled = true; }

void HttpSink::release() {
  asio::post(impl_->io, [impl = impl_.get()] {
    impl->stalled = false;
    impl->release_timer.cancel();
  });
}

bool HttpSink::wait_for_requests(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->recorded.wait_for(lock, bound, [&] { return impl_->requests.size() >= count; });
}

std::vector<RecordedRequest> HttpSink::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace qel_fakes
