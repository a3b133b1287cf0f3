// What the service writes reaches the logs of the built program in bounded
// size: frames whose type is megabytes long grow the daily files and the
// error stream by a few kilobytes each, and the program goes on answering.
#include <gtest/gtest.h>

#include "session_program.hpp"

namespace qel_desktop::testing::log_bounds {
namespace {

using Json = nlohmann::json;

constexpr int kFrames = 10;
constexpr std::size_t kTypeChars = 2'000'000;

class LogBoundsProgramTest : public SessionProgram {
 protected:
  // The daily files and the error stream together.
  std::uintmax_t logged_bytes() const {
    std::uintmax_t bytes = fs::file_size(stderr_path());
    for (const auto& entry : fs::directory_iterator(data_dir() / "logs")) bytes += entry.file_size();
    return bytes;
  }
};

TEST_F(LogBoundsProgramTest, FramesWithAHugeTypeCostTheLogsAFewKilobytesEach) {
  const Json fine = {{"name", "fine"},
                     {"description", "fine"},
                     {"inputSchema", {{"type", "object"}}},
                     {"outputSchema", {{"type", "object"}, {"properties", {{"ok", {{"type", "boolean"}}}}}}}};
  auto child = start({{"server", "1c-rac"},
                      {"extra_tools", Json::array({fine})},
                      {"tools", {{"fine", {{"structured", {{"ok", true}}}}}}}});
  ASSERT_TRUE(child);
  ASSERT_NO_FATAL_FAILURE(attach(std::move(*child)));
  join_session([] { return Json{{"server_os", "linux"}, {"cluster_id", "cl-1"}, {"cluster_address", "srv-1c"}}; });
  ASSERT_EQ(call_cluster("before", "fine", Json::object()).value("type", ""), "tool_result");
  const std::size_t routed = count_in_log("ws inbound: not routed");
  const std::uintmax_t before = logged_bytes();

  std::string type;
  type.reserve(kTypeChars * 2);
  for (std::size_t i = 0; i < kTypeChars; ++i) type += "я";
  for (int i = 0; i < kFrames; ++i) {
    Json envelope = tool_call_envelope("huge-" + std::to_string(i), "1c-rac", "fine", Json::object());
    envelope["type"] = type;
    ASSERT_TRUE(service_.send_text(0, envelope.dump()));
  }
  const Json answer = call_cluster("after", "fine", Json::object());
  EXPECT_EQ(answer.value("type", ""), "tool_result") << answer.dump().substr(0, 400);
  ASSERT_TRUE(wait_for_log("ws inbound: not routed", routed + kFrames));
  stop();

  EXPECT_LT(logged_bytes() - before, std::uintmax_t{1} << 20);
  EXPECT_NE(log_text().find(std::to_string(kTypeChars) + " characters in all"), std::string::npos);
}

}  // namespace
}  // namespace qel_desktop::testing::log_bounds
