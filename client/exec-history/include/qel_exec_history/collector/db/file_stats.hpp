// Mebibytes SQL Server read and wrote per pass, in all and per infobase, and
// the sizes of each infobase's data files and transaction log.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qel_exec_history/collector/db/counts.hpp"
#include "qel_exec_history/collector/db/poller.hpp"

namespace qel_exec_history::collector::db {

struct BaseIo {
  std::int64_t read_bytes = 0;
  std::int64_t write_bytes = 0;
  std::int64_t data_bytes = 0;
  std::int64_t log_bytes = 0;
  friend bool operator==(const BaseIo&, const BaseIo&) = default;
};

namespace file_stats {

// By database name bytes.
using FileSnapshot = std::map<std::string, BaseIo>;

struct GrownBase {
  std::string name;
  std::int64_t read = 0;
  std::int64_t write = 0;
  friend bool operator==(const GrownBase&, const GrownBase&) = default;
};

struct FileDiff {
  std::vector<GrownBase> grown;
  std::vector<std::string> reset;
  std::size_t fresh = 0;
};

FileDiff diff(const FileSnapshot& previous, const FileSnapshot& current);

}  // namespace file_stats

struct FileStatsState {
  std::optional<file_stats::FileSnapshot> previous;
  BaseLabels labels;
  std::uint32_t failures = 0;
  bool warned = false;
  bool disabled = false;
};

struct FileStatsOutcome {
  SeriesPoints points;
  bool drop_connection = false;
  bool sizes_written = false;
};

namespace file_stats {

FileStatsOutcome collect(FileStatsState& state, DbPoller& poller, bool sizes_due);

}  // namespace file_stats
}  // namespace qel_exec_history::collector::db
