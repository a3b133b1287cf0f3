/*
 * Checks how output schemas are collected from a tools/list answer into a cache keyed by tool
 * name. schema_cache::load takes the whole JSON answer and can fail, while schema_cache::store
 * takes parsed descriptors and returns the cache directly. Tools left out are reported as
 * warnings, which the tests read through a ScopedCapture opened before the call.
 */
#include <gtest/gtest.h>

#include <qel_observability/testing/capture.hpp>

#include "qel_exec_core/anonymizer/schema_cache.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using nlohmann::json;
using qel_observability::Level;

constexpr std::string_view kAnonymizerSchemaCacheTarget = "qel::anonymizer";
constexpr std::string_view kNoName = "tools/list entry missing 'name' field — skipping";
constexpr std::string_view kNoSchema = "MCP tool has no outputSchema — server-side calls to it will be refused";

// The two schemas differ so that the duplicate test can tell which entry was kept.
const json kSchemaA = {{"type", "object"}, {"properties", {{"a", {{"x-qel-mask", "pii.hostname"}}}}}};
const json kSchemaB = {{"type", "object"}};

// Only the first entry is cached. An empty object, the boolean true and an absent schema are all
// treated as no schema, although true is itself a valid JSON Schema.
TEST(OutputSchemaCache, KeepsOnlyToolsWithANonEmptyObjectSchema) {
  qel_observability::testing::ScopedCapture capture;
  const json answer = {{"tools",
                        {{{"name", "a"}, {"outputSchema", kSchemaA}},
                         {{"name", "empty"}, {"outputSchema", json::object()}},
                         {{"name", "boolean"}, {"outputSchema", true}},
                         {{"name", "missing"}},
                         {{"name", 5}, {"outputSchema", kSchemaA}},
                         "not an object"}}};
  const auto cache = schema_cache::load(answer, "techlog");
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(*cache, (OutputSchemaCache{{"a", kSchemaA}}));

  const auto events = capture->with_target(kAnonymizerSchemaCacheTarget);
  // Five of the six entries are skipped with one warning each, in list order: three without a
  // usable schema, then two without a usable name. The indexing below relies on this count.
  ASSERT_EQ(events.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].level, Level::Warn);
    EXPECT_EQ(events[i].message, kNoSchema);
    EXPECT_EQ(events[i].field_text("mcp_id"), "techlog");
  }
  EXPECT_EQ(events[0].field_text("tool"), "empty");
  EXPECT_EQ(events[3].message, kNoName);
  // An entry that is not an object gets the same message as one whose name is not a string.
  EXPECT_EQ(events[4].message, kNoName);
  EXPECT_EQ(events[4].field_text("mcp_id"), "techlog");
}

// For "t" the second schema replaces the first. For "u" the second entry has none, so it is
// skipped and does not erase the schema already stored.
TEST(OutputSchemaCache, ALaterDuplicateWinsOnlyWithASchema) {
  const json answer = {{"tools",
                        {{{"name", "t"}, {"outputSchema", kSchemaA}},
                         {{"name", "u"}, {"outputSchema", kSchemaA}},
                         {{"name", "t"}, {"outputSchema", kSchemaB}},
                         {{"name", "u"}}}}};
  const auto cache = schema_cache::load(answer, "x");
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(*cache, (OutputSchemaCache{{"t", kSchemaB}, {"u", kSchemaA}}));
}

TEST(OutputSchemaCache, AnAnswerWithoutToolsFailsTheLoaderAndEmptiesTheBuilder) {
  // The answer has no "tools", has it as an object, or is not an object itself. All three give the
  // same Schema error, which names the server, whereas a bad single entry only causes a warning.
  for (const json& answer : {json::object(), json{{"tools", json::object()}}, json::array()}) {
    const auto cache = schema_cache::load(answer, "eventlog");
    ASSERT_FALSE(cache.has_value());
    EXPECT_EQ(cache.error().kind(), AnonymizerError::Kind::Schema);
    EXPECT_EQ(cache.error().text(), "tools/list response for mcp 'eventlog' has no 'tools' array");
  }
}

TEST(OutputSchemaCache, TheBuilderReadsTheRawEntriesInOrder) {
  qel_observability::testing::ScopedCapture capture;
  std::vector<qel_exec_core::mcp_host::ToolDescriptor> tools(2);
  tools[0].name = "a";
  // The output schema is present only in the raw JSON, so the builder has to read it from there.
  // The input schema beside it must not reach the cache.
  tools[0].raw = {{"name", "a"}, {"outputSchema", kSchemaA}, {"inputSchema", {{"type", "object"}}}};
  tools[1].name = "b";
  tools[1].raw = {{"name", "b"}};
  EXPECT_EQ(schema_cache::store(tools, "techlog"), (OutputSchemaCache{{"a", kSchemaA}}));
  EXPECT_TRUE(capture->contains(Level::Warn, kAnonymizerSchemaCacheTarget, kNoSchema));
  // No descriptors give an empty cache, not an error.
  EXPECT_TRUE(schema_cache::store({}, "techlog").empty());
}

}  // namespace
