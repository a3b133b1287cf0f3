#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qel_observability/log.hpp"

namespace qel_observability {
namespace {

struct FilterCase {
  std::string directives;
  Level level;
  std::string target;
  bool enabled;
};

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, DecidesByLongestMatchingPath) {
  const auto& c = GetParam();
  auto filter = Filter::parse(c.directives);
  ASSERT_TRUE(filter.has_value()) << filter.error();
  EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled)
      << c.directives << " / " << level_name(c.level) << " / " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Directives, FilterTable,
    ::testing::Values(
        FilterCase{"info", Level::Info, "qel::mcp", true}, FilterCase{"info", Level::Debug, "qel::mcp", false},
        FilterCase{"info", Level::Error, "anything", true}, FilterCase{"info,qel::mcp=debug", Level::Debug, "qel::mcp", true},
        FilterCase{"info,qel::mcp=debug", Level::Debug, "qel::mcp::client", true},
        FilterCase{"info,qel::mcp=debug", Level::Debug, "qel::mcpx", false},
        FilterCase{"info,qel::mcp=debug", Level::Debug, "qel", false},
        FilterCase{"info,qel=warn,qel::mcp=trace", Level::Info, "qel::ipc", false},
        FilterCase{"info,qel=warn,qel::mcp=trace", Level::Trace, "qel::mcp", true},
        FilterCase{"qel::mcp=trace,qel=warn", Level::Trace, "qel::mcp::x", true},
        FilterCase{"qel_exec_proto=debug", Level::Debug, "qel_exec_proto::ipc", true},
        FilterCase{"qel_exec_proto=debug", Level::Error, "qel_executor", false},
        FilterCase{"error,qel=off", Level::Error, "qel::alert", false}, FilterCase{"off", Level::Error, "x", false},
        FilterCase{" WARN , qel::mcp = Debug ", Level::Debug, "qel::mcp", true},
        FilterCase{"info,debug", Level::Debug, "x", true}, FilterCase{"info,,qel=trace,", Level::Trace, "qel", true}));

TEST(FilterParse, RefusesBadText) {
  for (const char* bad : {"", " , ", "verbose", "info,qel=loud", "=info", "qel=", "qel mcp=info", "a=b=c"}) {
    EXPECT_FALSE(Filter::parse(bad).has_value()) << '"' << bad << '"';
  }
}

TEST(FilterParse, MostVerboseLevelCoversEveryDirective) {
  EXPECT_EQ(Filter::parse("warn,qel=debug,x=off")->most_verbose(), Level::Debug);
  EXPECT_EQ(Filter::parse("off,qel=off")->most_verbose(), std::nullopt);
}

}  // namespace
}  // namespace qel_observability
