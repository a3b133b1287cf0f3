#include "qel_exec_history/oslog/windows_source.hpp"

#include <algorithm>
#include <charconv>

#include "qel_observability/log.hpp"
#include "qel_platform/event_log.hpp"
#include "qel_platform/host.hpp"

namespace qel_exec_history::oslog {

namespace log = qel_observability;
namespace wev = qel_win_eventlog::windows;

namespace {

constexpr std::string_view kTarget = "qel::oslog";
constexpr std::string_view kLevels = "(Level=1 or Level=2 or Level=3)";
// The journal's publishers whose information lines the dictionary may
// explain, by the names its rows give them: a PostgreSQL's syslog
// identifier is `postgres` or, for a second cluster on the machine, one of
// its own ("postgres-15-main"). PostgreSQL files its LOG and WARNING lines
// as information, and only its severity word tells them apart
// (oslog/postgres.hpp).
constexpr std::string_view kInfoProviders = "Provider[@Name='kernel'] or Provider[@Name='systemd'] or Provider[@Name='postgres*']";

// On Windows PostgreSQL files its LOG lines (the checkpoint warning, the
// crash recovery) as information events of Application too, under an event
// source a second cluster names its own way ("PostgreSQL 15"). The Windows
// query names a publisher only whole, so Application's information events
// are all read and the dictionary's rows (`PostgreSQL*`) keep theirs.
std::string windows_levels(std::string_view channel) {
  if (channel != "Application") return std::string(kLevels);
  return "(" + std::string(kLevels) + " or Level=4)";
}

// `seek_refused`, when given, tells whether the reader refused the bookmark.
std::expected<wev::EventsRead, OsLogError> run(const ChannelReader& reader, std::string_view channel, const std::string& query,
                                               const wev::ReadLimits& limits, std::optional<std::string_view> after = std::nullopt,
                                               bool* seek_refused = nullptr) {
  try {
    auto events = reader(channel, query, limits, after);
    if (events) return std::move(*events);
    if (seek_refused != nullptr) *seek_refused = events.error().api() == "EvtSeek";
    return std::unexpected(OsLogError(OsLogError::Kind::ReadFailed, events.error().text()));
  } catch (const std::exception& e) {
    return std::unexpected(OsLogError(OsLogError::Kind::ReadFailed, std::string("event log reader thread: ") + e.what()));
  }
}

std::uint64_t highest_id(const std::vector<wev::RawEvent>& events) {
  std::uint64_t out = 0;
  for (const auto& e : events) out = std::max(out, e.record_id);
  return out;
}

// A cursor's sequence id and number name its entry for good; its clocks do
// not (the wall clock steps, the boot's clock starts again in a copy).
std::string journal_identity(std::string_view cursor) {
  std::string out;
  for (std::string_view part : {std::string_view("s="), std::string_view("i=")}) {
    std::size_t at = cursor.starts_with(part) ? 0 : cursor.find(";" + std::string(part));
    if (at == std::string_view::npos) return std::string(cursor);
    if (at > 0) ++at;
    const std::string_view item = cursor.substr(at, cursor.find(';', at) - at);
    out += out.empty() ? std::string(item) : ";" + std::string(item);
  }
  return out;
}

// The parsed events of a read; a channel read without a bookmark starts
// from `since`, not its first record.
// A reader that gives its events alone tells no limit: a full page is one.
OsBatch batch_of(wev::EventsRead& read, EventForm form, bool from_since, std::int64_t since, std::uint32_t max) {
  std::vector<wev::RawEvent>& raw = read.events;
  OsBatch batch;
  batch.more = read.more || raw.size() >= max;
  for (auto& e : raw) {
    auto event = form == EventForm::Journal ? windows_source::parse_journal_event(e.xml, std::move(e.message))
                                            : windows_source::parse_event(e.xml, std::move(e.message));
    if (!event) {
      log::debug(kTarget, "oslog: event skipped", {{"record_id", e.record_id}, {"error", event.error()}});
      continue;
    }
    if (from_since && event->ts < since) continue;
    if (form == EventForm::Journal && !e.bookmark.empty()) event->identity = journal_identity(e.bookmark);
    batch.events.push_back(std::move(*event));
  }
  return batch;
}

void warn_bad_bookmark(std::string_view channel, std::string_view bookmark, std::string_view error) {
  log::warn(kTarget, "oslog: bookmark is not a record id; re-reading the whole channel",
            {{"channel", channel}, {"bookmark", bookmark}, {"error", error}});
}

}  // namespace

std::vector<std::string> WindowsSource::watched_sources() const {
  // Journal warnings are matched by program name or by unit: the 1C
  // server's units are named srv1cv8-<version>@<cluster>.
  if (form_ == EventForm::Journal) {
    return {"kernel", "systemd", "systemd-coredump", "srv1cv8*", "ragent", "rmngr", "rphost",
            "postgres*", "smartd", "mdadm", "chronyd", "systemd-timesyncd"};
  }
  return {"Kernel-Power",  "disk",          "Ntfs",          "volmgr",       "Service Control Manager",
          "Application Error", "Application Hang", "Resource-Exhaustion-Detector", "WHEA-Logger",
          "WindowsUpdateClient", "1C:Enterprise*", "MSSQLSERVER", "MSSQL$*", "PostgreSQL*"};
}

std::expected<OsBatch, OsLogError> WindowsSource::read(std::optional<std::string_view> bookmark,
                                                       std::chrono::system_clock::time_point now) {
  const std::int64_t since = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count() - kFirstReadSeconds;
  if (form_ == EventForm::Windows) return read_windows(bookmark, since);
  const auto now_usec = std::chrono::floor<std::chrono::microseconds>(now.time_since_epoch()).count();
  return read_journal(bookmark, since, static_cast<std::uint64_t>(std::max<std::int64_t>(now_usec, 0)));
}

std::expected<OsBatch, OsLogError> WindowsSource::read_windows(std::optional<std::string_view> bookmark,
                                                               std::int64_t since) {
  std::optional<std::uint64_t> after;
  if (bookmark) {
    after = windows_source::parse_bookmark(*bookmark);
    if (!after) warn_bad_bookmark(channel_, *bookmark, "not an unsigned decimal record id");
  }
  const wev::ReadLimits limits{.max_events = max_events_, .max_bytes = kMaxPageBytes};
  auto raw = run(reader_, channel_, windows_source::query_after(channel_, after), limits);
  if (!raw) return std::unexpected(raw.error());
  if (raw->events.empty() && after) {
    // The bookmarked record itself is gone only when the log was cleared and
    // its record ids started again: read it afresh, as a new channel.
    auto probe = run(reader_, channel_, "*[System[EventRecordID>=" + std::to_string(*after) + "]]", {.max_events = 1});
    if (!probe) return std::unexpected(probe.error());
    if (!probe->events.empty()) return OsBatch{};
    log::warn(kTarget, "oslog: channel was cleared; reading it again from the last day",
              {{"channel", channel_}, {"bookmark", *bookmark}});
    after.reset();
    raw = run(reader_, channel_, windows_source::query_after(channel_, after), limits);
    if (!raw) return std::unexpected(raw.error());
  }
  const std::uint64_t top = highest_id(raw->events);
  OsBatch batch = batch_of(*raw, form_, !after, since, max_events_);
  if (top > 0) batch.bookmark = batch.resume = std::to_string(top);
  return batch;
}

// Journal entries never get their ids back, so an empty read only means
// nothing new: the bookmark stays. A decimal bookmark is the entry time an
// older store kept; the read after it hands on the cursor. A read that went
// through the journal hands on the last entry it went past, kept or not, so
// that a quiet channel is not read again from its last kept entry.
//
// Entries stamped after the round began are neither delivered nor passed by
// the bookmark. The journal orders another boot's entries by their wall
// clocks, so those stamped ahead come after every entry this boot writes
// until the clock passes them: the page's trailing run of them, and all
// that follows, waits, and a later round that starts after their stamps
// reads them once. An entry stamped ahead that an entry of the round's time
// follows in the page (this boot's clock stepped back: the journal orders a
// boot's entries by its clock since the start) is delivered, since the
// bookmark goes past it.
std::expected<OsBatch, OsLogError> WindowsSource::read_journal(std::optional<std::string_view> bookmark,
                                                               std::int64_t since, std::uint64_t now_usec) {
  std::optional<std::uint64_t> time_bookmark = bookmark ? windows_source::parse_bookmark(*bookmark) : std::nullopt;
  std::optional<std::string_view> cursor = bookmark && !time_bookmark ? bookmark : std::nullopt;
  // A bookmark stamped ahead of the round, a cursor or an older store's
  // time, is one an older reader took from another boot's entry: every
  // entry this boot wrote since sorts before it. The last day is read again
  // instead. Only a stored bookmark can be one: a page of the round goes on
  // from the last entry or the position of the page before, neither of them
  // stamped after the round began.
  if (const auto stamped = cursor ? windows_source::cursor_time(*cursor) : time_bookmark; stamped && *stamped > now_usec) {
    log::warn(kTarget, "oslog: bookmark is stamped ahead of the clock; reading the channel again from the last day",
              {{"channel", channel_}, {"bookmark", *bookmark}});
    cursor.reset();
    time_bookmark.reset();
  }
  const wev::ReadLimits limits{.max_events = max_events_, .max_bytes = kMaxPageBytes, .position_up_to = now_usec};
  bool refused = false;
  auto raw = cursor ? run(reader_, channel_, windows_source::journal_query(), limits, cursor, &refused)
                    : run(reader_, channel_, windows_source::journal_query_after(time_bookmark, since), limits);
  if (!raw && refused) {
    warn_bad_bookmark(channel_, *cursor, raw.error().text());
    cursor.reset();
    raw = run(reader_, channel_, windows_source::journal_query_after(std::nullopt, since), limits);
  }
  if (!raw) return std::unexpected(raw.error());
  auto& events = raw->events;
  const auto waiting = std::ranges::find_if(events.rbegin(), events.rend(), [&](const wev::RawEvent& e) { return e.record_id <= now_usec; });
  const bool waits = waiting != events.rbegin();
  events.erase(waiting.base(), events.end());
  std::optional<std::string> settled;
  for (const auto& e : events) {
    if (!e.bookmark.empty()) settled = e.bookmark;
  }
  // The position steps back over the entries stamped ahead at the journal's
  // end; over the waiting ones it may stop on an entry the query left out
  // among them, so the last delivered entry holds the place instead.
  if (!waits && !raw->position.empty()) settled = raw->position;
  const bool from_since = !cursor && !time_bookmark;
  OsBatch batch = batch_of(*raw, form_, from_since, since, max_events_);
  batch.waits = waits;
  batch.bookmark = settled;
  batch.resume = std::move(settled);
  return batch;
}

std::vector<std::unique_ptr<OsLogSource>> journal_sources(const ChannelReader& reader, bool complete) {
  std::vector<std::unique_ptr<OsLogSource>> out;
  out.push_back(std::make_unique<WindowsSource>("System", kMaxEvents, reader, EventForm::Journal, complete));
  out.push_back(std::make_unique<WindowsSource>("Application", kMaxEvents, reader, EventForm::Journal, complete));
  return out;
}

std::vector<std::unique_ptr<OsLogSource>> system_sources() {
  const ChannelReader reader = [](std::string_view channel, std::string_view query, const wev::ReadLimits& limits,
                                  std::optional<std::string_view> after) {
    return wev::read_events_to_position(channel, query, limits, after);
  };
#ifdef _WIN32
  std::vector<std::unique_ptr<OsLogSource>> out;
  out.push_back(std::make_unique<WindowsSource>("System", kMaxEvents, reader));
  out.push_back(std::make_unique<WindowsSource>("Application", kMaxEvents, reader));
  return out;
#else
  if (qel_platform::event_log::system_api() == nullptr) {
    log::info(kTarget, "oslog: no systemd journal on this machine; the OS-log history does not run");
    return {};
  }
  const bool complete = qel_platform::event_log::system_journal_readable();
  if (!complete) {
    log::warn(kTarget, "oslog: this account cannot read the system journal; only its own entries are read",
              {{"groups", "systemd-journal, adm"}, {"command", "sudo usermod -aG systemd-journal " + qel_platform::account_name()}});
  }
  return journal_sources(reader, complete);
#endif
}

}  // namespace qel_exec_history::oslog

namespace qel_exec_history::oslog::windows_source {

std::optional<std::uint64_t> parse_bookmark(std::string_view text) {
  std::string_view s = text.starts_with('+') ? text.substr(1) : text;
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> cursor_time(std::string_view cursor) {
  // "s=…;i=…;b=…;m=…;t=<hexadecimal microseconds>;x=…"
  const std::size_t at = cursor.starts_with("t=") ? 0 : cursor.find(";t=");
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at == 0 ? 2 : at + 3;
  const std::string_view hex = cursor.substr(from, cursor.find(';', from) - from);
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), out, 16);
  if (hex.empty() || ec != std::errc{} || end != hex.data() + hex.size()) return std::nullopt;
  return out;
}

std::string journal_query_after(std::optional<std::uint64_t> bookmark, std::int64_t since) {
  // The journal's record ids are its entries' times in microseconds.
  const std::string floor = bookmark ? "EventRecordID>" + std::to_string(*bookmark)
                                     : "EventRecordID>=" + std::to_string(std::max<std::int64_t>(since, 0) * 1'000'000);
  return "*[System[(" + std::string(kLevels) + " or (Level=4 and (" + std::string(kInfoProviders) + "))) and " + floor + "]]";
}

std::string journal_query() {
  return "*[System[" + std::string(kLevels) + " or (Level=4 and (" + std::string(kInfoProviders) + "))]]";
}

std::string query_after(std::string_view channel, std::optional<std::uint64_t> bookmark) {
  const std::string levels = windows_levels(channel);
  if (!bookmark) return "*[System[" + levels + "]]";
  return "*[System[" + levels + " and EventRecordID>" + std::to_string(*bookmark) + "]]";
}

}  // namespace qel_exec_history::oslog::windows_source
