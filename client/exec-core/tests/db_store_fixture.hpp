// A migrated qel.db in a folder of its own for each test, with a clock the
// test moves.
#pragma once

#include "test_dir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <string>

#include "qel_exec_core/db/handle.hpp"
#include "qel_exec_core/db/migrate.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_exec_core::db::testing {

// Whether a wait on `signal` completes without anything else happening; a
// wait that does not is cancelled, which must not consume a wake-up.
inline bool wakes_at_once(ChangeSignal& signal) {
  boost::asio::io_context context;
  boost::asio::cancellation_signal cancel;
  bool woken = false;
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        co_await signal.wait();
        woken = true;
      },
      boost::asio::bind_cancellation_slot(cancel.slot(), [](std::exception_ptr) {}));
  context.poll();
  if (!woken) {
    cancel.emit(boost::asio::cancellation_type::terminal);
    context.run();
  }
  return woken;
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    auto connection = open_connection(dir_.file("qel.db"));
    EXPECT_TRUE(connection.has_value());
    auto handle = open_client_db(std::move(*connection));
    EXPECT_TRUE(handle.has_value());
    EXPECT_TRUE(migrate(handle->connection.get()).has_value());
    handle_.emplace(std::move(*handle));
  }

  sqlite3* db() { return handle_->connection.get(); }
  DbHandle& handle() { return *handle_; }

  // Runs statements written by hand, as another program or a user would.
  void exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db(), sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message == nullptr ? "" : message) << " in " << sql;
    sqlite3_free(message);
  }

  // The first column of the first row as text; "<none>" without a row,
  // "NULL" for NULL.
  std::string scalar(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db());
    std::string out = "<none>";
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      out = text == nullptr ? "NULL" : text;
    }
    sqlite3_finalize(statement);
    return out;
  }

  bool in_transaction() { return sqlite3_get_autocommit(db()) == 0; }

  qel_platform::testing::FakeClock clock_;

 private:
  qel_exec_core::testing::TestDir dir_;  // outlives the connection below
  std::optional<DbHandle> handle_;
};

}  // namespace qel_exec_core::db::testing
