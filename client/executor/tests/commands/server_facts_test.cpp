// The server facts snapshot and the SQL Server settings it is derived from.
#include <gtest/gtest.h>

#include "qel_executor/commands/server_facts.hpp"

namespace qel_executor::commands::server_facts {
namespace {

using qel_base::json::Value;

// 64 shifted left by 30 is 68719476736 bytes. The volumes are given as D: then C: but written in
// key order, and unset settings are written as null, so equal facts always give the same text.
// Reading that text back must restore an equal record.
TEST(ServerFactsRecord, WrittenInOrderAndReadBack) {
  const ServerFacts facts{"Xeon", 16, 64ull << 30, {{"D:", 2000}, {"C:", 1000}}, "8.3.24.1467",
                          DbmsSettings{.maxdop = 1, .version = "16.0"}};
  const std::string text = to_text(facts);
  EXPECT_EQ(text, R"({"cpu":"Xeon","cores":16,"memory_bytes":68719476736,"volumes":{"C:":1000,"D:":2000},)"
                  R"("platform":"8.3.24.1467","dbms":{"max_server_memory_mb":null,"maxdop":1,"cost_threshold":null,)"
                  R"("optimize_for_ad_hoc":null,"tempdb_data_files":null,"version":"16.0","edition":null}})");
  EXPECT_EQ(from_text(text), facts);
}

// A null `dbms` means no settings at all, while an empty object means a present record with every
// setting unset. Unknown members are ignored. A negative or fractional-form number, a repeated
// key, a bare null and cut-off JSON are each refused.
TEST(ServerFactsRecord, DefaultsAndRefusals) {
  EXPECT_EQ(from_text("{}"), ServerFacts{});
  EXPECT_EQ(from_text(R"({"dbms":null})")->dbms, std::nullopt);
  EXPECT_EQ(from_text(R"({"dbms":{},"extra":[1]})")->dbms, DbmsSettings{});
  for (const std::string_view bad : {"null", R"({"cores":-1})", R"({"cores":2.0})", R"({"cores":1,"cores":2})", "{"}) {
    EXPECT_FALSE(from_text(bad).has_value()) << bad;
  }
}

// Rows may be objects or positional arrays: the array row gives the cost threshold of 50. "Max
// Degree Of Parallelism" differs from the option name only in case and still yields no `maxdop`,
// and a null value stays unset.
TEST(ServerSettingsRecord, DerivesByExactOptionNames) {
  const auto answer = read_server_settings(Value{
      {"settings", Value::array({Value{{"name", "max server memory (MB)"}, {"value_in_use", 8192}},
                                 Value{{"name", "Max Degree Of Parallelism"}, {"value_in_use", 4}},
                                 Value::array({"cost threshold for parallelism", 50}),
                                 Value{{"name", "optimize for ad hoc workloads"}, {"value_in_use", nullptr}}})},
      {"tempdb_data_file_count", 8}, {"cpu_count", 16}, {"physical_memory_kb", 1 << 20}, {"edition", "Standard"}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(derive_dbms_settings(*answer),
            (DbmsSettings{8192, std::nullopt, 50, std::nullopt, 8, std::nullopt, "Standard"}));
  // `cpu_count` is required even though the derived settings have no place for it, and the error
  // names the first field found absent.
  const auto missing = read_server_settings(Value{{"settings", Value::array()}, {"tempdb_data_file_count", 8}, {"physical_memory_kb", 1}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `cpu_count`");
}

}  // namespace
}  // namespace qel_executor::commands::server_facts
