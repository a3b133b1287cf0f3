/*
 * Tests the JSON texts between page and shell: decode_call reads a call, and answer_text and
 * event_text write what goes back, compared here character by character.
 */
#include <gtest/gtest.h>

#include "qel_web_view/wire.hpp"

namespace qel_web_view {
namespace {

TEST(WireTest, DecodesCallsAndRefusesMalformedOnes) {
  auto call = decode_call(R"({"id":7,"command":"profile_get","args":{"a":1}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->command, "profile_get");
  EXPECT_EQ(call->args, (qel_base::json::Value{{"a", 1}}));

  // Arguments may be left out and then read as an object, so a command does not have to handle
  // their absence.
  auto without_args = decode_call(R"({"id":1,"command":"x"})");
  ASSERT_TRUE(without_args);
  EXPECT_TRUE(without_args->args.is_object());

  // Refused in turn: no id, an id given as a string, arguments in an array, a text that is no
  // object, and JSON that breaks off.
  for (const char* text : {R"({"command":"x"})", R"({"id":"1","command":"x"})", R"({"id":1,"command":"x","args":[1]})",
                           "[1,2]", "{"}) {
    EXPECT_FALSE(decode_call(text)) << text;
  }
}

TEST(WireTest, WritesAnswersAndEvents) {
  EXPECT_EQ(answer_text(3, qel_base::json::Value{{"k", 1}}), R"({"id":3,"ok":true,"value":{"k":1}})");
  EXPECT_EQ(answer_text(4, std::unexpected(std::string("boom"))), R"({"error":"boom","id":4,"ok":false})");
  EXPECT_EQ(event_text("qel://ws-status", R"("connected")"), R"({"event":"qel://ws-status","payload":"connected"})");
  // The payload keeps its own order, z before a, which a rewrite with sorted keys would change.
  EXPECT_EQ(event_text("e", R"({"z":1,"a":2})"), R"({"event":"e","payload":{"z":1,"a":2}})");
}

}  // namespace
}  // namespace qel_web_view
