// GUIDs through the built program: a scripted 1c-rac says lines holding
// 1C's empty reference and GUIDs whose groups read as taxpayer numbers, beside
// a real one, on every road a server's text takes (a success's text, an
// isError answer, a JSON-RPC error, its error stream, junk on its standard
// output) and in the user's message; every GUID comes back whole, in both
// logs too, and the real taxpayer number alone is hidden.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "road_texts.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::empty_reference {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kEmptyReference = "00000000-0000-0000-0000-000000000000";
// Its last group a twelve-digit number whose check digits hold.
constexpr std::string_view kCheckedGuid = "9f1c2d3e-4b5a-6c7d-8e9f-500100732259";
constexpr std::string_view kInn = "7707083893";

const std::string kLine = fmt::format("Ссылка={}, Владелец={{{}}}, ИНН {}, Контрагент 000000000000", kEmptyReference,
                                      kCheckedGuid, kInn);

constexpr std::array<const char*, 3> kRoads = {"fine", "failed", "error"};

Json script() {
  const Json stream = Json::array({{{"stderr", "ERROR: " + kLine}}, {{"stdout", "junk " + kLine}}});
  const Json note = {{"note", {{"type", "string"}, {"x-qel-mask", "freetext"}}}};
  Json listed = Json::array();
  for (const char* road : kRoads) listed.push_back(listed_tool(std::string("refs_") + road, Json::object(), note));
  Json tools = Json::object();
  tools["refs_fine"] = {{"structured", {{"note", kLine}}}, {"before", stream}};
  tools["refs_failed"] = {{"tool_error", kLine}, {"before", stream}};
  tools["refs_error"] = {{"error", {{"code", -32000}, {"message", kLine}, {"data", {{"human_message", kLine}}}}},
                         {"before", stream}};
  return {{"server", "1c-rac"}, {"extra_tools", listed}, {"tools", tools}};
}

std::string said_text(const Json& answer) {
  if (answer.value("type", "") == "tool_result") return answer["payload"]["result"].value("note", "");
  return answer["payload"].value("human_message", "");
}

// The line as the service gets it: the INN alone hidden, the rest whole.
void expect_masked(const std::string& text, const std::string& where) {
  SCOPED_TRACE(where);
  const std::size_t inn = text.find("ИНН inn_");
  EXPECT_NE(inn, std::string::npos) << text;
  EXPECT_EQ(text.find(kInn), std::string::npos) << text;
  if (inn == std::string::npos) return;
  EXPECT_EQ(text.substr(0, inn), kLine.substr(0, kLine.find("ИНН "))) << text;
  EXPECT_TRUE(text.ends_with(", Контрагент 000000000000")) << text;
}

class EmptyReferenceProgramTest : public SessionProgram {
 protected:
  void open() {
    ASSERT_NO_FATAL_FAILURE(launch(script()));
    join_session([] { return Json{{"cluster_address", "srv-9c"}}; });
  }

  Json call(const std::string& tool_name) {
    return answer_to(service_, 0, tool_call_envelope(fmt::format("c-{}", ++calls_), "1c-rac", tool_name, Json::object()));
  }

  int calls_ = 0;
};

TEST_F(EmptyReferenceProgramTest, GuidsComeBackWholeOnEveryRoadAndInBothLogs) {
  ASSERT_NO_FATAL_FAILURE(open());
  // Twice: the taxpayer number the first answer stored hides no GUID later.
  for (int round = 0; round < 2; ++round) {
    for (const char* road : kRoads) expect_masked(said_text(call(std::string("refs_") + road)), road);
  }
  expect_masked(user_message_sent(random_uuid(), kLine, 0), "the user's message");
  ASSERT_TRUE(wait_for_log("ERROR: ", 2 * kRoads.size(), std::chrono::seconds(10)));
  stop();
  for (const auto& [where, log] : {std::pair{"daily file", log_text()}, std::pair{"desktop.stderr", stderr_text()}}) {
    SCOPED_TRACE(where);
    for (const std::string_view guid : {kEmptyReference, kCheckedGuid}) {
      EXPECT_TRUE(log_holds(log, std::string(guid))) << guid;
    }
    EXPECT_EQ(log.find("0000-inn_"), std::string::npos);
    EXPECT_EQ(log.find("8e9f-inn_"), std::string::npos);
  }
}

}  // namespace
}  // namespace qel_desktop::testing::empty_reference
