#include "format/lgp_backward.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "format/lgp_record.hpp"
#include "qel_base/unicode.hpp"

namespace qel_eventlog_server::format::lgp {

namespace {

using parser::BracketError;

// "{" and the fourteen digits, separator, status letter and separator that
// open every record.
bool opens_record(std::string_view bytes, std::size_t at) {
  if (at + 18 > bytes.size()) return false;
  for (std::size_t i = 1; i <= 14; ++i) {
    if (bytes[at + i] < '0' || bytes[at + i] > '9') return false;
  }
  const char status = bytes[at + 16];
  return bytes[at + 15] == ',' && bytes[at + 17] == ',' &&
         (status == 'N' || status == 'C' || status == 'U' || status == 'R');
}

// The records from `start` to the end of `bytes`, in file order, and where
// the reading stopped: past the last record, or at the end of the bytes
// when a record cut short ended it. At the end of the file a record cut
// short is being written; anywhere else the window ends where a record
// begins, so a record running past it means `start` was not the beginning
// of one.
template <bool kCheckText>
std::expected<std::size_t, BracketError> scan_records(std::string_view bytes, std::size_t start, bool at_file_end,
                                                      bool keep, WindowRecords& found) {
  found.start = start;
  found.braces.clear();
  found.records.clear();
  for (std::size_t position = start;;) {
    const auto brace = bytes.find('{', position);
    if (brace == std::string_view::npos) return position;
    auto scanned = kCheckText ? scan_record_into(bytes, brace, found.scanning)
                              : skim_record_into(bytes, brace, found.scanning);
    if (!scanned) {
      if (scanned.error().is_end() && at_file_end) return bytes.size();
      return std::unexpected(scanned.error());
    }
    position = found.scanning.end;
    found.braces.push_back(brace);
    if (keep) found.records.push_back(found.scanning);
  }
}

// The structure first, and the UTF-8 of all the bytes read checked at once,
// which holds every text of the records; where either fails, the records
// are read again with each text checked, so that the answer, an error and
// its place included, stays that reading's.
std::expected<void, BracketError> scan_from(std::string_view bytes, std::size_t start, bool at_file_end, bool keep,
                                            WindowRecords& found) {
  const auto skimmed = scan_records<false>(bytes, start, at_file_end, keep, found);
  if (skimmed && qel_base::unicode::is_valid_utf8(bytes.substr(start, *skimmed - start))) return {};
  if (auto checked = scan_records<true>(bytes, start, at_file_end, keep, found); !checked) {
    return std::unexpected(checked.error());
  }
  return {};
}

// The window begins inside the file: the first place that opens a record
// and decodes cleanly to the window's end is taken. A place that fails is no
// beginning, and neither is any place before the byte at which it failed.
std::expected<void, BracketError> find_records_inside(std::string_view bytes, bool at_file_end, bool keep,
                                                      WindowRecords& found) {
  std::optional<BracketError> first_error;
  for (auto at = bytes.find('{'); at != std::string_view::npos; at = bytes.find('{', at + 1)) {
    if (!opens_record(bytes, at)) continue;
    auto scanned = scan_from(bytes, at, at_file_end, keep, found);
    if (scanned) return {};
    if (!first_error) first_error = scanned.error();
    if (scanned.error().is_end()) break;  // it ran to the window's end: a larger window is needed
    at = std::max<std::size_t>(at, scanned.error().position - 1);
  }
  return std::unexpected(first_error.value_or(BracketError::end()));
}

// The record that begins at braces[index], scanned again into `again`
// unless it was kept.
RawRecord& take(WindowRecords& found, std::size_t index, std::string_view bytes, RawRecord& again) {
  if (!found.records.empty()) return found.records[index];
  (void)scan_record_into(bytes, found.braces[index], again);  // it scanned a moment ago
  return again;
}

LgpError window_failure(const BracketError& error) {
  return error.is_end() ? record_too_large() : parse_failed(error.debug_text());
}

}  // namespace

std::expected<void, parser::BracketError> find_window_records(std::string_view bytes, bool from_file_start,
                                                              bool at_file_end, bool keep, WindowRecords& found) {
  if (!from_file_start) return find_records_inside(bytes, at_file_end, keep, found);
  const auto start = bytes.find('{');  // the header ends here
  if (start == std::string_view::npos) {
    found.start = bytes.size();
    found.braces.clear();
    found.records.clear();
    return {};
  }
  return scan_from(bytes, start, at_file_end, keep, found);
}

std::expected<BackwardResult, LgpError> read_lgp_backward(const std::string& path, TransactionEnds& ends,
                                                          const std::function<bool()>& stop,
                                                          const RawConsumer& consumer) {
  auto file = EventFile::open(path);
  if (!file) return std::unexpected(file.error());
  auto size = file->size();
  if (!size) return std::unexpected(size.error());

  WindowBuffer buffer(std::min<std::uint64_t>(kInitialWindow, std::max<std::uint64_t>(*size, 1)));
  WindowRecords found;  // its storage serves every window
  RawRecord again;
  std::uint64_t end = *size;  // the bytes from here on are read
  std::size_t window = kInitialWindow;
  while (end > 0) {
    if (stop()) return BackwardResult{Stop::Predicate, false};
    const std::uint64_t begin = end > window ? end - window : 0;
    buffer.resize(static_cast<std::size_t>(end - begin));
    auto got = file->read_at(begin, buffer.data(), buffer.size());
    if (!got) return std::unexpected(got.error());
    const std::string_view bytes(buffer.data(), *got);
    if (auto scanned = find_window_records(bytes, begin == 0, end == *size, window == kInitialWindow, found);
        !scanned) {
      if (begin == 0 || window >= kMaxWindow) return std::unexpected(window_failure(scanned.error()));
      window = std::min(window * 2, kMaxWindow);
      continue;
    }
    for (std::size_t index = found.braces.size(); index-- > 0;) {
      if (stop()) return BackwardResult{Stop::Predicate, true};
      auto& record = take(found, index, bytes, again);
      ends.settle(record.transaction, record.transaction_status);
      if (!consumer(record)) return BackwardResult{Stop::Consumer, index > 0 || begin > 0};
    }
    if (begin == 0) break;
    end = begin + found.start;
    window = kInitialWindow;
  }
  return BackwardResult{};
}

std::expected<BackwardResult, LgpError> read_lgp_backward(const std::string& path,
                                                          const EventlogDictionary& dictionary,
                                                          TransactionEnds& ends, const std::function<bool()>& stop,
                                                          const NewestFirstConsumer& consumer) {
  return read_lgp_backward(path, ends, stop,
                           [&](const RawRecord& record) { return consumer(build_record(record, dictionary)); });
}

}  // namespace qel_eventlog_server::format::lgp
