/*
 * Classifies the dictionary's names into tables indexed by code, so that a raw record becomes a
 * CountedEvent through two table reads.
 */
#include "tools/timeline_lgp.hpp"

#include <algorithm>

namespace qel_eventlog_server::tools::timeline {

template <typename T>
CodeTable<T>::CodeTable(const std::map<std::uint64_t, std::string>& names, T (*classify)(const std::string*))
    : unnamed_(classify(nullptr)) {
  for (const auto& [code, name] : names) {
    const T value = classify(&name);
    if (code >= kDenseCodes) {
      // The map yields codes in ascending order, which leaves sparse_ sorted as the binary search
      // in sparse() needs.
      sparse_.emplace_back(code, value);
      continue;
    }
    // Gaps get the unnamed value: codes 1 and 5 give six slots, with 0, 2, 3 and 4 unnamed.
    if (code >= dense_.size()) dense_.resize(code + 1, unnamed_);
    dense_[code] = value;
  }
}

template <typename T>
T CodeTable<T>::sparse(std::uint64_t code) const {
  const auto found = std::ranges::lower_bound(sparse_, code, {}, &std::pair<std::uint64_t, T>::first);
  return found != sparse_.end() && found->first == code ? found->second : unnamed_;
}

// The members are defined in this file, so another T needs its own instantiation here.
template class CodeTable<EventRole>;
template class CodeTable<bool>;

LgpCounting::LgpCounting(const format::EventlogDictionary& dictionary)
    : events_(dictionary.events, event_role), live_(dictionary.applications, is_live_application) {}

CountedEvent LgpCounting::counted(const format::lgp::RawRecord& record) const {
  return {record.datetime,   record.transaction_status, record.log_level,         record.session,
          record.connection, events_[record.event],     live_[record.application]};
}

}  // namespace qel_eventlog_server::tools::timeline
