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
#include <string_view>
#include <utility>
#include <vector>

#include "qel_exec_history/oslog/event.hpp"

namespace qel_exec_history::oslog::postgres {

// A PostgreSQL line from its first severity or continuation word on
// ("ERROR:  deadlock detected" of "2026-12-30 12:00:00 UTC [4242] [7-1]
// ERROR:  deadlock detected"), past the prefix log_line_prefix gave it; the
// line itself when it has no such word.
std::string_view from_severity(std::string_view line);

// The pages of one round read as messages: PostgreSQL's lines re-levelled
// by their severity words and each message's lines joined into the event of
// its first line (its level and label, its text holding the others). The
// lines of one message are those of one process with the same message
// number ("[12-…]"), or, where the number is off, the DETAIL, HINT,
// CONTEXT, STATEMENT, QUERY and LOCATION lines after the line they follow.
// A message holds the text a moment keeps and counts the lines past it,
// so that no shape of lines makes it grow without bound; its text ends
// with their count. A process's
// continuation line without its first line in the round goes on a message
// an earlier round read, and is dropped.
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
    bool full = false;       // its text reached the cut
    std::uint64_t left_out = 0;  // its lines past the cut
  };
  static void append(OsEvent& message, Open& open, std::string_view text);
  // The message's text names how many of its lines it does not hold.
  static void close(OsEvent& message, const Open& open);
  std::vector<OsEvent> held_;
  // By source and process, into the answer being made.
  std::map<std::pair<std::string, std::string>, Open> open_;
};

}  // namespace qel_exec_history::oslog::postgres
