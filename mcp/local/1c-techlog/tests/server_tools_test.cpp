// Loading the tool documents against the handler table.
#include <gtest/gtest.h>

#include "embedded.hpp"
#include "tool_table.hpp"

namespace qel_techlog_server {
namespace {

using tool_table::EmbeddedFiles;

// Both counts are pinned, so adding a tool means changing them together with its handler and its
// document.
TEST(ToolDocuments, TheBuiltInDocumentsMatchTheHandlers) {
  const auto table = tool_table::build_tool_table();
  EXPECT_EQ(table.size(), 8U);
  auto documents = tool_table::load_descriptors(table, embedded_files());
  ASSERT_TRUE(documents) << documents.error();
  EXPECT_EQ(documents->size(), 8U);
}

TEST(ToolDocuments, MismatchesNameTheirCause) {
  // Null handlers are enough, because the loader is tested here on names alone.
  tool_table::ToolTable table;
  table["a"] = nullptr;
  table["b"] = nullptr;
  struct Case {
    EmbeddedFiles files;
    std::string error;
  };
  // An array fails like an object without a string name. In the case with "a" and "c", handler "b"
  // also lacks a document, yet the undeclared "c" is what gets reported.
  const std::vector<Case> cases = {
      {{{"a.schema.json", "{\"name\":"}}, "tool schema a.schema.json is not valid JSON: "},
      {{{"a.schema.json", "{\"title\":\"x\"}"}}, "tool schema a.schema.json missing required field name (string)"},
      {{{"a.schema.json", "[]"}}, "tool schema a.schema.json missing required field name (string)"},
      {{{"a.schema.json", "{\"name\":\"a\"}"}, {"c.schema.json", "{\"name\":\"c\"}"}},
       "tool schema declares name='c' but no handler is registered"},
      {{{"a.schema.json", "{\"name\":\"a\"}"}}, "handler 'b' is registered but has no tool schema"},
  };
  for (const auto& c : cases) {
    auto loaded = tool_table::load_descriptors(table, c.files);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with(c.error)) << loaded.error();
  }
  // Two documents may declare the same name: every name has a handler and both handlers are
  // covered, so all three documents are returned.
  auto twice = tool_table::load_descriptors(
      table, {{"a.schema.json", "{\"name\":\"a\"}"}, {"b.schema.json", "{\"name\":\"b\"}"}, {"c.schema.json", "{\"name\":\"a\"}"}});
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->size(), 3U);
}

}  // namespace
}  // namespace qel_techlog_server
