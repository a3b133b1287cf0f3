/*
 * Checks that the configured log can be opened and parsed, and answers with sizes and paths, not
 * event content. The path is required first, then the format is detected, and the SQLite or the
 * text branch makes a partial trial read. Both report the dictionary sizes and a record count; a
 * step that fails ends the call with an RPC error in place of the answer.
 */
#include "tools/read_eventlog.hpp"

#include <cstdint>
#include <variant>

#include "format/detect.hpp"
#include "format/dictionary.hpp"
#include "format/lgd.hpp"
#include "format/lgf.hpp"
#include "format/lgp.hpp"
#include "qel_base/unicode.hpp"
#include "tools/args.hpp"

namespace qel_eventlog_server::tools::read_eventlog {

namespace {

using qel_base::json::Value;

// Paths are bytes on Linux; what has no Unicode form shows as U+FFFD.
std::string path_text(std::string_view path) {
  std::string out;
  for (std::size_t offset = 0; offset < path.size();) {
    // The offset moves by the bytes consumed, not by those written: U+FFFD takes three bytes in
    // the output, whatever it stands for in the path.
    const auto decoded = qel_base::unicode::decode_at(path, offset);
    qel_base::unicode::append_utf8(out, decoded.code_point);
    offset += decoded.length;
  }
  return out;
}

// The newest rows prove that events can be read; the count comes from SQLite,
// so that a large database answers as quickly as a small one.
constexpr std::uint64_t kSampledRows = 1000;

tool_table::ToolResult read_sqlite(const format::EventlogFormat::Sqlite& log) {
  const auto failure = [&](const format::lgd::LgdError& error) {
    return jsonrpc::internal_error("Не удалось прочитать SQLite-журнал " + log.database + ": " + error.text());
  };
  format::lgd::LgdQuery newest;
  newest.limit = kSampledRows;
  // The visitor keeps nothing and never asks to stop, so on a large log it is the row limit that
  // ends the read.
  auto read = format::lgd::read_lgd(log.database, newest, [](format::EventlogRecord) { return true; });
  if (!read) return std::unexpected(failure(read.error()));
  // For a database of 5000 rows at most 1000 are read above, yet `records_sampled` reports 5000.
  auto records = format::lgd::count_lgd_rows(log.database);
  if (!records) return std::unexpected(failure(records.error()));
  return Value{{"dict_sizes", format::dictionary_sizes(read->dictionary)},
               {"format", "sqlite"},
               {"lgd_path", path_text(log.database)},
               {"ok", true},
               {"records_sampled", *records}};
}

jsonrpc::RpcError parse_failure(const std::string& path, const std::string& text) {
  return jsonrpc::internal_error("Не удалось распарсить " + path + ": " + text);
}

// Only the newest event file is read: enough to prove access, short on a
// large log.
tool_table::ToolResult read_text(const format::EventlogFormat::Text& log) {
  auto dictionary = format::lgf::read_lgf(log.dictionary);
  if (!dictionary) return std::unexpected(parse_failure(log.dictionary, dictionary.error().text));
  std::uint64_t records = 0;
  // Stays null, beside a count of zero, when the log has a dictionary but no event files; the
  // answer is still ok.
  Value sampled = nullptr;
  if (!log.event_files.empty()) {
    // Taking the last entry relies on the list running from oldest to newest.
    const auto& newest = log.event_files.back();
    auto read = format::lgp::read_lgp(
        newest, *dictionary, [] { return false; }, [&](const format::EventlogRecord&) { ++records; });
    if (!read) return std::unexpected(parse_failure(newest, read.error().text));
    sampled = path_text(newest);
  }
  return Value{{"dict_sizes", format::dictionary_sizes(*dictionary)},
               {"format", "text"},
               {"lgf_path", path_text(log.dictionary)},
               {"lgp_files_count", log.event_files.size()},
               {"ok", true},
               {"records_sampled", records},
               {"sampled_lgp", std::move(sampled)}};
}

}  // namespace

tool_table::ToolResult read_eventlog(const std::optional<std::string>& eventlog_path, const Value& /*arguments*/) {
  auto path = require_eventlog_path(eventlog_path);
  if (!path) return std::unexpected(std::move(path.error()));
  auto detected = format::detect_format(*path);
  if (!detected) return std::unexpected(format::dir_error_to_rpc(detected.error()));
  // What is not SQLite is taken as text, so a third alternative in the variant would make the
  // std::get below throw.
  if (const auto* sqlite = std::get_if<format::EventlogFormat::Sqlite>(&detected->value)) return read_sqlite(*sqlite);
  return read_text(std::get<format::EventlogFormat::Text>(detected->value));
}

}  // namespace qel_eventlog_server::tools::read_eventlog
