#include "tools/read_techlog.hpp"

#include <cerrno>
#include <fstream>
#include <map>
#include <new>
#include <system_error>

#include "format/parser.hpp"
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

std::string io_error_text(const fs::path& path, int fallback_errno) {
  const std::error_code code(errno != 0 ? errno : fallback_errno, std::generic_category());
  return "io error reading " + path.string() + ": " + code.message();
}

std::expected<std::string, std::string> read_whole(const fs::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(io_error_text(path, ENOENT));
  // The file may grow while it is read: read to its end, not to a size taken before.
  try {
    std::string data;
    std::string piece(1 << 20, '\0');
    while (in) {
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      data.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return std::unexpected(io_error_text(path, EIO));
    return data;
  } catch (const std::bad_alloc&) {
    // A file too large for memory is an error reply, not the end of the server.
    return std::unexpected("io error reading " + path.string() + ": file does not fit in memory");
  }
}

std::expected<Counts, std::string> count_records(const fs::path& path) {
  auto data = read_whole(path);
  if (!data) return std::unexpected(std::move(data.error()));

  std::string name = path.filename().string();
  if (!qel_base::unicode::is_valid_utf8(name)) name.clear();
  const auto hour = format::timestamp::parse_file_hour(name);
  if (!hour) return std::unexpected("invalid filename " + name + ": " + hour.error().to_string());

  const std::string_view text = *data;
  std::size_t position = text.size() > 2 && text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  Counts counts;
  while (position < text.size()) {
    if (text[position] == '\r' || text[position] == '\n') {
      ++position;
      continue;
    }
    auto record = format::parser::parse_record(text, position, *hour);
    if (!record) return std::unexpected(record.error().to_string());
    position += record->consumed;
    if (position < text.size() && text[position] == '\n') ++position;
    ++counts.records;
    if (record->event_name.is_known()) ++counts.known;
    ++counts.by_event[std::string(record->event_name.text())];
  }
  return counts;
}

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
