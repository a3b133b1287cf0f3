// Reading a tool result: the structured content, and "isError" true as the
// tool's own failure with its text.
#include <gtest/gtest.h>

#include "qel_exec_core/mcp_host/tool_answer.hpp"

namespace qel_exec_core::mcp_host {
namespace {

using Json = nlohmann::json;

// The value is structuredContent when that is an object, otherwise the whole result unchanged,
// even if it is an array. Only the JSON boolean true sets the error flag; "true" and 1 do not. The
// text stays empty unless the flag is set, so the "{}" of the first case is not reported.
TEST(ToolAnswer, ReadsTheContentTheFlagAndTheText) {
  struct Case {
    const char* name;
    const char* result;
    const char* value;
    bool is_error;
    const char* text;
  };
  // Error texts are joined with a newline, and items without text, such as an image, are skipped.
  // A text that holds the same JSON as the structured content is dropped: "{\"code\": 7}" equals
  // {"code":7} despite the extra space, which leaves only "denied".
  const Case cases[] = {
      {"structured answer", R"({"structuredContent":{"a":1},"content":[{"type":"text","text":"{}"}],"isError":false})", R"({"a":1})",
       false, ""},
      {"no flag", R"({"structuredContent":{"a":1}})", R"({"a":1})", false, ""},
      {"error with structured content",
       R"({"structuredContent":{"connected":true},"content":[{"type":"text","text":"Ошибка: неверное имя или пароль"}],"isError":true})",
       R"({"connected":true})", true, "Ошибка: неверное имя или пароль"},
      {"error text after an item without one",
       R"({"content":[{"type":"image"},{"type":"text","text":"denied"}],"isError":true})",
       R"({"content":[{"type":"image"},{"type":"text","text":"denied"}],"isError":true})", true, "denied"},
      {"every text of an error, one a line",
       R"({"content":[{"type":"text","text":"denied"},{"type":"text","text":"try again"}],"isError":true})",
       R"({"content":[{"type":"text","text":"denied"},{"type":"text","text":"try again"}],"isError":true})", true,
       "denied\ntry again"},
      {"an error's text that restates its structured content",
       R"({"structuredContent":{"code":7},"content":[{"type":"text","text":"{\"code\": 7}"},{"type":"text","text":"denied"}],"isError":true})",
       R"({"code":7})", true, "denied"},
      {"error without text", R"({"isError":true})", R"({"isError":true})", true, ""},
      {"flag as a string", R"({"isError":"true","content":[{"type":"text","text":"x"}]})",
       R"({"isError":"true","content":[{"type":"text","text":"x"}]})", false, ""},
      {"flag as a number", R"({"isError":1})", R"({"isError":1})", false, ""},
      {"structured content not an object", R"({"structuredContent":[1],"isError":true})", R"({"structuredContent":[1],"isError":true})",
       true, ""},
      {"not an object", R"([1,2])", R"([1,2])", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolAnswer answer = read_tool_answer(Json::parse(c.result));
    // Both sides are parsed, so spacing and key order in the case table do not matter.
    EXPECT_EQ(answer.value, Json::parse(c.value));
    EXPECT_EQ(answer.is_error, c.is_error);
    EXPECT_EQ(answer.error_text, c.text);
  }
}

}  // namespace
}  // namespace qel_exec_core::mcp_host
