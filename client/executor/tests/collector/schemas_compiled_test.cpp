/*
 * Checks the table that turns tool input schemas into argument validators. The tool list comes
 * from a callback that is run on the first lookup; its result is then kept for later lookups and
 * shared between threads, unless the callback threw, in which case the next lookup runs it again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "qel_executor/collector/schemas/compiled_input_schemas.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::schemas {
namespace {

using qel_exec_core::mcp_host::ToolDescriptor;

// Of the four tools only "digest" has rules to check: "plain" names just the object type, "empty"
// has no content, and "broken" gives a number where a type name belongs.
std::vector<ToolDescriptor> tools() {
  return {
      {.name = "digest",
       .input_schema = {{"type", "object"},
                        {"properties", {{"infobase", {{"type", "string"}}}}},
                        {"additionalProperties", false}}},
      {.name = "plain", .input_schema = {{"type", "object"}}},
      {.name = "empty", .input_schema = nlohmann::json::object()},
      {.name = "broken", .input_schema = {{"type", 5}}},
  };
}

TEST(CompiledInputSchemas, OnlyToolsWithARealSchemaAreChecked) {
  qel_observability::testing::ScopedCapture logs;
  const CompiledInputSchemas table("qel-reports", tools);
  const auto digest = table.input_schema("digest");
  ASSERT_NE(digest, nullptr);
  // A false result means no objection. The "_meta" argument passes although the schema forbids
  // additional properties, while "extra" in the next check is refused.
  EXPECT_FALSE(qel_exec_core::tool_args::check_arguments(*digest, "digest", {{"infobase", "all"}, {"_meta", {{"x", 1}}}}));
  EXPECT_TRUE(qel_exec_core::tool_args::check_arguments(*digest, "digest", {{"extra", 1}}));
  for (const auto* name : {"plain", "empty", "broken", "missing"}) EXPECT_EQ(table.input_schema(name), nullptr) << name;
  EXPECT_TRUE(logs->contains(qel_observability::Level::Warn, "qel::mcp", "tool inputSchema does not compile; its arguments are not checked"));
  // The same pointer comes back, so the validator was kept and not compiled anew.
  EXPECT_EQ(table.input_schema("digest"), digest);
}

TEST(CompiledInputSchemas, ConcurrentFirstCallsCompileOnce) {
  // Atomic because the callback may run on either thread.
  std::atomic<int> built = 0;
  const CompiledInputSchemas table("qel-reports", [&] {
    built += 1;
    return tools();
  });
  // Each thread fills its own slot, and the slots are read only after both joins, so they need no
  // lock.
  std::shared_ptr<const qel_exec_core::tool_args::InputValidator> seen[2];
  std::thread first([&] { seen[0] = table.input_schema("digest"); });
  std::thread second([&] { seen[1] = table.input_schema("digest"); });
  first.join();
  second.join();
  EXPECT_EQ(built, 1);
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
}

TEST(CompiledInputSchemas, UnfinishedFillIsTriedAgain) {
  int attempts = 0;
  const CompiledInputSchemas table("qel-metrics", [&] {
    if (++attempts == 1) throw std::runtime_error("tool list unreadable");
    return tools();
  });
  // The exception reaches the caller of the lookup and must not leave an empty table behind, or
  // the next line would get a null validator.
  EXPECT_THROW(table.input_schema("digest"), std::runtime_error);
  EXPECT_NE(table.input_schema("digest"), nullptr);
  EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace qel_executor::collector::schemas
