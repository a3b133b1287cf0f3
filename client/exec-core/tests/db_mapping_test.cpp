// The pseudonym mapping store: get-or-insert, lookups, the paged list and
// the reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "db_store_fixture.hpp"
#include "qel_base/rfc3339.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_core::db::mapping {
namespace {

using namespace std::chrono_literals;
using anonymizer::MaskCategory;
using db::testing::StoreTest;
using db::testing::wakes_at_once;
using ::testing::HasSubstr;

// An empty pseudonym means that it is derived from the category and the value. That happens first,
// because the return statement moves `value` away. Tests pass one of their own to force
// collisions.
NewAlias alias(std::string value, MaskCategory category, std::string pseudonym = "") {
  if (pseudonym.empty()) pseudonym = anonymizer::pseudonym::assign(category, value);
  return {.pseudonym = std::move(pseudonym),
          .real_value = std::move(value),
          .related_keys = {},
          .source = "structural",
          .category = category};
}

class Mapping : public StoreTest {
 protected:
  // An insert made outside a transaction must not leave one open, whether it stored a row or found
  // an existing one. On an error the caller gets a default row and a recorded failure.
  AliasRow put(const NewAlias& a) {
    auto row = insert_alias(db(), clock_, a);
    EXPECT_TRUE(row.has_value()) << to_string(row.error());
    EXPECT_FALSE(in_transaction());
    return row.value_or(AliasRow{});
  }
  std::string rows() { return scalar("SELECT COUNT(*) FROM mapping_aliases"); }
};

// Published SHA-256 digests pin the algorithm and the lower-case hex form. `real_value_hash` holds
// this text, so another spelling would no longer agree with the hashes already stored.
TEST(MappingDigest, PublishedTestValues) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Mapping, InsertStoresTheRowAsGiven) {
  clock_.set(qel_base::rfc3339::parse_time_point("2026-03-05T14:07:09.123456789Z").value());
  NewAlias a = alias("srv-1c.corp.local", MaskCategory::Host);
  a.related_keys = {"srv-1c", "10.0.0.5"};
  // Taken before the insert so that the growth can be checked as a difference; the absolute number
  // depends on what ran earlier.
  const std::uint64_t generation = handle().alias_generation->load();
  const AliasRow row = put(a);
  EXPECT_EQ(row.pseudonym, anonymizer::pseudonym::assign(MaskCategory::Host, "srv-1c.corp.local"));
  EXPECT_EQ(row.real_value, "srv-1c.corp.local");
  EXPECT_EQ(row.real_value_hash, sha256_hex("srv-1c.corp.local"));
  EXPECT_EQ(row.category, MaskCategory::Host);
  EXPECT_EQ(row.related_keys, (std::vector<std::string>{"srv-1c", "10.0.0.5"}));
  EXPECT_EQ(row.source, "structural");
  // A new row counts as used at the moment it is first seen.
  EXPECT_EQ(row.first_seen_at, row.last_used_at);
  // The raw columns show the storage format: the related keys are a JSON array in their given
  // order, and both times are cut to 100 ns, so .123456789 becomes .123456700.
  EXPECT_EQ(scalar("SELECT category || ' ' || related_keys || ' ' || first_seen_at || ' ' || last_used_at "
                   "FROM mapping_aliases"),
            "host [\"srv-1c\",\"10.0.0.5\"] 2026-03-05 14:07:09.123456700+00:00 2026-03-05 14:07:09.123456700+00:00");
  EXPECT_EQ(handle().alias_generation->load(), generation + 1);
  // Reading by id and by value must give the same row that the insert returned, field for field.
  EXPECT_EQ(get_by_id(db(), row.id).value(), row);
  EXPECT_EQ(find_by_value(db(), "srv-1c.corp.local").value(), row);
}

// Each new row keeps whether it hides only where a login place reads it: a
// login from free text that is an ordinary word does; the same word from a
// structured field, a login that is no word and a host do not.
TEST_F(Mapping, EachRowKeepsWhetherItHidesInLoginPlacesOnly) {
  struct Case {
    std::string value;
    MaskCategory category;
    std::string source;
    // The column as SQL text, "1" when the row hides in login places only.
    std::string kept;
  };
  // The values are all different on purpose of the rule that a known value returns its first row:
  // a repeated one would keep the flag of the earlier insert.
  const std::vector<Case> cases = {
      {"backup", MaskCategory::User, "regex", "1"},       {"кузнецов", MaskCategory::OsUser, "regex", "1"},
      {"mark", MaskCategory::User, "structural", "0"},    {"zhukova", MaskCategory::User, "regex", "0"},
      {"files", MaskCategory::Host, "regex", "0"},
  };
  for (const Case& c : cases) {
    NewAlias a = alias(c.value, c.category);
    // Replaces the "structural" that `alias` sets, as the source is part of what decides the flag.
    a.source = c.source;
    const AliasRow row = put(a);
    EXPECT_EQ(scalar("SELECT login_places_only FROM mapping_aliases WHERE id = " + std::to_string(row.id)), c.kept)
        << c.value << " from " << c.source;
  }
}

// The value alone identifies a pair. A later insert with another pseudonym, source or category
// changes nothing and returns the stored row.
TEST_F(Mapping, TheSameValueInAnyCategoryGivesTheFirstRowUnchanged) {
  const AliasRow first = put(alias("Иванов И.И.", MaskCategory::User));
  // With the clock an hour ahead, an insert that refreshed `last_used_at` would return a row
  // different from `first`.
  clock_.advance(1h);
  NewAlias second = alias("Иванов И.И.", MaskCategory::User, "user_00000000");
  second.source = "regex";
  EXPECT_EQ(put(second), first);
  EXPECT_EQ(rows(), "1");
  // The same value in another role is the same pair: one value, one pseudonym.
  EXPECT_EQ(put(alias("Иванов И.И.", MaskCategory::OsUser)), first);
  EXPECT_EQ(find_by_value(db(), "Иванов И.И.").value(), first);
  EXPECT_EQ(rows(), "1");
}

TEST_F(Mapping, LookupsOfNothingGiveNothing) {
  EXPECT_FALSE(get_by_id(db(), 1).value().has_value());
  put(alias("a", MaskCategory::Host));
  // Values are compared with their case, so "A" doesn't find "a". A missing row is an empty
  // optional and not an error.
  EXPECT_FALSE(find_by_value(db(), "A").value().has_value());
  EXPECT_FALSE(find_by_value(db(), "b").value().has_value());
}

// The table's CHECK keeps secrets out of the mapping even when the caller supplies a pseudonym.
// The failed insert must also close its transaction, or the connection would stay inside it.
TEST_F(Mapping, SecretIsRefusedByTheTable) {
  const auto row = insert_alias(db(), clock_, alias("p@ss", MaskCategory::Secret, "secret_00000000"));
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error().kind(), ClientDbError::Kind::Sqlite);
  EXPECT_EQ(extended_code(row.error()), SQLITE_CONSTRAINT_CHECK);
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(rows(), "0");
}

TEST_F(Mapping, CollidingPseudonymIsDerivedAgainAndTheOldOneKept) {
  const AliasRow holder = put(alias("first", MaskCategory::Host, "host_0badf00d"));
  const AliasRow second = put(alias("second", MaskCategory::Host, "host_0badf00d"));
  // The requested pseudonym belongs to another value, so the insert moves on to the derivation
  // numbered 1. The result depends on category, value and attempt and can be computed again.
  EXPECT_EQ(second.pseudonym, anonymizer::pseudonym::assign_again(MaskCategory::Host, "second", 1));
  EXPECT_EQ(get_by_id(db(), holder.id).value(), holder);
  // Found again by value, with the pseudonym it was given.
  EXPECT_EQ(put(alias("second", MaskCategory::Host, "host_0badf00d")), second);

  // Later attempts when the derived ones are taken too.
  put(alias("x1", MaskCategory::Host, anonymizer::pseudonym::assign_again(MaskCategory::Host, "third", 1)));
  // Attempts 1 and 2 for "third" are now taken as well as the requested pseudonym, so the insert
  // has to reach attempt 3.
  put(alias("x2", MaskCategory::Host, anonymizer::pseudonym::assign_again(MaskCategory::Host, "third", 2)));
  const AliasRow third = put(alias("third", MaskCategory::Host, "host_0badf00d"));
  EXPECT_EQ(third.pseudonym, anonymizer::pseudonym::assign_again(MaskCategory::Host, "third", 3));
  // A derived pseudonym keeps the usual shape, the category and eight lower-case hex digits, so
  // its form doesn't reveal that there was a collision.
  EXPECT_THAT(third.pseudonym, ::testing::MatchesRegex("host_[0-9a-f]{8}"));
}

TEST_F(Mapping, CollisionGivesUpAfterTheLastAttempt) {
  put(alias("holder", MaskCategory::Host, "host_0badf00d"));
  // The loop includes `kMaxPseudonymAttempts` itself. Together with "holder" this takes the
  // requested pseudonym and every derivation that the insert may try.
  for (std::uint32_t attempt = 1; attempt <= kMaxPseudonymAttempts; ++attempt) {
    put(alias("holder" + std::to_string(attempt), MaskCategory::Host,
              anonymizer::pseudonym::assign_again(MaskCategory::Host, "unlucky", attempt)));
  }
  const std::string before = rows();
  const auto row = insert_alias(db(), clock_, alias("unlucky", MaskCategory::Host, "host_0badf00d"));
  ASSERT_FALSE(row.has_value());
  // The caller gets the UNIQUE failure itself. No row is stored under a made-up or shared
  // pseudonym, since one pseudonym must stand for one value.
  EXPECT_EQ(extended_code(row.error()), SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(rows(), before);
}

// Through the connection's kept statements: the same rows as statements
// prepared for each use, a refused insert leaves no transaction open and the
// kept insert works again afterwards.
TEST_F(Mapping, KeptStatementsGiveTheRowsOfFreshOnes) {
  // The cache belongs to this connection and is a local, so its statements are finalized before
  // the fixture closes the database.
  qel_sqlite::StatementCache kept(db());
  const auto put_kept = [&](const NewAlias& a) { return insert_alias(kept, clock_, a); };
  const AliasRow holder = put_kept(alias("first", MaskCategory::Host, "host_0badf00d")).value();
  const AliasRow second = put_kept(alias("second", MaskCategory::Host, "host_0badf00d")).value();
  EXPECT_EQ(second.pseudonym, anonymizer::pseudonym::assign_again(MaskCategory::Host, "second", 1));
  EXPECT_EQ(put_kept(alias("second", MaskCategory::Host, "host_0badf00d")).value(), second);
  // The one-off form finds the row that the kept form wrote, so callers may mix the two on one
  // connection.
  EXPECT_EQ(put(alias("second", MaskCategory::Host, "host_0badf00d")), second);
  // This alias carries the derived pseudonym, not "host_0badf00d", yet the holder's row comes back
  // because the value is already known.
  EXPECT_EQ(put_kept(alias("first", MaskCategory::Host)).value(), holder);
  EXPECT_FALSE(in_transaction());

  for (std::uint32_t attempt = 1; attempt <= kMaxPseudonymAttempts; ++attempt) {
    put(alias("holder" + std::to_string(attempt), MaskCategory::Host,
              anonymizer::pseudonym::assign_again(MaskCategory::Host, "unlucky", attempt)));
  }
  const std::string before = rows();
  // The refusal comes after the kept insert has failed for the requested pseudonym and for each
  // derivation, so the statement has been through many failed runs before its next use.
  const auto refused = put_kept(alias("unlucky", MaskCategory::Host, "host_0badf00d"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(extended_code(refused.error()), SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(rows(), before);
  // A new value has to go through the same cache after the refusal. A statement left unreset or a
  // transaction left open would make this insert fail.
  const AliasRow later = put_kept(alias("later", MaskCategory::Host)).value();
  EXPECT_EQ(get_by_id(db(), later.id).value(), later);
  EXPECT_FALSE(in_transaction());
}

// Inside the caller's transaction an insert may neither commit nor roll back the whole. The
// collision must undo just its own failed attempt, or "first" would be lost with it.
TEST_F(Mapping, InsertsJoinTheCallersTransactionCollisionsIncluded) {
  {
    auto transaction = Transaction::begin(db(), Transaction::Mode::Immediate);
    ASSERT_TRUE(transaction.has_value());
    insert_alias(db(), clock_, alias("first", MaskCategory::Host, "host_0badf00d")).value();
    const AliasRow second = insert_alias(db(), clock_, alias("second", MaskCategory::Host, "host_0badf00d")).value();
    EXPECT_EQ(second.pseudonym, anonymizer::pseudonym::assign_again(MaskCategory::Host, "second", 1));
    // Still open after both inserts, so the decision to commit stays with the caller.
    EXPECT_TRUE(in_transaction());
    EXPECT_EQ(rows(), "2");
  }  // rolled back, never committed
  // Both rows go with the outer transaction, which shows that neither insert had committed on its
  // own.
  EXPECT_EQ(rows(), "0");
}

TEST_F(Mapping, BrokenStoredRowsFailTheirRead) {
  const AliasRow row = put(alias("a", MaskCategory::Host));
  // "[1]" is valid JSON, but its element is a number and not a string. The read fails instead of
  // dropping or converting the key.
  exec("UPDATE mapping_aliases SET related_keys = '[1]'");
  auto read = get_by_id(db(), row.id);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), ClientDbError::Kind::Sqlite);
  // The read-back after an insert meets such a row too.
  read = insert_alias(db(), clock_, alias("a", MaskCategory::Host));
  EXPECT_FALSE(read.has_value());
  EXPECT_FALSE(in_transaction());

  // The keys are repaired in the same update, so the category is the one broken column left and
  // the next error can come from it alone.
  exec("PRAGMA ignore_check_constraints = ON; UPDATE mapping_aliases SET related_keys = '[]', "
       "category = 'Host'; PRAGMA ignore_check_constraints = OFF;");
  read = get_by_id(db(), row.id);
  ASSERT_FALSE(read.has_value());
  EXPECT_THAT(to_string(read.error()), HasSubstr("validation error: unknown pseudonym category: Host"));
}

class MappingList : public Mapping {
 protected:
  // `count` rows of a category, each used one second after the one before.
  void many(int count, const char* category, int first_second) {
    // Row i gets the number i + first_second, both as the hex part of its pseudonym and as seconds
    // after 10:00:00. With first_second 100, row 2 is number 102: user_00000066, used at 10:01:42.
    // The hash column holds a plain unique text and no digest.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
         ") INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
         "last_used_at) SELECT '" + category + "_' || printf('%08x', i + " + std::to_string(first_second) +
         "), 'v' || i, '" + category + "' || i, '" + category +
         "', 'structural', '2026-03-05 10:00:00+00:00', datetime(1772704800 + i + " +
         std::to_string(first_second) + ", 'unixepoch') || '+00:00' FROM n");
  }
  // A failed listing gives an empty page with total 0 and a recorded failure, so size checks in
  // the tests don't crash.
  AliasPage page(std::uint32_t size, std::uint64_t offset, std::optional<MaskCategory> category = std::nullopt) {
    auto listed = list_aliases(db(), size, offset, category);
    EXPECT_TRUE(listed.has_value()) << to_string(listed.error());
    return listed.value_or(AliasPage{});
  }
};

struct PageCase {
  const char* name;
  std::uint32_t size;
  std::uint64_t offset;
  std::optional<MaskCategory> category;
  // Rows expected on this page, after the size limit and the offset.
  std::size_t rows;
  // Rows that match the filter across all pages, whatever the size and the offset are.
  std::uint64_t total;
};

class MappingPage : public MappingList, public ::testing::WithParamInterface<PageCase> {};

TEST_P(MappingPage, SizeOffsetAndFilter) {
  const PageCase& c = GetParam();
  many(600, "host", 0);
  // Starting at 1000 keeps these times apart from the hosts' 1 to 600, so no two rows tie in the
  // order by last use.
  many(3, "user", 1000);
  const AliasPage listed = page(c.size, c.offset, c.category);
  EXPECT_EQ(listed.rows.size(), c.rows);
  EXPECT_EQ(listed.total, c.total);
  for (const AliasSummary& row : listed.rows) {
    if (c.category) {
      EXPECT_EQ(row.category, *c.category);
    }
  }
}

// The size is held between 1 and 500: 0 gives one row and 1000 gives 500. Offset 500 of 603 leaves
// 103 rows, and offset 595 of 600 hosts leaves 5. An offset past the end gives no rows but still
// the full total.
INSTANTIATE_TEST_SUITE_P(
    Cases, MappingPage,
    ::testing::Values(PageCase{"size_0_gives_1", 0, 0, std::nullopt, 1, 603},
                      PageCase{"size_1000_gives_500", 1000, 0, std::nullopt, 500, 603},
                      PageCase{"size_500", 500, 0, std::nullopt, 500, 603},
                      PageCase{"last_page", 500, 500, std::nullopt, 103, 603},
                      PageCase{"offset_beyond", 10, 10'000, std::nullopt, 0, 603},
                      PageCase{"hosts_only", 10, 595, MaskCategory::Host, 5, 600},
                      PageCase{"users_only", 10, 0, MaskCategory::User, 3, 3},
                      PageCase{"empty_category", 10, 0, MaskCategory::Ip, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MappingList, NewestUseFirst) {
  many(3, "host", 0);
  many(2, "user", 100);
  const AliasPage listed = page(3, 0);
  ASSERT_EQ(listed.rows.size(), 3u);
  // The users are numbers 101 and 102, hex 65 and 66, and were used after all hosts. The third
  // place goes to host number 3, the most recently used one.
  EXPECT_EQ(listed.rows[0].pseudonym, "user_00000066");
  EXPECT_EQ(listed.rows[0].category, MaskCategory::User);
  EXPECT_EQ(listed.rows[1].pseudonym, "user_00000065");
  EXPECT_EQ(listed.rows[2].pseudonym, "host_00000003");
  // Last use is the base time plus the row's number, here 3 seconds, while the first sighting is
  // the same for all rows.
  EXPECT_EQ(listed.rows[2].last_used_at, qel_base::rfc3339::parse_time_point("2026-03-05T10:00:03Z").value());
  EXPECT_EQ(listed.rows[2].first_seen_at, qel_base::rfc3339::parse_time_point("2026-03-05T10:00:00Z").value());
}

// SQLite integers are signed 64-bit, so an offset of 2^63 doesn't fit and is refused rather than
// wrapped to a negative number. One less still fits and simply lies past the end of the empty
// table.
TEST_F(MappingList, OffsetPastSignedRangeIsRefused) {
  const auto listed = list_aliases(db(), 10, std::uint64_t{1} << 63, std::nullopt);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(to_string(listed.error()), "validation error: out of range integral type conversion attempted");
  EXPECT_EQ(page(10, (std::uint64_t{1} << 63) - 1).total, 0u);
}

// One bad row among three fails the page. Unlike the access check listing, which skips such rows,
// this one doesn't hide that a stored pair is unreadable.
TEST_F(MappingList, UnknownCategoryFailsTheWholeList) {
  many(3, "host", 0);
  exec("PRAGMA ignore_check_constraints = ON; UPDATE mapping_aliases SET category = 'hostname' WHERE id = 2; "
       "PRAGMA ignore_check_constraints = OFF;");
  const auto listed = list_aliases(db(), 10, 0, std::nullopt);
  ASSERT_FALSE(listed.has_value());
  EXPECT_THAT(to_string(listed.error()), HasSubstr("unknown pseudonym category: hostname"));
}

class MappingReset : public Mapping {};

TEST_F(MappingReset, EmptyTableStillRaisesAndLogs) {
  // Drops the wake-up left by the migration, so the one checked below can come from the reset
  // alone.
  wakes_at_once(*handle().change_notify);
  const std::uint64_t generation = handle().alias_generation->load();
  qel_observability::testing::ScopedCapture capture;
  const auto deleted = reset_mapping(handle());
  ASSERT_TRUE(deleted.has_value()) << to_string(deleted.error());
  EXPECT_EQ(*deleted, 0u);
  // Deleting from an empty table changes no row, so SQLite's update hook has nothing to report.
  // The reset has to raise the generation and the signal itself, and holders of cached aliases
  // learn of it either way.
  EXPECT_EQ(handle().alias_generation->load(), generation + 1);
  EXPECT_TRUE(wakes_at_once(*handle().change_notify));
  const auto logged =
      capture->find(qel_observability::Level::Info, "qel::wiki_sync", "wiki sync backlog discarded");
  ASSERT_TRUE(logged.has_value());
  // This number counts discarded queue rows, not aliases, and the entry is written even when it is
  // 0.
  EXPECT_EQ(logged->field_text("discarded"), "0");
  EXPECT_EQ(logged->field_text("reason"), "mapping_reset");
}

TEST_F(MappingReset, ForgetsEveryPairAndQueueRowAndGivesTheSamePseudonymsAgain) {
  const AliasRow before = put(alias("srv", MaskCategory::Host));
  put(alias("ivanov", MaskCategory::User));
  // The two queue rows belong to different tenants, and the reset empties the queue for both of
  // them.
  exec("INSERT INTO wiki_sync_queue (tenant_id, page_id, page_version, title, body) VALUES "
       "('acme', 'p1', 1, 't', 'b'), ('former', 'p2', 1, 't', 'b')");
  const auto deleted = reset_mapping(handle());
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(*deleted, 2u);
  EXPECT_EQ(rows(), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM wiki_sync_queue"), "0");

  clock_.advance(1min);
  const AliasRow after = put(alias("srv", MaskCategory::Host));
  // The pseudonym is derived from category and value, so the same value gets the same one after a
  // reset, as long as there is no collision.
  EXPECT_EQ(after.pseudonym, before.pseudonym);
  // Ids are not handed out again after a reset, so an id kept from before can't lead to a
  // different pair.
  EXPECT_GT(after.id, before.id);
  EXPECT_GT(after.first_seen_at, before.first_seen_at);
}

}  // namespace
}  // namespace qel_exec_core::db::mapping
