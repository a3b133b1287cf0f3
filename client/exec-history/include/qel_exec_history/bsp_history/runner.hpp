// One round of the key-operation history over the infobases of the profile:
// pending marks, listing, gaps, the files' hours and targets written in one
// transaction each, removal of stored files and the set-aside folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qel_exec_history/bsp_history/counters.hpp"
#include "qel_exec_history/bsp_history/hours.hpp"
#include "qel_exec_history/bsp_history/reader.hpp"
#include "qel_exec_history/infobase.hpp"
#include "qel_metrics_store/busy.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_platform {
class Clock;
}

namespace qel_exec_history::bsp_history {

// Where the infobases' export folders are read: C:\qel_bsp_export on
// Windows, the program's data folder's bsp_export elsewhere (a relative
// Windows path would land under the service's working folder).
std::filesystem::path default_export_root(const std::filesystem::path& data_dir);

struct BspHistoryConfig {
  std::filesystem::path root = "C:\\qel_bsp_export";
  std::chrono::nanoseconds initial_delay{std::chrono::seconds(900)};
  std::chrono::nanoseconds interval{std::chrono::seconds(3600)};
  std::chrono::nanoseconds truncated_wait{std::chrono::seconds(10800)};
  qel_metrics_store::busy::BusyRetry busy_retry{std::chrono::seconds(10), 12};
  std::uint64_t max_file_bytes = 33'554'432;
  bool enabled = true;
};

// The infobases of the profile, or the text of why they could not be read.
using InfobaseSource = std::function<std::expected<std::vector<InfobaseEntry>, std::string>()>;
// Waits between two attempts of a busy write.
using Pause = std::function<void(std::chrono::nanoseconds)>;
// Reads one export file; the round turns anything it throws into a failed read.
using FileReader = std::function<std::expected<reader::ExportReadOutcome, reader::ReadFailure>(
    const std::filesystem::path&, std::uint64_t, std::chrono::system_clock::time_point)>;

struct BspRunner {
  qel_metrics_store::MetricsStore store;
  BspHistoryConfig config;
  InfobaseSource infobases;
  std::shared_ptr<const qel_platform::Clock> clock;
  Pause pause;
  reader::ReaderState reader_state;
  hours::ActiveUserRegister users;
  std::set<std::filesystem::path> parsed_files;
  FileReader read_file = reader::read_export_file;
};

struct FileOutcome {
  BspRoundCounters counters;
  bool stop_base = false;
};

}  // namespace qel_exec_history::bsp_history

namespace qel_exec_history::bsp_history::runner {

inline constexpr std::int64_t kAsideMaxAgeSeconds = 2'592'000;
inline constexpr std::int64_t kUserHours = 172'800;

BspRoundCounters round(BspRunner& runner, std::int64_t now);
// Resolves the pending mark of one infobase; false: the infobase waits.
bool pending(qel_metrics_store::MetricsStore& store, const InfobaseEntry& infobase, const std::filesystem::path& dir);
FileOutcome write_file_hours(qel_metrics_store::MetricsStore& store, const InfobaseEntry& infobase,
                             const files::ExportFile& file, std::uint64_t measurements, std::uint64_t written,
                             std::uint64_t skipped);
void finish_round(const BspRoundCounters& counters, std::chrono::milliseconds duration);
// Deletes set-aside export files older than thirty days.
void clean_aside(std::string_view infobase, const std::filesystem::path& dir, std::chrono::system_clock::time_point now);
// The folder of an infobase under the root; none when the name could leave it.
std::optional<std::filesystem::path> export_dir(const std::filesystem::path& root, std::string_view name);

}  // namespace qel_exec_history::bsp_history::runner
