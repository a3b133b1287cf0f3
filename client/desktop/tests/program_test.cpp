// The built program end to end: headless through the test bridge, in
// Chromium, and as a real window under a virtual display.
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "program_fixture.hpp"

namespace qel_desktop::testing {
namespace {

namespace http = boost::beast::http;

// One parsed address line of the program: the whole address to open, plus its port and token kept
// as text so that other addresses can be built from them.
struct AnnouncedBridge {
  std::string url;
  std::string port;
  std::string token;
};

std::optional<AnnouncedBridge> read_announced(process::Child& child) {
  auto line = child.read_stdout_line();
  // Two layers: the read itself may fail, or it may succeed with no line to give.
  if (!line || !*line) return std::nullopt;
  const std::string prefix = "qel-test-bridge: http://127.0.0.1:";
  if (line->value().rfind(prefix, 0) != 0) return std::nullopt;
  const std::string url = line->value().substr(std::string("qel-test-bridge: ").size());
  const std::string rest = line->value().substr(prefix.size());
  // 10 is the length of "qel_token=". The token runs to the end of the line, so it has to stay the
  // last parameter of the address.
  return AnnouncedBridge{url, rest.substr(0, rest.find('/')), rest.substr(rest.find("qel_token=") + 10)};
}

// One blocking request on a connection of its own. These Asio and Beast overloads throw on
// failure, which GoogleTest reports as a failed test.
http::response<http::string_body> get(const AnnouncedBridge& at, const std::string& target) {
  boost::asio::io_context io;
  boost::beast::tcp_stream stream(io);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(std::stoi(at.port))));
  // 11 means HTTP/1.1, which requires the Host header set below.
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + at.port);
  http::write(stream, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return response;
}

// What Chromium's page shows after its scripts ran.
std::string chromium_dom(const std::string& url) {
  process::SpawnOptions o;
  o.program = "/usr/bin/chromium";
  // The virtual time budget lets page timers run through up to 5000 ms of simulated time before
  // the DOM is printed to stdout.
  o.args = {"--headless=new", "--no-sandbox", "--disable-gpu", "--virtual-time-budget=5000", "--dump-dom", url};
  o.stdin_mode = process::Stdio::Null;
  o.stderr_mode = process::Stdio::Null;
  auto child = process::Child::spawn(o);
  // A failed start and a failed read both end as an empty string, so callers must check for
  // content.
  if (!child) return {};
  // Output is drained before the wait: a child blocked on a full pipe would never exit.
  auto output = child->read_all_output();
  child->wait();
  return output ? output->out : std::string();
}

class ProgramTest : public ProgramFixture {};

TEST_F(ProgramTest, TestBridgeServesThePageOpensTheStoresAndHandsOverASecondLaunch) {
  auto first = process::Child::spawn(options({"--test-bridge"}));
  ASSERT_TRUE(first);
  const auto at = read_announced(*first);
  ASSERT_TRUE(at) << "no bridge address line";
  EXPECT_EQ(at->token.size(), 64u);
  // Checked without waiting, so the database has to exist by the time the address line is printed.
  EXPECT_TRUE(fs::exists(data_dir() / "qel.db"));
  ASSERT_TRUE(wait_for_log("main window answered"));

  const auto page = get(*at, "/?qel_token=" + at->token);
  EXPECT_EQ(page.result(), http::status::ok);
  EXPECT_NE(page.body().find("<script src=\"/__qel/shell.js\"></script>"), std::string::npos);
  // This policy admits script files from the page's own origin but no inline script, hence the
  // shell arrives through a src attribute.
  EXPECT_NE(page["Content-Security-Policy"].find("script-src 'self'"), std::string::npos);

  // Legacy data appearing now is the running instance's business, not the
  // second launch's: it hands over before it moves or logs anything.
  fs::create_directories(root_ / "local" / "1C-Qel");
  std::ofstream(root_ / "local" / "1C-Qel" / "qel.db") << "legacy";
  auto second = process::Child::spawn(options({"--test-bridge", "--from-second"}));
  ASSERT_TRUE(second);
  const auto status = second->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_TRUE(wait_for_log("second launch: bringing the running window forward"));
  EXPECT_TRUE(fs::exists(root_ / "local" / "1C-Qel" / "qel.db"));
  // A second launch that got as far as its own start line would make this 2.
  EXPECT_EQ(count_in_log("starting qel-desktop"), 1u);
  // The second process wrote no bridge line and opened nothing of its own.
  auto second_line = second->read_stdout_line();
  EXPECT_TRUE(!second_line || !*second_line);
  first->kill();
  first->wait();
}

TEST_F(ProgramTest, ChromiumRunsThePageOnlyWithTheToken) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
  auto program = process::Child::spawn(options({"--test-bridge"}));
  ASSERT_TRUE(program);
  const auto at = read_announced(*program);
  ASSERT_TRUE(at);

  // Whichever page is built in, its shell script connects with the token
  // of the address and is refused without it.
  const std::string base = "http://127.0.0.1:" + at->port + "/";
  // Counts the refusals expected so far: the first address waits for one log line, the second for
  // two, so an earlier refusal cannot pass for a later one.
  std::size_t refused = 0;
  for (const auto& url : {base, base + "?qel_token=" + std::string(64, '0')}) {
    EXPECT_FALSE(chromium_dom(url).empty()) << url;
    EXPECT_TRUE(wait_for_log("missing or wrong token", ++refused)) << url;
  }
  // Has to come before the load with the right token, which writes this very line.
  EXPECT_EQ(log_text().find("test bridge: page connected"), std::string::npos);
  EXPECT_NE(chromium_dom(at->url).find("</html>"), std::string::npos);
  EXPECT_TRUE(wait_for_log("test bridge: page connected"));
  program->kill();
  program->wait();
}

TEST_F(ProgramTest, WithoutADisplayItExitsWithStatusOneAndStartsNothing) {
  auto o = options({});
  // Both variables go, since either could lead to a display; appending keeps the names that
  // options() may already have listed.
  o.remove_environment.insert(o.remove_environment.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
  auto program = process::Child::spawn(o);
  ASSERT_TRUE(program);
  const auto status = program->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
  EXPECT_NE(log_text().find("main window was not created"), std::string::npos);
  // Window creation comes before the stores are opened, so a failed start leaves no database
  // behind.
  EXPECT_FALSE(fs::exists(data_dir() / "qel.db"));
}

// A display number nobody uses: no X socket and no lock file for it.
std::optional<int> free_display() {
  // Starting from the process id spreads concurrent runs: pid 12345 begins at 135. The search ends
  // at 399.
  for (int n = 90 + ::getpid() % 100; n < 400; ++n) {
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return n;
  }
  return std::nullopt;
}

TEST_F(ProgramTest, RealWindowShowsThePageUnderAVirtualDisplay) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const auto display = free_display();
  ASSERT_TRUE(display);
  const std::string name = ":" + std::to_string(*display);
  process::SpawnOptions x;
  x.program = "/usr/bin/Xvfb";
  x.args = {name, "-screen", "0", "1400x900x24", "-nolisten", "tcp"};
  x.stdin_mode = x.stdout_mode = x.stderr_mode = process::Stdio::Null;
  auto server = process::Child::spawn(x);
  ASSERT_TRUE(server);
  // Xvfb ended by a kill leaves its lock file and socket in /tmp.
  const struct DisplayCleanup {
    std::expected<process::Child, std::error_code>& server;
    int display;
    ~DisplayCleanup() {
      server->kill();
      server->wait();
      // The overloads taking an error code do not throw, which matters inside a destructor.
      std::error_code ignored;
      fs::remove("/tmp/.X" + std::to_string(display) + "-lock", ignored);
      fs::remove("/tmp/.X11-unix/X" + std::to_string(display), ignored);
    }
  } cleanup{server, *display};
  // Xvfb needs time to create its socket; a window started earlier would find no display.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists("/tmp/.X11-unix/X" + std::to_string(*display)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  auto window = process::Child::spawn(options({}, {{"DISPLAY", name}}));
  ASSERT_TRUE(window);
  // The page's own script called the program: the page ran in the window
  // and reached the program through the shell.
  EXPECT_TRUE(wait_for_log("first call from the page")) << log_text();
  EXPECT_NE(log_text().find("main window answered"), std::string::npos);

  // Same display and same options as the first launch, so this one should hand over and exit by
  // itself.
  auto second = process::Child::spawn(options({}, {{"DISPLAY", name}}));
  ASSERT_TRUE(second);
  const auto status = second->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_TRUE(wait_for_log("second launch: bringing the running window forward"));
  EXPECT_EQ(log_text().find("failed to bring the window forward"), std::string::npos);
  // The window ends before the cleanup takes its display away.
  window->kill();
  window->wait();
}

}  // namespace
}  // namespace qel_desktop::testing
