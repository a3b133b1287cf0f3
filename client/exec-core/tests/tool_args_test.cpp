/*
 * Checks how tool arguments are held against a tool's input schema, from compiling the schema to
 * the Russian refusal text and the log line. A schema goes through compile_schema to a validator,
 * check_arguments turns a mismatch into a rejection that keeps its issues, and to_string renders
 * that rejection. The small helpers at the top build both sides of a comparison, so most tests
 * compare whole texts. The last tests run the coroutine guard against a fake adapter and read the
 * captured log events, with ScopedCapture created before the call whose events they check.
 */
#include "qel_exec_core/tool_args.hpp"

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "qel_base/unicode.hpp"
#include "qel_observability/testing/capture.hpp"

namespace {

using namespace qel_exec_core::tool_args;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

// Ends every refusal built here. The leading full stop closes the list of issues, so the issue
// strings in the cases carry none.
constexpr std::string_view tail =
    ". Вызов не выполнен: передайте только поля из схемы инструмента нужных типов — адрес, базу и учётку клиент берёт "
    "из профиля.";

// The result has two layers: an error when the schema does not compile, and an empty value when it
// has nothing to check. Either one fails the expectation, and value() then throws, so no test goes
// on with a missing validator.
std::shared_ptr<const InputValidator> tool_args_compiled(std::string_view schema) {
  auto result = compile_schema(Json::parse(schema));
  EXPECT_TRUE(result.has_value() && result->has_value()) << schema;
  return result.value().value();
}

// "passes" stands for no rejection and cannot be confused with a refusal, which starts with
// «Инструмент».
std::string text_of(std::string_view schema, std::string_view args, std::string tool = "t") {
  const auto rejection = check_arguments(*tool_args_compiled(schema), tool, Json::parse(args));
  return rejection ? to_string(*rejection) : "passes";
}

std::string refusal(std::string_view tool, std::string_view issues) {
  return "Инструмент «" + std::string(tool) + "» не принял аргументы: " + std::string(issues) + std::string(tail);
}

struct TextCase {
  std::string name;
  std::string schema;
  std::string args;
  std::string issues;  // "" when the arguments pass
};

class CheckArgumentsText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CheckArgumentsText, GivesTheRefusalText) {
  const auto& c = GetParam();
  EXPECT_EQ(text_of(c.schema, c.args), c.issues.empty() ? "passes" : refusal("t", c.issues));
}

// Admits a single integer "a", so one schema gives both kinds of issue: a string in "a" is a wrong
// type, any other key an extra field.
const std::string tool_args_closed = R"({"type":"object","properties":{"a":{"type":"integer"}},"additionalProperties":false})";

// Only a top-level "_meta" is let through; inside "o" it is an extra field. Type names follow a
// fixed order, not the schema's: ["string","integer"] reads as integer first. Array items count
// from zero, so the third item lacking a name is "items.2.name". A reference that resolves to
// nothing still compiles, and then refuses the value. The case names become gtest names, so they
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckArgumentsText,
    ::testing::Values(
        TextCase{"meta_block_is_not_an_argument", tool_args_closed, R"({"_meta":{},"a":1})", ""},
        TextCase{"nested_meta_is_checked", R"({"type":"object","properties":{"o":{"type":"object",
                 "additionalProperties":false}}})", R"({"o":{"_meta":1}})", "лишнее поле «o._meta»"},
        TextCase{"not_an_object", R"({"type":"object","properties":{"a":{}}})", "[1]",
                 "аргументы целиком не того типа — нужно: объект"},
        TextCase{"types_in_table_order", R"({"properties":{"x":{"type":["string","integer"]}}})", R"({"x":[]})",
                 "поле «x» не того типа — нужно: целое число или строка"},
        TextCase{"missing_inside_array_item", R"({"properties":{"items":{"type":"array","items":{"required":["name"]}}}})",
                 R"({"items":[{"name":1},{"name":2},{}]})", "не задано обязательное поле «items.2.name»"},
        TextCase{"rule_keyword", R"({"properties":{"n":{"maximum":5}}})", R"({"n":6})",
                 "поле «n» не проходит условие схемы «maximum»"},
        TextCase{"false_schema", R"({"properties":{"n":false}})", R"({"n":6})",
                 "поле «n» не проходит условие схемы «falseSchema»"},
        TextCase{"min_contains_is_contains", R"({"contains":{"const":1},"minContains":2})", "[1]",
                 "аргументы целиком не проходит условие схемы «contains»"},
        TextCase{"unresolvable_reference_fails_closed", R"({"properties":{"n":{"$ref":"#/$defs/none"}}})",
                 R"({"n":1})", "поле «n» не проходит условие схемы «$ref»"},
        TextCase{"unevaluated_member", R"({"properties":{"a":{}},"unevaluatedProperties":false})", R"({"a":1,"b":2})",
                 "лишнее поле «b»"},
        TextCase{"dependent_required_is_missing", R"({"dependentRequired":{"a":["b"]}})", R"({"a":1})",
                 "не задано обязательное поле «b»"},
        TextCase{"same_error_twice_once", R"({"allOf":[{"required":["q"]},{"required":["q"]}]})", "{}",
                 "не задано обязательное поле «q»"},
        TextCase{"control_character_shown_as_question_mark", tool_args_closed, R"({"a\nb":1})", "лишнее поле «a?b»"}),
    [](const auto& info) { return info.param.name; });

// The extra field comes first although the schema lists "required" before "additionalProperties":
// the text keeps the order in which the validator reports.
TEST(CheckArguments, ExtraAndMissingInValidatorOrder) {
  const auto schema = R"({"type":"object","properties":{"query":{"type":"string"}},"required":["query"],
                          "additionalProperties":false})";
  EXPECT_EQ(text_of(schema, R"({"host":"srv"})", "search_events"),
            "Инструмент «search_events» не принял аргументы: лишнее поле «host»; не задано обязательное поле «query»" +
                std::string(tail));
}

TEST(CheckArguments, KeepsTheIssuesAndTheToolName) {
  const auto rejection = check_arguments(*tool_args_compiled(tool_args_closed), "tool", Json::parse(R"({"a":"x","b":1})"));
  ASSERT_TRUE(rejection);
  EXPECT_EQ(rejection->tool, "tool");
  // The third member depends on the kind: the wanted type for a wrong type, empty for an extra
  // field, whose path says it all.
  const std::vector<ArgIssue> expected = {{ArgIssueKind::WrongType, "a", "целое число"}, {ArgIssueKind::ExtraField, "b", ""}};
  EXPECT_EQ(rejection->issues, expected);
}

TEST(CheckArguments, TwelveExtrasShowTenAndCountTheRest) {
  Json args = Json::object();
  // Names run from "b" to "m", as "a" is declared and would be a wrong type or a pass, not an
  // extra.
  for (char c = 'b'; c < 'b' + 12; ++c) args[std::string(1, c)] = 1;
  const auto rejection = check_arguments(*tool_args_compiled(tool_args_closed), "t", args);
  ASSERT_TRUE(rejection);
  EXPECT_EQ(rejection->issues.size(), 12u);
  std::string shown;
  for (char c = 'b'; c < 'b' + 10; ++c) shown += std::string(shown.empty() ? "" : "; ") + "лишнее поле «" + c + "»";
  EXPECT_EQ(to_string(*rejection), refusal("t", shown + "; и ещё 2"));
  // The field list has the same limit of ten as the text: "l" and "m" are only counted there and
  // absent here, while issues keeps all twelve.
  EXPECT_EQ(rejection_fields(*rejection), (std::vector<std::string>{"b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}));
}

TEST(CheckArguments, StopsAtOneHundredIssues) {
  Json args = Json::object();
  for (int i = 0; i < 150; ++i) args["x" + std::to_string(1000 + i)] = 1;
  const auto rejection = check_arguments(*tool_args_compiled(tool_args_closed), "t", args);
  ASSERT_TRUE(rejection);
  EXPECT_EQ(rejection->issues.size(), 100u);
  // Of 150 extras 100 are collected and ten shown, so the text counts 90 more, not 140. The full
  // stop after the number is the start of the closing sentence.
  EXPECT_TRUE(to_string(*rejection).find("; и ещё 90.") != std::string::npos);
}

TEST(CheckArguments, RuleIssuesDifferingInKeywordAreBothKept) {
  // "ab" is shorter than five and does not begin with "x". Both issues share kind and path, so
  // dropping duplicates must compare the keyword too.
  const auto rejection =
      check_arguments(*tool_args_compiled(R"({"properties":{"s":{"minLength":5,"pattern":"^x"}}})"), "t", Json::parse(R"({"s":"ab"})"));
  ASSERT_TRUE(rejection);
  EXPECT_EQ(rejection->issues.size(), 2u);
}

TEST(TakeChars, CutsToSixtyFourCharactersAndMasksControls) {
  const std::string long_path(100, 'p');
  EXPECT_EQ(take_chars(long_path), std::string(64, 'p'));
  const std::string cyrillic = [] { std::string s; for (int i = 0; i < 70; ++i) s += "ж"; return s; }();
  // The limit counts characters, not bytes: "ж" takes two bytes, so a cut at 64 bytes would leave
  // 32 letters.
  EXPECT_EQ(qel_base::unicode::count_scalars(take_chars(cyrillic)), 64u);
  // The literal is split because "c" is a hex digit and would be read as part of \x7f. U+0085 is a
  // control character and is masked; the no-break space U+00A0 is not and stays.
  EXPECT_EQ(take_chars("a\tb\x7f" "c\u0085d\u00a0"), "a?b?c?d\u00a0");
  EXPECT_EQ(describe_location(""), "аргументы целиком");
  EXPECT_EQ(describe_location(long_path), "поле «" + std::string(64, 'p') + "»");
}

TEST(PropertyPath, JoinsSegmentsAndName) {
  EXPECT_EQ(property_path({"items", "0"}, "price"), "items.0.price");
  // Without parent segments the name stands alone, with no leading dot.
  EXPECT_EQ(property_path({}, "price"), "price");
}

TEST(CompileSchema, SchemasThatCheckNothingGiveNoValidator) {
  for (const auto* schema : {"{}", R"({"type":"object"})", "true", "[]"}) {
    const auto result = compile_schema(Json::parse(schema));
    ASSERT_TRUE(result.has_value()) << schema;
    EXPECT_FALSE(result->has_value()) << schema;
  }
  // The pattern is an unclosed group, so this is an error with a text, unlike the empty result
  // above.
  const auto broken = compile_schema(Json::parse(R"({"properties":{"a":{"pattern":"("}}})"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_FALSE(broken.error().empty());
}

struct Descriptor {
  std::string name;
  Json input_schema;
};

TEST(CompileToolSchemas, SkipsUncheckedAndWarnsOnBrokenSchemas) {
  ScopedCapture capture;
  const std::vector<Descriptor> tools = {
      {"plain", Json{{"type", "object"}}},
      {"empty", Json::object()},
      {"broken", Json::parse(R"({"properties":{"a":{"pattern":"("}}})")},
      {"checked", Json::parse(R"({"required":["a"]})")},
      {"checked", Json::parse(R"({"required":["b"]})")},
  };
  const auto schemas = compile_tool_schemas("srv", tools);
  ASSERT_EQ(schemas.size(), 1u);
  // A later tool of the same name replaces the earlier one.
  EXPECT_EQ(check_arguments(*schemas.at("checked"), "checked", Json::parse(R"({"a":1})"))->issues.front().path, "b");
  const auto events = capture->with_target("qel::mcp");
  // One event in all: the two tools with nothing to check are left out silently, and only the
  // broken schema warns.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::Warn);
  EXPECT_EQ(events[0].message, "tool inputSchema does not compile; its arguments are not checked");
  EXPECT_EQ(events[0].field_text("mcp_id"), "srv");
  EXPECT_EQ(events[0].field_text("tool"), "broken");
  EXPECT_TRUE(events[0].field_text("error").has_value());
}

struct FakeAdapter {
  std::shared_ptr<const InputValidator> validator;
  std::vector<std::string> asked;
  // The name is taken by value, so the coroutine frame owns it however late the body runs.
  boost::asio::awaitable<std::shared_ptr<const InputValidator>> input_validator(std::string tool) {
    asked.push_back(tool);
    co_return validator;
  }
};

std::expected<void, ToolArgsRejection> run_guard(FakeAdapter& adapter, const Json& args) {
  boost::asio::io_context io;
  std::optional<std::expected<void, ToolArgsRejection>> result;
  // The coroutine may refer to adapter and args because io.run() finishes it before this function
  // returns.
  boost::asio::co_spawn(io, guard_arguments(adapter, "srv", "tool", args),
                        [&](std::exception_ptr failure, std::expected<void, ToolArgsRejection> answer) {
                          // Must come before the answer is read: after a throw the answer is a
                          // default-constructed one, which for expected<void> means success.
                          // Rethrowing carries the failure out of io.run() into the test.
                          if (failure) std::rethrow_exception(failure);
                          result = std::move(answer);
                        });
  io.run();
  return result.value();
}

TEST(GuardArguments, PassesUncheckedToolsSilently) {
  ScopedCapture capture;
  FakeAdapter adapter{.validator = nullptr, .asked = {}};
  EXPECT_TRUE(run_guard(adapter, Json::parse(R"({"anything":1})")).has_value());
  // The adapter is asked exactly once, by the tool's name and not the server's.
  EXPECT_EQ(adapter.asked, std::vector<std::string>{"tool"});
  EXPECT_TRUE(capture->events().empty());
}

TEST(GuardArguments, ReturnsTheRejectionAndLogsItsFields) {
  ScopedCapture capture;
  FakeAdapter adapter{.validator = tool_args_compiled(tool_args_closed), .asked = {}};
  EXPECT_TRUE(run_guard(adapter, Json::parse(R"({"a":1})")).has_value());
  const auto refused = run_guard(adapter, Json::parse(R"({"a":"x","b":1})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().issues.size(), 2u);
  const auto event = capture->find(Level::Warn, "qel::mcp", "tool arguments do not match inputSchema; adapter not called");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->field_text("mcp_id"), "srv");
  EXPECT_EQ(event->field_text("tool"), "tool");
  // The log names the refused fields in issue order and leaves out their values.
  EXPECT_EQ(event->field_text("fields"), "a, b");
}

}  // namespace
