// One event of a system log, the sources that deliver them and the error of
// the OS-log history.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_exec_history::oslog {

// Info: a journal line of information, kept only where the dictionary
// explains it, and then written at the level its entry gives.
enum class OsEventLevel { Critical, Error, Warning, Info };

std::string_view level_text(OsEventLevel level);

// The lines of a PostgreSQL message that its event's text does not hold.
struct UntoldLines {
  std::uint64_t count = 0;
  // Some of them may not have reached the round: it closed the message
  // before its lines ended, or its numbered lines skip one.
  bool may_be_missing = false;
  // A message closed before its lines ended goes on counting them after
  // its event left the reader: its place in the round's tally of them.
  std::optional<std::uint32_t> tally;
  // Its message may go on after the round: it was closed early, or the
  // round ended with it open.
  bool open = false;
};

struct OsEvent {
  std::string channel;
  std::string source;
  std::string data;
  std::string record_id;
  std::optional<std::string> unit;
  std::optional<std::string> message;
  std::optional<std::uint32_t> code;
  std::int64_t ts = 0;
  OsEventLevel level = OsEventLevel::Error;
  // An entry of the systemd journal: explained by the dictionary's Linux list.
  bool journal = false;
  // The time to the microsecond, and the boot of a journal entry: the
  // lines of one kernel report are told apart by them.
  std::int64_t usec = 0;
  std::optional<std::string> boot;
  // The process that wrote a journal entry: the lines of one PostgreSQL
  // message are told apart by it.
  std::optional<std::string> process;
  // What names a journal entry for good, whatever its clocks say: its
  // cursor's sequence id and number. A store holds no second moment of it.
  std::optional<std::string> identity;
  UntoldLines untold;
};

class OsLogError {
 public:
  enum class Kind { Store, SourceUnavailable, ReadFailed, TimedOut };
  OsLogError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  // The display text; for Store the store error's own text.
  std::string text() const;

 private:
  Kind kind_;
  std::string text_;
};

struct OsBatch {
  std::vector<OsEvent> events;
  // Where the next round starts: never on an entry stamped after the round
  // began, but for one its boot's clock places before it. None: where the
  // page before left it.
  std::optional<std::string> bookmark;
  // Where the next page of this round starts: past the last event read.
  std::optional<std::string> resume;
  // The read stopped at its limit: more events may follow the bookmark.
  bool more = false;
  // The page ended on entries stamped after the round began that nothing of
  // the round's time follows: they are not among the events, and they wait
  // for a round that starts after their stamps.
  bool waits = false;
};

// Where one read of a round starts and when the round began.
struct OsRead {
  std::optional<std::string_view> bookmark;
  // The bookmark is the `resume` of this round's page before, not one the
  // store kept: it may stand on an entry stamped ahead.
  bool resumed = false;
  std::chrono::system_clock::time_point now;
  // The round's start on the machine's steady clock, which on Linux is the
  // boot's clock the journal stamps its entries' monotonic times by.
  std::optional<std::chrono::steady_clock::time_point> started;
};

class OsLogSource {
 public:
  virtual ~OsLogSource() = default;
  virtual std::string channel() const = 0;
  virtual std::vector<std::string> watched_sources() const = 0;
  // False when the account may read only part of the channel (its own
  // entries of the journal), so the history misses the system's.
  virtual bool complete() const { return true; }
  // Blocking: the events after the bookmark, oldest first. `now` bounds how
  // far back a channel without a bookmark is read.
  virtual std::expected<OsBatch, OsLogError> read_page(const OsRead& from) = 0;
  // A round's first read after a stored bookmark.
  std::expected<OsBatch, OsLogError> read(std::optional<std::string_view> bookmark, std::chrono::system_clock::time_point now) {
    return read_page({.bookmark = bookmark, .now = now});
  }
};

// ASCII letters without case; a trailing '*' for a prefix, '*' alone for any.
bool source_matches(std::string_view pattern, std::string_view source);

}  // namespace qel_exec_history::oslog
