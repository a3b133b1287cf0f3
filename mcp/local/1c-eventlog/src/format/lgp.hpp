// Streaming reader of one text-format event file (*.lgp), in file order.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "format/dictionary.hpp"
#include "format/lgp_window.hpp"
#include "format/record.hpp"

namespace qel_eventlog_server::format::lgp {

struct LgpResult {
  bool stopped = false;  // the stop predicate ended the reading
};

using StopPredicate = std::function<bool()>;
using RecordConsumer = std::function<void(const EventlogRecord&)>;

// Every complete record reaches the consumer in file order; a record cut by
// the end of the file (still being written) is left out without an error.
// The consumer sees one record at a time, valid until it returns: the reader
// writes the next one over it.
std::expected<LgpResult, LgpError> read_lgp(const std::string& path, const EventlogDictionary& dictionary,
                                            const StopPredicate& stop, const RecordConsumer& consumer);

}  // namespace qel_eventlog_server::format::lgp
