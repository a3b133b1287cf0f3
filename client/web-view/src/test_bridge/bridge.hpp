// The loopback test bridge: the shell, the page's HTTP requests and its
// WebSocket sessions live in units of their own, as Beast's HTTP and
// WebSocket code is slow to compile.
#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_base/json.hpp"
#include "qel_web_view/test_bridge.hpp"

namespace qel_web_view::bridge_detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline constexpr std::string_view kTarget = "qel_web_view::test_bridge";
inline constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
inline constexpr std::string_view kSocketPath = "/__qel/ws";
inline constexpr std::string_view kScriptPath = "/__qel/shell.js";

class Session;
// On the loop's thread; texts go out in the order they were queued.
void send_to(Session& session, std::string text);

bool same_text(std::string_view a, std::string_view b);

class Bridge final : public Shell, public std::enable_shared_from_this<Bridge> {
 public:
  Bridge(TestBridgeOptions options, tcp::acceptor acceptor, std::shared_ptr<asio::io_context> io);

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
  std::shared_ptr<asio::io_context> io_;
  tcp::acceptor acceptor_;
  std::string token_;
  unsigned short port_ = 0;
  std::string origin_;
  ShellHooks hooks_;
  std::atomic<bool> running_{false};
  std::atomic<int> status_{0};
  std::thread::id loop_thread_;
  std::map<const Session*, std::weak_ptr<Session>> sessions_;
};

// Serves one connection of the page: its files, and the WebSocket once the
// upgrade is allowed.
asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<Bridge> bridge);

}  // namespace qel_web_view::bridge_detail
