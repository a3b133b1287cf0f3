// A migrated qel.db shared behind its lock, the masking events ring and a
// pool for blocking work: what the tool-result masker and the reverse
// contour run against in the program.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <string>
#include <string_view>
#include <type_traits>

#include "profile_fixture.hpp"
#include "qel_exec_core/anonymizer/apply_masks.hpp"
#include "qel_exec_core/anonymizer/mapping_events.hpp"
#include "qel_exec_core/anonymizer/tool_result_masker.hpp"
#include "qel_exec_core/db/mapping.hpp"

namespace qel_exec_core::anonymizer::testing {

class MaskerTest : public profile_mcp::testing::SharedDbTest {
 protected:
  ~MaskerTest() override { pool_.join(); }

  AnonymizerContext context() { return {db(), ring_, clock_}; }

  // The stored pseudonym of the value, made as schema masking makes it.
  std::string alias(MaskCategory category, std::string_view value) {
    return run(alias_task(category, std::string(value)));
  }

  // A row with a pseudonym of the test's choosing.
  void seed(MaskCategory category, std::string_view pseudonym, std::string_view value) {
    run(seed_task(category, std::string(pseudonym), std::string(value)));
  }

  // A mapping row that cannot be read back (its related keys are not JSON):
  // every lookup of the pseudonym fails like a store error.
  void seed_broken_row(std::string_view pseudonym) {
    exec(
        "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, related_keys, source, "
        "first_seen_at, last_used_at) VALUES ('" +
        std::string(pseudonym) +
        "', 'x', 'x', 'host', 'not json', 'structural', '2024-01-01 00:00:00+00:00', "
        "'2024-01-01 00:00:00+00:00')");
  }

  // Runs `f` with the connection while holding its lock, as the program does.
  template <class F>
  auto locked(F f) {
    return run(locked_task(std::move(f)));
  }

  std::string audit_rows() { return scalar("SELECT COUNT(*) FROM audit_events"); }

  mapping_events::MaskingEventRing ring_{mapping_events::MaskingEventRing::kDesktopCapacity};
  boost::asio::thread_pool pool_{1};

 private:
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&, sqlite3*>> locked_task(F f) {
    db::SharedDbHandle::Guard guard = co_await db().lock();
    co_return f(guard.connection());
  }

  boost::asio::awaitable<std::string> alias_task(MaskCategory category, std::string value) {
    db::SharedDbHandle::Guard guard = co_await db().lock();
    auto row = apply_masks::assign_pseudonym({guard.connection(), clock_}, value, category, FindingSource::Schema);
    EXPECT_TRUE(row.has_value());
    co_return row ? row->pseudonym : std::string();
  }

  boost::asio::awaitable<bool> seed_task(MaskCategory category, std::string pseudonym, std::string value) {
    db::SharedDbHandle::Guard guard = co_await db().lock();
    const db::mapping::NewAlias alias{
        .pseudonym = pseudonym, .real_value = value, .related_keys = {}, .source = "structural", .category = category};
    auto row = db::mapping::insert_alias(guard.connection(), clock_, alias);
    EXPECT_TRUE(row.has_value());
    EXPECT_EQ(row ? row->pseudonym : "", pseudonym);
    co_return row.has_value();
  }
};

}  // namespace qel_exec_core::anonymizer::testing
