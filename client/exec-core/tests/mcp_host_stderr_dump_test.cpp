// A dump a server writes on its error stream, however its lines arrive:
// paused between, with other lines between, in pieces, slowly. The relay
// holds a dump's lines to mask them together, but never for long, and what
// it relays shows no run of more than three of a stored secret's
// characters in any column, its lines read together as the tool cut them.
#include <fmt/format.h>

#include <cstdlib>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "mcp_host_relay_support.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_fakes/dump_cases.hpp"
#include "qel_fakes/hex_dumps.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_core::mcp_host::stderr_dump {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fakes = qel_fakes::mcp_server;

constexpr std::size_t kMostShown = 3;

std::string case_head(std::size_t n) { return fmt::format("case {}", n); }
constexpr std::string_view kLast = "all written";

// The relayed lines of case `n`, after its head up to the next head, the
// ordinary lines among them left out and each line's prefix taken off; none
// when the case is missing or a line lost its prefix.
std::optional<std::string> shown_case(const std::vector<std::string>& relayed, std::size_t n,
                                      const std::vector<std::string>& prefixes, const std::vector<std::string>& ordinary) {
  const auto head = std::ranges::find(relayed, case_head(n));
  if (head == relayed.end()) return std::nullopt;
  std::string out;
  std::size_t line = 0;
  for (auto it = head + 1; it != relayed.end() && !it->starts_with("case ") && *it != kLast; ++it) {
    if (std::ranges::find(ordinary, *it) != ordinary.end()) continue;
    if (line >= prefixes.size() || !it->starts_with(prefixes[line])) return std::nullopt;
    out += it->substr(prefixes[line++].size()) + "\n";
  }
  return out;
}

// How a dump's lines arrive: a pause between each two, or a line of the
// server's own between them.
struct Arrival {
  const char* name;
  std::chrono::milliseconds pause;
  bool ordinary_line;
};

constexpr std::string_view kProgress = "progress 10% (1 of 10)";

// Real tools' dumps with a prefix before each line, written a line a write:
// paused 0.3, 1 or 3 s between lines, or with an ordinary line between
// every two, no relayed line shows more than three of the secret's
// characters, nor do the lines read together.
TEST(McpHostStderrDump, APausedOrInterleavedDumpShowsNoMoreThanThreeOfASecret) {
  const std::vector<Arrival> arrivals = {{"a pause of 0.3 s", 300ms, false},
                                         {"a pause of 1 s", 1000ms, false},
                                         {"a pause of 3 s", 3000ms, false},
                                         {"a line between", 0ms, true}};
  const std::vector<std::string> prefixes = {fakes::line_prefixes().front(), "    ", "> "};
  for (const char* file : {"hexdump-C.txt", "xxd.txt", "xxd-p.txt", "od-Ax-tx1z.txt", "base64.txt"}) {
    const std::vector<fakes::DumpCase> cases = fakes::dump_cases(fakes::dump_folder() / file);
    std::vector<std::string> secrets;
    for (const fakes::DumpCase& c : cases) secrets.push_back(c.secret);
    const std::string tool = std::string(file).substr(0, std::string_view(file).size() - 4);
    for (const Arrival& arrival : arrivals) {
      SCOPED_TRACE(fmt::format("{}, {}", file, arrival.name));
      qel_observability::testing::ScopedCapture capture;
      auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
      run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto host = McpHost::spawn(ex, on_the_clock(writing_server(), hiding(secrets), timer));
        EXPECT_TRUE(co_await host->initialize());
        for (std::size_t n = 0; n < cases.size(); ++n) {
          co_await say(*host, case_head(n));
          const std::string& prefix = prefixes[n % prefixes.size()];
          for (std::size_t at = 0; at < cases[n].dump.size(); at = cases[n].dump.find('\n', at) + 1) {
            co_await say(*host, prefix + cases[n].dump.substr(at, cases[n].dump.find('\n', at) - at));
            if (arrival.ordinary_line) co_await say(*host, std::string(kProgress));
            timer->advance(arrival.pause);
            co_await settle();
          }
        }
        co_await say(*host, std::string(kLast));
        co_await advance_until(*timer, 100ms, [&] { return !relayed_lines(capture).empty() && relayed_lines(capture).back() == kLast; });
      });
      const std::vector<std::string> relayed = relayed_lines(capture);
      for (std::size_t n = 0; n < cases.size(); ++n) {
        const std::size_t lines = static_cast<std::size_t>(std::ranges::count(cases[n].dump, '\n'));
        const std::optional<std::string> shown =
            shown_case(relayed, n, std::vector<std::string>(lines, prefixes[n % prefixes.size()]), {std::string(kProgress)});
        ASSERT_TRUE(shown.has_value()) << cases[n].title << " missing or its prefix lost";
        EXPECT_LE(fakes::longest_shown_run(tool, *shown, cases[n].secret), kMostShown) << cases[n].title << "\n" << *shown;
      }
    }
  }
}

// A dump written slowly, a line every 150 ms, never quiet long enough to
// end the hold: each line is still relayed within a second of its arrival.
TEST(McpHostStderrDump, ASlowDumpsLinesAreEachRelayedWithinASecond) {
  const std::string secret = "Kx7mQ2pLw9Rt";
  const std::string dump = fakes::hex_dump(std::string(900, '\x11') + secret + std::string(1000, '\x22'), fakes::DumpLayout::HexdumpC);
  std::vector<std::string> lines;
  for (std::size_t at = 0; lines.size() < 120; at = dump.find('\n', at) + 1) lines.push_back(dump.substr(at, dump.find('\n', at) - at));
  qel_observability::testing::ScopedCapture capture;
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, on_the_clock(writing_server(), hiding({secret}), timer));
    EXPECT_TRUE(co_await host->initialize());
    std::vector<qel_exec_proto::Timer::TimePoint> arrived;
    for (const std::string& line : lines) {
      co_await say(*host, line);
      arrived.push_back(timer->now());
      timer->advance(150ms);
      co_await settle();
      const auto due = std::ranges::count_if(arrived, [&](auto at) { return at + 1s <= timer->now(); });
      EXPECT_GE(relayed_lines(capture).size(), static_cast<std::size_t>(due)) << "after " << arrived.size() << " lines";
    }
  });
  std::string relayed;
  for (const std::string& line : relayed_lines(capture)) relayed += line + "\n";
  EXPECT_LE(fakes::longest_shown_run("hexdump-C", relayed, secret), kMostShown) << relayed;
}

// Says `lines` to `server`, one every 100 ms, while a call is on its way
// that never ends, and checks after each step that every line read a
// second ago or more is in `logged`; gives what was logged at the end.
std::vector<std::string> said_while_a_call_waits(Json server, std::optional<TextMask> mask, const std::vector<std::string>& lines,
                                                 const std::function<std::vector<std::string>()>& logged) {
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  const std::shared_ptr<void> on_its_way = anonymizer::adapter_log_mask::registry().call_on_its_way();
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, on_the_clock(std::move(server), std::move(mask), timer));
    EXPECT_TRUE(co_await host->initialize());
    std::vector<qel_exec_proto::Timer::TimePoint> arrived;
    for (std::size_t step = 0; step < lines.size() + 20; ++step) {
      if (arrived.size() < lines.size()) {
        co_await say(*host, lines[arrived.size()]);
        arrived.push_back(timer->now());
      }
      timer->advance(100ms);
      co_await settle();
      const auto due = std::ranges::count_if(arrived, [&](auto at) { return at + 1s <= timer->now(); });
      EXPECT_GE(logged().size(), static_cast<std::size_t>(due)) << "after " << step + 1 << " steps";
    }
  });
  return logged();
}

// A call still on its way holds its server's lines back so that its
// answer's values reach the log mask first, but neither that wait nor the
// dump hold after it keeps a line from the logs past a second.
TEST(McpHostStderrDump, ACallOnItsWayHoldsNoLinePastASecond) {
  const std::string secret = "Kx7mQ2pLw9Rt";
  const std::string dump = fakes::hex_dump(std::string(40, '\x11') + secret + std::string(40, '\x22'), fakes::DumpLayout::HexdumpC);
  std::vector<std::string> lines = {"progress 10% (1 of 10)"};
  for (std::size_t at = 0; at < dump.size() && dump.find('\n', at) != std::string::npos; at = dump.find('\n', at) + 1) {
    lines.push_back(dump.substr(at, dump.find('\n', at) - at));
  }
  lines.push_back("progress 20% (2 of 10)");
  qel_observability::testing::ScopedCapture capture;
  const auto relayed = said_while_a_call_waits(writing_server(), hiding({secret}), lines, [&] { return relayed_lines(capture); });
  EXPECT_EQ(relayed.size(), lines.size());
}

// A server that writes a line of junk on its standard output before each
// answer.
Json junk_server() {
  return {{"tools", {{"say", {{"quote_arguments", true}, {"before", {{{"stdout", "{arg:line}"}}}}, {"result", Json::object()}}}}}};
}

std::vector<std::string> logged_junk(const qel_observability::testing::ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& event : capture->with_target("qel_exec_core::mcp_host")) {
    if (event.message == "failed to parse MCP stdout line") out.push_back(event.field_text("line").value_or(""));
  }
  return out;
}

// Junk on a server's standard output waits for the calls on its way as its
// error stream's lines do, but a call that never ends keeps none of it from
// the logs past a second, and it is logged in the order it was read; the
// answers after it are not held.
TEST(McpHostStderrDump, ACallOnItsWayHoldsNoStdoutJunkPastASecond) {
  const std::vector<std::string> lines = {"junk one", "junk two", "junk three", "junk four"};
  qel_observability::testing::ScopedCapture capture;
  EXPECT_EQ(said_while_a_call_waits(junk_server(), std::nullopt, lines, [&] { return logged_junk(capture); }), lines);
}

// The seed the property test starts from: fixed, so that the suite is
// the same every run; another one replays a failing case it printed.
std::uint64_t property_seed() {
  const char* given = std::getenv("QEL_DUMP_PROPERTY_SEED");
  return given != nullptr && *given != '\0' ? std::strtoull(given, nullptr, 10) : 20240521;
}

std::size_t pick(std::mt19937_64& random, std::size_t from, std::size_t to) {
  return std::uniform_int_distribution<std::size_t>(from, to)(random);
}

// Random buffers holding a stored secret at a random offset, in every
// layout the relay reads, a random prefix before each line, each line
// written in random pieces, random pauses and ordinary lines between: no
// case shows more than three of its secret's characters.
TEST(McpHostStderrDump, RandomDumpsWrittenAnyHowShowNoMoreThanThreeOfASecret) {
  constexpr std::size_t kCases = 150;
  const std::uint64_t seed = property_seed();
  const std::vector<std::string> ordinary = {std::string(kProgress), "connected to db01", "done"};
  const fakes::RandomDumps drawn = fakes::random_dumps(seed, kCases);
  const std::vector<fakes::RandomDump>& dumps = drawn.dumps;
  const std::vector<std::string>& secrets = drawn.secrets;
  qel_observability::testing::ScopedCapture capture;
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, on_the_clock(writing_server(), hiding(secrets), timer));
    EXPECT_TRUE(co_await host->initialize());
    for (std::size_t n = 0; n < kCases; ++n) {
      // The writing's own draws, after the dump's: the case replays alone.
      std::mt19937_64 random(seed + n + 1'000'000);
      co_await say(*host, case_head(n));
      for (std::size_t k = 0; k < dumps[n].bodies.size(); ++k) {
        const std::string line = dumps[n].prefixes[k] + dumps[n].bodies[k] + "\n";
        for (std::size_t from = 0; from < line.size();) {
          const std::size_t to = from + pick(random, 1, line.size() - from);
          co_await write(*host, line.substr(from, to - from));
          from = to;
          if (pick(random, 0, 3) == 0) timer->advance(std::chrono::milliseconds(pick(random, 0, 1500)));
        }
        switch (pick(random, 0, 3)) {
          case 0: timer->advance(std::chrono::milliseconds(pick(random, 100, 3000))); break;
          case 1: co_await say(*host, ordinary[pick(random, 0, ordinary.size() - 1)]); break;
          default: break;
        }
        co_await settle();
      }
    }
    co_await say(*host, std::string(kLast));
    co_await advance_until(*timer, 100ms, [&] { return !relayed_lines(capture).empty() && relayed_lines(capture).back() == kLast; });
  });
  const std::vector<std::string> relayed = relayed_lines(capture);
  for (std::size_t n = 0; n < kCases; ++n) {
    const fakes::RandomDump& d = dumps[n];
    std::string written;
    for (std::size_t k = 0; k < d.bodies.size(); ++k) written += d.prefixes[k] + d.bodies[k] + "\n";
    const std::optional<std::string> shown = shown_case(relayed, n, d.prefixes, ordinary);
    ASSERT_TRUE(shown.has_value()) << "case of seed " << seed + n << " missing or its prefix lost:\n" << written;
    EXPECT_LE(fakes::longest_shown_run(d.tool, *shown, d.secret), kMostShown)
        << "the case of seed " << seed + n << " (QEL_DUMP_PROPERTY_SEED=" << seed + n << " replays it first), " << d.tool
        << ", secret " << d.secret << ":\n" << written << "shown:\n" << *shown;
  }
}

}  // namespace
}  // namespace qel_exec_core::mcp_host::stderr_dump
