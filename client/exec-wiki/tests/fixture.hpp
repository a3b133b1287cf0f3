// A migrated in-memory qel.db with a fake clock and random source, and small
// builders of pages and writes for the knowledge-base tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/page_write.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_random.hpp"

namespace qel_exec_wiki::testing {

using wiki::Json;
namespace db = qel_exec_core::db;

class WikiDb : public ::testing::Test {
 protected:
  WikiDb()
      : shared_(std::make_shared<db::SharedDbHandle>(std::move(db::open_in_memory().value()))),
        clock_(std::make_shared<qel_platform::testing::FakeClock>()),
        random_(std::make_shared<qel_platform::testing::FakeRandom>(7)) {}

  // Taken by the test the way a caller holds it; async tests release it first.
  sqlite3* conn() {
    if (!guard_) take_lock();
    return guard_->connection();
  }
  void release_lock() { guard_.reset(); }
  // Runs SQL the test sets up with; a failure fails the test.
  void exec(const std::string& sql) { ASSERT_TRUE(db::execute(conn(), sql).has_value()) << sql; }
  std::string scalar(const std::string& sql) {
    auto statement = db::Statement::prepare(conn(), sql);
    if (!statement || !statement->step().value_or(false)) return "<none>";
    return statement->is_null(0) ? "NULL" : statement->column_text(0);
  }

  wiki::WikiPage page(const std::string& id, const std::string& body, const std::string& concept_id = "c") {
    wiki::NewWikiPage page;
    page.id = id;
    page.concept_id = concept_id;
    page.layer = "reference";
    page.title = "Title " + id;
    page.body_compiled = body;
    return wiki::repository::pages::insert_page(conn(), page, wiki::page_write::now_text(*clock_)).value();
  }

  static wiki::page_write::PageContent content(const std::string& body, const std::string& title = "T") {
    wiki::page_write::PageContent c;
    c.title = title;
    c.body_compiled = body;
    c.concept_id = "concept";
    c.layer = "pattern";
    return c;
  }

  static wiki::page_write::WriteArgs update_args(const std::string& id, const std::string& body,
                                                 wiki::Level significance = wiki::Level::Low,
                                                 wiki::Level confidence = wiki::Level::High) {
    return {.content = content(body), .page_id = id, .is_update = true, .significance = significance, .confidence = confidence};
  }

  // A test-only trigger that makes every write to `table` of `kind` fail.
  void fail_writes(const std::string& table, const std::string& kind) {
    exec("CREATE TEMP TRIGGER fail_" + table + "_" + kind + " BEFORE " + kind + " ON main." + table +
         " BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  }

  template <class T>
  T run(boost::asio::awaitable<T> work) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.run();
    return done.get();
  }

  std::shared_ptr<db::SharedDbHandle> shared_;
  std::shared_ptr<qel_platform::testing::FakeClock> clock_;
  std::shared_ptr<qel_platform::testing::FakeRandom> random_;
  // Where tasks that share the lock with the test run: the test takes the
  // lock there, running them meanwhile, so that a task the lock was handed
  // to can finish with it.
  boost::asio::io_context* shared_tasks_ = nullptr;

 private:
  void take_lock() {
    boost::asio::io_context own;
    boost::asio::io_context& io = shared_tasks_ != nullptr ? *shared_tasks_ : own;
    if (io.stopped()) io.restart();
    boost::asio::co_spawn(
        io,
        [this]() -> boost::asio::awaitable<void> {
          auto locking = shared_->lock();
          guard_.emplace(co_await std::move(locking));
        },
        boost::asio::detached);
    while (!guard_) io.run_one();
  }
  std::optional<db::SharedDbHandle::Guard> guard_;
};

}  // namespace qel_exec_wiki::testing
