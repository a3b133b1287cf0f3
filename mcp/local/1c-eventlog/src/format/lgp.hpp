// Streaming reader of one text-format event file (*.lgp).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "format/dictionary.hpp"
#include "format/record.hpp"

namespace qel_eventlog_server::format::lgp {

inline constexpr std::size_t kInitialWindow = std::size_t{4} << 20;
inline constexpr std::size_t kMaxWindow = std::size_t{256} << 20;

// An I/O failure, "lgp parse failed at pos InvalidFormat(n)" or the record-size text.
struct LgpError {
  std::string text;
};

struct LgpResult {
  bool stopped = false;  // the stop predicate ended the reading
};

using StopPredicate = std::function<bool()>;
using RecordConsumer = std::function<void(EventlogRecord)>;

// Every complete record reaches the consumer in file order; a record cut by
// the end of the file (still being written) is left out without an error.
std::expected<LgpResult, LgpError> read_lgp(const std::string& path, const EventlogDictionary& dictionary,
                                            const StopPredicate& stop, const RecordConsumer& consumer);

}  // namespace qel_eventlog_server::format::lgp
