// Counting a text log by interval from its records as they stand in the
// file: the event and application codes are classified once per dictionary,
// so that no record is built and no name is looked up per record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "format/dictionary.hpp"
#include "format/lgp_record.hpp"
#include "tools/timeline_state.hpp"

namespace qel_eventlog_server::tools::timeline {

// Codes to what counting makes of their names; a code the dictionary does
// not name gives what an event without the name gives.
template <typename T>
class CodeTable {
 public:
  CodeTable(const std::map<std::uint64_t, std::string>& names, T (*classify)(const std::string*));

  T operator[](std::uint64_t code) const {
    if (code < dense_.size()) return dense_[code];
    return code < kDenseCodes ? unnamed_ : sparse(code);
  }

 private:
  // The platform numbers codes from 1 upwards; a code past this bound (only
  // a damaged or odd dictionary has one) is looked up in `sparse_`.
  static constexpr std::uint64_t kDenseCodes = std::uint64_t{1} << 16;

  T sparse(std::uint64_t code) const;

  T unnamed_;
  std::vector<T> dense_;
  std::vector<std::pair<std::uint64_t, T>> sparse_;  // in code order
};

class LgpCounting {
 public:
  explicit LgpCounting(const format::EventlogDictionary& dictionary);

  CountedEvent counted(const format::lgp::RawRecord& record) const;

 private:
  CodeTable<EventRole> events_;
  CodeTable<bool> live_;
};

}  // namespace qel_eventlog_server::tools::timeline
