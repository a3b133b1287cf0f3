/*
 * Serves a program's page to an ordinary browser over loopback HTTP and carries its calls and
 * events over a WebSocket, in place of a native window. A connection is taken by the accept loop
 * and its requests are checked one by one; it either gets page files or turns into a session that
 * lasts until the socket fails or closes. Calls go from the session to the bridge, first to the
 * shell's own commands and then to the program's dispatch hook, and answers return through the
 * event loop. Sessions, their queues and the session map have no locks, because they are touched
 * only on the thread that runs the loop; work from other threads is posted there.
 */
#include "qel_platform/web_view/test_bridge.hpp"

#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include "qel_base/hex.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/random.hpp"
#include "qel_platform/web_view/shell_open.hpp"
#include "qel_platform/web_view/shell_script.hpp"
#include "qel_platform/web_view/wire.hpp"

namespace qel_platform::web_view {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace log = qel_observability;

constexpr std::string_view kTarget = "qel_platform::test_bridge";
// Makes an awaited operation return its error code as the first tuple element, so a dropped
// connection is an ordinary branch and not an exception.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kSocketPath = "/__qel/ws";
// The same path is written out in the tag that with_shell_script inserts; the two must change
// together.
constexpr std::string_view kScriptPath = "/__qel/shell.js";

std::string random_token() {
  std::array<std::uint8_t, 32> bytes{};
  system_random()->fill(bytes);
  return qel_base::hex::encode(bytes);
}

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
// sides. Its running time does not depend on where the texts differ, which a plain == would not
// promise.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The page's own script tag goes first in <head>, so the shell exists
// before any script of the page runs.
std::string with_shell_script(std::string html) {
  const std::string tag = "<script src=\"/__qel/shell.js\"></script>";
  const auto head = html.find("<head>");
  // Without a literal "<head>" (one with attributes does not match) the tag goes before the whole
  // document, which still puts it ahead of the page's scripts.
  if (head == std::string::npos) return tag + html;
  // 6 is the length of "<head>": in "<html><head>" the match is at 6, so the tag goes in at 12,
  // just behind the opening tag.
  html.insert(head + 6, tag);
  return html;
}

class Session;

// Must be owned by a shared_ptr, since emit, exit and accept_loop call shared_from_this to keep
// the object alive while their work is pending.
class Bridge final : public Shell, public std::enable_shared_from_this<Bridge> {
 public:
  Bridge(TestBridgeOptions options, tcp::acceptor acceptor, std::shared_ptr<asio::io_context> io)
      : options_(std::move(options)), io_(std::move(io)), acceptor_(std::move(acceptor)), token_(random_token()) {
    // The acceptor must already be bound here: it was bound to port 0, and only the local endpoint
    // tells which port the system chose.
    port_ = acceptor_.local_endpoint().port();
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }

  std::string_view platform() const override { return "test-bridge"; }
  void emit(std::string_view event, std::string payload_json) override;
  std::expected<bool, std::string> is_visible(std::string_view label) override;
  std::expected<void, std::string> unminimize(std::string_view label) override { return window_op(label); }
  std::expected<void, std::string> show(std::string_view label) override { return window_op(label); }
  std::expected<void, std::string> focus(std::string_view label) override { return window_op(label); }
  std::expected<void, std::string> open_folder(const std::string& path) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  void exit(int status) override;
  int run(ShellHooks hooks) override;

  // Used by the sessions, on the loop's thread.
  const std::string& origin() const { return origin_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  bool token_matches(std::string_view token) const { return same_text(token, token_); }
  const PageFiles& files() const { return options_.files; }
  void handle_call(const std::shared_ptr<Session>& session, std::string_view text);
  void attach(const std::shared_ptr<Session>& session) { sessions_[session.get()] = session; }
  void detach(const Session* session) { sessions_.erase(session); }

 private:
  asio::awaitable<void> accept_loop();
  std::expected<void, std::string> window_op(std::string_view label);
  bool native_call(const std::string& command, const qel_base::json::Value& args, const Responder& responder);
  template <class F>
  std::expected<std::invoke_result_t<F>, std::string> on_loop(F f);

  TestBridgeOptions options_;
  // Declared before acceptor_ so that it is destroyed after it: the acceptor still uses the
  // context when it closes.
  std::shared_ptr<asio::io_context> io_;
  tcp::acceptor acceptor_;
  std::string token_;
  unsigned short port_ = 0;
  std::string origin_;
  ShellHooks hooks_;
  // Atomic because on_loop reads it from other threads, both before posting and while waiting.
  std::atomic<bool> running_{false};
  std::atomic<int> status_{0};
  std::thread::id loop_thread_;
  // Weak pointers, because each session owns the bridge through a shared_ptr and owning it back
  // would form a cycle. The raw key serves only to find the entry again in detach.
  std::map<const Session*, std::weak_ptr<Session>> sessions_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(websocket::stream<beast::tcp_stream> socket, std::shared_ptr<Bridge> bridge)
      : socket_(std::move(socket)), bridge_(std::move(bridge)) {}

  asio::awaitable<void> run(http::request<http::string_body> request) {
    // Keeps the session alive for as long as this coroutine runs, whoever else lets go of it.
    auto self = shared_from_this();
    socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // 16 << 20 is 16,777,216 bytes (16 MiB). A longer message makes the read fail, which ends the
    // session.
    socket_.read_message_max(16 << 20);
    // Unlike the reads below, a failed handshake throws. That leaves the coroutine before attach,
    // so no entry remains in the bridge's map.
    co_await socket_.async_accept(request, asio::use_awaitable);
    log::info(kTarget, "test bridge: page connected");
    // Only after the handshake, so that an event cannot be written to a socket that is not yet
    // open.
    bridge_->attach(self);
    beast::flat_buffer buffer;
    for (;;) {
      auto [error, size] = co_await socket_.async_read(buffer, kAsTuple);
      // A normal close by the page also arrives as an error, so this is the usual way out of the
      // loop.
      if (error) break;
      const std::string text = beast::buffers_to_string(buffer.data());
      // The buffer is reused and reads append to it; without this the next text would begin with
      // the one just handled.
      buffer.consume(size);
      bridge_->handle_call(self, text);
    }
    // Responders may still hold a weak pointer that locks for a moment; from here on send drops
    // their texts.
    closed_ = true;
    bridge_->detach(this);
  }

  // On the loop's thread; texts go out in the order they were queued.
  void send(std::string text) {
    if (closed_) return;
    outbox_.push_back(std::move(text));
    // A text stays at the front of the queue until its write has finished, so a size of 1 means
    // that no drain is running. With three quick sends the first starts the drain and the other
    // two, at sizes 2 and 3, only queue. This keeps one write in progress at a time, as the
    // WebSocket stream requires.
    if (outbox_.size() == 1) asio::co_spawn(socket_.get_executor(), drain(shared_from_this()), asio::detached);
  }

 private:
  // Static with the owner passed by value, so the coroutine frame itself holds the session; a
  // member coroutine would hold only a bare this.
  static asio::awaitable<void> drain(std::shared_ptr<Session> self) {
    while (!self->outbox_.empty() && !self->closed_) {
      self->socket_.text(true);
      // The write reads the front string in place. Appending to a deque leaves references to its
      // elements valid, so send may queue more texts meanwhile.
      auto [error, size] =
          co_await self->socket_.async_write(asio::buffer(self->outbox_.front()), kAsTuple);
      (void)size;
      if (error) {
        self->closed_ = true;
        break;
      }
      // Only now may the string be freed. Nothing suspends between this and the loop's empty
      // check, so a text queued later either is seen here or starts a new drain.
      self->outbox_.pop_front();
    }
  }

  websocket::stream<beast::tcp_stream> socket_;
  std::shared_ptr<Bridge> bridge_;
  std::deque<std::string> outbox_;
  bool closed_ = false;
};

// Builds the short text answers for refusals and missing files. They turn keep-alive off, so the
// connection ends after one of them.
http::response<http::string_body> plain(const http::request<http::string_body>& request, http::status status,
                                        std::string body) {
  http::response<http::string_body> response{status, request.version()};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.keep_alive(false);
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

http::response<http::string_body> page_file(const Bridge& bridge, const http::request<http::string_body>& request,
                                            std::string_view path) {
  std::optional<ServedFile> file;
  // The shell script is produced in memory and takes precedence over a page file of the same path.
  if (path == kScriptPath) {
    file = ServedFile{bridge_shell_script(), std::string(content_type_for(".js"))};
  } else {
    file = bridge.files().serve(path);
    // Only HTML gets the tag; other files go out byte for byte.
    if (file && file->content_type.starts_with("text/html")) file->bytes = with_shell_script(std::move(file->bytes));
  }
  if (!file) return plain(request, http::status::not_found, "not found");
  http::response<http::string_body> response{http::status::ok, request.version()};
  response.set(http::field::content_type, file->content_type);
  response.set(http::field::cache_control, "no-store");
  response.set("Content-Security-Policy",
               content_security_policy("ws://" + bridge.host()));
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  response.keep_alive(request.keep_alive());
  // For HEAD the bytes are not moved out, because their size is still needed below.
  response.body() = request.method() == http::verb::head ? std::string() : std::move(file->bytes);
  response.prepare_payload();
  // prepare_payload has just set the length from the empty body, that is 0. HEAD must report what
  // GET would send, so the real size replaces it and this has to come last.
  if (request.method() == http::verb::head) response.content_length(file->bytes.size());
  return response;
}

// Why a WebSocket request is refused, or nothing when it may connect.
std::optional<std::string_view> socket_refusal(const Bridge& bridge, const http::request<http::string_body>& request,
                                               const boost::urls::url_view& target) {
  if (!websocket::is_upgrade(request)) return "not a WebSocket upgrade";
  // Browsers let a page open a WebSocket to another origin but send the page's origin along, so
  // the comparison has to be made on this side.
  if (request[http::field::origin] != bridge.origin()) return "foreign origin";
  // The socket address carries the token as "token", while the announced page address carries it
  // as "qel_token". A parameter without "=" has no value and is refused like a missing one.
  const auto token = target.params().find("token");
  if (token == target.params().end() || !(*token).has_value || !bridge.token_matches((*token).value))
    return "missing or wrong token";
  return std::nullopt;
}

// Handles one connection for its whole life: it loops while responses keep the connection open and
// returns on the first error, refusal or upgrade.
asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<Bridge> bridge) {
  beast::tcp_stream stream(std::move(socket));
  // Lives outside the loop because a read may already have taken in the start of the next request.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    // Covers both a slow request and an idle kept-alive connection: after 30 seconds without a
    // full request the read fails and the connection ends.
    stream.expires_after(std::chrono::seconds(30));
    auto [error, size] = co_await http::async_read(stream, buffer, request, kAsTuple);
    (void)size;
    if (error) co_return;
    // Must be off before the stream moves into a WebSocket, which runs its own timeouts; a
    // leftover deadline would cut a live session.
    stream.expires_never();
    // A page of another host name reaching us through DNS rebinding is
    // not ours to serve.
    if (request[http::field::host] != bridge->host()) {
      co_await http::async_write(stream, plain(request, http::status::forbidden, "wrong host"),
                                 kAsTuple);
      co_return;
    }
    // The result is a view into the request's target, so it may be used only until the request is
    // moved into the session.
    const auto target = boost::urls::parse_origin_form(request.target());
    if (!target) {
      co_await http::async_write(stream, plain(request, http::status::bad_request, "bad target"),
                                 kAsTuple);
      co_return;
    }
    const std::string path = target->path();
    if (path == kSocketPath) {
      if (const auto refusal = socket_refusal(*bridge, request, *target)) {
        log::warn(kTarget, "test bridge refused a WebSocket", {{"reason", *refusal}});
        co_await http::async_write(stream, plain(request, http::status::forbidden, std::string(*refusal)),
                                   kAsTuple);
        co_return;
      }
      // The stream is moved away here, so this connection can serve no more HTTP and the function
      // returns after the session.
      auto session = std::make_shared<Session>(websocket::stream<beast::tcp_stream>(std::move(stream)), bridge);
      co_await session->run(std::move(request));
      co_return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      co_await http::async_write(stream, plain(request, http::status::method_not_allowed, "method not allowed"),
                                 kAsTuple);
      co_return;
    }
    auto response = page_file(*bridge, request, path);
    const bool keep = response.keep_alive();
    auto [write_error, written] = co_await http::async_write(stream, response, kAsTuple);
    (void)written;
    if (write_error || !keep) co_return;
  }
}

asio::awaitable<void> Bridge::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    auto [error, socket] = co_await acceptor_.async_accept(kAsTuple);
    if (error) co_return;
    asio::co_spawn(*io_, serve_connection(std::move(socket), self), asio::detached);
  }
}

// Decodes one text from a page and sees that it is answered through a responder, at once or later.
// A text that cannot be decoded yields no id to answer to, so it is only logged.
void Bridge::handle_call(const std::shared_ptr<Session>& session, std::string_view text) {
  auto call = decode_call(text);
  if (!call) {
    log::warn(kTarget, "test bridge: malformed call", {{"error", call.error()}});
    return;
  }
  // A pending call must not keep a closed session alive; its answer is dropped if the lock fails.
  std::weak_ptr<Session> weak = session;
  const auto id = call->id;
  // The responder holds the context itself, so an answer that comes late still has a valid loop to
  // post to.
  auto io = io_;
  Responder responder([weak, id, io](std::expected<qel_base::json::Value, std::string> outcome) {
    // The program may answer from any thread. The text is built on that thread, and the post
    // brings the sending to the loop's thread, where the outbox may be touched.
    asio::post(*io, [weak, id, text = answer_text(id, outcome)]() mutable {
      if (auto live = weak.lock()) live->send(std::move(text));
    });
  });
  if (native_call(call->command, call->args, responder)) return;
  // The arguments can be moved only now, after native_call has read them and declined the command.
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

// May be called from any thread: the text is built once by the caller and each connected page gets
// a copy on the loop. With no page connected the event is lost; it is not kept for later ones.
void Bridge::emit(std::string_view event, std::string payload_json) {
  asio::post(*io_, [self = shared_from_this(), text = event_text(event, payload_json)] {
    for (const auto& [key, weak] : self->sessions_)
      if (auto live = weak.lock()) live->send(text);
  });
}

// Runs f on the loop's thread and waits for its result. A call already on that thread runs f
// directly, since waiting there would block the very loop that has to answer.
template <class F>
std::expected<std::invoke_result_t<F>, std::string> Bridge::on_loop(F f) {
  if (!running_) return std::unexpected(std::string("the event loop is not running"));
  if (std::this_thread::get_id() == loop_thread_) return f();
  std::promise<std::invoke_result_t<F>> promise;
  auto future = promise.get_future();
  asio::post(*io_, [&promise, &f] { promise.set_value(f()); });
  // The loop answers unless it stops; a stopped loop never runs the task.
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    if (!running_) return std::unexpected(std::string("the event loop stopped"));
  return future.get();
}

// There is no window, so a known label is always visible; the trip through on_loop makes the
// answer depend on a running loop.
std::expected<bool, std::string> Bridge::is_visible(std::string_view label) {
  if (label != options_.window.label) return std::unexpected("no window labelled " + std::string(label));
  return on_loop([] { return true; });
}

// Shared by unminimize, show and focus: checks the label and that the loop answers, and changes
// nothing.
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
  if (!is_web_address(url)) return std::unexpected(std::string("only http and https addresses are opened"));
  log::info(kTarget, "test bridge: address open recorded", {{"url", url}});
  return {};
}

void Bridge::exit(int status) {
  // Stored before the post, so that run finds it when the stop makes io_->run() return.
  status_ = status;
  // Posted, not stopped directly, so that work queued earlier, such as answers handed over just
  // before, gets its turn first. If set-up calls exit, the stop waits in the queue until the loop
  // starts.
  asio::post(*io_, [self = shared_from_this()] {
    self->running_ = false;
    self->io_->stop();
  });
}

int Bridge::run(ShellHooks hooks) {
  hooks_ = std::move(hooks);
  // Set before running_, because on_loop reads loop_thread_ only after it has seen running_ as
  // true.
  loop_thread_ = std::this_thread::get_id();
  running_ = true;
  // Set-up runs before the address is announced, so the page never meets a
  // program that is not ready for its commands.
  if (hooks_.setup) hooks_.setup(*this);
  asio::co_spawn(*io_, accept_loop(), asio::detached);
  if (options_.announce) {
    options_.announce(announce_line(origin_ + "/?qel_token=" + token_));
  }
  // Blocks until exit stops the context; the pending accept keeps it from running out of work
  // before that.
  io_->run();
  running_ = false;
  return status_;
}

}  // namespace

std::string announce_line(std::string_view address) { return "qel-test-bridge: " + std::string(address); }

std::expected<std::unique_ptr<Shell>, std::string> make_test_bridge(TestBridgeOptions options) {
  // The hint of 1 tells Asio that a single thread will run the context, which is the one that
  // calls run.
  auto io = std::make_shared<asio::io_context>(1);
  boost::system::error_code error;
  tcp::acceptor acceptor(*io);
  // Loopback only, and port 0 lets the system pick a free port, so several bridges can run side by
  // side.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol(), error);
  // Each step runs only if those before it succeeded, so error still holds the first failure at
  // the check below.
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected("test bridge cannot listen on 127.0.0.1: " + error.message());
  auto bridge = std::make_shared<Bridge>(std::move(options), std::move(acceptor), io);
  // The shell is held by the program as a unique_ptr; the sessions keep
  // the bridge alive through shared ownership, so hand out an owning wrapper.
  struct Owner final : Shell {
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

}  // namespace qel_platform::web_view
