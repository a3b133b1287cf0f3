/*
 * Exercises the schema validator on small inline schemas, in two stages: compiling a schema, which
 * may be refused, and checking instances against the result. is_valid gives a yes or no, validate
 * returns the errors with their places. The helpers compile a schema and fail the test with its
 * text if that does not work, so the tests themselves deal with verdicts, error details, malformed
 * schemas and the loader for remote documents.
 */
#include "qel_exec_core/json_schema.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel_base/json.hpp"

namespace {

using namespace qel_exec_core::json_schema;

// The expectation comes before value() so that a refused schema is logged with its text and the
// reason.
Validator compiled(std::string_view schema, const CompileOptions& options = {}) {
  auto validator = Validator::compile(Json::parse(schema), options);
  EXPECT_TRUE(validator.has_value()) << schema << ": " << (validator ? "" : validator.error().message);
  return std::move(validator).value();
}

// The instance is read strictly so that 1.0 stays a fraction and big
// integers stay exact.
bool valid(std::string_view schema, std::string_view instance) {
  return compiled(schema).is_valid(qel_base::json::parse(instance).value());
}

// Both texts are JSON source, not values, so that "1.0" and "1" remain distinct until they are
// parsed.
struct NumberCase {
  std::string schema, instance;
  bool valid;
};

class Numbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Numbers, CompareByValue) {
  const auto& c = GetParam();
  EXPECT_EQ(valid(c.schema, c.instance), c.valid) << c.schema << " " << c.instance;
}

// The large numbers sit where a double loses precision: 9007199254740993 is 2^53 + 1 and would
// round to 9007199254740992, making the const case pass and the exclusiveMaximum case fail.
// 18446744073709551615 is the largest unsigned 64-bit value. Elsewhere 1 and 1.0 count as equal,
// even as duplicates inside an array, but false is not 0. Length is counted in characters: "жж"
// has two, though four bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, Numbers,
    ::testing::Values(NumberCase{R"({"type":"integer"})", "1.0", true}, NumberCase{R"({"type":"integer"})", "1.5", false},
                    NumberCase{R"({"const":1})", "1.0", true}, NumberCase{R"({"enum":[[1]]})", "[1.0]", true},
                    NumberCase{R"({"const":false})", "0", false},
                    NumberCase{R"({"const":9007199254740993})", "9007199254740992", false},
                    NumberCase{R"({"maximum":18446744073709551614})", "18446744073709551615", false},
                    NumberCase{R"({"minimum":-9223372036854775808})", "-9223372036854775808", true},
                    NumberCase{R"({"exclusiveMaximum":9007199254740993})", "9007199254740992.0", true},
                    NumberCase{R"({"multipleOf":3})", "9223372036854775806", true},
                    NumberCase{R"({"multipleOf":3})", "9223372036854775807", false},
                    NumberCase{R"({"uniqueItems":true})", "[1, 1.0]", false},
                    NumberCase{R"({"maxLength":2})", R"("жж")", true},
                    NumberCase{R"({"maxLength":1})", R"("жж")", false}));

// The 3 at index 1 of the list breaks the type rule reached through $ref; the missing "x" is
// reported after it.
TEST(Validate, ReportsLocationKeywordAndTypes) {
  const auto validator = compiled(R"({"$defs":{"n":{"type":["string","null"]}},
      "properties":{"list":{"items":{"$ref":"#/$defs/n"}}},"required":["x"]})");
  const auto errors = validator.validate(Json::parse(R"({"list":["a",3]})"));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].keyword, "type");
  EXPECT_EQ(errors[0].instance_pointer(), "/list/1");
  // The same place as the pointer, but in typed segments: a member name is text and an array index
  // a number.
  EXPECT_EQ(errors[0].instance_path, (std::vector<PathSegment>{std::string("list"), std::size_t{1}}));
  // Names the place where the keyword is written, under $defs, not the way there through the
  // reference.
  EXPECT_EQ(errors[0].schema_location, "#/$defs/n/type");
  EXPECT_EQ(errors[0].allowed_types, (std::vector<std::string>{"string", "null"}));
  EXPECT_EQ(errors[1].keyword, "required");
  EXPECT_EQ(errors[1].properties, std::vector<std::string>{"x"});
  EXPECT_EQ(errors[1].instance_pointer(), "");
}

// With an absolute $id the schema location starts with that URI instead of a bare "#". Member
// names are given raw: "b~/" is not escaped as it would be in a JSON pointer.
TEST(Validate, ListsEveryUnexpectedMemberInOneError) {
  const auto errors =
      compiled(R"({"$id":"https://example.com/s","properties":{"a":{}},"additionalProperties":false})")
          .validate(Json::parse(R"({"a":1,"b~/":2,"c":3})"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].keyword, "additionalProperties");
  EXPECT_EQ(errors[0].schema_location, "https://example.com/s#/additionalProperties");
  EXPECT_EQ(errors[0].properties, (std::vector<std::string>{"b~/", "c"}));
}

// The 40 letters can be split among the nested repeats in 2^39 ways, and the final "!" defeats
// them all. Both calls must come back with an ordinary pattern error instead of throwing or
// running on.
TEST(Validate, PatternThatExhaustsTheEngineFails) {
  const auto validator = compiled(R"({"pattern":"^(a+)+$"})");
  const auto subject = Json(std::string(40, 'a') + "!");
  EXPECT_FALSE(validator.is_valid(subject));
  EXPECT_EQ(validator.validate(subject).at(0).keyword, "pattern");
}

// The schema refers to itself for the same instance, so following it never reaches a smaller
// value. The verdict is invalid, and compiling still succeeds.
TEST(Validate, ReferenceCycleWithoutProgressFailsInsteadOfLooping) {
  EXPECT_FALSE(compiled(R"({"$ref":"#"})").is_valid(Json(1)));
}

TEST(Validate, FormatIsOnlyAnAnnotation) { EXPECT_TRUE(valid(R"({"format":"email"})", R"("not an address")")); }

// All of these are well-formed JSON, so the refusal comes from compile and not from the parser.
// They cover wrong kinds of value, values out of range, an unclosed group in a pattern and a
// reference that is no URI.
TEST(Compile, RefusesMalformedSchemas) {
  for (const auto* schema : {R"(1)", R"({"type":"thing"})", R"({"minLength":-1})", R"({"pattern":"("})",
                             R"({"required":"a"})", R"({"allOf":[]})", R"({"properties":{"a":3}})",
                             R"({"multipleOf":0})", R"({"$ref":"http://[bad"})"}) {
    EXPECT_FALSE(Validator::compile(Json::parse(schema)).has_value()) << schema;
  }
}

TEST(Compile, RemoteDocumentsComeOnlyFromTheLoader) {
  const auto schema = R"({"$ref":"http://localhost:1234/int.json"})";
  // Without a loader the schema still compiles; the unresolved reference shows up as a failed
  // validation.
  EXPECT_FALSE(compiled(schema).is_valid(Json(1)));
  std::vector<std::string> asked;
  const CompileOptions options{.loader = [&](std::string_view uri) -> std::optional<Json> {
    asked.emplace_back(uri);
    return Json{{"type", "integer"}};
  }};
  const auto validator = compiled(schema, options);
  // Checked before the first validation: the document is fetched while compiling, and asked for
  // once.
  EXPECT_EQ(asked, std::vector<std::string>{"http://localhost:1234/int.json"});
  EXPECT_TRUE(validator.is_valid(Json(1)));
  EXPECT_FALSE(validator.is_valid(Json("1")));
}

}  // namespace
