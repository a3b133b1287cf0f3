/*
 * Stands in for a window by serving the page to a browser over a loopback port. make_test_bridge
 * opens the listener and wraps the Bridge; run() then runs set-up, starts accepting, announces the
 * address and drives the io_context on its own thread. Calls arrive from WebSocket sessions
 * through handle_call, and their answers are posted back to that thread. The session map is used
 * only there, so it needs no lock, and other threads reach it by posting.
 */
#include "bridge.hpp"

#include <openssl/crypto.h>

#include <array>
#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "qel_base/hex.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/random.hpp"
#include "qel_web_view/shell_open.hpp"
#include "qel_web_view/wire.hpp"

namespace qel_web_view {
namespace bridge_detail {

namespace log = qel_observability;

namespace {

// 32 random bytes become 64 hexadecimal characters, drawn once for each Bridge.
std::string random_token() {
  std::array<std::uint8_t, 32> bytes{};
  qel_platform::system_random()->fill(bytes);
  return qel_base::hex::encode(bytes);
}

}  // namespace

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both. Its
// running time does not depend on where the texts differ, so it does not show how much of a
// guessed token was right.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Bridge::Bridge(TestBridgeOptions options, tcp::acceptor acceptor, std::shared_ptr<asio::io_context> io)
    : options_(std::move(options)), io_(std::move(io)), acceptor_(std::move(acceptor)), token_(random_token()) {
  port_ = acceptor_.local_endpoint().port();
  origin_ = "http://127.0.0.1:" + std::to_string(port_);
}

asio::awaitable<void> Bridge::accept_loop() {
  // Keeps the Bridge alive while the loop waits, which requires that a shared_ptr already owns it.
  auto self = shared_from_this();
  for (;;) {
    auto [error, socket] = co_await acceptor_.async_accept(kAsTuple);
    if (error) co_return;
    // Each connection runs as its own coroutine, so one that waits does not hold up the next
    // accept.
    asio::co_spawn(*io_, serve_connection(std::move(socket), self), asio::detached);
  }
}

void Bridge::handle_call(const std::shared_ptr<Session>& session, std::string_view text) {
  auto call = decode_call(text);
  if (!call) {
    log::warn(kTarget, "test bridge: malformed call", {{"error", call.error()}});
    return;
  }
  // A program may answer long after the page has gone. The weak pointer lets the session end
  // meanwhile, and the late answer is then dropped.
  std::weak_ptr<Session> weak = session;
  const auto id = call->id;
  auto io = io_;
  Responder responder([weak, id, io](std::expected<qel_base::json::Value, std::string> outcome) {
    // The answer can be given on any thread, but a session's queue belongs to the loop's thread,
    // so sending is posted there.
    asio::post(*io, [weak, id, text = answer_text(id, outcome)]() mutable {
      if (auto live = weak.lock()) send_to(*live, std::move(text));
    });
  });
  if (native_call(call->command, call->args, responder)) return;
  Invocation invocation{call->command, std::move(call->args), responder};
  if (!hooks_.dispatch || !hooks_.dispatch(invocation)) responder.reject(unknown_command_text(call->command));
}

// The shell's own operations of a page; the window ones do nothing here.
bool Bridge::native_call(const std::string& command, const qel_base::json::Value& args, const Responder& responder) {
  if (command == "shell.set_theme" || command == "shell.print") {
    responder.resolve(nullptr);
    return true;
  }
  if (command == "shell.dialog_open") {
    responder.resolve(nullptr);  // no dialog without a window: as if cancelled
    return true;
  }
  if (command == "shell.open_url") {
    const auto url = args.find("url");
    if (url == args.end() || !url->is_string()) {
      responder.reject(argument_error_text(command, "url", "a string"));
    } else if (auto opened = open_url(url->get<std::string>()); !opened) {
      responder.reject(opened.error());
    } else {
      responder.resolve(nullptr);
    }
    return true;
  }
  return false;
}

void Bridge::emit(std::string_view event, std::string payload_json) {
  // The text is built once on the caller's thread, and the session map is walked on the loop's
  // thread. A session that has already ended fails to lock and is skipped.
  asio::post(*io_, [self = shared_from_this(), text = event_text(event, payload_json)] {
    for (const auto& [key, weak] : self->sessions_)
      if (auto live = weak.lock()) send_to(*live, text);
  });
}

template <class F>
std::expected<std::invoke_result_t<F>, std::string> Bridge::on_loop(F f) {
  if (!running_) return std::unexpected(std::string("the event loop is not running"));
  // A task posted from the loop's own thread could not run while that thread waits for it.
  if (std::this_thread::get_id() == loop_thread_) return f();
  std::promise<std::invoke_result_t<F>> promise;
  auto future = promise.get_future();
  // References to locals are enough here: this function returns only after the task has run or the
  // loop has stopped, and then the task never runs.
  asio::post(*io_, [&promise, &f] { promise.set_value(f()); });
  // The loop answers unless it stops; a stopped loop never runs the task.
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    if (!running_) return std::unexpected(std::string("the event loop stopped"));
  return future.get();
}

std::expected<bool, std::string> Bridge::is_visible(std::string_view label) {
  if (label != options_.window.label) return std::unexpected("no window labelled " + std::string(label));
  return on_loop([] { return true; });
}

// Changes nothing, but still makes the trip through the loop, so a caller gets an error for a
// wrong label or a loop that is not running.
std::expected<void, std::string> Bridge::window_op(std::string_view label) {
  if (label != options_.window.label) return std::unexpected("no window labelled " + std::string(label));
  auto done = on_loop([] { return true; });
  if (!done) return std::unexpected(done.error());
  return {};
}

// Tests must not start programs on the machine: the opening is logged only.
std::expected<void, std::string> Bridge::open_folder(const std::string& path) {
  log::info(kTarget, "test bridge: folder open recorded", {{"path", path}});
  return {};
}

std::expected<void, std::string> Bridge::open_url(const std::string& url) {
  // The check stays although nothing is opened, so the page meets the same refusal as with the GTK
  // window.
  if (!is_web_address(url)) return std::unexpected(std::string("only http and https addresses are opened"));
  log::info(kTarget, "test bridge: address open recorded", {{"url", url}});
  return {};
}

void Bridge::exit(int status) {
  status_ = status;
  // Posted, so an exit requested during set-up waits in the queue and takes effect once io_->run()
  // starts.
  asio::post(*io_, [self = shared_from_this()] {
    self->running_ = false;
    self->io_->stop();
  });
}

int Bridge::run(ShellHooks hooks) {
  hooks_ = std::move(hooks);
  loop_thread_ = std::this_thread::get_id();
  // Set before set-up, as window calls made there would otherwise report that the loop is not
  // running.
  running_ = true;
  // Set-up runs before the address is announced, so the page never meets a
  // program that is not ready for its commands.
  if (hooks_.setup) hooks_.setup(*this);
  // This only queues the accept loop. The socket is listening already, so a browser that connects
  // before io_->run() waits in the backlog.
  asio::co_spawn(*io_, accept_loop(), asio::detached);
  if (options_.announce) {
    // The page address carries the token as "qel_token", whereas the WebSocket request is checked
    // for a parameter named "token".
    options_.announce(announce_line(origin_ + "/?qel_token=" + token_));
  }
  io_->run();
  running_ = false;
  return status_;
}

}  // namespace bridge_detail

using bridge_detail::Bridge;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string announce_line(std::string_view address) { return "qel-test-bridge: " + std::string(address); }

std::expected<std::unique_ptr<Shell>, std::string> make_test_bridge(TestBridgeOptions options) {
  // The hint 1 says that one thread runs the context; posting from other threads stays allowed.
  auto io = std::make_shared<asio::io_context>(1);
  boost::system::error_code error;
  tcp::acceptor acceptor(*io);
  // The loopback address keeps other machines out, and port 0 lets the system pick a free port, so
  // several bridges can run side by side.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol(), error);
  // Each step runs only if the one before succeeded, so error still holds the first failure when
  // it is reported.
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected("test bridge cannot listen on 127.0.0.1: " + error.message());
  auto bridge = std::make_shared<Bridge>(std::move(options), std::move(acceptor), io);
  // The shell is held by the program as a unique_ptr; the sessions keep
  // the bridge alive through shared ownership, so hand out an owning wrapper.
  struct Owner final : Shell {
    // Each method below only forwards. Connections may hold further references, so the Bridge can
    // outlive this wrapper.
    std::shared_ptr<Bridge> bridge;
    std::string_view platform() const override { return bridge->platform(); }
    void emit(std::string_view e, std::string p) override { bridge->emit(e, std::move(p)); }
    std::expected<bool, std::string> is_visible(std::string_view l) override { return bridge->is_visible(l); }
    std::expected<void, std::string> unminimize(std::string_view l) override { return bridge->unminimize(l); }
    std::expected<void, std::string> show(std::string_view l) override { return bridge->show(l); }
    std::expected<void, std::string> focus(std::string_view l) override { return bridge->focus(l); }
    std::expected<void, std::string> open_folder(const std::string& p) override { return bridge->open_folder(p); }
    std::expected<void, std::string> open_url(const std::string& u) override { return bridge->open_url(u); }
    void exit(int status) override { bridge->exit(status); }
    int run(ShellHooks hooks) override { return bridge->run(std::move(hooks)); }
  };
  auto owner = std::make_unique<Owner>();
  owner->bridge = std::move(bridge);
  return std::unique_ptr<Shell>(std::move(owner));
}

}  // namespace qel_web_view
