// The report build: the request, the steps shared with the digest, the
// dispatch of the eight block builders and the asynchronous build itself.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qel_base/json.hpp"
#include "qel_base/records.hpp"
#include "qel_base/uuid.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_reports/reports/blocks/series.hpp"
#include "qel_exec_reports/reports/document.hpp"
#include "qel_exec_reports/reports/passport_facts.hpp"
#include "qel_exec_reports/reports/records.hpp"
#include "qel_exec_reports/store_access.hpp"
#include "qel_metrics_store/error.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_reports::reports::operations {
class OperationSnapshots;
}

namespace qel_exec_reports::reports::build {

struct ReportBuildRequest {
  std::string infobase;
  ReportPeriod period;
  std::optional<ReportPeriod> compare;
};

constexpr auto qel_record(qel_base::records::Tag<ReportBuildRequest>) {
  using namespace qel_base::records;
  return struct_record<ReportBuildRequest>("ReportBuildRequest", required("infobase", &ReportBuildRequest::infobase),
                                           required("period", &ReportBuildRequest::period),
                                           optional("compare", &ReportBuildRequest::compare))
      .refuse_unknown();
}

// The longest report period the window may ask for, as the assistant's.
inline constexpr std::int64_t kMaxPeriodSeconds = 730 * 86400;

// The Russian refusal of the first bad period, or nothing.
std::optional<std::string> check_periods(ReportPeriod period, const std::optional<ReportPeriod>& compare);

struct SelectedInfobase {
  std::string id;
  std::string name;
  std::string label;
  std::optional<std::string> db_server;
  friend bool operator==(const SelectedInfobase&, const SelectedInfobase&) = default;
};

// The machine's facts for the passport and the hosts of a report.
struct LocalFacts {
  std::optional<std::string> os_name;
  std::string host_name;
  std::vector<std::string> addresses;
  std::optional<std::string> cpu_model;
  std::uint64_t logical_cpus = 0;
  std::uint64_t memory_bytes = 0;
};

struct ReportHosts {
  std::vector<std::string> dbms_hosts;
  std::vector<std::string> os_hosts;
  std::vector<std::string> local_addresses;
  friend bool operator==(const ReportHosts&, const ReportHosts&) = default;
};

ReportDocument report_skeleton(const ReportBuildRequest& request, std::int32_t day_utc_offset_s);
std::vector<SelectedInfobase> all_infobases(const std::optional<qel_base::json::Value>& profile);
std::vector<SelectedInfobase> select_infobases(const std::optional<qel_base::json::Value>& profile,
                                               const ReportBuildRequest& request);
std::vector<std::string> infobase_labels(const std::optional<qel_base::json::Value>& profile);
ReportHosts report_hosts(const std::optional<qel_base::json::Value>& profile, const LocalFacts& facts,
                         const std::vector<SelectedInfobase>& selected, bool all);

struct DeferredForecast {
  std::optional<double> lower;
  std::optional<double> upper;
  double max_people = 0;
  std::int64_t saved_at = 0;
};

struct ForecastToDefer {
  std::optional<double> lower;
  std::optional<double> upper;
  double max_people = 0;
  std::int64_t window_end = 0;
  std::string stop;
};

// What a block builder reads about one build; it lives while the build
// holds the store.
struct BlockArgs {
  ReportPeriod period;
  std::optional<ReportPeriod> compare;
  const std::vector<std::string>& infobase_labels;
  bool all = false;
  std::optional<std::string> infobase_name;
  qel_metrics_store::MetricsStore& store;
  std::int32_t day_utc_offset_s = 0;
  const std::map<OperationKind, std::uint64_t>& apdex_targets;
  // For the capacity block: every report infobase, the server's hosts and
  // the forecast put aside earlier.
  const std::vector<std::string>& all_labels;
  const ReportHosts& hosts;
  const std::optional<DeferredForecast>& deferred;
  // The store's series, read once for the whole build.
  const blocks::SeriesCatalog& catalog;
  // The operation rows the build holds; without them reads go to the store.
  operations::OperationSnapshots* snapshots = nullptr;
};

struct BuiltBlock {
  ReportBlock block;
  std::optional<ForecastToDefer> forecast;
};

// One function per block. An empty entry is a builder not landed yet: its
// block keeps the form it started with.
using BlockBuilder = std::function<qel_metrics_store::StoreResult<BuiltBlock>(const BlockArgs&, ReportBlock initial)>;
using BlockBuilders = std::array<BlockBuilder, kBlockCount>;

// The builders of this program, indexed by BlockId.
BlockBuilders block_builders();

// Runs the builders in block order, each replacing its block; recounts the
// readiness; the capacity builder's forecast to defer, or the first failure.
qel_metrics_store::StoreResult<std::optional<ForecastToDefer>> dispatch_blocks(ReportDocument& document, const BlockArgs& args,
                                                                               const BlockBuilders& builders);

// What the DBMS tells the passport for a profile and a period.
using PassportSource = std::function<boost::asio::awaitable<blocks::passport::PassportDbmsFacts>(
    const std::optional<qel_base::json::Value>& profile, ReportPeriod period)>;

struct ReportBuildContext {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  // Empty when the metrics store did not open.
  StoreRunner store;
  std::shared_ptr<const qel_platform::Clock> clock;
  std::optional<std::int64_t> fixed_now;
  std::optional<LocalFacts> cached_facts;
  PassportSource passport;
  BlockBuilders builders = block_builders();
  // Called once the build holds its snapshot of the store, before any block
  // reads; tests hold the build there.
  std::function<void()> on_snapshot;
};

// The document, or the text of the failure (a store error or the store's
// runner).
boost::asio::awaitable<std::expected<ReportDocument, std::string>> build(const ReportBuildContext& context,
                                                                         const ReportBuildRequest& request, bool pin,
                                                                         std::optional<qel_base::Uuid> trace_id);

}  // namespace qel_exec_reports::reports::build
