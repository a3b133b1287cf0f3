// Event loading shared by the searching tools: detects the format and hands
// the events to the tool's visitor newest first, until it has enough.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/datetime.hpp"
#include "format/dictionary.hpp"
#include "format/lgp_record.hpp"
#include "format/record.hpp"
#include "jsonrpc.hpp"
#include "qel_platform/clock.hpp"

namespace qel_eventlog_server::tools {

struct LoadOptions {
  std::chrono::nanoseconds budget = std::chrono::seconds(20);
  // The period the tool asks for: chooses event files and, as the other
  // narrowings do, keeps the records outside it from the visitor. The
  // visitor still applies the period itself.
  std::optional<format::NaiveDateTime> from;
  std::optional<format::NaiveDateTime> to;
  bool background = false;
  // Narrowing by level, by the user, computer and metadata names whole and
  // letter case aside (format::FoldedName), and by the event names holding
  // the text: in a SQLite log's query, and on a text log's records by their
  // codes before they are built. A name that no entry of the dictionary
  // matches reads nothing: the search is complete and empty. The visitor
  // must still make these tests itself, and give the same answer for a
  // record they refuse as it gave before.
  std::optional<std::vector<format::LogLevel>> log_levels;
  std::optional<std::string> user;
  std::optional<std::string> event_type;
  std::optional<std::string> computer;
  std::optional<std::string> metadata;
  // Set when the visitor keeps every record the narrowing lets through and
  // wants no more than this many.
  std::optional<std::uint64_t> row_limit;
};

struct ScanSummary {
  std::uint64_t files = 0;
  std::optional<format::NaiveDateTime> complete_from;
  std::optional<format::NaiveDateTime> scanned_from;
  std::optional<format::NaiveDateTime> scanned_to;
  std::optional<format::NaiveDateTime> log_start;
  bool search_complete = false;
  // SQLite: all events that match, counted by the database when the visitor
  // was handed only the newest `row_limit` of them.
  std::optional<std::uint64_t> matches;
  bool stopped_inside_file = false;
  // Event files that could not be read or parsed, newest first; the walk
  // went on without them.
  std::vector<std::string> damaged_files;
};

// Answers true while it wants more records.
using Visitor = std::function<bool(format::EventlogRecord)>;

std::expected<ScanSummary, jsonrpc::RpcError> load_events(std::string_view eventlog_path,
                                                          const LoadOptions& options, const Visitor& visitor,
                                                          const qel_platform::Clock& clock);

// A text log's records as they stand in the file, for a visitor that reads
// few of their fields: the same records in the same order as built ones
// would reach `Visitor`, and the same answer expected.
using RawVisitor = std::function<bool(const format::lgp::RawRecord&)>;
// Called once the text log's dictionary is read.
using RawVisitorMaker = std::function<RawVisitor(const format::EventlogDictionary&)>;

// A SQLite log's records reach `visitor`, a text log's the one `raw` makes.
std::expected<ScanSummary, jsonrpc::RpcError> load_events(std::string_view eventlog_path,
                                                          const LoadOptions& options, const Visitor& visitor,
                                                          const RawVisitorMaker& raw,
                                                          const qel_platform::Clock& clock);

}  // namespace qel_eventlog_server::tools
