// The program data directory, the daily rolling log files in its "logs"
// folder, and the one-time move of client data out of the legacy folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_observability/stderr_layer.hpp"
#include "qel_platform/clock.hpp"

namespace qel_observability {

// The local application-data folder joined with "com.qel.desktop"; nothing
// when that folder is unknown. Creates nothing.
std::optional<std::filesystem::path> program_data_dir();

struct LegacyMoveOutcome {
  struct NothingToDo {
    friend bool operator==(const NothingToDo&, const NothingToDo&) = default;
  };
  struct Moved {
    std::uint64_t entries = 0;
    friend bool operator==(const Moved&, const Moved&) = default;
  };
  struct BothExist {
    std::filesystem::path legacy_db;
    std::filesystem::path new_db;
    friend bool operator==(const BothExist&, const BothExist&) = default;
  };
  struct Failed {
    std::string reason;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<NothingToDo, Moved, BothExist, Failed> value;
  friend bool operator==(const LegacyMoveOutcome&, const LegacyMoveOutcome&) = default;
};

// Moves the client database and the log folder from the legacy "1C-Qel"
// folder into the program data directory. Never logs: it runs before the
// log set-up; the caller logs the outcome with log_legacy_move_outcome.
LegacyMoveOutcome migrate_legacy_data_dir();

// Logs the outcome under "qel::data_dir"; nothing for NothingToDo.
void log_legacy_move_outcome(const LegacyMoveOutcome& outcome);

namespace file {

struct FileLogConfig {
  std::filesystem::path directory;
  // Put in front of every file name; empty means no prefix and no dot.
  std::string file_prefix;
  // Files kept for this prefix, the current one included; 0 keeps all.
  std::uint64_t max_files = 0;
};

// The program data directory joined with "logs"; nothing when unknown.
std::optional<std::filesystem::path> log_dir();

// "‹prefix›.YYYY-MM-DD.log" for a UTC date given as days since 1970-01-01.
std::string log_file_name(std::string_view prefix, std::int64_t unix_day);

// Where formatted log lines go; each line already ends with a line feed.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void write(std::string_view line) = 0;
  // Returns once every line handed over so far is written.
  virtual void flush() {}
};

// Appends to the day's file, switching files at UTC midnight. Used by one
// thread at a time; several processes may append to the same file.
std::unique_ptr<LineSink> build_rolling_appender(const FileLogConfig& config);
std::unique_ptr<LineSink> build_rolling_appender(const FileLogConfig& config,
                                                 std::shared_ptr<const qel_platform::Clock> clock,
                                                 TextSink error_stream);

}  // namespace file
}  // namespace qel_observability
