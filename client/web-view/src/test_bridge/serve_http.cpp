/*
 * Handles the HTTP side of a connection, from the first request to its close or its upgrade to a
 * WebSocket. serve_connection reads requests one after another and checks the host and target of
 * each before anything is served. The socket path goes through socket_refusal and then to
 * run_session, which takes the stream over for good; other paths are answered by page_file. A
 * refusal is sent as plain text and ends the connection.
 */
#include <optional>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/url/parse.hpp>

#include "bridge.hpp"
#include "qel_observability/log.hpp"
#include "qel_web_view/shell_open.hpp"
#include "qel_web_view/shell_script.hpp"
#include "session.hpp"

namespace qel_web_view::bridge_detail {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace log = qel_observability;

// The page's own script tag goes first in <head>, so the shell exists
// before any script of the page runs.
std::string with_shell_script(std::string html) {
  // The path here has to stay equal to kScriptPath, which page_file answers with the script
  // itself.
  const std::string tag = "<script src=\"/__qel/shell.js\"></script>";
  const auto head = html.find("<head>");
  // The search wants exactly "<head>"; with attributes or capitals it finds nothing, and the tag
  // goes before the whole document.
  if (head == std::string::npos) return tag + html;
  // 6 is the length of "<head>": in "<html><head><title>" it is found at 6, so the tag goes in at
  // 12, just before "<title>".
  html.insert(head + 6, tag);
  return html;
}

http::response<http::string_body> plain(const http::request<http::string_body>& request, http::status status,
                                        std::string body) {
  http::response<http::string_body> response{status, request.version()};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  // The callers that send this directly close the connection afterwards, and the header tells the
  // client so.
  response.keep_alive(false);
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

http::response<http::string_body> page_file(const Bridge& bridge, const http::request<http::string_body>& request,
                                            std::string_view path) {
  std::optional<ServedFile> file;
  if (path == kScriptPath) {
    file = ServedFile{bridge_shell_script(), std::string(content_type_for(".js"))};
  } else {
    file = bridge.files().serve(path);
    // Only HTML gets the tag, and it is added before the length is taken, so Content-Length counts
    // it.
    if (file && file->content_type.starts_with("text/html")) file->bytes = with_shell_script(std::move(file->bytes));
  }
  if (!file) return plain(request, http::status::not_found, "not found");
  http::response<http::string_body> response{http::status::ok, request.version()};
  response.set(http::field::content_type, file->content_type);
  response.set(http::field::cache_control, "no-store");
  response.set("Content-Security-Policy",
               content_security_policy("ws://" + bridge.host()));
  response.set("X-Content-Type-Options", "nosniff");
  // The page is first opened with the token in its address; this keeps that address out of the
  // Referer header of later requests.
  response.set("Referrer-Policy", "no-referrer");
  response.keep_alive(request.keep_alive());
  // For HEAD the bytes are not moved away, because their size is still needed two lines below.
  response.body() = request.method() == http::verb::head ? std::string() : std::move(file->bytes);
  response.prepare_payload();
  // prepare_payload has counted the empty body. HEAD must report what GET would send, so a file of
  // 1200 bytes gives 1200 here with no body.
  if (request.method() == http::verb::head) response.content_length(file->bytes.size());
  return response;
}

// Why a WebSocket request is refused, or nothing when it may connect.
std::optional<std::string_view> socket_refusal(const Bridge& bridge, const http::request<http::string_body>& request,
                                               const boost::urls::url_view& target) {
  if (!websocket::is_upgrade(request)) return "not a WebSocket upgrade";
  // Browsers let a page of any site open a WebSocket but send its origin along, so this comparison
  // keeps other sites out. A missing header reads as empty and is refused too.
  if (request[http::field::origin] != bridge.origin()) return "foreign origin";
  const auto token = target.params().find("token");
  // "?token" has no value and stops at has_value; "?token=" has an empty one and fails the
  // comparison by its length.
  if (token == target.params().end() || !(*token).has_value || !bridge.token_matches((*token).value))
    return "missing or wrong token";
  return std::nullopt;
}

}  // namespace

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<Bridge> bridge) {
  beast::tcp_stream stream(std::move(socket));
  // Lives outside the loop because a read may take in bytes of the next request, which must be
  // kept for it.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    // Covers a slow request as well as an idle wait between two; when it runs out, the read fails
    // and the connection ends.
    stream.expires_after(std::chrono::seconds(30));
    auto [error, size] = co_await http::async_read(stream, buffer, request, kAsTuple);
    (void)size;
    if (error) co_return;
    // A WebSocket stream has timeouts of its own, so the deadline of the TCP stream must be off
    // before the upgrade.
    stream.expires_never();
    // A page of another host name reaching us through DNS rebinding is
    // not ours to serve.
    if (request[http::field::host] != bridge->host()) {
      co_await http::async_write(stream, plain(request, http::status::forbidden, "wrong host"),
                                 kAsTuple);
      co_return;
    }
    // The result points into the request's own text, so the request may be moved only after the
    // last use of target.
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
      co_await run_session(std::move(stream), std::move(request), bridge);
      co_return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      co_await http::async_write(stream, plain(request, http::status::method_not_allowed, "method not allowed"),
                                 kAsTuple);
      co_return;
    }
    auto response = page_file(*bridge, request, path);
    // False when the client wants to close, and also after "not found", as plain() turns
    // keep-alive off.
    const bool keep = response.keep_alive();
    auto [write_error, written] = co_await http::async_write(stream, response, kAsTuple);
    (void)written;
    if (write_error || !keep) co_return;
  }
}
#pragma GCC diagnostic pop

}  // namespace qel_web_view::bridge_detail
