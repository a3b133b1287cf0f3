// A channel of the platform's event log as a system-log source: a Windows
// event-log channel, or on Linux one of the two channels the systemd journal
// is presented as.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_exec_history/oslog/event.hpp"
#include "qel_win_eventlog/windows.hpp"

namespace qel_exec_history::oslog {

inline constexpr std::uint32_t kMaxEvents = 20000;
// The most bytes of event texts one page holds: journald takes lines of up
// to 48 KiB, and a page of them at the count alone would hold a gigabyte.
inline constexpr std::size_t kMaxPageBytes = 8u << 20;
// How far back a channel without a bookmark is read.
inline constexpr std::int64_t kFirstReadSeconds = 86400;

// The channel reader: channel, query, the limits of the read, the bookmark
// of the event to resume after; it gives the events and, when it went
// through the channel, the position past the last event it looked at within
// the limits' time.
using ChannelReader = std::function<std::expected<qel_win_eventlog::windows::EventsRead, qel_win_eventlog::windows::EventLogError>(
    std::string_view, std::string_view, const qel_win_eventlog::windows::ReadLimits&, std::optional<std::string_view>)>;

// How the channel's events are read: as Windows renders them, bookmarked by
// record id; or as journal entries (no event code, the unit, explained by the
// dictionary's Linux list), bookmarked by the reader's own position text.
enum class EventForm { Windows, Journal };

class WindowsSource final : public OsLogSource {
 public:
  // `running_boot`: the journal's id of the boot the machine runs, none
  // where it cannot be told.
  WindowsSource(std::string channel, std::uint32_t max_events, ChannelReader reader,
                EventForm form = EventForm::Windows, bool complete = true, std::string running_boot = {})
      : channel_(std::move(channel)), max_events_(max_events), reader_(std::move(reader)), form_(form), complete_(complete),
        running_boot_(std::move(running_boot)) {}

  std::string channel() const override { return channel_; }
  std::vector<std::string> watched_sources() const override;
  bool complete() const override { return complete_; }
  std::expected<OsBatch, OsLogError> read_page(const OsRead& from) override;

 private:
  std::expected<OsBatch, OsLogError> read_windows(std::optional<std::string_view> bookmark, std::int64_t since);
  std::expected<OsBatch, OsLogError> read_journal(const OsRead& from, std::int64_t since, std::uint64_t now_usec);
  // Whether an entry (or the one a cursor names) is ahead of the round:
  // stamped after `now_usec`, unless it is of the running boot and that
  // boot's clock places it before `started` (microseconds since the boot).
  bool ahead(const qel_win_eventlog::windows::RawEvent& e, std::uint64_t now_usec, std::optional<std::uint64_t> started) const;
  bool ahead_of(std::string_view cursor, std::uint64_t now_usec, std::optional<std::uint64_t> started) const;
  // The page's trailing run of entries ahead of the round dropped, unless
  // an entry of `follower_query` follows it; whether it was.
  std::expected<bool, OsLogError> drop_waiting_run(qel_win_eventlog::windows::EventsRead& raw,
                                                   const std::function<bool(const qel_win_eventlog::windows::RawEvent&)>& is_ahead,
                                                   const std::string& follower_query);
  // Whether an entry of the query (of the round's time, of the levels and
  // from the time the page read) follows the entry the bookmark names.
  std::expected<bool, OsLogError> followed(const std::string& bookmark, const std::string& query) const;

  std::string channel_;
  std::uint32_t max_events_;
  ChannelReader reader_;
  EventForm form_;
  bool complete_;
  std::string running_boot_;
  // The last page ended inside a run stamped ahead that an entry of the
  // round's time was found to follow: the next page, till it holds an entry
  // of the round's time, is inside the same run.
  bool in_followed_run_ = false;
};

// System, then Application, over the machine's event log; on Linux the
// journal's channels, none (with one line in the log) without a journal.
std::vector<std::unique_ptr<OsLogSource>> system_sources();
// The journal's System and Application channels over the given reader;
// `complete` false when the account may read only its own entries.
std::vector<std::unique_ptr<OsLogSource>> journal_sources(const ChannelReader& reader, bool complete = true);

}  // namespace qel_exec_history::oslog

namespace qel_exec_history::oslog::windows_source {

struct DataItem {
  std::optional<std::string> name;
  std::string value;
};

std::string data_text(const std::vector<DataItem>& items);
std::expected<OsEvent, std::string> parse_event(std::string_view xml, std::optional<std::string> message);
// A journal entry's event: marked as the journal's, no code, information
// lines among the levels, the unit, boot and process from the data items
// named UNIT, _BOOT_ID and _PID, the other items as the data.
std::expected<OsEvent, std::string> parse_journal_event(std::string_view xml, std::optional<std::string> message);
std::optional<std::uint64_t> parse_bookmark(std::string_view text);
// The wall-clock time (microseconds) a journal cursor names, when it names one.
std::optional<std::uint64_t> cursor_time(std::string_view cursor);
// The boot a journal cursor names and the entry's time on its clock (microseconds).
std::optional<std::pair<std::string, std::uint64_t>> cursor_boot_time(std::string_view cursor);
// Where a journal read without a position bookmark starts: after a record
// id (a time bookmark of an older store), or from `since` (Unix seconds).
struct JournalFloor {
  std::optional<std::uint64_t> bookmark;
  std::int64_t since = 0;
};
// The journal's query of entries of the round's time, up to `up_to`
// (microseconds), from the floor when given.
std::string journal_query_up_to(std::uint64_t up_to, std::optional<JournalFloor> floor);
// A Windows channel's query: the levels above, and in Application the
// information events too, after the record id when given.
std::string query_after(std::string_view channel, std::optional<std::uint64_t> bookmark);
// The journal's query: the levels above and the information lines of the
// kernel, the service manager and PostgreSQL, after a record id (a time
// bookmark of an older store), or without one from `since` (Unix seconds)
// on.
std::string journal_query_after(std::optional<std::uint64_t> bookmark, std::int64_t since);
// The same after a position bookmark, which the reader seeks itself.
std::string journal_query();

}  // namespace qel_exec_history::oslog::windows_source
