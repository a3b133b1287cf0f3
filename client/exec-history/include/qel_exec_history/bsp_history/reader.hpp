// Reading of one key-operation (APDEX) export file of the standard
// subsystems library: its measurements, or why the file gave none.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_exec_history/bsp_history/counters.hpp"
#include "qel_exec_history/bsp_history/files.hpp"

namespace qel_exec_history::bsp_history::reader {

// The namespace the library writes its exports in ("performace" as it spells it).
inline constexpr std::string_view kApdexNamespace = "www.v8.1c.ru/ssl/performace-assessment/apdexExport/1.0.0.4";

struct ExportMeasurement {
  std::string operation;
  std::optional<double> target_s;
  bool long_op = false;  // the `long` attribute of the key operation
  std::string user_name;
  double value_s = 0;
  std::int64_t time_ms = 0;  // Unix milliseconds
  double weight = 1.0;
};

struct ExportParseError {
  enum class Kind { UnsupportedVersion, BrokenXml, Truncated, MissingAttribute, NotANumber, NotABoolean };
  Kind kind = Kind::BrokenXml;
  std::string element;    // UnsupportedVersion: the root's local name
  std::string attribute;  // UnsupportedVersion: the namespace text
  std::string text;       // BrokenXml, Truncated: the description; NotA…: the value

  static ExportParseError broken(std::string text) { return {Kind::BrokenXml, {}, {}, std::move(text)}; }
  static ExportParseError truncated(std::string text) { return {Kind::Truncated, {}, {}, std::move(text)}; }
  friend bool operator==(const ExportParseError&, const ExportParseError&) = default;
};

std::string to_string(const ExportParseError& error);

struct Broken {
  ExportParseError error;
};
struct Parsed {
  std::vector<ExportMeasurement> measurements;
};
struct TooLarge {
  std::uint64_t bytes = 0;
};
struct Truncated {
  std::string reason;
  std::chrono::nanoseconds unchanged_for{0};
};
using ExportReadOutcome = std::variant<Broken, Parsed, TooLarge, Truncated>;

// An input/output failure of the read, as its display text.
struct ReadFailure {
  std::string text;
};

// Blocking: the size check, the read of at most `max_bytes` + 1 bytes and the parse.
std::expected<ExportReadOutcome, ReadFailure> read_export_file(const std::filesystem::path& path,
                                                               std::uint64_t max_bytes,
                                                               std::chrono::system_clock::time_point reference);

std::expected<std::vector<ExportMeasurement>, ExportParseError> parse_xml(std::string_view bytes);

// What becomes of files that did not read, kept by the history task.
struct ReaderState {
  std::uint64_t max_file_bytes = 33'554'432;
  std::chrono::nanoseconds truncated_wait{std::chrono::hours(3)};
  // Rounds in a row in which reading the file failed with an I/O error.
  std::map<std::filesystem::path, std::uint32_t> not_read;
};

inline constexpr std::uint32_t kReadsBeforeAside = 3;

// Too large or broken: set aside; truncated: waits until unchanged for the limit.
BspRoundCounters check_file(const ReaderState& state, std::string_view infobase, const std::filesystem::path& dir,
                            const files::ExportFile& file, const ExportReadOutcome& outcome,
                            std::chrono::system_clock::time_point now);
// Counts I/O failures in a row and sets the file aside at the third.
BspRoundCounters retry_or_aside(ReaderState& state, std::string_view infobase, const std::filesystem::path& dir,
                                const files::ExportFile& file, const ReadFailure& failure,
                                std::chrono::system_clock::time_point now);
// Moves the file into the set-aside folder and stamps it with `now`.
bool set_aside(std::string_view infobase, const std::filesystem::path& dir, const files::ExportFile& file,
               bool repeated, std::chrono::system_clock::time_point now);

}  // namespace qel_exec_history::bsp_history::reader
