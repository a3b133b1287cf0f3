// PostgreSQL's lines in the journal as PostgreSQL means them. Its syslog
// road files a message at a priority of its own choosing (LOG at 6, ERROR
// at 4, FATAL at 3, PANIC at 2) and each line of a message as an entry of
// its own ("[12-1] ERROR:  deadlock detected", "[12-2] DETAIL:  …"): the
// level is the line's severity word, and the lines of one message are one
// event.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_exec_history/oslog/event.hpp"

namespace qel_exec_history::oslog::postgres {

// The pages of one round read as messages: PostgreSQL's lines re-levelled
// by their severity words and each message's lines joined into the event of
// its first line (its level and label, its text holding the others). The
// lines of one message are those of one process with the same message
// number ("[12-…]"), or, where the number is off, the DETAIL, HINT,
// CONTEXT, STATEMENT, QUERY and LOCATION lines after the line they follow.
class Messages {
 public:
  // The page's events in read order but for the message each process has
  // open at the page's end, held back, since its next line may open the next
  // page; held ones come first in the next page's answer.
  std::vector<OsEvent> add(std::vector<OsEvent> page);
  // The messages still held, at the end of the round.
  std::vector<OsEvent> rest();

 private:
  struct Open {
    std::size_t index;
    std::optional<std::uint64_t> message;
  };
  std::vector<OsEvent> held_;
  // By source and process, into the answer being made.
  std::map<std::pair<std::string, std::string>, Open> open_;
};

}  // namespace qel_exec_history::oslog::postgres
