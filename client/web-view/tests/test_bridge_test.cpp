/*
 * Runs a real bridge on the loopback address and talks to it as a browser would, with HTTP
 * requests and WebSocket handshakes. The fixture starts the shell on a second thread, waits for
 * the announced line and cuts the port, token and origin out of it, and the tests build their
 * requests from those. Teardown tells the shell to exit, so that run returns and the thread can be
 * joined.
 */
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "brotli_compress.hpp"
#include "qel_web_view/test_bridge.hpp"

namespace qel_web_view {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::string_view kPage = "<!doctype html><html><head><title>t</title></head><body></body></html>";

// A bridge over a one-file page, run on its own thread; commands named
// "echo" answer their arguments.
class TestBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The packed bytes and the table are members declared before shell_, so they are destroyed
    // after the shell that was made from them.
    page_ = testing::brotli_compress(kPage);
    table_ = {PageFile{"/index.html", page_}};
    auto made = make_test_bridge({.files = PageFiles(table_), .window = {.label = "main"}, .announce = [this](std::string_view line) {
                                    std::lock_guard lock(mutex_);
                                    line_ = std::string(line);
                                    announced_.notify_all();
                                  }});
    ASSERT_TRUE(made) << made.error();
    shell_ = std::move(*made);
    thread_ = std::thread([this] {
      ShellHooks hooks;
      // Returning false marks the command as unknown, which the page sees as a "not found" answer.
      // The echo answer is given before the handler returns.
      hooks.dispatch = [](Invocation& call) {
        if (call.command != "echo") return false;
        call.responder.resolve(call.args);
        return true;
      };
      shell_->run(std::move(hooks));
    });
    std::unique_lock lock(mutex_);
    // The port is not known until the line arrives. Testing line_ in the predicate means that an
    // announcement made before this wait is not lost.
    announced_.wait(lock, [this] { return !line_.empty(); });
    const std::string prefix = "qel-test-bridge: http://127.0.0.1:";
    ASSERT_EQ(line_.rfind(prefix, 0), 0u) << line_;
    // With "4000/?qel_token=abc" as the rest, the port is "4000", up to the first slash, and the
    // token is "abc", which starts 10 characters after the start of "qel_token=" and runs to the
    // end of the line.
    const auto rest = line_.substr(prefix.size());
    port_ = rest.substr(0, rest.find('/'));
    token_ = rest.substr(rest.find("qel_token=") + 10);
    origin_ = "http://127.0.0.1:" + port_;
  }

  void TearDown() override {
    // SetUp can stop at a failed assertion before the shell or the thread exists, so both are
    // checked. exit must come before join, since the thread stays in run until the shell is told
    // to end.
    if (shell_) shell_->exit(0);
    if (thread_.joinable()) thread_.join();
  }


  tcp::socket connect() {
    tcp::socket socket(io_);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port_))));
    return socket;
  }

  // An empty host stands for the bridge's own address. Another value changes only the Host header,
  // as the connection still goes to 127.0.0.1.
  http::response<http::string_body> get(std::string target, std::string host = {}) {
    beast::tcp_stream stream(connect());
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, host.empty() ? "127.0.0.1:" + port_ : host);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
  }

  // The handshake's status: 101 when the socket opened.
  int upgrade_status(websocket::stream<tcp::socket>& ws, const std::string& target, const std::string& origin) {
    websocket::response_type response;
    ws.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
    // A refused upgrade is an expected result here. Taking the error as a code keeps the handshake
    // from throwing, so the status can still be read from the response.
    beast::error_code error;
    ws.handshake(response, "127.0.0.1:" + port_, target, error);
    return static_cast<int>(response.result_int());
  }

  asio::io_context io_;
  std::string page_;
  std::vector<PageFile> table_;
  std::unique_ptr<Shell> shell_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable announced_;
  std::string line_, port_, token_, origin_;
};

TEST_F(TestBridgeTest, ServesThePageWithTheShellScriptFirstAndItsPolicy) {
  const auto page = get("/?qel_token=" + token_);
  EXPECT_EQ(page.result(), http::status::ok);
  // In kPage the doctype takes 15 characters and the html tag 6, so the head tag starts at 21. The
  // match runs on to the title tag, which proves that the script comes before everything the page
  // has in its own head.
  EXPECT_EQ(page.body().find("<head><script src=\"/__qel/shell.js\"></script><title>"), 21u) << page.body();
  EXPECT_NE(page["Content-Security-Policy"].find("script-src 'self'"), std::string::npos);

  const auto script = get("/__qel/shell.js");
  EXPECT_EQ(script.result(), http::status::ok);
  EXPECT_NE(script.body().find("qel_token"), std::string::npos);
  EXPECT_NE(script["Content-Security-Policy"].find("img-src 'self' data:"), std::string::npos);

  EXPECT_EQ(get("/missing.js").result(), http::status::not_found);
  // Another host name (DNS rebinding) gets nothing.
  EXPECT_EQ(get("/", "attacker.example:" + port_).result(), http::status::forbidden);
}

TEST_F(TestBridgeTest, RefusesSocketsWithoutTheTokenOrFromAnotherOrigin) {
  struct Case {
    std::string target;
    std::string origin;
  };
  const std::vector<Case> refused = {
      {"/__qel/ws", origin_},
      {"/__qel/ws?token=", origin_},
      {"/__qel/ws?token=" + token_.substr(1) + "0", origin_},
      {"/__qel/ws?token=" + token_, "http://attacker.example"},
      {"/__qel/ws?token=" + token_, "http://localhost:" + port_},
      {"/__qel/ws?token=" + token_, ""},
  };
  for (const auto& c : refused) {
    websocket::stream<tcp::socket> ws(connect());
    EXPECT_EQ(upgrade_status(ws, c.target, c.origin), 403) << c.target << " from " << c.origin;
  }
}

TEST_F(TestBridgeTest, CarriesCommandsAnswersAndEvents) {
  websocket::stream<tcp::socket> ws(connect());
  ASSERT_EQ(upgrade_status(ws, "/__qel/ws?token=" + token_, origin_), 101);
  beast::flat_buffer buffer;
  // One write is followed by one read, so this works only for commands that are answered. Clearing
  // the buffer keeps the previous answer out of the compared text.
  const auto exchange = [&](std::string text) {
    ws.write(asio::buffer(text));
    buffer.clear();
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  };
  // Answers are compared as whole texts, so the order of their keys counts too: it is
  // alphabetical, with "error" before "id".
  EXPECT_EQ(exchange(R"({"id":1,"command":"echo","args":{"a":[1,2]}})"), R"({"id":1,"ok":true,"value":{"a":[1,2]}})");
  EXPECT_EQ(exchange(R"({"id":2,"command":"no_such","args":{}})"),
            R"({"error":"Command no_such not found","id":2,"ok":false})");
  EXPECT_EQ(exchange(R"({"id":3,"command":"shell.open_url","args":{"url":"file:///etc/passwd"}})"),
            R"({"error":"only http and https addresses are opened","id":3,"ok":false})");

  // The payload is already JSON text, so its quotes must reach the page as they are and not be
  // escaped again. The call comes from the test's thread while the shell runs on its own.
  shell_->emit("qel://ws-status", R"("connected")");
  buffer.clear();
  ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"event":"qel://ws-status","payload":"connected"})");
}

TEST_F(TestBridgeTest, WindowOperationsAnswerFromOtherThreads) {
  // "main" is the label given to the window in SetUp. A label without a window gives false.
  EXPECT_EQ(shell_->is_visible("main"), true);
  EXPECT_TRUE(shell_->focus("main"));
  EXPECT_FALSE(shell_->show("other"));
}

}  // namespace
}  // namespace qel_web_view
