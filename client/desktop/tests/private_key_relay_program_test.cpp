// Private keys a server writes on its error stream a line at a time,
// through the built program: OpenSSH's and RSA's blocks wrapped at 64, 70
// and 76 characters, PuTTY's file, as written and after a log's prefix.
// Neither the error stream nor the daily file shows a line of any key's
// body, and the server's lines around each key stand in both as written.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qel_fakes/private_keys.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::private_key_relay {
namespace {

using Json = nlohmann::json;
namespace fakes = qel_fakes::mcp_server;

constexpr std::string_view kEnd = "ERROR: keys-end|";

std::string case_head(std::size_t n) { return fmt::format("case {}", n); }
std::string case_end(std::size_t n) { return fmt::format("after the key of case {}.", n); }

std::vector<fakes::PrivateKey> keys() {
  std::mt19937_64 random(20240523);
  std::vector<fakes::PrivateKey> out;
  for (const std::string prefix : {"", "2024-05-21 13:45:07.001 ERROR ssh: "}) {
    for (const std::size_t width : {64, 70, 76}) {
      out.push_back(fakes::openssh_key(random, width).prefixed(prefix));
      out.push_back(fakes::rsa_key(random, width).prefixed(prefix));
    }
  }
  // PuTTY's file: only its private lines are secret.
  for (std::uint64_t seed = 6; out.size() < 14; ++seed) {
    std::mt19937_64 drawn(seed);
    fakes::PrivateKey key = fakes::any_private_key(drawn, 64);
    if (key.head.front().starts_with("PuTTY")) out.push_back(std::move(key));
  }
  return out;
}

// A cluster tool that writes every key on its error stream, a line a
// write, a line of its own before and after each.
Json script(const std::vector<fakes::PrivateKey>& all) {
  Json before = Json::array();
  for (std::size_t n = 0; n < all.size(); ++n) {
    before.push_back({{"stderr", case_head(n)}});
    for (const std::string& line : all[n].lines()) before.push_back({{"stderr", line}});
    before.push_back({{"stderr", case_end(n)}});
  }
  before.push_back({{"stderr", kEnd}});
  return {{"extra_tools", Json::array({listed_tool("keys", Json::object(), Json::object())})},
          {"tools", {{"keys", {{"structured", Json::object()}, {"before", before}}}}}};
}

class PrivateKeyRelayProgramTest : public SessionProgram {};

TEST_F(PrivateKeyRelayProgramTest, NoLineOfAKeysBodyWrittenLineByLineReachesEitherLog) {
  const std::vector<fakes::PrivateKey> all = keys();
  ASSERT_NO_FATAL_FAILURE(launch(script(all)));
  join_session([] { return Json{{"server_os", "linux"}, {"cluster_id", "cl-1"}, {"cluster_address", "srv-1c"}}; });
  const Json answer = answer_to(service_, 0, tool_call_envelope("c-1", "1c-rac", "keys", Json::object()));
  EXPECT_EQ(answer.value("type", ""), "tool_result") << answer.dump().substr(0, 500);
  EXPECT_TRUE(wait_for_log(kEnd, 1, std::chrono::seconds(10)));
  stop();
  for (const auto& [where, text] : {std::pair{"daily file", log_text()}, std::pair{"desktop.stderr", stderr_text()}}) {
    for (std::size_t n = 0; n < all.size(); ++n) {
      for (const std::string& line : all[n].body) {
        if (line.size() < 8) continue;
        EXPECT_EQ(text.find(line), std::string::npos) << where << ", case " << n << ": " << line;
      }
      EXPECT_NE(text.find(case_head(n)), std::string::npos) << where;
      EXPECT_NE(text.find(case_end(n)), std::string::npos) << where;
    }
  }
}

}  // namespace
}  // namespace qel_desktop::testing::private_key_relay
