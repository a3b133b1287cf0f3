// The tool table against the embedded schema documents.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded.hpp"
#include "tool_table.hpp"

namespace qel_eventlog_server::tool_table {
namespace {

using qel_base::json::Value;

// Sorted in byte order, and one index is used for three sequences: the iteration of the table, the
// loaded list and the embedded files. A new tool has to be put at its sorted place, for example
// `search_by_object` before `search_events` because `b` comes before `e`.
const std::vector<std::string> tool_names = {"audit_query",        "search_by_object", "search_events",
                                             "test.read_eventlog", "timeline",         "user_activity"};

// Walks the whole JSON tree, not only the places where a schema may stand, so a mask under any
// keyword is counted. The value of a mask is not entered, so an object mask adds exactly one.
std::size_t count_masks(const Value& schema) {
  std::size_t count = 0;
  if (schema.is_object()) {
    count += schema.contains("x-qel-mask") ? 1 : 0;
    for (const auto& [key, child] : schema.items()) count += key == "x-qel-mask" ? 0 : count_masks(child);
  } else if (schema.is_array()) {
    for (const auto& child : schema) count += count_masks(child);
  }
  return count;
}

// Every property and items schema below `schema` (the root excluded) is visited.
void for_each_subschema(const Value& schema, const std::string& where,
                        const std::function<void(const Value&, const std::string&)>& visit) {
  // Only `properties` and `items` are followed; schemas under other keywords are not visited.
  // `where` grows on the way down, so a property `comment` in the items of `events` is reported as
  // `...outputSchema/events[]/comment`.
  if (schema.contains("properties")) {
    for (const auto& [name, child] : schema["properties"].items()) {
      visit(child, where + "/" + name);
      for_each_subschema(child, where + "/" + name, visit);
    }
  }
  if (schema.contains("items")) {
    visit(schema["items"], where + "[]");
    for_each_subschema(schema["items"], where + "[]", visit);
  }
}

// A mask is either a non-empty string or an object of exactly two members, category `none` and a
// textual reason. The null that the caller passes for an absent mask fits neither form and is
// refused.
bool is_valid_mask(const Value& mask) {
  if (mask.is_string()) return !mask.get_ref<const std::string&>().empty();
  return mask.is_object() && mask.size() == 2 && mask.value("category", "") == "none" &&
         mask.contains("reason") && mask["reason"].is_string();
}

TEST(ToolTable, LoadsTheSixDocumentsInFileOrder) {
  const ToolTable table = build_tool_table();
  std::vector<std::string> registered;
  for (const auto& [name, handler] : table) registered.push_back(name);
  EXPECT_EQ(registered, tool_names);

  auto list = load_tool_list(table, embedded_files());
  // The assertions, unlike the expectations, end the test here: the list is dereferenced next, and
  // its size must equal that of `tool_names` before both are indexed with the same `i`.
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), tool_names.size());
  std::size_t masks = 0;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Value& document = (*list)[i];
    const std::string& name = tool_names[i];
    EXPECT_EQ(document["name"], name);
    EXPECT_EQ(embedded_files()[i].first, name + ".schema.json");
    EXPECT_EQ(document["$schema"], "https://json-schema.org/draft/2020-12/schema");
    EXPECT_TRUE(document["$id"].get<std::string>().starts_with("https://")) << name;
    EXPECT_TRUE(document["$id"].get<std::string>().ends_with("/mcp/1c-eventlog/tools/" + name + ".schema.json"));
    EXPECT_EQ(document["x-qel-expected-duration"], "short");
    EXPECT_EQ(document["x-qel-destructive"], Value({{"destructive", false}}));
    for (const char* member : {"title", "description"}) EXPECT_TRUE(document[member].is_string()) << name;

    // Masks belong to the output alone: the input may hold none at any depth, and the output root
    // none either, while the schemas visited below that root must have one.
    EXPECT_EQ(count_masks(document["inputSchema"]), 0u) << name;
    EXPECT_FALSE(document["outputSchema"].contains("x-qel-mask")) << name;
    for (const char* part : {"inputSchema", "outputSchema"}) {
      const Value& root = document[part];
      EXPECT_EQ(root["type"], "object");
      EXPECT_EQ(root["additionalProperties"], false) << name << " " << part;
      for_each_subschema(root, name + "." + part, [&](const Value& sub, const std::string& where) {
        if (sub.contains("type") && sub["type"] == "object") {
          // The default `true` stands for an absent member, so an object schema that leaves
          // `additionalProperties` out fails just like one that allows them. The root is checked
          // above because the walk excludes it.
          EXPECT_EQ(sub.value("additionalProperties", true), false) << where;
        }
        if (std::string(part) == "outputSchema") {
          EXPECT_TRUE(is_valid_mask(sub.value("x-qel-mask", Value()))) << where;
        }
      });
    }
    // Summed over the six tools, so a field added to an output schema, which needs a mask of its
    // own, changes the total expected below.
    masks += count_masks(document["outputSchema"]);
  }
  // 199, and the list of damaged files with its items in the five walking tools.
  EXPECT_EQ(masks, 209u);
}

TEST(ToolTable, DocumentTextKeepsTheHeadOrder) {
  for (const auto& [file, text] : embedded_files()) {
    std::vector<std::size_t> at;
    for (const char* member : {"\"$schema\"", "\"$id\"", "\"name\"", "\"title\"", "\"description\"",
                               "\"x-qel-expected-duration\"", "\"x-qel-destructive\"", "\"inputSchema\"",
                               "\"outputSchema\""}) {
      // The raw text is searched because the order of members is the subject here. `find` gives
      // the first occurrence, so a nested `"name"` further down does not disturb the result.
      at.push_back(text.find(member));
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << file;
    // An absent member gives `npos`, the largest position. In the middle it would break the
    // sorting, but as the last entry it would still look sorted, hence the separate count.
    EXPECT_EQ(std::ranges::count(at, std::string_view::npos), 0) << file;
  }
}

TEST(ToolTable, MismatchesStopTheLoading) {
  const ToolHandler handler = [](const std::optional<std::string>&, const Value&) { return ToolResult(Value()); };
  const ToolTable table = {{"a", handler}, {"b", handler}};
  struct Case {
    SchemaFiles files;
    std::string message_start;
  };
  // The table holds `a` and `b`, so the cases also fix which error wins. With documents `a` and
  // `c`, the unknown `c` is reported although `b` has no schema; a broken `b` document is reported
  // as bad JSON, not as a handler without a schema. A repeated member name also counts as invalid
  // JSON.
  const std::vector<Case> cases = {
      {{{"a.schema.json", "{"}}, "tool schema a.schema.json is not valid JSON: "},
      {{{"a.schema.json", R"({"name":"a","name":"a"})"}}, "tool schema a.schema.json is not valid JSON: "},
      {{{"a.schema.json", "[]"}}, "tool schema a.schema.json missing required field name (string)"},
      {{{"a.schema.json", "{}"}}, "tool schema a.schema.json missing required field name (string)"},
      {{{"a.schema.json", R"({"name":1})"}}, "tool schema a.schema.json missing required field name (string)"},
      {{{"a.schema.json", R"({"name":"a"})"}, {"c.schema.json", R"({"name":"c"})"}},
       "tool schema declares name='c' but no handler is registered"},
      {{{"a.schema.json", R"({"name":"a"})"}}, "handler 'b' is registered but has no tool schema"},
      {{{"a.schema.json", R"({"name":"a"})"}, {"b.schema.json", "{"}}, "tool schema b.schema.json is not valid JSON: "},
  };
  for (const auto& c : cases) {
    auto list = load_tool_list(table, c.files);
    ASSERT_FALSE(list) << c.message_start;
    EXPECT_TRUE(list.error().starts_with(c.message_start)) << list.error();
  }
  // Two documents with the same tool name are not a mismatch: both stay in the list, which gives
  // three entries for two handlers.
  auto twice = load_tool_list(table, {{"a", R"({"name":"a"})"}, {"a2", R"({"name":"a"})"}, {"b", R"({"name":"b"})"}});
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->size(), 3u);
}

}  // namespace
}  // namespace qel_eventlog_server::tool_table
