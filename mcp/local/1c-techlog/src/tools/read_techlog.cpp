/*
 * Scans the configured directory, then reads its first log file to the end and counts the records
 * in total, with known event names and per event name. The reading helper reports every failure as
 * plain text, and the tool function wraps that text into one parse error naming the file. Nothing
 * partial is returned: a fault anywhere in the file replaces the counts.
 */
#include "tools/read_techlog.hpp"

#include <map>

#include "format/record_stream.hpp"
#include "format/scan.hpp"
#include "format/timestamp.hpp"
#include "qel_base/unicode.hpp"
#include "tools/index_techlog_common.hpp"
#include "tools/query_args.hpp"

namespace qel_techlog_server::tools::read_techlog {
namespace {

namespace fs = std::filesystem;
using tool_table::RpcError;
using tool_table::ToolContext;
using tool_table::ToolResult;
using tool_table::Value;

struct Counts {
  std::uint64_t records = 0;
  std::uint64_t known = 0;
  std::map<std::string, std::uint64_t, std::less<>> by_event;
};

// Record by record in bounded memory: an hour file may be larger than the
// memory the server has.
std::expected<Counts, std::string> count_records(const fs::path& path) {
  std::string name = path.filename().string();
  // A name that is not valid UTF-8 is emptied, so its raw bytes do not enter the invalid filename
  // message below.
  if (!qel_base::unicode::is_valid_utf8(name)) name.clear();
  const auto hour = format::timestamp::parse_file_hour(name);
  // The file is opened first, so an unreadable file is reported as such.
  auto stream = format::stream::RecordStream::open(path, 0, hour.value_or(format::timestamp::LocalDateTime{}),
                                                   /*closed=*/true, {});
  if (!stream) return std::unexpected("io error reading " + path.string() + ": " + stream.error().text);
  if (!hour) return std::unexpected("invalid filename " + name + ": " + hour.error().to_string());

  Counts counts;
  while (true) {
    auto next = stream->next_record();
    // Two levels are tested in turn: a failed result is a read or parse error, while a successful
    // but empty one marks the end of the file and is the only way to return counts.
    if (!next) return std::unexpected(next.error().to_string());
    if (!*next) return counts;
    const auto& record = (*next)->record;
    ++counts.records;
    if (record.event_name.is_known()) ++counts.known;
    // Unknown names are counted here too, so the values of `by_event` add up to `records`, while
    // `known` may be smaller.
    ++counts.by_event[std::string(record.event_name.text())];
  }
}

// Used for each failure of count_records, so an unreadable file and a bad file name also carry the
// QEL_E_PARSE code; `reason` tells them apart.
RpcError parse_failure(const std::string& first_log, const std::string& reason) {
  return RpcError{.code = -32603,
                  .message = "Internal error",
                  .qel_code = "QEL_E_PARSE",
                  .human_message = "Не удалось распарсить " + first_log + ": " + reason,
                  .technical_details = Value{{"log_file", first_log}}};
}

}  // namespace

ToolResult read_techlog(const ToolContext& context, const Value&) {
  if (context.config == nullptr) {
    return std::unexpected(query::not_initialized());
  }
  const auto& techlog_dir = context.config->techlog_dir;
  const auto scan = format::stream::scan_techlog_dir(techlog_dir);
  if (!scan) return std::unexpected(common::check_techlog_dir(scan.error()));

  const auto first_log = scan->files.front().string();
  const auto counts = count_records(scan->files.front());
  if (!counts) return std::unexpected(parse_failure(first_log, counts.error()));

  Value by_event_type = Value::object();
  for (const auto& [name, count] : counts->by_event) by_event_type[name] = count;
  // The directory and file counts cover the whole scan, but the record counts cover `first_log`
  // alone, so they must not be read as totals for the directory.
  return Value{{"ok", true},
               {"format", "text"},
               {"techlog_dir", techlog_dir},
               {"process_dirs_count", scan->process_dirs},
               {"log_files_count", scan->files.size()},
               {"first_log", first_log},
               {"records_sampled", counts->records},
               {"known_events_count", counts->known},
               {"by_event_type", std::move(by_event_type)}};
}

}  // namespace qel_techlog_server::tools::read_techlog
