// The bracket primitives and the event-record scanner on arbitrary bytes:
// never a crash, a hang or a read past the input, however deep the braces;
// a record scanned afresh and one scanned into a kept record agree, and so
// do the record built new and the one written over a kept one. The skim,
// which leaves the UTF-8 checks to its caller, reads every record the scan
// reads alike, and over valid UTF-8 answers as the scan does.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <tuple>

#include "format/lgp_record.hpp"
#include "format/parser.hpp"
#include "qel_base/unicode.hpp"

namespace {

using namespace qel_eventlog_server::format;

template <typename Read>
void run_all(std::string_view input, Read read) {
  parser::BracketCursor cursor{input, 0};
  while (cursor.position < input.size()) {
    const auto before = cursor.position;
    auto result = read(cursor);
    if (!result) return;
    if (cursor.position <= before || cursor.position > input.size()) __builtin_trap();
  }
}

bool same_record(const EventlogRecord& a, const EventlogRecord& b) {
  return std::tie(a.datetime, a.transaction_status, a.user, a.user_id, a.computer, a.application, a.connection,
                  a.event_type, a.log_level, a.comment, a.metadata, a.metadata_uuid, a.data, a.data_presentation,
                  a.worker_server, a.port, a.sync_port, a.session) ==
         std::tie(b.datetime, b.transaction_status, b.user, b.user_id, b.computer, b.application, b.connection,
                  b.event_type, b.log_level, b.comment, b.metadata, b.metadata_uuid, b.data, b.data_presentation,
                  b.worker_server, b.port, b.sync_port, b.session);
}

// A skim's answer where the scan gave `scanned`.
void check_skim(std::string_view input, std::size_t at, const std::expected<lgp::RawRecord, parser::BracketError>& scanned) {
  lgp::RawRecord skimmed;
  const auto skim = lgp::skim_record_into(input, at, skimmed);
  if (scanned && (!skim || skimmed.read_fields() != scanned->read_fields())) __builtin_trap();
  if (scanned) return;
  const auto read = skim ? input.substr(at, skimmed.end - at) : input.substr(at);
  if (!qel_base::unicode::is_valid_utf8(read)) return;
  if (skim || (skim.error().is_end() && !scanned.error().is_end())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  run_all(input, parser::parse_number);
  run_all(input, parser::parse_string);
  run_all(input, parser::parse_uuid);
  run_all(input, parser::parse_value);
  const EventlogDictionary dictionary;
  // Kept across the braces, as the forward reader keeps them across records.
  lgp::RawRecord kept;
  EventlogRecord filled;
  for (std::size_t at = input.find('{'); at != std::string_view::npos; at = input.find('{', at + 1)) {
    const auto scanned = lgp::scan_record(input, at);
    const auto into = lgp::scan_record_into(input, at, kept);
    if (scanned.has_value() != into.has_value()) __builtin_trap();
    check_skim(input, at, scanned);
    if (!scanned) continue;
    if (scanned->end <= at || scanned->end > input.size() || kept.end != scanned->end) __builtin_trap();
    lgp::fill_record(kept, dictionary, filled);
    if (!same_record(lgp::build_record(*scanned, dictionary), filled)) __builtin_trap();
  }
  return 0;
}
