// PostgreSQL's lines in the journal as PostgreSQL means them. Its syslog
// road files a message at a priority of its own choosing (LOG at 6, ERROR
// at 4, FATAL at 3, PANIC at 2) and each line of a message as an entry of
// its own ("[12-1] ERROR:  deadlock detected", "[12-2] DETAIL:  …"): the
// level is the line's severity word, and the lines of one message are one
// event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "qel_exec_history/oslog/dictionary.hpp"
#include "qel_exec_history/oslog/event.hpp"

namespace qel_exec_history::oslog::postgres {

// Whether an identifier is PostgreSQL's own, in any letter case: `postgres`,
// `postgresql`, `postgres-<version>-<cluster>` and
// `postgresql@<version>-<cluster>` as its units and packages name it, and
// «PostgreSQL <version>» as its Windows event source does. Another program
// whose name begins so (`postgres_exporter`) is not.
bool is_postgres(std::string_view source);

// The most messages held open at once: more than the processes a
// PostgreSQL runs at a time write lines of one message between each other.
inline constexpr std::size_t kOpenMessages = 1000;
// The most keys of messages closed early the round keeps at once: more than
// the processes of a busy server, at 8 bytes a key in a table at most about
// half empty (18 MB at the bound) and 8 bytes of its tally (LateLines).
inline constexpr std::size_t kClosedKeys = 1'500'000;

// The most messages a round hands to the next one, those whose last lines
// it read last; a later line of an older one stands as a message of its own
// that says lines may not have reached the history.
inline constexpr std::size_t kHandedClosed = 10'000;

// A message a round stored whose process had begun no other one when the
// round ended, so that the next round may still read lines of it. A
// message is handed on only to the round after the one that read its last
// line: a process that exited never closes its message.
struct Handed {
  std::string source;
  std::string process;
  std::uint32_t message = 0;  // its number as a key keeps it
  // Of a message of the round, its event's identity; of one handed to it,
  // its stored moment's.
  std::string moment;
  bool stored = false;  // handed to the round from an earlier one
  // Its moment shows its text; one folded with its label's repeats may
  // show another's, and then only says its lines are not all there.
  bool shown = true;
};

// The lines a round read of a message an earlier round stored.
struct Continued {
  std::string moment;  // the stored moment's identity
  std::string text;    // as a held message keeps them, each after a line break
  std::uint64_t lines = 0;
  std::uint64_t left_out = 0;  // those past what the text holds
  bool full = false;
  bool shown = true;  // as Handed::shown
};

// A stored moment's details with the lines that came after its round: its
// text takes them where it has room, its count where not (where it shows
// their message), and it says that lines may not have reached the history.
std::string continued_details(std::string_view details, const Continued& lines);

// What the round learnt of a message closed early after it closed.
struct Late {
  std::uint32_t message = 0;  // its number as the key keeps it
  std::uint32_t lines : 31 = 0;  // those of its lines that came
  // Its key went past the bound: lines of it may have come uncounted.
  std::uint32_t forgotten : 1 = 0;
};

// What the round learnt of the messages closed early, by their places in
// the order of closing (UntoldLines::tally).
using LateLines = std::vector<Late>;

// What a message's moment says after its text of the lines the text does
// not hold: that some were not read into it (a line came after its
// message closed, its numbers skip one, or its key was forgotten), and how
// many the round counted.
std::string untold_text(const UntoldLines& untold, const LateLines& late);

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
// CONTEXT, STATEMENT, QUERY and LOCATION lines after the line they follow,
// and the lines without a prefix (a statement's own lines) after a line of
// the message the process has open.
// A message holds the text a moment keeps and counts the lines past it,
// so that no shape of lines makes it grow without bound; its event names
// their count (OsEvent::untold). A process's continuation line without its
// first line in the round goes on a message an earlier round read: where
// that round handed the message on (Handed), it is taken for its stored
// moment (Continued), else dropped.
//
// A message is held only while its lines may still come: PostgreSQL
// writes the lines of one message together, so the oldest open message
// is closed once more than kOpenMessages are open, and a line below the
// warning level that no dictionary row explains is dropped with its
// message's other lines instead of held. So what a round holds does not
// grow with the number of server processes that write. Under load the
// syslog road may still bring a message's lines late: one closed early
// goes on to the moments at once, and only its key stays, to count the
// lines that come for it in the rest of the round, until its process
// begins another message; its moment says that lines may not have reached
// the history only where one came after it closed, as those after the
// round are not counted. A message all of whose lines it holds says
// nothing of them, however many others were open.
class Messages {
 public:
  // `handed`: the messages the round before handed on (Handed).
  explicit Messages(const File& dictionary, const std::vector<Handed>& handed = {});
  // The page's events in read order but for the messages still open at the
  // page's end, held back, since their next lines may open the next page;
  // held ones come first in the next page's answer.
  std::vector<OsEvent> add(std::vector<OsEvent> page);
  // The messages still held, at the end of the round.
  std::vector<OsEvent> rest();
  // The lines the round counted for the messages closed early.
  const LateLines& late() const { return late_; }
  // Once the round ended: the messages whose lines may still come.
  const std::vector<Handed>& handover() const { return handover_; }
  // The lines read of messages earlier rounds stored.
  std::vector<Continued> continued() const;

 private:
  using Key = std::pair<std::string, std::string>;  // source and process
  struct Open {
    std::size_t index;  // into the answer being made, or into held_
    std::optional<std::uint64_t> message;
    std::uint64_t opened = 0;  // its place in opening order
    bool full = false;         // its text reached the cut
    std::uint64_t left_out = 0;  // its lines past the cut
    std::uint64_t lines = 1;      // all its lines read
    std::uint64_t last_part = 1;  // the highest of their numbers
    std::uint64_t last_read = 0;  // the round's line its last one was
    bool headless = false;        // its first line came in no round read
  };
  // A message closed early, by its source's place in sources_ and its
  // process (closed_key); its place in late_.
  using ClosedKey = std::uint32_t;

  // A message handed on from an earlier round, and what this one read of it.
  struct Stored {
    std::uint32_t message = 0;
    Continued lines;
    std::uint64_t last_read = 0;  // as Open::last_read
    bool ended = false;           // its process went on past it
  };
  // A message closed early, for the handover.
  struct ClosedAt {
    Key key;
    std::uint32_t tally = 0;
    std::string identity;
    std::uint64_t last_read = 0;  // as Open::last_read, when it closed
  };

  static void append(OsEvent& message, Open& open, std::string_view text, std::uint64_t part);
  static UntoldLines untold_of(const Open& open);
  // The process's held message closed and no more held.
  void close_open(std::map<Key, Open>::iterator it, std::vector<OsEvent>& out);
  // The oldest open message goes on to the moments; its key stays to count
  // its further lines.
  void close_early(std::map<Key, Open>::iterator it, std::vector<OsEvent>& out);
  void keep_key(const Key& key, std::uint32_t tally);
  // The keys of the older half of the messages closed early go; their
  // moments say lines may not have reached the history.
  void forget_older_keys();
  void open(Key key, std::optional<std::uint64_t> message, std::vector<OsEvent>& out, bool headless);
  // The key of a process's message closed early; none for a lookup of one
  // never named before, or past what a key can tell apart.
  std::optional<ClosedKey> closed_key(const Key& key, bool naming);
  // The line counted for the process's message closed early, where it goes on it.
  bool counted_late(const Key& key, std::optional<std::uint64_t> message, bool continues);
  // A message of the process was closed early and its key kept.
  bool knows_closed(const Key& key);
  // The process began another message.
  void forget_closed(const Key& key);
  // The line taken for the process's message an earlier round stored, where
  // it goes on it; a line that does not ends that message.
  bool continues_stored(const Key& key, std::uint32_t message, bool continuing, std::string_view text);
  // The messages that may go on, the last kHandedClosed of them to have
  // read a line.
  void hand_over();

  const File& dictionary_;
  std::vector<OsEvent> held_;
  std::map<Key, Open> open_;
  std::map<std::uint64_t, Key> by_age_;  // the open ones, oldest first
  std::uint64_t opened_ = 0;
  std::uint64_t read_ = 0;  // the round's PostgreSQL lines
  boost::unordered_flat_map<ClosedKey, std::uint32_t> closed_;
  LateLines late_;
  std::vector<std::string> sources_;
  std::map<std::string, std::uint64_t, std::less<>> named_;  // processes that are no numbers
  std::vector<Stored> stored_;
  std::map<Key, std::size_t> storing_;  // the processes of stored_ that began no other message
  std::deque<ClosedAt> closed_last_;    // the last kHandedClosed closed early
  std::vector<Handed> handover_;
};

}  // namespace qel_exec_history::oslog::postgres
