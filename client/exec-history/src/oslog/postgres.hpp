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

#include "qel_exec_history/oslog/dictionary.hpp"
#include "qel_exec_history/oslog/event.hpp"

namespace qel_exec_history::oslog::postgres {

// The most messages held open at once: more than the processes a
// PostgreSQL runs at a time write lines of one message between each other.
inline constexpr std::size_t kOpenMessages = 1000;
// The most messages closed early held on to count the lines that still
// come for them.
inline constexpr std::size_t kClosedMessages = 1000;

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
// with their count. A process's continuation line without its first line
// in the round goes on a message an earlier round read, and is dropped.
//
// A message is held only while its lines may still come: PostgreSQL
// writes the lines of one message together, so the oldest open message
// is closed once more than kOpenMessages are open, and a line below the
// warning level that no dictionary row explains is dropped with its
// message's other lines instead of held. So what a round holds does not
// grow with the number of server processes that write. Under load the
// syslog road may still bring a message's lines late: one closed early
// takes no more text but is held a while longer, the last kClosedMessages
// of them, to count the lines that come for it.
class Messages {
 public:
  explicit Messages(const File& dictionary) : dictionary_(dictionary) {}
  // The page's events in read order but for the messages still open at the
  // page's end, held back, since their next lines may open the next page;
  // held ones come first in the next page's answer.
  std::vector<OsEvent> add(std::vector<OsEvent> page);
  // The messages still held, at the end of the round.
  std::vector<OsEvent> rest();

 private:
  using Key = std::pair<std::string, std::string>;  // source and process
  struct Open {
    std::size_t index;  // into the answer being made, or into held_
    std::optional<std::uint64_t> message;
    std::uint64_t opened = 0;  // its place in opening order
    bool full = false;         // its text reached the cut, or it was closed early
    std::uint64_t left_out = 0;  // its lines past the cut
    std::optional<std::uint64_t> closed;  // its place in the order of closing early
  };
  static void append(OsEvent& message, Open& open, std::string_view text);
  // The message's text names how many of its lines it does not hold.
  static void close(OsEvent& message, const Open& open);
  // The process's held message closed and no more held.
  void close_open(std::map<Key, Open>::iterator it, std::vector<OsEvent>& out);
  // The message takes no more text and only counts its further lines.
  void close_early(std::map<Key, Open>::iterator it, std::vector<OsEvent>& out);
  void open(Key key, std::optional<std::uint64_t> message, std::vector<OsEvent>& out);

  const File& dictionary_;
  std::vector<OsEvent> held_;
  std::map<Key, Open> open_;  // the open messages and those closed early
  std::map<std::uint64_t, Key> by_age_;  // the open ones, oldest first
  std::map<std::uint64_t, Key> closed_;  // those closed early, first closed first
  std::uint64_t opened_ = 0;
  std::uint64_t closings_ = 0;
};

}  // namespace qel_exec_history::oslog::postgres
