// Private keys' blocks through the built program: SSH2's four-dash block
// (as PuTTYgen exports it, with its Subject and Comment headers) and
// PuTTY's file in a cluster tool's success (its text and its structured
// content), its isError result, a JSON-RPC error and its error stream; a
// BEGIN line a tool wrote with no key after it; and seeded blocks of every
// kind written in random pieces. No line of a key's body reaches the
// service or either log, and every other line comes back as written.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "qel_fakes/private_keys.hpp"
#include "road_texts.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::key_blocks {
namespace {

using Json = nlohmann::json;
namespace fakes = qel_fakes::mcp_server;

constexpr std::string_view kEnd = "ERROR: blocks-end|";

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

Json tool(const std::string& name) {
  return listed_tool(name, Json::object(),
                     {{"note", {{"type", "string"}, {"x-qel-mask", "freetext"}}},
                      {"plain", {{"type", "string"}, {"x-qel-mask", "none"}}}});
}

// A cluster tool answering `text` on the three roads under `name` (its
// success in a free-text member and in one no mask rule names), the
// successful one writing `lines` on its error stream first.
void add_tool(Json& script, const std::string& name, const std::string& text, const Json& before) {
  for (const char* road : {"", "_fails", "_rpc"}) script["extra_tools"].push_back(tool(name + road));
  script["tools"][name] = {{"structured", {{"note", text}, {"plain", text}}}, {"before", before}};
  script["tools"][name + "_fails"] = {{"tool_error", text}};
  script["tools"][name + "_rpc"] = {{"error", {{"code", -32000}, {"message", text}}}};
}

Json stderr_lines(const std::vector<std::string>& lines) {
  Json before = Json::array();
  for (const std::string& line : lines) before.push_back({{"stderr", line}});
  return before;
}

class KeyBlockProgramTest : public SessionProgram {
 protected:
  void open_session(const Json& script) {
    ASSERT_NO_FATAL_FAILURE(launch(script));
    join_session([] { return Json{{"server_os", "linux"}, {"cluster_id", "cl-1"}, {"cluster_address", "srv-1c"}}; });
  }

  Json call(const std::string& tool_name) {
    return answer_to(service_, 0, tool_call_envelope(fmt::format("c-{}", ++calls_), "1c-rac", tool_name, Json::object()));
  }

  // What the service got on the three roads: the success's members, the
  // failures' texts.
  std::vector<std::pair<std::string, std::string>> answers(const std::string& name) {
    const Json success = call(name);
    EXPECT_EQ(success.value("type", ""), "tool_result") << success.dump().substr(0, 500);
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* member : {"note", "plain"}) out.emplace_back(member, success["payload"]["result"].value(member, ""));
    for (const char* road : {"_fails", "_rpc"}) {
      const Json failed = call(name + road);
      EXPECT_EQ(failed.value("type", ""), "tool_error") << failed.dump().substr(0, 500);
      out.emplace_back(road, failed["payload"].value("human_message", ""));
    }
    return out;
  }

  // The lines both logs relayed, once the end line is in them.
  std::vector<std::pair<std::string, std::vector<std::string>>> relayed() {
    EXPECT_TRUE(wait_for_log(kEnd, 1, std::chrono::seconds(10)));
    stop();
    return {{"daily file", lines_of(relayed_in_file(log_text()))}, {"error stream", lines_of(relayed_on_stream(stderr_text()))}};
  }

  int calls_ = 0;
};

// No body line of any key (an encoder's short last one aside) in `text`.
void expect_no_body(const std::string& text, const std::vector<fakes::PrivateKey>& keys, const std::string& where) {
  for (const fakes::PrivateKey& key : keys) {
    for (const std::string& line : key.body) {
      if (line.size() < 8) continue;
      EXPECT_FALSE(log_holds(text, line)) << where << ": " << line << " in " << text.substr(0, 3000);
    }
  }
}

TEST_F(KeyBlockProgramTest, AFourDashBlockAndPuttysFileShowNoLineOfTheirBodiesOnAnyRoad) {
  std::mt19937_64 random(20240612);
  const std::vector<fakes::PrivateKey> keys = {fakes::ssh2_key(random, 70, true), fakes::putty_key(random, 64),
                                               fakes::ssh2_key(random, 64, false)};
  const std::string account = Json{{"type", "ssh"}, {"private_key", joined(keys[0].lines())}, {"client_id", "1234"}}.dump();
  const std::vector<std::string> kept = {"keys of db01:", "between the keys", "after the keys", "\"client_id\":\"1234\""};
  const std::string text = kept[0] + "\n" + joined(keys[0].lines()) + kept[1] + "\n" + joined(keys[1].lines()) + kept[2] +
                           "\n" + joined(keys[2].lines()) + account + "\n";
  std::vector<std::string> lines = lines_of(text);
  lines.push_back(std::string(kEnd));
  Json script = {{"extra_tools", Json::array()}, {"tools", Json::object()}};
  add_tool(script, "keys", text, stderr_lines(lines));
  ASSERT_NO_FATAL_FAILURE(open_session(script));
  for (const auto& [road, back] : answers("keys")) {
    expect_no_body(back, keys, road);
    for (const std::string& words : kept) EXPECT_TRUE(log_holds(back, words)) << road << ": " << words << " not in " << back;
  }
  for (const auto& [where, relayed] : relayed()) {
    const std::string log = joined(relayed);
    expect_no_body(log, keys, where);
    for (const std::string& words : kept) EXPECT_TRUE(log_holds(log, words)) << where << ": " << words << " not in " << log;
  }
}

// A tool that expected a key and names its BEGIN line: the lines after it
// (ending in a letter or a digit, as a key's would) are its own words, in
// its answer and on its error stream, and so are the next call's lines.
TEST_F(KeyBlockProgramTest, ALoneBeginLineLeavesEveryLineAfterItAsWritten) {
  const std::vector<std::string> answer = {"unable to load key: expected -----BEGIN RSA PRIVATE KEY-----",
                                           "check the key file /etc/qel/id_rsa",
                                           "agent refused 2 keys",
                                           "Permission denied (publickey)",
                                           "retry 3 of 5",
                                           "connect to db01 port 22"};
  const std::vector<std::string> written = {"error: expected -----BEGIN OPENSSH PRIVATE KEY-----",
                                            "error: the file holds a public key",
                                            "load pubkey: invalid format",
                                            "Connection closed by db01 port 22",
                                            "tried 3 identities",
                                            "giving up after 2"};
  const std::vector<std::string> next = {"next call begins", "next call listed 4 clusters"};
  Json script = {{"extra_tools", Json::array()}, {"tools", Json::object()}};
  add_tool(script, "lone", joined(answer), stderr_lines(written));
  std::vector<std::string> next_lines = next;
  next_lines.push_back(std::string(kEnd));
  add_tool(script, "next", "ok", stderr_lines(next_lines));
  ASSERT_NO_FATAL_FAILURE(open_session(script));
  for (const auto& [road, back] : answers("lone")) EXPECT_EQ(lines_of(back), answer) << road << ": " << back;
  EXPECT_EQ(call("next").value("type", ""), "tool_result");
  std::vector<std::string> all = written;
  all.insert(all.end(), next.begin(), next.end());
  for (const auto& [where, relayed] : relayed()) {
    for (const std::string& line : all) {
      EXPECT_NE(std::ranges::find(relayed, line), relayed.end()) << where << ": " << line << " not in\n" << joined(relayed);
    }
  }
}

std::size_t pick(std::mt19937_64& random, std::size_t from, std::size_t to) {
  return std::uniform_int_distribution<std::size_t>(from, to)(random);
}

std::string hex_of(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

// A case: a block of any kind at a random width, its headers or not, its
// END line or not (PuTTY's private lines then cut short), after a prefix
// or not, and the server's own lines after it.
struct BlockCase {
  fakes::PrivateKey key;
  std::vector<std::string> after;
};

BlockCase drawn_case(std::mt19937_64& random, std::size_t n) {
  const std::vector<std::string> prefixes = {"", "    ", "> ", "ERROR: "};
  const std::vector<std::string> words = {"server", "retry", "db01", "port", "22", "closed", "key", "loaded", "7",
                                          "agent",  "ok",    "a1",   "BEGIN", "of", "x9"};
  fakes::PrivateKey key = fakes::any_key_block(random, pick(random, 16, 100));
  if (pick(random, 0, 1) == 0) {
    key.tail.clear();
    if (key.head.front().starts_with("PuTTY")) key.body.resize(pick(random, 1, key.body.size()));
  }
  const std::string prefix = prefixes[pick(random, 0, prefixes.size() - 1)];
  BlockCase out{key.prefixed(prefix), {}};
  for (std::size_t k = pick(random, 1, 3); k > 0; --k) {
    std::string line = (pick(random, 0, 1) == 0 ? prefix : "") + fmt::format("case {} line {}:", n, k);
    for (std::size_t w = pick(random, 1, 4); w > 0; --w) line += " " + words[pick(random, 0, words.size() - 1)];
    out.after.push_back(line);
  }
  return out;
}

// A case's lines: its block's, then the server's own after it.
std::vector<std::string> case_lines(const BlockCase& c) {
  std::vector<std::string> lines = c.key.lines();
  lines.insert(lines.end(), c.after.begin(), c.after.end());
  return lines;
}

// The lines as the server writes them on its error stream, each in random pieces.
void write_in_pieces(std::mt19937_64& random, const std::vector<std::string>& lines, Json& before) {
  for (const std::string& bare : lines) {
    const std::string line = bare + "\n";
    for (std::size_t from = 0; from < line.size();) {
      const std::size_t to = from + pick(random, 1, line.size() - from);
      before.push_back({{"stderr_hex", hex_of(std::string_view(line).substr(from, to - from))}});
      from = to;
    }
  }
}

// Seeded blocks of every kind, each line written in random pieces: neither
// log shows a line of any body, and every line after a block stands whole.
TEST_F(KeyBlockProgramTest, RandomBlocksWrittenInPiecesShowNoBodyAndLeaveTheLinesAfterThemWhole) {
  constexpr std::size_t kCases = 40;
  const std::uint32_t seed = property_seed(20240613);
  std::vector<BlockCase> cases;
  Json before = Json::array();
  for (std::size_t n = 0; n < kCases; ++n) {
    std::mt19937_64 random(seed + n);
    cases.push_back(drawn_case(random, n));
    write_in_pieces(random, case_lines(cases.back()), before);
  }
  before.push_back({{"stderr", std::string(kEnd)}});
  Json script = {{"extra_tools", Json::array()}, {"tools", Json::object()}};
  add_tool(script, "blocks", "ok", before);
  ASSERT_NO_FATAL_FAILURE(open_session(script));
  EXPECT_EQ(call("blocks").value("type", ""), "tool_result");
  for (const auto& [where, relayed] : relayed()) {
    const std::string log = joined(relayed);
    for (std::size_t n = 0; n < kCases; ++n) {
      SCOPED_TRACE(fmt::format("{}, the case of seed {} (QEL_PROPERTY_SEED={} replays it first):\n{}{}", where, seed + n,
                               seed + n, joined(cases[n].key.lines()), joined(cases[n].after)));
      expect_no_body(log, {cases[n].key}, where);
      for (const std::string& line : cases[n].after) {
        EXPECT_NE(std::ranges::find(relayed, line), relayed.end()) << line;
      }
    }
  }
}

bool is_base64_line(const std::string& line, const std::string& prefix) {
  if (!line.starts_with(prefix) || line.size() == prefix.size()) return false;
  return line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", prefix.size()) ==
         std::string::npos;
}

// `c` with blank lines (its prefix alone, its blanks kept or not) between
// body lines of base64, as a key pasted with doubled line breaks holds
// them, and after its body; where no END closes the block, only before a
// line of its body's width, which a blank before a shorter line would end.
BlockCase with_blank_lines(std::mt19937_64& random, BlockCase c, const std::string& prefix) {
  fakes::PrivateKey& key = c.key;
  const bool closed = !key.tail.empty();
  const auto width = std::ranges::find_if(key.body, [&](const std::string& line) { return is_base64_line(line, prefix); });
  const std::size_t full = width == key.body.end() ? 0 : width->size();
  const auto blank = [&] { return pick(random, 0, 1) == 0 ? prefix : prefix.substr(0, prefix.find_last_not_of(' ') + 1); };
  std::vector<std::string> body;
  for (std::size_t j = 0; j < key.body.size(); ++j) {
    const bool between = j > 0 && is_base64_line(key.body[j - 1], prefix) && is_base64_line(key.body[j], prefix);
    if (between && (closed || key.body[j].size() == full) && pick(random, 0, 2) == 0) {
      for (std::size_t n = pick(random, 1, 2); n > 0; --n) body.push_back(blank());
    }
    body.push_back(key.body[j]);
  }
  if (pick(random, 0, 1) == 0) body.push_back(blank());
  key.body = std::move(body);
  return c;
}

// Seeded blocks of every kind with blank lines inside and after their
// bodies, in a cluster tool's answer on its three roads and on its error
// stream in random pieces: no road and neither log shows a line of any
// body, and every line after a block stands whole.
TEST_F(KeyBlockProgramTest, BlocksWithBlankLinesInsideAndAfterTheirBodiesShowNoBodyOnAnyRoad) {
  constexpr std::size_t kCases = 30;
  const std::uint32_t seed = property_seed(20270101);
  const std::vector<std::string> prefixes = {"", "    ", "> ", "ERROR: "};
  std::vector<BlockCase> cases;
  std::string text;
  Json before = Json::array();
  for (std::size_t n = 0; n < kCases; ++n) {
    std::mt19937_64 random(seed + n);
    BlockCase drawn = drawn_case(random, n);
    const std::string& first = drawn.key.head.front();
    const auto prefix = std::ranges::find_if(prefixes, [&](const std::string& p) { return !p.empty() && first.starts_with(p); });
    cases.push_back(with_blank_lines(random, std::move(drawn), prefix == prefixes.end() ? "" : *prefix));
    const std::vector<std::string> lines = case_lines(cases.back());
    text += joined(lines);
    write_in_pieces(random, lines, before);
  }
  before.push_back({{"stderr", std::string(kEnd)}});
  Json script = {{"extra_tools", Json::array()}, {"tools", Json::object()}};
  add_tool(script, "blank", text, before);
  ASSERT_NO_FATAL_FAILURE(open_session(script));
  std::vector<std::pair<std::string, std::vector<std::string>>> backs;
  for (const auto& [road, back] : answers("blank")) backs.emplace_back(road, lines_of(back));
  const auto logs = relayed();
  backs.insert(backs.end(), logs.begin(), logs.end());
  for (const auto& [where, back] : backs) {
    const std::string all = joined(back);
    for (std::size_t n = 0; n < kCases; ++n) {
      SCOPED_TRACE(fmt::format("{}, the case of seed {} (QEL_PROPERTY_SEED={} replays it first):\n{}{}", where, seed + n,
                               seed + n, joined(cases[n].key.lines()), joined(cases[n].after)));
      expect_no_body(all, {cases[n].key}, where);
      for (const std::string& line : cases[n].after) EXPECT_NE(std::ranges::find(back, line), back.end()) << line;
    }
  }
}

}  // namespace
}  // namespace qel_desktop::testing::key_blocks
