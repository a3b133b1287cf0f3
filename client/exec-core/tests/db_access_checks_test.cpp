// The access checks store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_store_fixture.hpp"
#include "qel_exec_core/db/access_checks.hpp"

namespace qel_exec_core::db::access_checks {
namespace {

using db::testing::StoreTest;

// Rows built here share one account, one time, no detail and the source Check, so tests differ in
// the id, the role, `own` and the state unless they set more fields on the result.
AccessCheck check(std::string id, AccessRole role, bool own, AccessState state = AccessState::Ok) {
  return {.infobase_id = std::move(id),
          .role = role,
          .state = state,
          .account = "admin",
          .own = own,
          .detail = std::nullopt,
          .checked_at = "2026-03-05T14:07:09Z",
          .source = AccessCheckSource::Check};
}

class AccessChecks : public StoreTest {
 protected:
  // ASSERT returns from this helper only, not from the calling test. A refused write marks the
  // test failed, and the test then goes on without the row.
  void put(const AccessCheck& c) {
    const auto written = upsert(db(), c);
    ASSERT_TRUE(written.has_value()) << to_string(written.error());
  }
  // A failed listing is recorded as a test failure and gives an empty vector, so callers assert
  // the size before they index into the rows.
  std::vector<AccessCheck> all() {
    auto rows = list(db());
    EXPECT_TRUE(rows.has_value()) << to_string(rows.error());
    return rows.value_or(std::vector<AccessCheck>{});
  }
};

TEST_F(AccessChecks, WritesEveryColumnAndReadsThemBack) {
  AccessCheck c = check("Buh", AccessRole::Db, false, AccessState::LoginFailed);
  c.detail = "Неверный пароль";
  // Collection and the detail text replace what `check` fills in, so a write that dropped either
  // column would show up below.
  c.source = AccessCheckSource::Collection;
  put(c);
  const auto rows = all();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].infobase_id, "Buh");
  EXPECT_EQ(rows[0].role, AccessRole::Db);
  EXPECT_EQ(rows[0].state, AccessState::LoginFailed);
  EXPECT_EQ(rows[0].account, "admin");
  EXPECT_FALSE(rows[0].own);
  EXPECT_EQ(rows[0].detail, "Неверный пароль");
  EXPECT_EQ(rows[0].checked_at, "2026-03-05T14:07:09Z");
  EXPECT_EQ(rows[0].source, AccessCheckSource::Collection);
  // Reading through SQL pins the stored texts themselves: the enums go in as lower-case words and
  // `own` false goes in as 0.
  EXPECT_EQ(scalar("SELECT role || '/' || state || '/' || source || '/' || own FROM access_checks"),
            "db/login_failed/collection/0");
}

// The id matches without regard to case within one role. The second write replaces spelling and
// state, while the Db row under the same id stays separate, which gives two rows and not three.
TEST_F(AccessChecks, SameIdInOtherCaseKeepsOneRowWithTheNewestSpelling) {
  put(check("buh", AccessRole::InfobaseAdmin, true));
  AccessCheck again = check("BUH", AccessRole::InfobaseAdmin, true, AccessState::NoRights);
  again.detail = "нет прав";
  put(again);
  put(check("buh", AccessRole::Db, true));
  const auto rows = all();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(scalar("SELECT infobase_id || ':' || state FROM access_checks WHERE role = 'infobase_admin'"),
            "BUH:no_rights");
}

struct RemoveCase {
  const char* stored;
  const char* asked;
  // Count of deleted rows expected for the Db role.
  std::uint64_t removed;
};

class AccessCheckRemove : public AccessChecks, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(AccessCheckRemove, TrimsAndIgnoresCase) {
  put(check(GetParam().stored, AccessRole::Db, true));
  // This twin row under the other role must survive each case, which proves that `remove` filters
  // by role as well as by id.
  put(check(GetParam().stored, AccessRole::InfobaseAdmin, true));
  const auto removed = remove(db(), GetParam().asked, AccessRole::Db);
  ASSERT_TRUE(removed.has_value()) << to_string(removed.error());
  EXPECT_EQ(*removed, GetParam().removed);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM access_checks WHERE role = 'infobase_admin'"), "1");
}

// Spaces and tabs around the id are ignored, and so is a leading no-break space (U+00A0). An id
// that matches nothing, such as "zup", is a success with a count of 0, not an error.
INSTANTIATE_TEST_SUITE_P(Cases, AccessCheckRemove,
                         ::testing::Values(RemoveCase{"  buh\t", "buh", 1}, RemoveCase{"  buh\t", " buh ", 1},
                                           RemoveCase{"buh", "BUH", 1}, RemoveCase{"buh", "zup", 0},
                                           RemoveCase{"\u00a0buh", "buh", 1}));

TEST_F(AccessChecks, StoredIdIsTrimmed) {
  put(check("  buh\t", AccessRole::Db, true));
  EXPECT_EQ(scalar("SELECT infobase_id FROM access_checks"), "buh");
}

// Rows with `own` false count as shared. Of the four rows, a and c under Db go, b stays because it
// has its own account, and a under InfobaseAdmin stays because of its role.
TEST_F(AccessChecks, ClearSharedForgetsOnlyTheDefaultAccountOfTheRole) {
  put(check("a", AccessRole::Db, false));
  put(check("b", AccessRole::Db, true));
  put(check("c", AccessRole::Db, false));
  put(check("a", AccessRole::InfobaseAdmin, false));
  const auto cleared = clear_shared(db(), AccessRole::Db);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(*cleared, 2u);
  EXPECT_EQ(scalar("SELECT group_concat(infobase_id || '/' || role, ' ') FROM "
                   "(SELECT * FROM access_checks ORDER BY infobase_id, role)"),
            "a/infobase_admin b/db");
}

// Rows a, b and c each get one text the enums don't know, in state, role and source in turn. The
// listing leaves them out without an error and still returns the intact d.
TEST_F(AccessChecks, ListSkipsRowsWithUnknownTexts) {
  put(check("a", AccessRole::Db, true));
  put(check("b", AccessRole::Db, true));
  put(check("c", AccessRole::Db, true));
  put(check("d", AccessRole::Db, true));
  // Texts set outside the program, past the table's CHECK.
  exec("PRAGMA ignore_check_constraints = ON;"
       "UPDATE access_checks SET state = 'OK' WHERE infobase_id = 'a';"
       "UPDATE access_checks SET role = 'DB' WHERE infobase_id = 'b';"
       "UPDATE access_checks SET source = 'manual' WHERE infobase_id = 'c';"
       "PRAGMA ignore_check_constraints = OFF;");
  const auto rows = all();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].infobase_id, "d");
}

TEST_F(AccessChecks, WrongStorageTypeFailsTheListing) {
  put(check("a", AccessRole::Db, true));
  // X'41' is a blob, and SQLite doesn't turn blobs into text on storage. Unlike an unknown text, a
  // wrong storage type ends the whole listing with an error.
  exec("UPDATE access_checks SET account = X'41'");
  const auto rows = list(db());
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind(), ClientDbError::Kind::Sqlite);
}

}  // namespace
}  // namespace qel_exec_core::db::access_checks
