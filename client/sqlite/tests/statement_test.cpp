// Binding, stepping, strict reads and the errors they carry.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "memory_db.hpp"
#include "qel_sqlite/statement.hpp"
#include "qel_sqlite/transaction.hpp"

namespace qel_sqlite {
namespace {

using testing::MemoryDb;

// Covers the ways error_of finds its text: from the connection when its last error matches the
// code, otherwise from SQLite's fixed text.
TEST(Errors, CarryTheConnectionsMessageOrTheCodesText) {
  MemoryDb db;
  const auto prepared = Statement::prepare(db.get(), "SELEC 1");
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), (Error{SQLITE_ERROR, SQLITE_ERROR, "near \"SELEC\": syntax error"}));
  // The connection holds no error for this code: SQLite's own text for it.
  EXPECT_EQ(error_of(db.get(), SQLITE_BUSY), (Error{SQLITE_BUSY, SQLITE_BUSY, "database is locked"}));
  // The extended code 2067 keeps its low byte, 19, as the primary code SQLITE_CONSTRAINT.
  EXPECT_EQ(error_of(nullptr, SQLITE_CONSTRAINT_UNIQUE), (Error{SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE, "constraint failed"}));
}

// One statement goes through success, failure and success again without being prepared anew.
TEST(Statement, AFailedStepLeavesTheStatementReadyForNewValues) {
  MemoryDb db;
  db.run("CREATE TABLE t (k TEXT UNIQUE)");
  auto insert = Statement::prepare(db.get(), "INSERT INTO t (k) VALUES (?1)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->rebind({std::string_view("a")}));
  ASSERT_TRUE(insert->run());
  // A plain bind is enough here, since run left the statement reset.
  ASSERT_TRUE(insert->bind(1, "a"));
  const auto twice = insert->step();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), (Error{SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: t.k"}));
  // Works only because the failed step reset the statement; SQLite refuses to bind one that is
  // still running.
  ASSERT_TRUE(insert->bind(1, "b"));
  ASSERT_TRUE(insert->run());
  // "a" and "b" are stored; the duplicate left nothing.
  EXPECT_EQ(query_int(db.get(), "SELECT COUNT(*) FROM t"), 2);
}

// Follows one statement through a full rebind, a rebind in mid-row and one with too few values.
TEST(Statement, RebindDropsOldValuesAndWantsEveryParameter) {
  MemoryDb db;
  auto select = Statement::prepare(db.get(), "SELECT ?1, ?2");
  ASSERT_TRUE(select);
  ASSERT_TRUE(select->rebind({std::int64_t{1}, std::string_view("x")}));
  // Checks only that the step did not fail; the comparison with true below also asks for a row.
  ASSERT_TRUE(select->step());
  // Mid-row: rebinding resets the statement first.
  ASSERT_TRUE(select->rebind({nullptr, 2.5}));
  ASSERT_EQ(select->step(), true);
  EXPECT_TRUE(select->is_null(0));
  EXPECT_EQ(select->column_double(1), 2.5);
  // One value for two parameters: the count is checked after the reset and clearing, so nothing is
  // bound.
  const auto short_of_one = select->rebind({std::int64_t{1}});
  ASSERT_FALSE(short_of_one);
  EXPECT_EQ(short_of_one.error(), (Error{SQLITE_RANGE, SQLITE_RANGE, "column index out of range"}));
  // The failed rebind cleared the old values as well.
  ASSERT_EQ(select->step(), true);
  EXPECT_TRUE(select->is_null(0));
  EXPECT_TRUE(select->is_null(1));
}

// The counterpart to rebind's strict count: ?2 gets no value and reads as NULL, while 7 lands in
// ?1.
TEST(Statement, BindAllLeavesMissingParametersNull) {
  MemoryDb db;
  auto select = prepare_bound(db.get(), "SELECT ?1, ?2", {std::int64_t{7}});
  ASSERT_TRUE(select);
  ASSERT_EQ(select->step(), true);
  EXPECT_EQ(select->column_optional_int(0), 7);
  EXPECT_EQ(select->column_optional_int(1), std::nullopt);
}

// Zero bytes inside a value must survive both binding and reading, which holds only if sizes are
// passed along rather than found by a terminator.
TEST(Statement, BlobsAndTextsKeepTheirBytes) {
  MemoryDb db;
  const std::uint8_t bytes[] = {0, 1, 0xff};
  // The explicit length 3 keeps the bytes after the zero; the literal alone would give just "a".
  const std::string text("a\0b", 3);
  auto select = prepare_bound(db.get(), "SELECT ?1, ?2", {std::span<const std::uint8_t>(bytes), std::string_view(text)});
  ASSERT_TRUE(select);
  ASSERT_EQ(select->step(), true);
  EXPECT_EQ(select->column_blob(0), (std::vector<std::uint8_t>{0, 1, 0xff}));
  EXPECT_EQ(select->column_text(1), text);
}

// One value of a storage class and which strict reads accept it.
struct StrictCase {
  const char* name;
  const char* sql;
  bool text_ok;
  bool int_ok;
  bool real_ok;
  const char* type;  // the storage class in the error text
};

class StrictReads : public ::testing::TestWithParam<StrictCase> {};

// Every read runs on the same row, and a refused one must name the column's class, index and name
// exactly. Refused reads do not convert the value, so the later checks still see its original
// type.
TEST_P(StrictReads, TakeOnlyTheirStorageClass) {
  const StrictCase& c = GetParam();
  MemoryDb db;
  auto row = prepare_bound(db.get(), c.sql, {});
  ASSERT_TRUE(row);
  ASSERT_EQ(row->step(), true);
  const std::string expected = std::string("invalid column type ") + c.type + " at index: 0, name: v";
  const auto check = [&](const auto& read, bool ok) {
    EXPECT_EQ(read.has_value(), ok) << c.name;
    if (!read) {
      EXPECT_EQ(read.error(), (Error{SQLITE_MISMATCH, SQLITE_MISMATCH, expected})) << c.name;
    }
  };
  check(row->text_at(0), c.text_ok);
  check(row->int_at(0), c.int_ok);
  check(row->real_at(0), c.real_ok);
  // The optional read differs from text_at only for NULL, which it accepts as none.
  check(row->optional_text_at(0), c.text_ok || std::string_view(c.type) == "Null");
}

// Integer passes both int_at and real_at, while Real passes real_at alone: 1.5 is not cut down to
// 1.
INSTANTIATE_TEST_SUITE_P(Cases, StrictReads,
                         ::testing::Values(StrictCase{"Text", "SELECT '1' AS v", true, false, false, "Text"},
                                           StrictCase{"Integer", "SELECT 1 AS v", false, true, true, "Integer"},
                                           StrictCase{"Real", "SELECT 1.5 AS v", false, false, true, "Real"},
                                           StrictCase{"Blob", "SELECT x'00' AS v", false, false, false, "Blob"},
                                           StrictCase{"Null", "SELECT NULL AS v", false, false, false, "Null"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The caller's cause is appended after the column's details, and an unknown column name is an
// error rather than the index -1.
TEST(Statement, ConversionErrorsAndColumnNames) {
  MemoryDb db;
  auto row = prepare_bound(db.get(), "SELECT 'x' AS kind", {});
  ASSERT_TRUE(row);
  ASSERT_EQ(row->step(), true);
  EXPECT_EQ(row->conversion_error(0, "unknown kind").message, "conversion error from type Text at index: 0, name: kind, unknown kind");
  EXPECT_EQ(row->column_named("kind"), 0);
  EXPECT_EQ(row->column_named("other").error(), (Error{SQLITE_RANGE, SQLITE_RANGE, "invalid column name: other"}));
}

// An empty table is an error for query_int but none for query_optional_int, which also gives none
// for the stored NULL.
TEST(Queries, RowlessResults) {
  MemoryDb db;
  db.run("CREATE TABLE t (n INTEGER)");
  EXPECT_EQ(query_int(db.get(), "SELECT n FROM t").error(), no_rows_error());
  EXPECT_EQ(query_optional_int(db.get(), "SELECT n FROM t").value(), std::nullopt);
  db.run("INSERT INTO t VALUES (NULL)");
  EXPECT_EQ(query_optional_int(db.get(), "SELECT n FROM t").value(), std::nullopt);
  // ?1 has no value, so this fails on the parameter count before any row is looked for.
  EXPECT_FALSE(query_optional_int(db.get(), "SELECT n FROM t WHERE n = ?1"));
}

// The first block leaves without a commit, so the guard's destructor undoes its insert; the second
// commits.
TEST(Transaction, RollsBackUnlessCommitted) {
  MemoryDb db;
  db.run("CREATE TABLE t (n INTEGER)");
  {
    auto transaction = Transaction::begin(db.get(), Transaction::Mode::Immediate);
    ASSERT_TRUE(transaction);
    db.run("INSERT INTO t VALUES (1)");
  }
  EXPECT_FALSE(in_transaction(db.get()));
  {
    auto transaction = Transaction::begin(db.get());
    ASSERT_TRUE(transaction);
    db.run("INSERT INTO t VALUES (2)");
    ASSERT_TRUE(transaction->commit());
  }
  // 1 was rolled back, so the sum is 2 and not 3.
  EXPECT_EQ(query_int(db.get(), "SELECT SUM(n) FROM t"), 2);
  EXPECT_EQ(changed_rows(db.get()), 1);
  // The rollback left the table empty, so the committed row gets rowid 1 again.
  EXPECT_EQ(last_insert_rowid(db.get()), 1);
}

// A deferred foreign key lets the insert pass and fails at COMMIT, which SQLite answers by leaving
// the transaction open; commit must then roll it back.
TEST(Transaction, AFailedCommitRollsBack) {
  MemoryDb db;
  db.run("PRAGMA foreign_keys = ON");
  db.run("CREATE TABLE p (id INTEGER PRIMARY KEY)");
  db.run("CREATE TABLE c (p INTEGER REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED)");
  db.run("BEGIN");
  // No row 5 exists in p, so the violation is pending from here.
  db.run("INSERT INTO c VALUES (5)");
  const auto committed = commit(db.get());
  ASSERT_FALSE(committed);
  // The extended code survives the rollback because the error was captured first.
  EXPECT_EQ(committed.error().extended_code, SQLITE_CONSTRAINT_FOREIGNKEY);
  EXPECT_FALSE(in_transaction(db.get()));
  EXPECT_EQ(query_int(db.get(), "SELECT COUNT(*) FROM c"), 0);
}

}  // namespace
}  // namespace qel_sqlite
