// Private keys a server writes on its error stream a line at a time:
// OpenSSH's, RSA's, SSH2's four-dash and OpenPGP's blocks wrapped at 64, 70
// and 76 characters, a pause of 0.2 s after each line, and seeded blocks of
// every kind at any width, written in random pieces with random pauses. No line of a key's body
// reaches the log, whether the block came whole within the relay's second
// or the second cut it, and the lines around each key come back as written.
#include <fmt/format.h>

#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "mcp_host_relay_support.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_fakes/private_keys.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_core::mcp_host::stderr_key {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fakes = qel_fakes::mcp_server;

using fakes::PrivateKey;

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::string case_head(std::size_t n) { return fmt::format("case {}", n); }
std::string case_end(std::size_t n) { return fmt::format("after the key of case {}.", n); }
constexpr std::string_view kLast = "all written";

// Every body line of the key (but an encoder's short last one) is nowhere
// in the log, and the case's head and end stand in it as written.
void expect_hidden(const std::vector<std::string>& relayed, const PrivateKey& key, std::size_t n, const std::string& what) {
  const std::string log = joined(relayed);
  for (const std::string& line : key.body) {
    if (line.size() < 8) continue;
    EXPECT_EQ(log.find(line), std::string::npos) << what << ": " << line << " in\n" << log;
  }
  EXPECT_NE(std::ranges::find(relayed, case_head(n)), relayed.end()) << what;
  EXPECT_NE(std::ranges::find(relayed, case_end(n)), relayed.end()) << what;
}

struct Wrapped {
  const char* name;
  PrivateKey (*make)(std::mt19937_64&, std::size_t);
};

// OpenSSH's key (wrapped at 70 by ssh-keygen), RSA's, SSH2's and OpenPGP's
// with their headers, at 64, 70 and 76,
// as written and after a prefix, a line every 0.2 s: the second cuts every
// block but the shortest, and a hiding text stands in the log within a
// second of the key's first line.
TEST(McpHostStderrKey, AKeyWrittenALineEveryFifthOfASecondShowsNoLineOfItsBody) {
  const std::vector<Wrapped> kinds = {
      {"OpenSSH", fakes::openssh_key},
      {"RSA", fakes::rsa_key},
      {"SSH2", [](std::mt19937_64& random, std::size_t width) { return fakes::ssh2_key(random, width, true); }},
      {"OpenPGP", [](std::mt19937_64& random, std::size_t width) { return fakes::pgp_key(random, width, true); }}};
  std::mt19937_64 random(20240521);
  std::vector<std::pair<std::string, PrivateKey>> keys;
  for (const Wrapped& kind : kinds) {
    for (const std::size_t width : {64, 70, 76}) {
      for (const std::string prefix : {"", "2024-05-21 13:45:07.001 ERROR ssh: "}) {
        keys.emplace_back(fmt::format("{} at {} after \"{}\"", kind.name, width, prefix), kind.make(random, width).prefixed(prefix));
      }
    }
  }
  qel_observability::testing::ScopedCapture capture;
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, on_the_clock(writing_server(), std::nullopt, timer));
    EXPECT_TRUE(co_await host->initialize());
    for (std::size_t n = 0; n < keys.size(); ++n) {
      co_await say(*host, case_head(n));
      const auto begun = timer->now();
      for (const std::string& line : keys[n].second.lines()) {
        co_await say(*host, line);
        timer->advance(200ms);
        co_await settle();
        if (timer->now() < begun + 1s) continue;
        const std::vector<std::string> relayed = relayed_lines(capture);
        const auto head = std::ranges::find(relayed, case_head(n));
        EXPECT_TRUE(std::any_of(head, relayed.end(), [](const std::string& l) { return l.find(kHidden) != std::string::npos; }))
            << keys[n].first << ": nothing relayed a second after its first line";
      }
      co_await say(*host, case_end(n));
    }
    co_await say(*host, std::string(kLast));
    co_await advance_until(*timer, 100ms, [&] { return !relayed_lines(capture).empty() && relayed_lines(capture).back() == kLast; });
  });
  const std::vector<std::string> relayed = relayed_lines(capture);
  for (std::size_t n = 0; n < keys.size(); ++n) expect_hidden(relayed, keys[n].second, n, keys[n].first);
}

// The seed the property test starts from: fixed, so that the suite is
// the same every run; another one replays a failing case it printed.
std::uint64_t property_seed() {
  const char* given = std::getenv("QEL_KEY_PROPERTY_SEED");
  return given != nullptr && *given != '\0' ? std::strtoull(given, nullptr, 10) : 20240522;
}

std::size_t pick(std::mt19937_64& random, std::size_t from, std::size_t to) {
  return std::uniform_int_distribution<std::size_t>(from, to)(random);
}

// Random keys of every kind at random widths, with their END lines or
// not, a random prefix before each line, each line written in random pieces with random pauses within it
// and after it, the stream ending with the last key's block or not: no
// case shows a line of its key's body.
TEST(McpHostStderrKey, RandomKeysWrittenAnyHowShowNoLineOfTheirBodies) {
  constexpr std::size_t kCases = 60;
  const std::uint64_t seed = property_seed();
  const std::vector<std::string> prefixes = {"", "    ", "> ", "ERROR: ", "2024-05-21 13:45:07.001 INFO  key: "};
  std::vector<PrivateKey> keys;
  std::vector<std::string> written;
  for (std::size_t n = 0; n < kCases; ++n) {
    std::mt19937_64 random(seed + n);
    const std::size_t width = pick(random, 16, 100);
    keys.push_back(fakes::any_key_block(random, width).prefixed(prefixes[pick(random, 0, prefixes.size() - 1)]));
    if (pick(random, 0, 2) == 0) keys.back().tail.clear();
    written.push_back(joined(keys.back().lines()));
  }
  qel_observability::testing::ScopedCapture capture;
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, on_the_clock(writing_server(), std::nullopt, timer));
    EXPECT_TRUE(co_await host->initialize());
    for (std::size_t n = 0; n < kCases; ++n) {
      // The writing's own draws, after the key's: the case replays alone.
      std::mt19937_64 random(seed + n + 1'000'000);
      co_await say(*host, case_head(n));
      for (const std::string& bare : keys[n].lines()) {
        const std::string line = bare + "\n";
        for (std::size_t from = 0; from < line.size();) {
          const std::size_t to = from + pick(random, 1, line.size() - from);
          co_await write(*host, line.substr(from, to - from));
          from = to;
          if (pick(random, 0, 3) == 0) timer->advance(std::chrono::milliseconds(pick(random, 0, 1500)));
        }
        if (pick(random, 0, 2) == 0) timer->advance(std::chrono::milliseconds(pick(random, 100, 3000)));
        co_await settle();
      }
      co_await say(*host, case_end(n));
    }
    co_await say(*host, std::string(kLast));
    co_await advance_until(*timer, 100ms, [&] { return !relayed_lines(capture).empty() && relayed_lines(capture).back() == kLast; });
  });
  const std::vector<std::string> relayed = relayed_lines(capture);
  for (std::size_t n = 0; n < kCases; ++n) {
    expect_hidden(relayed, keys[n], n,
                  fmt::format("the case of seed {} (QEL_KEY_PROPERTY_SEED={} replays it first):\n{}", seed + n, seed + n, written[n]));
  }
}

// A key's block the stream ends in, its END line never written: every
// line of it held so far is hidden.
TEST(McpHostStderrKey, AKeyTheStreamEndsInShowsNoLineOfItsBody) {
  std::mt19937_64 random(7);
  const PrivateKey key = fakes::rsa_key(random, 70);
  std::vector<std::string> lines = key.head;
  lines.insert(lines.end(), key.body.begin(), key.body.end());
  Json before = Json::array({{{"stderr", case_head(0)}}});
  for (const std::string& line : lines) before.push_back({{"stderr", line}});
  before.push_back({{"exit", 0}});
  const Json script = {{"tools", {{"say", {{"before", before}, {"result", Json::object()}}}}}};
  qel_observability::testing::ScopedCapture capture;
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, on_the_clock(script, std::nullopt, timer));
    EXPECT_TRUE(co_await host->initialize());
    EXPECT_FALSE(co_await host->call_tool(std::string("say"), Json::object()));
  });
  const std::string log = joined(relayed_lines(capture));
  for (const std::string& line : key.body) EXPECT_EQ(log.find(line), std::string::npos) << line << " in\n" << log;
  EXPECT_NE(log.find(kHidden), std::string::npos) << log;
}

}  // namespace
}  // namespace qel_exec_core::mcp_host::stderr_key
