// The daily snapshot of the server the collector runs on, kept in the meta
// key `server_facts`: its hardware and platform gathered once a day, the
// SQL Server settings merged in by the DBMS snapshot task, and a change
// moment for every difference between the stored snapshot and the new one.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_executor/collector/rac/rac.hpp"
#include "qel_executor/commands/server_facts.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_platform/host_info.hpp"
#include "qel_platform/volumes.hpp"

namespace qel_executor::collector::server_facts {

using commands::server_facts::DbmsSettings;
using commands::server_facts::ServerFacts;

// Compact JSON, keys in the record's order, absent values as null.
std::string serialize_facts(const ServerFacts& facts);
// The stored text read back; the reader's message when it is unreadable.
std::expected<ServerFacts, std::string> read_facts(std::string_view text);
// read_facts with a warning on failure.
std::optional<ServerFacts> parse(std::string_view text);

// "256 ГБ", "1,5 ТБ".
std::string size_text(std::uint64_t bytes);
// The hardware change texts, stored value first.
std::vector<std::string> hardware_changes(const ServerFacts& stored, const ServerFacts& today);
// The SQL Server setting change texts, stored value first.
std::vector<std::string> dbms_changes(const DbmsSettings& stored, const DbmsSettings& fresh);

// The processors and memory of this machine, as the facts take them.
struct LocalFacts {
  std::optional<std::string> cpu;
  std::uint64_t cores = 0;
  std::uint64_t memory_bytes = 0;
};
LocalFacts local_facts(const qel_platform::host_info::SystemInfo& system);

// Today's facts without DBMS settings.
ServerFacts gather_facts(const LocalFacts& local, std::span<const qel_platform::Disk> disks,
                         std::optional<std::string> platform);

// The platform version rac reports, none (with a warning) without rac or
// when it fails.
std::optional<std::string> rac_platform(rac::RacPoller* poller);

// Stores today's snapshot with its change moments; the number of moments.
// Fails at once while `busy_this_tick` is set and sets it on a busy file.
qel_metrics_store::StoreResult<std::uint64_t> write_snapshot(qel_metrics_store::MetricsStore& store,
                                                             bool& busy_this_tick, const ServerFacts& today,
                                                             std::int64_t now);

struct MergeResult {
  bool snapshot_found = false;
  std::uint64_t moments = 0;
  friend bool operator==(const MergeResult&, const MergeResult&) = default;
};

// Replaces the stored snapshot's DBMS part with `settings`.
qel_metrics_store::StoreResult<MergeResult> merge_dbms_settings(qel_metrics_store::MetricsStore& store,
                                                                const DbmsSettings& settings, std::int64_t now);

// A platform kept from a daily write that met a busy file.
struct DeferredPlatform {
  std::optional<std::string> platform;
  bool deferred = false;
};

struct FactsInputs {
  qel_metrics_store::MetricsStore& store;
  bool& busy_this_tick;
  rac::RacPoller* poller;  // null when rac is not configured
  DeferredPlatform& deferred_platform;
  const LocalFacts& local;
  std::span<const qel_platform::Disk> disks;
};

// The facts part of a sampling step: runs once the milliseconds since the
// runner's start reach `due_ms`, then moves the due time past them by whole
// periods (reading them anew), except when the write was put off.
void facts_step(FactsInputs inputs, std::uint64_t& due_ms, const std::function<std::uint64_t()>& elapsed_ms,
                std::int64_t now_unix, std::uint64_t period_ms = 86'400'000);

}  // namespace qel_executor::collector::server_facts
