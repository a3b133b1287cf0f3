/*
 * Builds tool call requests by hand and checks how many characters of clear text
 * clear_chars::count finds in their arguments and meta. Names the schema declares, its enum
 * values, and dates, times and UUIDs standing where the schema pins them are free, and so are the
 * byte ranges listed as restored spans; other text counts in code points. The table runs against
 * one shared schema with a bound too high to matter, and the last test covers a missing schema and
 * an early stop at the bound.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_desktop/bridge/clear_chars.hpp"

namespace qel_desktop::bridge {
namespace {

using qel_exec_core::anonymizer::contour_reverse::RestoredSpans;

ToolCallRequest request_of(Json args, RestoredSpans spans = {}, std::optional<Json> meta = std::nullopt) {
  ToolCallRequest request;
  request.args = std::move(args);
  request.restored_spans = std::move(spans);
  request.meta = std::move(meta);
  return request;
}

// A schema of the places a count follows: a moment at the top, in an
// array's items, behind a nullable branch, and a UUID in a tuple's first
// place; an enum; a member of no declared place.
const Json& schema() {
  static const Json schema = {
      {"type", "object"},
      {"properties",
       {{"from", {{"type", "string"}, {"format", "date-time"}}},
        {"days", {{"type", "array"}, {"items", {{"type", "string"}, {"format", "date"}}}}},
        {"to", {{"anyOf", Json::array({{{"type", "string"}, {"format", "date-time"}}, {{"type", "null"}}})}}},
        {"pair", {{"type", "array"}, {"prefixItems", Json::array({{{"format", "uuid"}}, {{"type", "string"}}})}}},
        {"kind", {{"enum", Json::array({"exception_hunt", "custom"})}}},
        {"text", {{"type", "string"}}},
        {"extra", {{"type", "object"}, {"additionalProperties", {{"format", "time"}}}}}}}};
  return schema;
}

TEST(ClearChars, CountsCodePointsOfWhatTheServiceWroteOutsideWhatTheSchemaPins) {
  struct Case {
    std::string what;
    ToolCallRequest request;
    std::size_t chars;
  };
  // An undeclared "limit" with 1000 gives 5 + 4 = 9, and "guess" with "2026-13-1x" gives 5 + 10 =
  // 15, because a pinned place frees a text only if it has the pinned shape. Span offsets are
  // bytes: "Смирнова Мария" takes 16 + 1 + 10 = 27 bytes, so the span {0, 27} leaves ", ok", which
  // is 4.
  const std::vector<Case> cases = {
      {"code points, not bytes", request_of(Json{{"text", "Смирнова"}}), 8},
      {"declared names and enum values", request_of(Json{{"kind", "custom"}, {"text", ""}}), 0},
      {"an undeclared name and a number", request_of(Json{{"limit", 1000}}), 9},
      {"moments where pinned", request_of(Json{{"from", "2026-12-29T23:00:00.123+03:00"}, {"to", "2026-12-30 01:02:03"},
                                              {"days", Json::array({"2026-12-29", "2026-12-30"})},
                                              {"extra", {{"at", "10:00:00Z"}}}}),
       2},  // "at"
      {"a moment where nothing pins it", request_of(Json{{"text", "2026-12-29"}}), 10},
      {"a text in a moment's place", request_of(Json{{"from", "guess"}, {"days", Json::array({"2026-13-1x"})}}), 15},
      {"too many fraction digits", request_of(Json{{"from", "2026-12-29T23:00:00.1234567890Z"}}), 31},
      {"a UUID only in its place",
       request_of(Json{{"pair", Json::array({"0b5a6c3e-1f2d-4e5f-8a9b-0c1d2e3f4a5b", "0b5a6c3e-1f2d-4e5f-8a9b-0c1d2e3f4a5b"})}}),
       36},
      {"a restored value beside clear text",
       request_of(Json{{"text", "Смирнова Мария, ok"}}, RestoredSpans{{"/text", {{0, 27, "user_1a2b3c4d"}}}}), 4},
      {"restored values only",
       request_of(Json{{"text", Json::array({"Мария", "Олег"})}},
                  RestoredSpans{{"/text/0", {{0, 10, "user_1a2b3c4d"}}}, {"/text/1", {{0, 8, "user_2a2b3c4d"}}}}),
       0},
      {"a span of a member stripped since", request_of(Json{{"text", "abc"}}, RestoredSpans{{"/gone", {{0, 3, "x"}}}}), 3},
      {"deep nesting", request_of(Json{{"a", {{"a", {{"a", {{"a", "b"}}}}}}}}), 5},
      {"meta, names and all", request_of(Json::object(), {}, Json{{"kind", "custom"}, {"guess", "Олег"}}), 9},
  };
  // The bound of 1 << 20 is far above the largest expected count, 36, so no case stops early and
  // the totals are exact.
  for (const Case& c : cases) EXPECT_EQ(clear_chars::count(c.request, schema(), 1 << 20), c.chars) << c.what;
}

TEST(ClearChars, WithNoSchemaEveryNameCountsAndCountingStopsPastTheBound) {
  // With a null schema neither the name nor the enum value is free: 4 + 6 = 10.
  EXPECT_EQ(clear_chars::count(request_of(Json{{"kind", "custom"}}), Json(), 100), 10u);
  Json many = Json::array();
  for (int i = 0; i < 100'000; ++i) many.push_back("guess");
  // The full array holds 500,000 characters. Past the bound the result only says "too many" and is
  // no total: 205 texts of 5 already make 1025, and the upper check allows a small overshoot.
  const std::size_t counted = clear_chars::count(request_of(Json{{"text", many}}), schema(), 1024);
  EXPECT_GT(counted, 1024u);
  EXPECT_LT(counted, 1100u);
}

}  // namespace
}  // namespace qel_desktop::bridge
