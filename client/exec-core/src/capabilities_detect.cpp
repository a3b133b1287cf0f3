/*
 * Works out which local tools and remote services are available and returns the answers as
 * true/false slots. The slots are filled in a fixed order: lookups along the search path, two TCP
 * probes of the server host, then the git lookup and a flag taken from the context. For a probe,
 * the network handlers and the waiting coroutine share one Attempt, and whichever comes first, the
 * handlers' message or the timer, decides. A failed or late connection is logged and counts as
 * false.
 */
#include "qel_exec_core/capabilities_detect.hpp"

#include <algorithm>
#include <charconv>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_observability/log.hpp"

namespace qel_exec_core::capabilities {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
using asio::ip::tcp;
constexpr std::string_view kTarget = "qel::capabilities";
// Hands a connection error back as a value. If it were thrown, the || race below would go on
// waiting for its other side, and a refused port would look like a timeout.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Allows one leading plus and leading zeros: "+080" and "0" pass, while "", "+", "80a" and "65536"
// do not. A number too big for unsigned is refused through the from_chars error.
bool is_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return false;
  const auto first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return true;
  text.remove_prefix(first);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && value <= 65535;
}

// Resolution and connection race the one deadline; a lookup or connect left
// behind finishes on its own and only reaches this shared state.
struct Attempt {
  // The channel buffers one message, so a result sent before probe_tcp starts to receive is kept.
  explicit Attempt(const asio::any_io_executor& executor) : resolver(executor), socket(executor), done(executor, 1) {}
  tcp::resolver resolver;
  tcp::socket socket;
  asio::experimental::channel<void(boost::system::error_code)> done;
};

void start_attempt(const std::shared_ptr<Attempt>& attempt, const std::string& host, std::uint16_t port) {
  attempt->resolver.async_resolve(host, std::to_string(port), [attempt](boost::system::error_code ec, tcp::resolver::results_type found) {
    if (ec) {
      attempt->done.try_send(ec);
      return;
    }
    if (found.empty()) {
      attempt->done.try_send(boost::system::error_code(boost::asio::error::host_not_found));
      return;
    }
    // Tries the resolved endpoints in turn until one accepts, all within the same deadline.
    asio::async_connect(attempt->socket, found, [attempt](boost::system::error_code connected, const tcp::endpoint&) {
      attempt->done.try_send(connected);
    });
  });
}

std::string error_text(const boost::system::error_code& error) {
  if (error == boost::asio::error::host_not_found) return "could not resolve to any address";
  return error.message();
}

}  // namespace

// Cuts at the first colon, and only if all the text after it is a port: "srv:1541" gives "srv",
// while "srv:abc" and "::1" come back whole.
std::string host_of_cluster_address(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || !is_port(address.substr(colon + 1))) return std::string(address);
  return std::string(address.substr(0, colon));
}

asio::awaitable<bool> probe_tcp(std::optional<std::string> host, std::uint16_t port, qel_exec_proto::Timer& timer,
                                std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  if (!host || host->empty()) co_return false;
  const std::string address = *host + ":" + std::to_string(port);
  const auto executor = co_await asio::this_coro::executor;
  auto attempt = std::make_shared<Attempt>(executor);
  start_attempt(attempt, *host, port);
  auto race = attempt->done.async_receive(use_tuple) || timer.wait_until(timer.now() + timeout);
  auto outcome = co_await std::move(race);
  // Index 1 is the timer, index 0 the channel message.
  if (outcome.index() == 1) {
    attempt->resolver.cancel();
    boost::system::error_code ignored;
    attempt->socket.close(ignored);
    log::debug(kTarget, "tcp probe timed out", {{"addr", address}, {"timeout_ms", static_cast<std::int64_t>(timeout.count())}});
    co_return false;
  }
  const auto [error] = std::get<0>(outcome);
  boost::system::error_code ignored;
  attempt->socket.close(ignored);
  if (error) {
    log::debug(kTarget, "tcp probe refused/failed", {{"addr", address}, {"error", error_text(error)}});
    co_return false;
  }
  co_return true;
}

asio::awaitable<Detection> detect(DetectionContext context, std::string search_path, EnvLookup env,
                                  qel_exec_proto::Timer& timer) {
  log::info(kTarget, "capability detection started",
            {{"has_host", context.server_host.has_value()}, {"has_dump_root", context.dump_root.has_value()}});
  constexpr std::array<std::string_view, 1> rac = {"rac"};
  constexpr std::array<std::string_view, 1> ras = {"ras"};
  // One lookup serves both slot 0 and slot 2.
  const bool platform = find_1cv8(search_path);
  Detection found{};
  found[0] = platform;
  found[1] = find_edt(search_path, env);
  found[2] = platform;
  found[3] = find_1cv8_tool(search_path, rac);
  found[4] = find_1cv8_tool(search_path, ras);
  // An awaitable does not run until it is awaited, so the probes go one after the other and a
  // silent host can cost two full timeouts.
  auto ssh = probe_tcp(context.server_host, 22, timer);
  found[5] = co_await std::move(ssh);
  auto winrm = probe_tcp(context.server_host, 5985, timer);
  found[6] = co_await std::move(winrm);
  found[7] = find_git(search_path, context.dump_root);
  found[8] = context.collector_installed;
  log::info(kTarget, "capability detection finished",
            {{"total", found.size()}, {"detected", static_cast<std::uint64_t>(std::ranges::count(found, true))}});
  co_return found;
}

}  // namespace qel_exec_core::capabilities
