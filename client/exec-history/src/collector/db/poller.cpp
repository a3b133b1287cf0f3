/*
 * Holds what the SQL Server and PostgreSQL pollers share: timeout conversion, error text, summing
 * of groups and the choice of connector. Both pollers feed their rows through the same two add
 * functions, so their output has the same form.
 */
#include "qel_exec_history/collector/db/poller.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_exec_history/collector/db/mssql.hpp"
#include "qel_exec_history/collector/db/pg.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"

namespace qel_exec_history::collector::db {

// Rounds down, so 1,500,000 ns gives 1 and anything under a millisecond gives 0, as do negative
// values.
std::uint64_t timeout_ms(std::chrono::nanoseconds timeout) {
  // A 64-bit count of nanoseconds cannot overflow once divided.
  return timeout.count() <= 0 ? 0 : static_cast<std::uint64_t>(timeout.count() / 1'000'000);
}

// A timeout is described by its milliseconds alone; the other kinds carry a text.
std::string DbError::display() const {
  switch (kind_) {
    case Kind::Connect: return "db connect failed: " + text_;
    case Kind::Query: return "db query failed: " + text_;
    case Kind::Timeout: return fmt::format("db did not answer within {} ms", ms_);
    case Kind::Runtime: return "db runtime could not be created: " + text_;
  }
  return text_;
}

// Error text may quote what the server sent, so it goes through mask_line before it is logged.
std::string logged_text(const DbError& error) {
  return qel_exec_core::anonymizer::adapter_log_mask::mask_line(error.display());
}

std::string_view category_name(WaitCategory category) {
  switch (category) {
    case WaitCategory::lock: return "lock";
    case WaitCategory::io: return "io";
    case WaitCategory::cpu: return "cpu";
    case WaitCategory::other: return "other";
  }
  return "other";
}

// The first record of a category becomes its group and later ones are added to it, so each
// category appears once, in order of first arrival.
void add_to_category(std::vector<CategoryGroup>& groups, const CategoryGroup& record) {
  const auto it = std::ranges::find(groups, record.category, &CategoryGroup::category);
  if (it == groups.end()) {
    groups.push_back(record);
    return;
  }
  it->sessions += record.sessions;
  it->wait_ms += record.wait_ms;
  it->blocked += record.blocked;
}

void add_to_database(std::vector<DbBaseGroup>& groups, std::string_view name, double sessions, double blocked) {
  // Names are compared exactly, so a difference in case makes a separate group.
  const auto it = std::ranges::find(groups, name, &DbBaseGroup::name);
  if (it == groups.end()) {
    groups.push_back(DbBaseGroup{std::string(name), sessions, blocked});
    return;
  }
  it->sessions += sessions;
  it->blocked += blocked;
}

std::unique_ptr<DbConnector> boxed_connector(DbConnectSettings settings) {
  // A runtime passed in is dropped; each connector creates its own on its first connect.
  settings.runtime.reset();
  if (settings.kind == DbKind::SqlServer) return std::make_unique<mssql::MssqlConnector>(std::move(settings));
  return std::make_unique<pg::PgConnector>(std::move(settings));
}

}  // namespace qel_exec_history::collector::db
