// What a server writes on its error stream: relayed masked at its level,
// and read for the Python error of a missing package.
#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "mcp_host_support.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_fakes/dump_cases.hpp"
#include "qel_fakes/hex_dumps.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_core::mcp_host {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using qel_observability::Level;

Json stderr_lines(const std::vector<std::string>& lines) {
  Json actions = Json::array();
  for (const auto& line : lines) actions.push_back({{"stderr", line}});
  return actions;
}

constexpr std::string_view kHidden = "[скрыто: секрет]";

// The text's UTF-16 bytes, and those as the fake's hex actions write them.
std::string utf16_bytes(std::string_view text, bool big_endian) {
  std::string out;
  for (const char16_t unit : qel_base::unicode::utf8_to_utf16(text)) {
    out += static_cast<char>(big_endian ? unit >> 8 : unit & 0xFF);
    out += static_cast<char>(big_endian ? unit & 0xFF : unit >> 8);
  }
  return out;
}

std::string utf16_hex(std::string_view text, bool big_endian) {
  std::string out;
  for (const char byte : utf16_bytes(text, big_endian)) out += fmt::format("{:02x} ", static_cast<unsigned char>(byte));
  return out;
}

// The mask the launcher gives a server, here for exactly these values.
TextMask hiding(std::vector<std::string> secrets) {
  return [secrets = std::move(secrets)](std::string_view text) {
    std::string out(text);
    for (const std::string& secret : secrets) {
      for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + kHidden.size())) {
        out.replace(at, secret.size(), kHidden);
      }
    }
    return out;
  };
}

std::string relayed_text(const qel_observability::testing::ScopedCapture& capture) {
  std::string out;
  for (const auto& event : capture->with_target("mcp.subprocess")) out += event.message + "\n";
  return out;
}

TEST(McpHostStderr, LinesAreRelayedMaskedAtTheLevelTheyName) {
  Json on_start = stderr_lines({"INFO:qel_mcp_1c_rac.server:started", "info:x:y", " INFO:x:y",
                                "Traceback (most recent call last):", "", "   ", "CRITICAL:x:boom", "DEBUG"});
  on_start.push_back({{"stderr_hex", "45 52 52 4f 52 3a 78 3a ff 0a"}});  // ERROR:x:я in Windows-1251
  on_start.push_back({{"stderr", "WARNING:db:login failed with password Zx9-Secret-Value"}});
  on_start.push_back({{"stderr", "ERROR:rac:one-call login OneCallPassw0rd refused"}});
  on_start.push_back({{"stdout", "not json OneCallPassw0rd"}});
  qel_observability::testing::ScopedCapture capture;
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server({{"on_start", on_start}});
    config.mask = hiding({"Zx9-Secret-Value", "OneCallPassw0rd"});
    auto host = McpHost::spawn(ex, std::move(config));
    const Result answer = co_await host->initialize();
    EXPECT_TRUE(answer);
  });
  std::vector<std::pair<Level, std::string>> relayed;
  for (const auto& event : capture->with_target("mcp.subprocess")) relayed.emplace_back(event.level, event.message);
  ASSERT_EQ(relayed.size(), 9u);
  const std::vector<std::pair<Level, std::string>> plain(relayed.begin(), relayed.begin() + 7);
  EXPECT_EQ(plain, (std::vector<std::pair<Level, std::string>>{
                       {Level::Info, "INFO:qel_mcp_1c_rac.server:started"},
                       {Level::Warn, "info:x:y"},
                       {Level::Warn, " INFO:x:y"},
                       {Level::Warn, "Traceback (most recent call last):"},
                       {Level::Error, "CRITICAL:x:boom"},
                       {Level::Warn, "DEBUG"},
                       {Level::Error, "ERROR:x:я"},
                   }));
  EXPECT_EQ(relayed[7].first, Level::Warn);
  EXPECT_TRUE(relayed[7].second.starts_with("WARNING:db:login failed with password ")) << relayed[7].second;
  EXPECT_EQ(relayed[7].second.find("Zx9-Secret-Value"), std::string::npos) << relayed[7].second;
  EXPECT_EQ(relayed[8].second.find("OneCallPassw0rd"), std::string::npos) << relayed[8].second;
  const auto unparsable = capture->find(Level::Warn, "qel_exec_core::mcp_host", "failed to parse MCP stdout line");
  ASSERT_TRUE(unparsable);
  EXPECT_EQ(unparsable->field_text("line")->find("OneCallPassw0rd"), std::string::npos);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string repeated(std::string_view line, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(line).append("\n");
  return out;
}

// A file that lists hosts under headings, written on the error stream a
// line at a time, comes back line for line as the whole file masked: a
// host line under its "[group]" or "hosts:" is hidden as there, and one
// whose section another line ended, a nested key, an item after a key or a
// heading farther back than the masks look stays as there.
TEST(McpHostStderr, AFileThatListsHostsIsMaskedLineByLineAsTheWholeFileIs) {
  const auto built = anonymizer::remasker::build({{"host_00000001", "sql.corp.local"}, {"host_00000002", "buh.corp.local"}},
                                                 {}, anonymizer::remasker::kWholeWordBelow);
  ASSERT_TRUE(built.has_value());
  const TextMask mask = [remasker = std::make_shared<const anonymizer::Remasker>(*built)](std::string_view text) {
    const anonymizer::Remasker* known = remasker.get();
    return anonymizer::apply_masks::mask_known(std::span(&known, 1), text);
  };
  const std::vector<std::string> files = {
      "[db]\nsql ansible_port=2222\n# a comment\n; another\nbuh\n\n   \nsql x=1 y=2",
      "[db]\nsql\nthe rest is prose\nbuh",
      "[db:vars]\nsql\n[web]\nbuh\n[note]\nsql is slow",
      "all:\n  hosts:\n    sql:\n      ansible_port: 2222\n      buh:\n    # comment\n    buh:\n  children:\n    sql:",
      "servers:\n  - sql\n  - buh\n# end\n  - sql",
      "hosts:\n- sql\n  buh:\nhosts:\n  buh:\n  - sql\ntags:\n  sql:",
      "[db]\n" + repeated("node", 255) + "sql",
      "[db]\n" + repeated("node", 256) + "sql",
      "[db]\r\nsql ansible_port=2222\r\nbuh\r",
  };
  Json on_start = Json::array();
  std::vector<std::string> expected;
  for (const std::string& file : files) {
    for (const std::string& line : split_lines(file)) on_start.push_back({{"stderr", line}});
    for (std::string line : split_lines(mask(file))) {
      if (line.ends_with('\r')) line.pop_back();
      if (line.find_first_not_of(" \t\r") != std::string::npos) expected.push_back(line);
    }
    // A line of another shape ends the file's last section.
    on_start.push_back({{"stderr", "ERROR: next file"}});
    expected.push_back("ERROR: next file");
  }
  qel_observability::testing::ScopedCapture capture;
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server({{"on_start", on_start}});
    config.mask = mask;
    auto host = McpHost::spawn(ex, std::move(config));
    EXPECT_TRUE(co_await host->initialize());
  });
  std::vector<std::string> relayed;
  for (const auto& event : capture->with_target("mcp.subprocess")) {
    relayed.push_back(event.message.ends_with('\r') ? event.message.substr(0, event.message.size() - 1) : event.message);
  }
  EXPECT_EQ(relayed, expected);
  // The whole files hide what the stream's lines must: the table is no
  // table of lines that hide nothing.
  std::string hidden;
  for (const std::string& line : expected) hidden += line + "\n";
  EXPECT_NE(hidden.find("host_00000001 ansible_port=2222"), std::string::npos);
  EXPECT_NE(hidden.find("    host_00000002:"), std::string::npos);
  EXPECT_NE(hidden.find("  - host_00000001"), std::string::npos);
}

// The server's mask takes a secret out of a line before anything cuts or
// guesses at it: a line longer than a log line is masked whole and then
// relayed in slices, bytes that are not UTF-8 are read as Windows-1251
// first, and lines written after the answer are masked as well.
TEST(McpHostStderr, TheServersSecretsAreTakenOutOfWholeDecodedLines) {
  const std::string secret = "Пароль-Zx9q";
  // "Пароль" in Windows-1251, then "-Zx9q".
  const std::string cp1251 = "cf e0 f0 ee eb fc 2d 5a 78 39 71";
  struct Case {
    const char* name;
    Json script;
    std::vector<std::string> leaks;  // not one of them may be relayed
    std::vector<std::string> kept = {};  // every one of them is
  };
  const std::string masked = "ERROR: " + std::string(kHidden) + " end";
  // Lines as a Windows program writes them in UTF-16: the first with a byte
  // order mark, each ending in CR LF of two bytes each.
  const std::string little = "ff fe " + utf16_hex("ERROR: " + secret + " end\r\n", false) + utf16_hex("ERROR: " + secret + " end\r\n", false);
  const std::string big = "fe ff " + utf16_hex("ERROR: " + secret + " end\r\n", true);
  const std::vector<std::string> wide_leaks = {utf16_bytes("Zx9q", false), utf16_bytes("Zx9q", true), utf16_bytes("Пароль", false), "Zx9q"};
  // Every line ends in " end", so that the test knows when it is relayed.
  const std::string across = "WARNING:" + std::string((64 << 10) - 12, 'x') + secret + " end";
  const Case cases[] = {
      {"across the 64 KiB boundary", {{"on_start", {{{"stderr", across}}}}}, {secret, "Па\n", "роль-Zx9q"}},
      {"in Windows-1251", {{"on_start", {{{"stderr_hex", "45 52 52 4f 52 3a 20 " + cp1251 + " 20 65 6e 64 0a"}}}}}, {"Zx9q", "Пароль"}},
      {"after the answer",
       {{"methods", {{"initialize", {{"builtin", true}, {"after", {{{"stderr", "ERROR: late " + secret + " end"}}}}}}}}},
       {secret}},
      {"in UTF-16LE", {{"on_start", {{{"stderr_hex", little}}}}}, wide_leaks, {masked + "\n" + masked + "\n"}},
      {"in UTF-16BE", {{"on_start", {{{"stderr_hex", big}}}}}, wide_leaks, {masked + "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel_observability::testing::ScopedCapture capture;
    run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      McpHostConfig config = fake_server(c.script);
      config.mask = hiding({secret});
      auto host = McpHost::spawn(ex, std::move(config));
      const Result answer = co_await host->initialize();
      EXPECT_TRUE(answer);
      // A line relayed unread still ends the wait.
      co_await until([&] {
        const std::string relayed = relayed_text(capture);
        return relayed.find(" end\n") != std::string::npos || relayed.find(utf16_bytes(" end", false)) != std::string::npos ||
               relayed.find(utf16_bytes(" end", true)) != std::string::npos;
      });
    });
    const std::string relayed = relayed_text(capture);
    for (const std::string& leak : c.leaks) EXPECT_EQ(relayed.find(leak), std::string::npos) << leak;
    for (const std::string& line : c.kept) EXPECT_NE(relayed.find(line), std::string::npos) << relayed;
    for (const auto& event : capture->with_target("mcp.subprocess")) EXPECT_LE(event.message.size(), 64u << 10);
  }
}

std::vector<qel_observability::testing::CapturedEvent> parse_failures(const qel_observability::testing::ScopedCapture& capture) {
  std::vector<qel_observability::testing::CapturedEvent> out;
  for (auto& event : capture->with_target("qel_exec_core::mcp_host")) {
    if (event.message == "failed to parse MCP stdout line") out.push_back(std::move(event));
  }
  return out;
}

// Every reading of logged text a reader could make: as it stands and as
// UTF-16 of either order from either of its first two bytes.
std::vector<std::string> readings(std::string_view text) {
  std::vector<std::string> out{std::string(text)};
  for (const bool big_endian : {false, true}) {
    for (std::size_t from = 0; from < 2; ++from) {
      std::string read;
      for (std::size_t i = from; i + 1 < text.size(); i += 2) {
        const auto first = static_cast<unsigned char>(text[i]);
        const auto second = static_cast<unsigned char>(text[i + 1]);
        const char32_t unit = big_endian ? first << 8 | second : second << 8 | first;
        if (unit < 0xD800 || unit > 0xDFFF) qel_base::unicode::append_utf8(read, unit);
      }
      out.push_back(std::move(read));
    }
  }
  return out;
}

// A secret's UTF-16 bytes after a line's ASCII text, at an even or an odd
// byte, on the error stream and on standard output (as a line that is no
// message): what is relayed and logged reads as the secret in no reading.
// The mask is the one the launcher builds for the server's secrets.
TEST(McpHostStderr, ASecretsUtf16BytesAreHiddenAtEitherOffsetOnBothStreams) {
  for (const std::string secret : {"Tr0ub4dor&3", "Пароль-Секрет9"}) {
    const auto built = anonymizer::remasker::build({{std::string(kHidden), secret}}, {}, anonymizer::remasker::kWholeWordBelow);
    ASSERT_TRUE(built.has_value());
    const TextMask mask = [remasker = std::make_shared<const anonymizer::Remasker>(*built)](std::string_view text) {
      return anonymizer::remasker::replace(*remasker, text);
    };
    for (const char* text : {"ERROR: login ", "ERROR: login"}) {
      for (const bool big_endian : {false, true}) {
        SCOPED_TRACE(fmt::format("{} after {} bytes, {}", secret, std::string_view(text).size(), big_endian ? "BE" : "LE"));
        std::string hex;
        for (const char byte : std::string(text) + utf16_bytes(secret, big_endian) + " end\n") {
          hex += fmt::format("{:02x} ", static_cast<unsigned char>(byte));
        }
        qel_observability::testing::ScopedCapture capture;
        run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
          McpHostConfig config = fake_server({{"on_start", {{{"stderr_hex", hex}}, {{"stdout_hex", hex}}}}});
          config.mask = mask;
          auto host = McpHost::spawn(ex, std::move(config));
          EXPECT_TRUE(co_await host->initialize());
          co_await until([&] { return !relayed_text(capture).empty() && !parse_failures(capture).empty(); });
        });
        std::string logged = relayed_text(capture);
        for (const auto& event : parse_failures(capture)) {
          logged += event.field_text("line").value_or("") + "\n";
        }
        EXPECT_NE(logged.find("ERROR: login"), std::string::npos) << logged;
        for (const std::string& read : readings(logged)) {
          for (const std::string_view piece : {std::string_view(secret), std::string_view(secret).substr(1)}) {
            EXPECT_EQ(read.find(piece), std::string::npos) << piece << " in " << read;
          }
        }
      }
    }
  }
}

// A dump on the error stream, one line a write, of a buffer holding a
// secret that its lines split: its lines are held until the dump ends (a
// line of another shape, or a quiet time on the host's own timer) and
// masked as one text, so that no line shows a byte of it; each is still
// relayed as a line of its own.
TEST(McpHostStderr, ADumpsLinesAreMaskedTogetherOnceTheDumpEnds) {
  using qel_fakes::mcp_server::DumpLayout;
  const std::string secret = "Kx7mQ2pLw9Rt";
  const auto built = anonymizer::remasker::build({{std::string(kHidden), secret}}, {}, anonymizer::remasker::kWholeWordBelow);
  ASSERT_TRUE(built.has_value());
  const TextMask mask = [remasker = std::make_shared<const anonymizer::Remasker>(*built)](std::string_view text) {
    return anonymizer::remasker::replace(*remasker, text);
  };
  for (const bool quiet : {false, true}) {
    // Each layout with the name of the tool that prints it.
    for (const auto& [layout, tool] : {std::pair{DumpLayout::HexdumpC, "hexdump-C"}, std::pair{DumpLayout::Xxd, "xxd"},
                                       std::pair{DumpLayout::OdX, "od-x"}}) {
      SCOPED_TRACE(fmt::format("{}, ended by {}", tool, quiet ? "a quiet time" : "a line"));
      const std::string dump = qel_fakes::mcp_server::hex_dump(std::string(10, '\0') + secret + std::string(20, '\0'), layout);
      std::vector<std::string> lines;
      for (std::size_t at = 0; at < dump.size(); at = dump.find('\n', at) + 1) lines.push_back(dump.substr(at, dump.find('\n', at) - at));
      // The end offset that two layouts write last is a line of another shape.
      if (quiet && layout != DumpLayout::Xxd) lines.pop_back();
      const std::string last = quiet ? lines.back() : "done";
      if (!quiet) lines.push_back(last);
      qel_observability::testing::ScopedCapture capture;
      auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
      run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        McpHostConfig config = fake_server({{"on_start", stderr_lines(lines)}});
        config.mask = mask;
        config.timer = timer;
        auto host = McpHost::spawn(ex, std::move(config));
        EXPECT_TRUE(co_await host->initialize());
        if (quiet) {
          co_await until([&] { return timer->waiting() > 0; });
          EXPECT_EQ(relayed_text(capture).find(last), std::string::npos) << "held until the stream is quiet";
        }
        co_await advance_until(*timer, 50ms, [&] { return relayed_text(capture).find(last + "\n") != std::string::npos; });
      });
      const std::string relayed = relayed_text(capture);
      EXPECT_EQ(capture->with_target("mcp.subprocess").size(), lines.size()) << relayed;
      EXPECT_EQ(qel_fakes::mcp_server::longest_shown_run(tool, relayed, secret), 0u) << relayed;
    }
  }
}

TEST(McpHostStderr, AMissingPythonPackageIsNamed) {
  qel_observability::testing::ScopedCapture capture;
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto host = McpHost::spawn(ex, fake_server(Json::object(), {"-m", "qel_mcp_missing"}));
    const Result answer = co_await host->initialize();
    EXPECT_EQ(answer.error(), McpError::package_not_installed("qel_mcp_missing"));
    EXPECT_EQ(to_string(answer.error()), "MCP package `qel_mcp_missing` is not installed");
  });
  const auto missing = capture->find(Level::Warn, "qel::mcp", "MCP subprocess died while importing: package is not installed");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->field_text("module"), "qel_mcp_missing");
  EXPECT_EQ(missing->field_text("program"), qel_fakes::mcp_server::program_path().string());
  const auto quiet = capture->find(Level::Warn, "qel::mcp", "MCP adapter exited on its own without crash signs");
  ASSERT_TRUE(quiet) << "a server that could not import its package did not crash";
  EXPECT_EQ(quiet->field_text("adapter"), "qel_mcp_missing");
  EXPECT_EQ(quiet->field_text("exit_code"), "1");
}

// Starts that share the run's warnings: a server retried after its package
// was found missing is warned about at its first start only, the retries
// say it at debug; another server still gets its own warning.
TEST(McpHostStderr, AMissingPackageIsWarnedAtTheServersFirstStartOnly) {
  qel_observability::testing::ScopedCapture capture;
  auto warnings = std::make_shared<PackageWarnings>();
  const std::vector<std::string> modules = {"qel_mcp_missing", "qel_mcp_missing", "qel_mcp_missing", "qel_mcp_other"};
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    for (const auto& module : modules) {
      McpHostConfig config = fake_server(Json::object(), {"-m", module});
      config.package_warnings = warnings;
      auto host = McpHost::spawn(ex, std::move(config));
      const Result answer = co_await host->initialize();
      EXPECT_EQ(answer.error(), McpError::package_not_installed(module));
    }
  });
  std::vector<std::pair<Level, std::string>> said;
  std::vector<std::pair<Level, std::string>> exits;
  for (const auto& event : capture->with_target("qel::mcp")) {
    if (event.message == "MCP subprocess died while importing: package is not installed") {
      said.emplace_back(event.level, *event.field_text("module"));
    }
    if (event.message == "MCP adapter exited on its own without crash signs") {
      exits.emplace_back(event.level, *event.field_text("adapter"));
    }
  }
  const std::vector<std::pair<Level, std::string>> once = {{Level::Warn, "qel_mcp_missing"},
                                                           {Level::Debug, "qel_mcp_missing"},
                                                           {Level::Debug, "qel_mcp_missing"},
                                                           {Level::Warn, "qel_mcp_other"}};
  EXPECT_EQ(said, once);
  // The retries' quiet exits are no warning either.
  std::ranges::sort(exits);
  auto expected_exits = once;
  std::ranges::sort(expected_exits);
  EXPECT_EQ(exits, expected_exits);
}

// Only the last 20 lines are kept, each cut to 500 characters at a word.
TEST(McpHostStderr, OnlyTheTailIsSearched) {
  const std::string filler = "INFO:x:working";
  struct Case {
    const char* name;
    Json on_start;
    std::optional<std::string> module;
  };
  std::vector<std::string> nineteen_after(19, filler);
  nineteen_after.insert(nineteen_after.begin(), "No module named 'first'");
  std::vector<std::string> twenty_after(20, filler);
  twenty_after.insert(twenty_after.begin(), "No module named 'first'");
  const Case cases[] = {
      {"the oldest of twenty kept lines", stderr_lines(nineteen_after), "first"},
      {"pushed out by twenty newer lines", stderr_lines(twenty_after), std::nullopt},
      {"a name past the kept characters", stderr_lines({"No module named " + std::string(600, 'm')}), std::nullopt},
      {"a last line without a line feed", Json::array({{{"stderr_hex", "4e6f206d6f64756c65206e616d6564202778270a"}},
                                                       {{"stderr_hex", "4e6f206d6f64756c65206e616d656420277927"}}}),
       "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json on_start = c.on_start;
    on_start.push_back({{"exit", 1}});
    qel_observability::testing::ScopedCapture capture;
    run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto host = McpHost::spawn(ex, fake_server({{"on_start", on_start}}));
      const Result answer = co_await host->initialize();
      if (c.module) {
        EXPECT_EQ(answer.error(), McpError::package_not_installed(*c.module));
      } else {
        EXPECT_TRUE(answer.error().is_transport_broken()) << to_string(answer.error());
      }
    });
    const auto relayed = capture->with_target("mcp.subprocess");
    if (std::string(c.name) == "a name past the kept characters") {
      EXPECT_EQ(relayed.at(0).message.size(), 616u) << "logged whole";
    }
  }
}

TEST(McpHostStderr, AnErrorStreamStillOpenGetsHalfASecond) {
  const Json script = {{"on_start", {{{"stderr", "No module named 'late'"}}, {{"close_stdout", true}}, {{"hang", true}}}}};
  qel_observability::testing::ScopedCapture capture;
  auto timer = std::make_shared<qel_exec_proto::ManualTimer>();
  run_task([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    McpHostConfig config = fake_server(script);
    config.timer = timer;
    auto host = McpHost::spawn(ex, std::move(config));
    auto answer = start(ex, host->initialize());
    // Fake time runs only once the server has done its part.
    co_await until([&] {
      return capture->contains(Level::Debug, "qel_exec_core::mcp_host", "MCP stdout closed (EOF)") &&
             !capture->with_target("mcp.subprocess").empty();
    });
    co_await advance_until(*timer, 50ms, [&] { return answer->has_value(); });
    EXPECT_EQ(answer->value().error(), McpError::package_not_installed("late")) << "the lines read so far count";
    co_await advance_until(*timer, 50ms, [&] {
      return capture->contains(Level::Warn, "qel::mcp", "MCP stdout closed but the process is still running");
    });
  });
  EXPECT_TRUE(capture->contains(Level::Debug, "qel_exec_core::mcp_host", "MCP stderr reader did not finish in time"));
}

}  // namespace
}  // namespace qel_exec_core::mcp_host
