// Reader of one text-format event file from its end backwards, so that the
// newest events come first and a walk cut short keeps the newest part.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "format/dictionary.hpp"
#include "format/lgp_window.hpp"
#include "format/record.hpp"
#include "format/transaction_ends.hpp"

namespace qel_eventlog_server::format::lgp {

enum class Stop { None, Predicate, Consumer };

struct BackwardResult {
  Stop stopped = Stop::None;
  bool more = false;  // the consumer stopped while records of the file remained
};

// Answers true while it wants more records.
using NewestFirstConsumer = std::function<bool(EventlogRecord)>;

// Every complete record, newest first (the reverse of file order), with the
// final status of its transaction as far as `ends` knows it. A record cut by
// the end of the file (still being written) is left out without an error.
// The stop predicate is asked before each window is read and before each
// record is handed over.
std::expected<BackwardResult, LgpError> read_lgp_backward(const std::string& path,
                                                          const EventlogDictionary& dictionary,
                                                          TransactionEnds& ends, const std::function<bool()>& stop,
                                                          const NewestFirstConsumer& consumer);

}  // namespace qel_eventlog_server::format::lgp
