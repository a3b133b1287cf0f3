#include "qel_exec_history/oslog/windows_source.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>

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
// its own ("postgres-15-main"), which a setting may spell in capitals
// ("PostgreSQL"): the journal matches a name's head in any letter case, as
// the dictionary does. PostgreSQL files its LOG and WARNING lines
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

// A steady time as the journal's monotonic times give it.
std::uint64_t boot_usec(std::chrono::steady_clock::time_point t) {
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(usec, 0));
}

// The kernel's id of the running boot as the journal's cursors write it,
// without dashes; empty where there is none to read.
std::string running_boot() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  std::erase(id, '-');
  return id;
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

std::expected<OsBatch, OsLogError> WindowsSource::read_page(const OsRead& from) {
  const std::int64_t since = std::chrono::floor<std::chrono::seconds>(from.now.time_since_epoch()).count() - kFirstReadSeconds;
  if (form_ == EventForm::Windows) return read_windows(from.bookmark, since);
  const auto now_usec = std::chrono::floor<std::chrono::microseconds>(from.now.time_since_epoch()).count();
  return read_journal(from, since, static_cast<std::uint64_t>(std::max<std::int64_t>(now_usec, 0)));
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
// Entries stamped after the round began are ahead of it, but for those of
// the running boot its clock places before the round's start: they were
// written before it, whatever the wall clock said then. The journal orders
// another boot's entries by their wall clocks, so those stamped ahead come
// after every entry this boot writes until the clock passes them: a run of
// them that reaches the journal's end waits, and a later round that starts
// after their stamps reads them once. A run that an entry of the round's
// time follows, however many pages it fills, is delivered (this boot's
// clock stepped back: the journal orders a boot's entries by its clock
// since the start), and the bookmark goes past it with that entry.
std::expected<OsBatch, OsLogError> WindowsSource::read_journal(const OsRead& from, std::int64_t since, std::uint64_t now_usec) {
  const std::optional<std::string_view> bookmark = from.bookmark;
  std::optional<std::uint64_t> time_bookmark = bookmark ? windows_source::parse_bookmark(*bookmark) : std::nullopt;
  std::optional<std::string_view> cursor = bookmark && !time_bookmark ? bookmark : std::nullopt;
  const std::optional<std::uint64_t> started = from.started ? std::optional(boot_usec(*from.started)) : std::nullopt;
  // A stored bookmark stamped ahead of the round, a cursor or an older
  // store's time, is one an older reader took from another boot's entry:
  // every entry this boot wrote since sorts before it. The last day is read
  // again instead. A page of the round may go on from an entry of a run
  // stamped ahead that it delivers.
  const bool stale = cursor ? ahead_of(*cursor, now_usec, started) : time_bookmark && *time_bookmark > now_usec;
  if (!from.resumed && stale) {
    log::warn(kTarget, "oslog: bookmark is stamped ahead of the clock; reading the channel again from the last day",
              {{"channel", channel_}, {"bookmark", *bookmark}});
    cursor.reset();
    time_bookmark.reset();
  }
  if (!from.resumed) in_followed_run_ = false;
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
  const auto is_ahead = [&](const wev::RawEvent& e) { return ahead(e, now_usec, started); };
  const auto floor = cursor ? std::nullopt : std::optional(windows_source::JournalFloor{time_bookmark, since});
  auto waits = drop_waiting_run(*raw, is_ahead, windows_source::journal_query_up_to(now_usec, floor));
  if (!waits) return std::unexpected(waits.error());
  const auto& events = raw->events;
  // The bookmark rests on the last entry of the round's time delivered; one
  // past the journal's end goes to the position the read reached, which
  // steps back over entries stamped ahead only.
  std::optional<std::string> settled;
  for (const auto& e : events) {
    if (!e.bookmark.empty() && !is_ahead(e)) settled = e.bookmark;
  }
  const bool ends_in_time = events.empty() || events.back().record_id <= now_usec;
  if (!*waits && ends_in_time && !raw->position.empty()) settled = raw->position;
  std::optional<std::string> resume = settled;
  if (!events.empty() && !events.back().bookmark.empty()) resume = events.back().bookmark;
  const bool from_since = !cursor && !time_bookmark;
  OsBatch batch = batch_of(*raw, form_, from_since, since, max_events_);
  batch.waits = *waits;
  batch.bookmark = std::move(settled);
  batch.resume = std::move(resume);
  return batch;
}

// Only a full page may have entries after its run; an entry of the round's
// time the page before found past the run is still to come while this page
// holds none.
std::expected<bool, OsLogError> WindowsSource::drop_waiting_run(wev::EventsRead& raw,
                                                                const std::function<bool(const wev::RawEvent&)>& is_ahead,
                                                                const std::string& follower_query) {
  auto& events = raw.events;
  const auto run_start = std::ranges::find_if_not(events.rbegin(), events.rend(), is_ahead).base();
  if (run_start == events.end()) {
    in_followed_run_ = false;
    return false;
  }
  bool goes_on = false;
  if (raw.more) {
    if (in_followed_run_ && run_start == events.begin()) {
      goes_on = true;
    } else {
      auto found = followed(events.back().bookmark, follower_query);
      if (!found) return std::unexpected(found.error());
      goes_on = *found;
    }
  }
  in_followed_run_ = goes_on;
  if (goes_on) return false;
  events.erase(run_start, events.end());
  return true;
}

bool WindowsSource::ahead(const wev::RawEvent& e, std::uint64_t now_usec, std::optional<std::uint64_t> started) const {
  return e.record_id > now_usec && (e.bookmark.empty() || ahead_of(e.bookmark, now_usec, started));
}

bool WindowsSource::ahead_of(std::string_view cursor, std::uint64_t now_usec, std::optional<std::uint64_t> started) const {
  const auto stamped = windows_source::cursor_time(cursor);
  if (!stamped || *stamped <= now_usec) return false;
  if (!started || running_boot_.empty()) return true;
  const auto boot = windows_source::cursor_boot_time(cursor);
  return !boot || boot->first != running_boot_ || boot->second >= *started;
}

std::expected<bool, OsLogError> WindowsSource::followed(const std::string& bookmark, const std::string& query) const {
  // The query leaves the entries stamped ahead out before their texts are
  // read, so the walk over a long run costs little. An entry gone since the
  // page was read (vacuumed) tells nothing: the run waits.
  bool refused = false;
  auto next = run(reader_, channel_, query, {.max_events = 1}, std::string_view(bookmark), &refused);
  if (!next && refused) return false;
  if (!next) return std::unexpected(next.error());
  return !next->events.empty();
}

std::vector<std::unique_ptr<OsLogSource>> journal_sources(const ChannelReader& reader, bool complete) {
  const std::string boot = running_boot();
  std::vector<std::unique_ptr<OsLogSource>> out;
  out.push_back(std::make_unique<WindowsSource>("System", kMaxEvents, reader, EventForm::Journal, complete, boot));
  out.push_back(std::make_unique<WindowsSource>("Application", kMaxEvents, reader, EventForm::Journal, complete, boot));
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

namespace {

// The text of a cursor's item ("t" of "s=…;i=…;b=…;m=…;t=…;x=…").
std::optional<std::string_view> cursor_item(std::string_view cursor, std::string_view name) {
  const std::string head = std::string(name) + "=";
  const std::size_t at = cursor.starts_with(head) ? 0 : cursor.find(";" + head);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at == 0 ? head.size() : at + 1 + head.size();
  return cursor.substr(from, cursor.find(';', from) - from);
}

std::optional<std::uint64_t> hex_item(std::string_view cursor, std::string_view name) {
  const auto hex = cursor_item(cursor, name);
  if (!hex || hex->empty()) return std::nullopt;
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(hex->data(), hex->data() + hex->size(), out, 16);
  if (ec != std::errc{} || end != hex->data() + hex->size()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::uint64_t> cursor_time(std::string_view cursor) { return hex_item(cursor, "t"); }

std::optional<std::pair<std::string, std::uint64_t>> cursor_boot_time(std::string_view cursor) {
  const auto boot = cursor_item(cursor, "b");
  const auto usec = hex_item(cursor, "m");
  if (!boot || boot->empty() || !usec) return std::nullopt;
  return std::pair(std::string(*boot), *usec);
}

namespace {

// The levels the journal's queries read: the ones above, and the
// information lines of the providers the dictionary may explain.
std::string journal_levels() { return std::string(kLevels) + " or (Level=4 and (" + std::string(kInfoProviders) + "))"; }

// The journal's record ids are its entries' times in microseconds.
std::string floor_of(std::optional<std::uint64_t> bookmark, std::int64_t since) {
  return bookmark ? "EventRecordID>" + std::to_string(*bookmark)
                  : "EventRecordID>=" + std::to_string(std::max<std::int64_t>(since, 0) * 1'000'000);
}

}  // namespace

std::string journal_query_after(std::optional<std::uint64_t> bookmark, std::int64_t since) {
  return "*[System[(" + journal_levels() + ") and " + floor_of(bookmark, since) + "]]";
}

std::string journal_query_up_to(std::uint64_t up_to, std::optional<JournalFloor> floor) {
  const std::string from = floor ? " and " + floor_of(floor->bookmark, floor->since) : std::string();
  return "*[System[(" + journal_levels() + ")" + from + " and EventRecordID<=" + std::to_string(up_to) + "]]";
}

std::string journal_query() { return "*[System[" + journal_levels() + "]]"; }

std::string query_after(std::string_view channel, std::optional<std::uint64_t> bookmark) {
  const std::string levels = windows_levels(channel);
  if (!bookmark) return "*[System[" + levels + "]]";
  return "*[System[" + levels + " and EventRecordID>" + std::to_string(*bookmark) + "]]";
}

}  // namespace qel_exec_history::oslog::windows_source
