// A migrated qel.db in a folder of its own for each test, shared behind its
// lock as the program shares it, with a clock the test moves.
#pragma once

#include "test_dir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "qel_exec_core/db/migrate.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_exec_core::profile_mcp::testing {

class SharedDbTest : public ::testing::Test {
 protected:
  SharedDbTest() {
    auto handle = db::open_client_db(db::open_connection(dir_.file("qel.db")).value());
    EXPECT_TRUE(handle.has_value());
    EXPECT_TRUE(db::migrate(handle->connection.get()).has_value());
    raw_ = handle->connection.get();
    shared_ = std::make_unique<db::SharedDbHandle>(std::move(*handle));
  }

  db::SharedDbHandle& db() { return *shared_; }

  // Runs a task to its end on a context of its own.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context context;
    std::optional<T> result;
    boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr error, T value) {
      if (error) std::rethrow_exception(error);
      result.emplace(std::move(value));
    });
    context.run();
    return std::move(result.value());
  }

  // Statements written by hand, as another program or a user would; only
  // while no task holds the lock.
  void exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(raw_, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message == nullptr ? "" : message) << " in " << sql;
    sqlite3_free(message);
  }

  // The first column of the first row as text; "<none>" without a row.
  std::string scalar(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(raw_);
    std::string out = "<none>";
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      out = text == nullptr ? "NULL" : text;
    }
    sqlite3_finalize(statement);
    return out;
  }

  // The whole stored row, to show that a refused call changed nothing.
  std::string stored_row() {
    return scalar(
        "SELECT tenant_id || '|' || ws_endpoint || '|' || api_key_alias || '|' || extra_json || '|' || "
        "created_at || '|' || updated_at FROM profile");
  }

  qel_platform::testing::FakeClock clock_;

 private:
  qel_exec_core::testing::TestDir dir_;  // outlives the connection below
  sqlite3* raw_ = nullptr;
  std::unique_ptr<db::SharedDbHandle> shared_;
};

}  // namespace qel_exec_core::profile_mcp::testing
