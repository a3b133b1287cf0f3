// Reader of one text-format event file from its end backwards, so that the
// newest events come first and a walk cut short keeps the newest part.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "format/dictionary.hpp"
#include "format/lgp_record.hpp"
#include "format/lgp_window.hpp"
#include "format/record.hpp"
#include "format/transaction_ends.hpp"

namespace qel_eventlog_server::format::lgp {

enum class Stop { None, Predicate, Consumer };

struct BackwardResult {
  Stop stopped = Stop::None;
  bool more = false;  // the consumer stopped while records of the file remained
};

// The records of one window of the file, in file order. Those of a window
// that had to grow are not kept, only where they begin, and are scanned again
// one at a time as they are handed over, so that a large window does not
// also cost its records at once.
struct WindowRecords {
  std::size_t start = 0;  // where the first record begins (the window's size when none does)
  std::vector<std::size_t> braces;
  std::vector<RawRecord> records;  // empty when not kept
  // Scanned into across the records, so that the calendar is checked once
  // a day rather than once a record.
  RawRecord scanning;
};

// `from_file_start`: the window begins at the file's first byte; else the
// first place that opens a record and decodes cleanly to the window's end is
// taken. `at_file_end`: a record cut by the window's end is being written.
// `found` is refilled, its storage kept.
std::expected<void, parser::BracketError> find_window_records(std::string_view bytes, bool from_file_start,
                                                              bool at_file_end, bool keep, WindowRecords& found);

// Answer true while they want more records. A raw record's views last until
// the consumer returns.
using RawConsumer = std::function<bool(const RawRecord&)>;
using NewestFirstConsumer = std::function<bool(EventlogRecord)>;

// Every complete record, newest first (the reverse of file order), with the
// final status of its transaction as far as `ends` knows it. A record cut by
// the end of the file (still being written) is left out without an error.
// The stop predicate is asked before each window is read and before each
// record is handed over.
std::expected<BackwardResult, LgpError> read_lgp_backward(const std::string& path, TransactionEnds& ends,
                                                          const std::function<bool()>& stop,
                                                          const RawConsumer& consumer);
// The same with each record built with the dictionary's names.
std::expected<BackwardResult, LgpError> read_lgp_backward(const std::string& path,
                                                          const EventlogDictionary& dictionary,
                                                          TransactionEnds& ends, const std::function<bool()>& stop,
                                                          const NewestFirstConsumer& consumer);

}  // namespace qel_eventlog_server::format::lgp
