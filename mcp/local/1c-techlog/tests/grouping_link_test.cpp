// Rows tied to the calls of their connection: the owner of a database or
// lock row, the context row of a call and the wrapper rows of a session.
#include <gtest/gtest.h>

#include <functional>

#include "grouping/operations_link.hpp"
#include "grouping_rows.hpp"

namespace qel_techlog_server::testing {
namespace {

using ops::link::none;

// Every CALL row as a working call of Buh.
std::vector<ops::link::Call> all_calls(const Rows& rows) {
  std::vector<ops::link::Call> calls;
  for (std::uint32_t i = 0; i < rows.rows().size(); ++i) {
    // Stores the row's position. The index in this list is a second numbering, and the links use
    // it for calls, so the two must not be mixed up.
    if (rows.rows()[i].kind == OperationEventKind::CALL) calls.push_back({i, ops::CallClass::Work, "Buh"});
  }
  return calls;
}

// Row position of the owner of row `row`, or none.
std::uint32_t owner_row(const ops::link::Links& links, const std::vector<ops::link::Call>& calls, std::uint32_t row) {
  // The owner is an index into `calls`, so it is translated to a row position. `none` has to be
  // tested first, since it is no valid index.
  const auto owner = links.owner[row];
  return owner == none ? none : calls[owner].row;
}

// Both ends of a call belong to it, and just the end of the row is compared, not its start. The
// row that ends at 10:00:00 began 100 microseconds earlier, before the outer call, and is still
// owned by it. Where two calls cover the moment, the one that ends first owns the row.
TEST(GroupingLink, ARowBelongsToTheCallThatRanWhenItEnded) {
  struct Case {
    std::string_view row_end;
    std::uint32_t owner;  // row position, or none
  };
  // Row 0: outer call 10:00:00–10:00:05; row 1: inner call 10:00:01–10:00:02.
  const std::vector<Case> cases = {
      {"10:00:05", 0},         // at the end of the call
      {"10:00:00", 0},         // at its start
      {"09:59:59.999999", none},
      {"10:00:01.5", 1},       // the inner call ends first
      {"10:00:02", 1},
      {"10:00:03", 0},
      {"10:00:05.000001", none},  // after the last call
  };
  for (const auto kind : {OperationEventKind::SDBL, OperationEventKind::DBMS, OperationEventKind::TLOCK}) {
    for (const auto& c : cases) {
      Rows rows;
      // The outer call is added first though it ends last, so the answer can't come from the order
      // of the rows alone.
      rows.call("10:00:05", 5 * second_us).call("10:00:02", second_us).add(kind, c.row_end, 100);
      const auto calls = all_calls(rows);
      const auto links = ops::link::link_rows(rows.rows(), calls);
      EXPECT_EQ(owner_row(links, calls, 2), c.owner) << c.row_end;
      // A row without an owner must be listed as loose, and an owned row must not be.
      EXPECT_EQ(links.loose.size(), c.owner == none ? 1U : 0U) << c.row_end;
    }
  }
}

// A connection is the process directory together with the client ID. Rows 1 and 2 differ from the
// call in one of these each and stay without an owner, though their time lies inside the call.
TEST(GroupingLink, OwnersAreSoughtInTheRowsOwnConnectionOnly) {
  Rows rows;
  rows.call("10:00:05", 5 * second_us)
      .add(OperationEventKind::SDBL, "10:00:03", 10, {{"process_dir", "rphost_2"}})
      .add(OperationEventKind::SDBL, "10:00:03", 10, {{"t:clientID", "8"}})
      .add(OperationEventKind::SDBL, "10:00:03", 10);
  const auto calls = all_calls(rows);
  const auto links = ops::link::link_rows(rows.rows(), calls);
  EXPECT_EQ(owner_row(links, calls, 1), none);
  EXPECT_EQ(owner_row(links, calls, 2), none);
  EXPECT_EQ(owner_row(links, calls, 3), 0U);
  // Stops the test before the index below could read an empty list. The argument is a call index,
  // while the element is a row position.
  ASSERT_EQ(links.children_of(0).size(), 1U);
  EXPECT_EQ(links.children_of(0)[0], 3U);
}

TEST(GroupingLink, TheOwnerIsWithinSixtyFourCalls) {
  // The search goes through at most 64 calls that end at or after the row. With 63 short calls in
  // between, the long call is the 64th and is found at row 64, after the SDBL row and the 63
  // calls. With 64 in between it is the 65th, and the row stays loose.
  for (const std::uint32_t between : {63U, 64U}) {
    Rows rows;
    rows.add(OperationEventKind::SDBL, "10:00:01", 10);
    // Calls that end after the row but started after it.
    for (std::uint32_t i = 0; i < between; ++i) rows.add_at(OperationEventKind::CALL, at_us("10:00:02") + i, 1);
    rows.call("10:00:30", 30 * second_us);
    const auto calls = all_calls(rows);
    const auto links = ops::link::link_rows(rows.rows(), calls);
    EXPECT_EQ(owner_row(links, calls, 0), between == 63U ? between + 1 : none) << between;
  }
}

TEST(GroupingLink, ChildrenAreKeptInConnectionOrder) {
  Rows rows;
  rows.add(OperationEventKind::TLOCK, "10:00:04", 1)
      .call("10:00:05", 5 * second_us)
      .add(OperationEventKind::SDBL, "10:00:02", 1)
      .add(OperationEventKind::DBMS, "10:00:05", 1)
      .add(OperationEventKind::SDBL, "10:00:02", 1);
  const auto calls = all_calls(rows);
  const auto links = ops::link::link_rows(rows.rows(), calls);
  const auto children = links.children_of(0);
  // Children come by end time, and equal ends keep their input order: rows 2 and 4 both end at
  // 10:00:02, then row 0 at 10:00:04 and row 3 at 10:00:05. The input order alone would start with
  // row 0.
  EXPECT_EQ(std::vector<std::uint32_t>(children.begin(), children.end()), (std::vector<std::uint32_t>{2, 4, 0, 3}));
}

// Going back from the call, deeper context rows, owned rows and a single earlier call of the same
// level may stand in between. A context row one level up, a second earlier call, a call of another
// level or a loose row cuts the link.
TEST(GroupingLink, TheContextRowStandsBeforeTheCallAtItsLevel) {
  struct Case {
    std::string_view name;
    std::function<void(Rows&)> between;  // rows between the context row and the call
    bool found;
  };
  const std::vector<Case> cases = {
      {"directly before", [](Rows&) {}, true},
      {"a deeper context row in between", [](Rows& r) { r.add(OperationEventKind::Context, "10:00:00.2", 0, {}, 2); },
       true},
      {"a context row one level up in between",
       [](Rows& r) { r.add(OperationEventKind::Context, "10:00:00.2", 0, {}, 0); }, false},
      {"the call's own children in between",
       [](Rows& r) { r.add(OperationEventKind::SDBL, "10:00:00.6", 1).add(OperationEventKind::TLOCK, "10:00:00.7", 1); },
       true},
      {"an earlier call of the level with its children",
       [](Rows& r) { r.add(OperationEventKind::SDBL, "10:00:00.2", 1).call("10:00:00.3", 100'000); }, true},
      {"two earlier calls of the level", [](Rows& r) { r.call("10:00:00.2", 10).call("10:00:00.3", 10); }, false},
      {"an earlier call of another level", [](Rows& r) { r.call("10:00:00.3", 10, {}, 2); }, false},
      {"a loose row", [](Rows& r) { r.add(OperationEventKind::SDBL, "10:00:00.3", 1); }, false},
  };
  for (const auto& c : cases) {
    Rows rows;
    rows.add(OperationEventKind::Context, "10:00:00.1", 0, {{"Context", "Форма.Записать : Документ.Заказ"}});
    // These rows must go in after the context row, which keeps position 0, and before the call,
    // which has to be the last one in the list.
    c.between(rows);
    // The call itself: 10:00:00.5 to 10:00:01.
    rows.call("10:00:01", 500'000);
    const auto calls = all_calls(rows);
    const auto links = ops::link::link_rows(rows.rows(), calls);
    // The last entry is the call under test, since some cases put other calls before it.
    EXPECT_EQ(links.context[calls.size() - 1], c.found ? 0U : none) << c.name;
  }
}

// The context row belongs to client 8, so it directly precedes the call in the input but not in
// the call's connection. The search must not run over into the rows of another client.
TEST(GroupingLink, TheFirstRowOfAConnectionHasNoContextRow) {
  Rows rows;
  rows.add(OperationEventKind::Context, "10:00:00", 0, {{"t:clientID", "8"}}).call("10:00:01", 10);
  const auto calls = all_calls(rows);
  EXPECT_EQ(ops::link::link_rows(rows.rows(), calls).context[0], none);
}

// An entry needs an SDBL row, a Func of Transaction or HoldConnection in exactly that case, a
// working process with an infobase and a SessionID that is present. An empty SessionID is present
// and gets a key of its own, while std::nullopt takes the property away.
TEST(GroupingLink, WrapperRowsAreIndexedBySessionInEndOrder) {
  Rows rows;
  rows.add(OperationEventKind::SDBL, "10:00:03", 1, {{"Func", "Transaction"}})
      .add(OperationEventKind::SDBL, "10:00:01", 1, {{"Func", "HoldConnection"}, {"SessionID", "5(2)"}})
      .add(OperationEventKind::SDBL, "10:00:02", 1, {{"Func", "transaction"}})
      .add(OperationEventKind::SDBL, "10:00:02", 1, {{"Func", "Transaction"}, {"SessionID", std::nullopt}})
      .add(OperationEventKind::SDBL, "10:00:02", 1, {{"Func", "Transaction"}, {"p:processName", "##AdminProcess##"}})
      .add(OperationEventKind::SDBL, "10:00:02", 1, {{"Func", "Transaction"}, {"process_dir", "rmngr_3"}})
      .add(OperationEventKind::DBMS, "10:00:02", 1, {{"Func", "Transaction"}})
      .add(OperationEventKind::SDBL, "10:00:03", 1, {{"Func", "Transaction"}, {"SessionID", ""}});
  const auto index = ops::link::index_wrappers(rows.rows());
  ASSERT_EQ(index.size(), 2U);
  // Session "5(2)" is cut to "5", so rows 0 and 1 share a key. Row 1 ends at 10:00:01 and row 0 at
  // 10:00:03, hence the order 1, 0.
  EXPECT_EQ(index.at({"rphost_1", "Buh", "5"}), (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(index.at({"rphost_1", "Buh", ""}), (std::vector<std::uint32_t>{7}));
}

}  // namespace
}  // namespace qel_techlog_server::testing
