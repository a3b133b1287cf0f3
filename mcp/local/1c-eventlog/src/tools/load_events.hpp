// Event loading shared by the searching tools: detects the format, reads the
// log newest file first in the text format, and hands every event to the
// tool's visitor.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "format/datetime.hpp"
#include "format/record.hpp"
#include "jsonrpc.hpp"
#include "qel_platform/clock.hpp"

namespace qel_eventlog_server::tools {

struct LoadOptions {
  std::chrono::nanoseconds budget = std::chrono::seconds(20);
  // The period the tool asks for: chooses event files, and narrows the query
  // of a SQLite log. The visitor still applies the period itself.
  std::optional<format::NaiveDateTime> from;
  std::optional<format::NaiveDateTime> to;
  bool background = false;
  // Optional narrowing of a SQLite log's query by level; the text format
  // ignores it, so the visitor must still test the level itself.
  std::optional<std::vector<format::LogLevel>> log_levels;
};

struct ScanSummary {
  std::uint64_t files = 0;
  std::optional<format::NaiveDateTime> complete_from;
  std::optional<format::NaiveDateTime> scanned_from;
  std::optional<format::NaiveDateTime> scanned_to;
  std::optional<format::NaiveDateTime> log_start;
  bool search_complete = false;
  bool stopped_inside_file = false;
};

// Answers true while it wants more records.
using Visitor = std::function<bool(format::EventlogRecord)>;

std::expected<ScanSummary, jsonrpc::RpcError> load_events(std::string_view eventlog_path,
                                                          const LoadOptions& options, const Visitor& visitor,
                                                          const qel_platform::Clock& clock);

}  // namespace qel_eventlog_server::tools
