// The two outside facts of the checklist: the query store of an infobase's
// database and the export files of an infobase.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/setup_change/engine.hpp"
#include "qel_exec_history/bsp_history/files.hpp"
#include "qel_exec_history/history_status.hpp"

namespace qel_executor::commands::setup {

namespace asio = boost::asio;
using qel_base::json::Value;
using QueryStoreStatus = qel_exec_history::history_status::QueryStoreStatus;
using ProbeFailure = qel_exec_history::history_status::StatusCallFailure;

class QueryStoreProbe {
 public:
  virtual ~QueryStoreProbe() = default;
  // `connection`: the settings `1c-db-mssql` starts with for the infobase.
  virtual asio::awaitable<std::expected<QueryStoreStatus, ProbeFailure>> status(Value connection) = 0;
};

inline constexpr std::chrono::seconds kQueryStoreLimit{20};

// Through a setup tool caller of its own, cut at 20 s.
std::shared_ptr<QueryStoreProbe> tool_query_store_probe(std::shared_ptr<setup_change::SetupToolCaller> caller);

// The strict reading of the tool's answer.
std::expected<QueryStoreStatus, ProbeFailure> read_query_store_status(const Value& answer);

struct BspExportState {
  std::optional<std::int64_t> last_export;
  std::vector<qel_exec_history::bsp_history::files::ExportFile> files;
};

class BspExportProbe {
 public:
  virtual ~BspExportProbe() = default;
  virtual asio::awaitable<BspExportState> export_state(std::string name, std::optional<std::string> label) = 0;
};

// Lists the infobase's folder under the export root (a name that is not a
// plain folder name lists nothing) and reads its last export mark.
std::shared_ptr<BspExportProbe> folder_export_probe(std::string root,
                                                    std::shared_ptr<collector::update::SharedStore> metrics);

}  // namespace qel_executor::commands::setup
