/*
 * Pins down two sort orders, one for threshold crossings and one for database groups, which decide
 * the order of items for the code that uses them.
 */
#include <gtest/gtest.h>

#include "qel_exec_history/collector/db_groups.hpp"
#include "qel_exec_history/eventlog_history/crossing.hpp"

namespace qel_exec_history {
namespace {

TEST(Orders, CrossingsByHourErrorsFirstStable) {
  std::vector<eventlog_history::ThresholdCrossing> c{
      {7200, "warn", "a"}, {3600, "warn", "b"}, {3600, "ERROR", "c"}, {3600, "warn", "d"}, {3600, "odd", "e"}};
  eventlog_history::sort_crossings(c);
  std::string order;
  for (const auto& x : c) order += x.series;
  // Hour 3600 comes before 7200; within it the error leads whatever its letter case, and b, d, e
  // keep their input order.
  EXPECT_EQ(order, "cbdea");
}

TEST(Orders, DbGroupsByNameBytes) {
  std::vector<collector::db::DbBaseGroup> g{{"база", 1, 0}, {"a", 2, 0}, {"Z", 3, 0}, {"ab", 4, 0}};
  collector::db::sort_groups(g);
  // Bytes are compared, so "Z" precedes "a", a prefix precedes the longer name, and Cyrillic comes
  // last.
  EXPECT_EQ(g[0].name, "Z");
  EXPECT_EQ(g[1].name, "a");
  EXPECT_EQ(g[2].name, "ab");
  EXPECT_EQ(g[3].name, "база");
}

}  // namespace
}  // namespace qel_exec_history
