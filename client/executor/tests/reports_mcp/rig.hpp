// A client database and a metrics store in a temporary folder on a fake
// clock, with the report digest over them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "metrics_mcp/rig.hpp"
#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_reports/store_access.hpp"
#include "qel_platform/testing/fake_random.hpp"
#include "reports_mcp/digest.hpp"

namespace qel_executor::reports_mcp::testing {

using metrics_mcp::testing::kNow;
using metrics_mcp::testing::must;
using metrics_mcp::testing::schema_errors;
using Json = nlohmann::json;
namespace ms = qel_metrics_store;

class ReportsRig {
 public:
  // Without a store the context's store hook stays unset, which is different from a hook that
  // fails. The offset only matters when a store is opened.
  explicit ReportsRig(bool with_store = true, std::optional<std::int32_t> offset = std::int32_t{0}) {
    clock->set_unix_seconds(kNow);
    auto handle = qel_exec_core::db::open_migrated((dir.path() / "qel.db").string());
    if (!handle) throw std::runtime_error(handle.error());
    db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
    if (with_store) {
      ms::StoreConfig config;
      config.utc_offset_s = offset;
      auto opened = ms::MetricsStore::open(dir.path() / "metrics.sqlite", config, clock);
      if (!opened) throw std::runtime_error(ms::to_string(opened.error()));
      store = std::make_shared<collector::update::SharedStore>(std::move(*opened));
    }
    context.build.db = db;
    context.build.clock = clock;
    context.clock = clock;
    // Fixed facts make the server name in the answers the same on any machine.
    context.build.cached_facts = qel_exec_reports::reports::build::LocalFacts{"Linux", "local-host", {}};
    context.build.passport = [this](const std::optional<Json>&, qel_exec_reports::reports::ReportPeriod)
        -> boost::asio::awaitable<qel_exec_reports::reports::blocks::passport::PassportDbmsFacts> {
      ++passport_calls;
      co_return qel_exec_reports::reports::blocks::passport::PassportDbmsFacts{};
    };
    if (store) {
      // The work runs at once under the store mutex, with no suspension while the lock is held.
      context.build.store = [this](qel_exec_reports::StoreWork work) -> boost::asio::awaitable<std::expected<void, std::string>> {
        std::lock_guard lock(store->mutex);
        work(store->store);
        co_return std::expected<void, std::string>{};
      };
    }
  }

  void set_profile(const Json& extra) {
    // The lambda captures nothing and takes its data as parameters by value, because parameters
    // are kept in the coroutine's own frame while captures would live only as long as the lambda
    // object.
    run([](std::shared_ptr<qel_exec_core::db::SharedDbHandle> shared, std::shared_ptr<qel_platform::Clock> clock,
           Json extra) -> boost::asio::awaitable<bool> {
      auto locking = shared->lock();
      // The guard stays in scope until the row is written, so the connection is used only under
      // the lock.
      auto guard = co_await std::move(locking);
      auto row = qel_exec_core::db::profile::upsert_profile(guard.connection(), *clock, {"tenant", "wss://x", "alias", extra});
      if (!row) throw std::runtime_error(qel_exec_core::db::to_string(row.error()));
      co_return true;
    }(db, clock, extra));
  }

  // The method has the same name as the namespace. This works because a name before :: is looked
  // up only among namespaces and types.
  std::expected<Json, digest::ReportsMcpError> digest(const Json& arguments, const std::string& tool = "digest") {
    return run(digest::build(tool, arguments, context));
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return qel_exec_proto::testing::run_to_end(io, std::move(task));
  }

  // Members are destroyed in reverse order, so the folder goes last, after the rig has let go of
  // the database and the store inside it.
  qel_platform::testing::TempDir dir;
  std::shared_ptr<qel_platform::testing::FakeClock> clock = std::make_shared<qel_platform::testing::FakeClock>();
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::shared_ptr<collector::update::SharedStore> store;
  digest::ReportsContext context;
  int passport_calls = 0;
  boost::asio::io_context io;
};

}  // namespace qel_executor::reports_mcp::testing
