// A grouping worked on several threads gives the runs, in their order, and
// the counters a single thread gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grouping_rows.hpp"

namespace qel_techlog_server::testing {
namespace {

// Every run as text, in run order, then the counters.
std::vector<std::string> described(const ops::GroupingResult& result) {
  std::vector<std::string> out;
  for (const auto& run : result.runs) {
    out.push_back(run.session->session + " " + run.operation->key + " " + std::to_string(run.start) + ".." +
                  std::to_string(run.end) + " " + std::to_string(run.sql_us) + "/" + std::to_string(run.lock_us) +
                  "/" + std::to_string(run.code_us) + " " + (run.user ? *run.user : "-"));
  }
  for (const auto& [infobase, users] : result.users) out.push_back(*infobase + ": " + std::to_string(users.size()));
  out.push_back(std::to_string(result.calls) + " " + std::to_string(result.sessionless_calls) + " " +
                std::to_string(result.open_spans) + " " + std::to_string(result.cut_spans) + " " +
                std::to_string(result.stray_closes) + " " + std::to_string(result.loose_events) + " " +
                std::to_string(result.clamped));
  return out;
}

TEST(GroupingThreads, SessionsEndingTogetherKeepTheirOrder) {
  Rows rows;
  // Seven sessions on connections of their own; each has a call that ends
  // with the others', its context row and query, a loose lock wait, and an
  // open hold.
  for (int s = 7; s > 0; --s) {
    const auto id = std::to_string(s);
    const Props own = {{"t:clientID", "c" + id}, {"SessionID", id}, {"Usr", "u" + id}};
    auto with = [&](Props more) {
      more.insert(own.begin(), own.end());
      return more;
    };
    rows.add(OperationEventKind::Context, "10:00:01", 0, with({{"Context", "Документ.Заказ" + id + ".МодульОбъекта : 1 : Записать();"}}))
        .add(OperationEventKind::SDBL, "10:00:04", 1'000'000, with({{"Sdbl", "SELECT FROM Reference" + id + " T1"}}), 2)
        .call("10:00:05", 4'000'000, with({{"IName", "IContext"}, {"MName", "call"}}))
        .add(OperationEventKind::TLOCK, "10:30:00", 5, own, 2)
        .db_call("10:40:00", 1, "beginTransaction", own);
  }
  const auto one = described(rows.group());
  ASSERT_EQ(one.size(), 7U + 2U);
  for (const unsigned threads : {2U, 3U, 8U}) {
    EXPECT_EQ(described(ops::build_operations(rows.rows(), {at_us("10:00:00"), at_us("11:00:00")}, nullptr, threads)),
              one)
        << threads << " threads";
  }
}

}  // namespace
}  // namespace qel_techlog_server::testing
