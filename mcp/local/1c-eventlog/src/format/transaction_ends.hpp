// The final status of the transactions of a text-format log. An event file
// writes each event with the status its transaction had at that moment ("U"
// inside it); the end of the transaction comes later with "C" or "R". Read
// newest first, the end is met before the events it settles.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "format/record.hpp"

namespace qel_eventlog_server::format::lgp {

inline constexpr std::size_t kMaxTransactionEnds = 100000;

class TransactionEnds {
 public:
  explicit TransactionEnds(std::size_t capacity = kMaxTransactionEnds) : capacity_(capacity) {}
  // It points into its own map.
  TransactionEnds(const TransactionEnds&) = delete;
  TransactionEnds& operator=(const TransactionEnds&) = delete;

  // `status` is the letter's status of an event of `transaction`, given
  // newest first; an event of an unfinished transaction takes the status of
  // the end met before it. The ends remembered are bounded: the one met
  // longest ago is forgotten first.
  void settle(std::string_view transaction, TransactionStatus& status);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  void remember(std::string_view transaction, TransactionStatus status);

  std::size_t capacity_;
  std::unordered_map<std::string, TransactionStatus, Hash, std::equal_to<>> ends_;
  std::deque<std::string> order_;
  // The end met last: the events of one transaction mostly stand together,
  // and an element of the map keeps its place when the map grows.
  std::string last_transaction_;
  TransactionStatus* last_status_ = nullptr;
};

}  // namespace qel_eventlog_server::format::lgp
